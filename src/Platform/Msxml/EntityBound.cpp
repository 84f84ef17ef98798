// The entity bound: what each reference costs, reckoned from the entities'
// replacement texts once per entity (again only where an entity it refers
// to was declared since), and the check against the bytes read.
#include "Platform/Msxml/EntityBound.h"

#include <libxml/entities.h>
#include <libxml/hash.h>
#include <libxml/parserInternals.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>

#include "Rtl/Strings.h"

namespace Platform::Msxml {

namespace {

uint64_t Sum(uint64_t A, uint64_t B) noexcept
{
    return A > std::numeric_limits<uint64_t>::max() - B ? std::numeric_limits<uint64_t>::max() : A + B;
}

uint64_t TextBytes(const xmlChar* Text) noexcept
{
    return Text ? std::strlen(reinterpret_cast<const char*>(Text)) : 0;
}

const char16_t LoopReason[] = u"Detected an entity reference loop";

}  // namespace

size_t TEntityBound::Declared() const noexcept
{
    const xmlDocPtr doc = FDocument->myDoc;
    const xmlDtdPtr dtd = doc ? doc->intSubset : nullptr;
    return dtd && dtd->entities ? static_cast<size_t>(xmlHashSize(static_cast<xmlHashTablePtr>(dtd->entities))) : 0;
}

bool TEntityBound::Stop(Rtl::UnicodeString Reason)
{
    if (FReason.empty()) FReason = std::move(Reason);
    return false;
}

bool TEntityBound::Add(uint64_t Bytes)
{
    FCharged = Sum(FCharged, Bytes);
    if (FCharged <= Floor) return true;
    // The document's own bytes, whatever entity's text the parser reads now.
    const xmlParserInputPtr input = FDocument->inputNr > 0 ? FDocument->inputTab[0] : FDocument->input;
    const uint64_t read = input ? input->consumed + static_cast<uint64_t>(input->cur - input->base) : 0;
    if (FCharged <= Factor * read) return true;
    return Stop(u"The attribute defaults and entities of the document type come to more than " + Rtl::UIntToStr(Factor) +
                u" times the bytes read.");
}

bool TEntityBound::Cost(xmlEntityPtr Entity, int Depth, TCost& Result)
{
    const size_t declared = Declared();
    if (const auto known = FCosts.find(Entity);
        known != FCosts.end() && (known->second.Whole || known->second.Declared == declared)) {
        Result = known->second;
        return true;
    }
    if (Depth > MaxDepth || FWalking[Entity]) return false;
    FWalking[Entity] = true;
    TCost cost{Sum(ReferenceBytes, TextBytes(Entity->content)), declared, true};
    const char* c = reinterpret_cast<const char*>(Entity->content);
    const char* end = c ? c + cost.Bytes - ReferenceBytes : c;
    bool loops = false;
    while (c != end && !loops) {
        const char* amp = static_cast<const char*>(std::memchr(c, '&', static_cast<size_t>(end - c)));
        const char* semi = amp ? static_cast<const char*>(std::memchr(amp, ';', static_cast<size_t>(end - amp))) : nullptr;
        if (!semi) break;
        c = semi + 1;
        if (amp[1] == '#') continue;   // a character, counted with the text
        const std::string name(amp + 1, semi);
        if (xmlGetPredefinedEntity(BAD_CAST name.c_str())) continue;
        const xmlEntityPtr nested = FDocument->myDoc ? xmlGetDocEntity(FDocument->myDoc, BAD_CAST name.c_str()) : nullptr;
        if (nested && nested->etype == XML_INTERNAL_GENERAL_ENTITY) {
            TCost inner{};
            loops = !Cost(nested, Depth + 1, inner);
            cost.Bytes = Sum(cost.Bytes, inner.Bytes);
            cost.Whole = cost.Whole && inner.Whole;
        } else {
            // Not declared yet, external or unparsed: a reference all the same.
            cost.Bytes = Sum(cost.Bytes, ReferenceBytes);
            cost.Whole = cost.Whole && nested;
        }
    }
    FWalking[Entity] = false;
    if (loops) return false;
    Result = FCosts[Entity] = cost;
    return true;
}

bool TEntityBound::Reference(xmlParserCtxtPtr Context, xmlEntityPtr Entity)
{
    if (!FReason.empty()) return false;
    // libxml2's own guess at amplification, which XML_PARSE_HUGE turns off,
    // refuses small documents whose entities nest: where it is on, its
    // counters are kept where it never acts, and this bound acts instead.
    Context->sizeentities = std::numeric_limits<unsigned long>::max() >> 8;
    if (Context->instate == XML_PARSER_DTD) Context->nbentities = 0;
    if (!Entity) return true;
    if (Context->depth > MaxDepth) return Stop(LoopReason);
    // libxml2 asks for an entity it has just declared, to keep the text it
    // was declared with: no reference.
    if (!Entity->orig && Context->depth == 0 &&
        (Context->instate == XML_PARSER_ENTITY_DECL || Context->instate == XML_PARSER_ENTITY_VALUE))
        return true;
    switch (Entity->etype) {
    case XML_INTERNAL_PARAMETER_ENTITY: case XML_EXTERNAL_PARAMETER_ENTITY: {
        // The first time, libxml2 checks its text by expanding the general
        // entities it refers to: those are charged with it, as deep as they go.
        if (Entity->checked != 0) return Add(Sum(ReferenceBytes, TextBytes(Entity->content)));
        TCost cost{};
        return Cost(Entity, 0, cost) ? Add(cost.Bytes) : Stop(LoopReason);
    }
    case XML_INTERNAL_GENERAL_ENTITY: {
        // One within an entity's text was charged with the reference to that entity.
        if (Context != FDocument || Context->depth > 0) return true;
        TCost cost{};
        return Cost(Entity, 0, cost) ? Add(cost.Bytes) : Stop(LoopReason);
    }
    default:
        return Context != FDocument || Context->depth > 0 || Add(ReferenceBytes);
    }
}

bool TEntityBound::StartTag(int NamespaceCount, const xmlChar** Namespaces, int AttributeCount, int Defaulted,
                            const xmlChar** Attributes)
{
    uint64_t bytes = 0;
    for (int i = 0; i < NamespaceCount; ++i) bytes += TextBytes(Namespaces[2 * i]) + TextBytes(Namespaces[2 * i + 1]);
    for (int i = std::max(AttributeCount - Defaulted, 0); i < AttributeCount; ++i) {
        const xmlChar** a = Attributes + 5 * i;
        bytes += static_cast<uint64_t>(a[4] - a[3]) + TextBytes(a[0]) + TextBytes(a[1]);
    }
    return Add(bytes);
}

}  // namespace Platform::Msxml
