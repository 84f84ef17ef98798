// The one bound on what a document type adds to a parse, which the SAX
// reader and every load of a document apply alike, so that what one reads
// the other reads: the attribute defaults and namespace declarations a start
// tag is handed, and every reference to an entity the type declares, in
// text, in attribute values and in the type itself. A reference counts as
// ReferenceBytes beside its entity's replacement text, and every reference
// that text holds counts again, however deep. A reference to a general
// entity is charged whole where the document makes it, before anything of
// it is expanded, whether the parse then expands it (the SAX reader) or
// keeps it a reference (a load); a parameter entity is charged at each of
// its expansions, the first whole, as libxml2's check of it then expands
// the general entities its text refers to. An attribute default and a
// namespace declaration count the bytes of their text with its entities
// expanded, where they are applied, whether the parse expanded them (the
// SAX reader) or keeps them references (a load). What is charged may pass
// a million bytes only while it stays within ten times the bytes of the
// document read so far. References nest as deep in both: libxml2 refuses
// the expansion of an internal entity past MaxDepth unless
// XML_PARSE_HUGE lifts it, and the bound refuses it at the same point. A
// parse libxml2 has already refused for a cause of its own stops without
// the bound's, so its own cause tells why.
#pragma once
#include <libxml/parser.h>

#include <cstdint>
#include <unordered_map>

#include "Rtl/Types.h"

namespace Platform::Msxml {

class TEntityBound {
public:
    static constexpr uint64_t Floor = 1'000'000;
    static constexpr uint64_t Factor = 10;
    static constexpr uint64_t ReferenceBytes = 32;
    // Entities nested deeper than libxml2 nests them without XML_PARSE_HUGE
    // are taken for a loop, as it takes them.
    static constexpr int MaxDepth = 40;

    // Document: the context that parses the document itself.
    explicit TEntityBound(xmlParserCtxtPtr Document) noexcept : FDocument(Document) {}
    TEntityBound(const TEntityBound&) = delete;
    TEntityBound& operator=(const TEntityBound&) = delete;

    // Charges the reference Context asks libxml2's getEntity or
    // getParameterEntity about, to Entity (nil: none is declared). False
    // once the parse is to stop; Reason says why.
    bool Reference(xmlParserCtxtPtr Context, xmlEntityPtr Entity);
    // Charges what a start tag owes the document type: the attributes it
    // defaults (libxml2 hands them on last) and the namespace declarations,
    // the tag's own among them, as the two cannot be told apart, each with
    // its entities expanded.
    bool StartTag(int NamespaceCount, const xmlChar** Namespaces, int AttributeCount, int Defaulted,
                  const xmlChar** Attributes);
    // Why the parse is to stop; empty where libxml2 had refused it first.
    const Rtl::UnicodeString& Reason() const noexcept { return FReason; }
    xmlParserCtxtPtr Document() const noexcept { return FDocument; }

private:
    struct TCost {
        uint64_t Bytes;    // what a reference costs
        uint64_t Text;     // the bytes of the text expanded
        size_t Declared;   // the entities declared when it was reckoned
        bool Whole;        // every entity it refers to was declared then
    };
    bool Add(uint64_t Bytes);
    bool Stop(Rtl::UnicodeString Reason);
    // What a reference to the general entity Entity costs, its nested
    // references included; false when they loop or nest too deep.
    bool Cost(xmlEntityPtr Entity, int Depth, TCost& Result);
    // Into Result, the bytes of Text (Length bytes) with the references the
    // parse keeps (a load) expanded, as the SAX reader hands them; false
    // when they loop or nest too deep.
    bool Expanded(const xmlChar* Text, size_t Length, uint64_t& Result);
    size_t Declared() const noexcept;

    xmlParserCtxtPtr FDocument;
    uint64_t FCharged = 0;
    std::unordered_map<xmlEntityPtr, TCost> FCosts;
    std::unordered_map<xmlEntityPtr, bool> FWalking;
    Rtl::UnicodeString FReason;
    bool FStopped = false;
};

}  // namespace Platform::Msxml
