// The entity bound: what each reference costs and how long each entity's
// text is expanded, reckoned from the entities' replacement texts once per
// entity (again only where an entity it refers to was declared since), and
// the check against the bytes read.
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

// Calls Visit(Name, Token) for each reference in [Text, End) to a general
// entity but a predefined one (a character reference counts with the text),
// Token being the bytes of the reference; false once Visit answers false.
template <class F>
bool EachReference(const xmlChar* Text, const xmlChar* End, F&& Visit)
{
    const char* c = reinterpret_cast<const char*>(Text);
    const char* end = reinterpret_cast<const char*>(End);
    while (c != end) {
        const char* amp = static_cast<const char*>(std::memchr(c, '&', static_cast<size_t>(end - c)));
        const char* semi = amp ? static_cast<const char*>(std::memchr(amp, ';', static_cast<size_t>(end - amp))) : nullptr;
        if (!semi) break;
        c = semi + 1;
        if (amp[1] == '#') continue;
        const std::string name(amp + 1, semi);
        if (xmlGetPredefinedEntity(BAD_CAST name.c_str())) continue;
        if (!Visit(name, static_cast<uint64_t>(c - amp))) return false;
    }
    return true;
}

}  // namespace

size_t TEntityBound::Declared() const noexcept
{
    const xmlDocPtr doc = FDocument->myDoc;
    const xmlDtdPtr dtd = doc ? doc->intSubset : nullptr;
    return dtd && dtd->entities ? static_cast<size_t>(xmlHashSize(static_cast<xmlHashTablePtr>(dtd->entities))) : 0;
}

bool TEntityBound::Stop(Rtl::UnicodeString Reason)
{
    // One refused already (a load goes on after its first error) tells why.
    if (!FStopped && FDocument->wellFormed) FReason = std::move(Reason);
    FStopped = true;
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
    const uint64_t length = TextBytes(Entity->content);
    TCost cost{Sum(ReferenceBytes, length), length, declared, true};
    const bool walked = EachReference(Entity->content, Entity->content + length, [&](const std::string& Name, uint64_t Token) {
        const xmlEntityPtr nested = FDocument->myDoc ? xmlGetDocEntity(FDocument->myDoc, BAD_CAST Name.c_str()) : nullptr;
        if (!nested || nested->etype != XML_INTERNAL_GENERAL_ENTITY) {
            // Not declared yet, external or unparsed: a reference all the same.
            cost.Bytes = Sum(cost.Bytes, ReferenceBytes);
            cost.Whole = cost.Whole && nested;
            return true;
        }
        TCost inner{};
        if (!Cost(nested, Depth + 1, inner)) return false;
        cost.Bytes = Sum(cost.Bytes, inner.Bytes);
        cost.Text = Sum(cost.Text - Token, inner.Text);
        cost.Whole = cost.Whole && inner.Whole;
        return true;
    });
    FWalking[Entity] = false;
    if (!walked) return false;
    Result = FCosts[Entity] = cost;
    return true;
}

bool TEntityBound::Expanded(const xmlChar* Text, size_t Length, uint64_t& Result)
{
    Result = Length;
    // The SAX reader's values are expanded already.
    if (FDocument->replaceEntities || !Text) return true;
    return EachReference(Text, Text + Length, [&](const std::string& Name, uint64_t Token) {
        const xmlEntityPtr entity = FDocument->myDoc ? xmlGetDocEntity(FDocument->myDoc, BAD_CAST Name.c_str()) : nullptr;
        if (!entity || entity->etype != XML_INTERNAL_GENERAL_ENTITY) return true;
        TCost cost{};
        if (!Cost(entity, 0, cost)) return false;
        Result = Sum(Result - Token, cost.Text);
        return true;
    });
}

bool TEntityBound::Reference(xmlParserCtxtPtr Context, xmlEntityPtr Entity)
{
    if (FStopped) return false;
    // libxml2's own guess at amplification, which XML_PARSE_HUGE turns off,
    // refuses small documents whose entities nest: where it is on, its
    // counters are kept where it never acts, and this bound acts instead.
    Context->sizeentities = std::numeric_limits<unsigned long>::max() >> 8;
    if (Context->instate == XML_PARSER_DTD) Context->nbentities = 0;
    if (!Entity) return true;
    // libxml2 parses an internal entity's text one level deeper than the
    // reference, and refuses to past MaxDepth.
    if (Context->depth > MaxDepth || (Entity->etype == XML_INTERNAL_GENERAL_ENTITY && Context->depth >= MaxDepth))
        return Stop(LoopReason);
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
    if (FStopped) return false;
    uint64_t bytes = 0, value = 0;
    for (int i = 0; i < NamespaceCount; ++i) {
        const xmlChar* uri = Namespaces[2 * i + 1];
        if (!Expanded(uri, TextBytes(uri), value)) return Stop(LoopReason);
        bytes = Sum(bytes, Sum(TextBytes(Namespaces[2 * i]), value));
    }
    for (int i = std::max(AttributeCount - Defaulted, 0); i < AttributeCount; ++i) {
        const xmlChar** a = Attributes + 5 * i;
        if (!Expanded(a[3], static_cast<size_t>(a[4] - a[3]), value)) return Stop(LoopReason);
        bytes = Sum(bytes, Sum(value, TextBytes(a[0]) + TextBytes(a[1])));
    }
    return Add(bytes);
}

}  // namespace Platform::Msxml
