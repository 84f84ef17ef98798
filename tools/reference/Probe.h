// The forms of the elements' attributes, learned from the loaders: each
// element is loaded in small probe programs while an attribute observer
// watches its start handler read its attributes (required or optional, as
// text, integer, Boolean or keyword) and use their texts (as an expression
// of a kind, a statement, a variable, a new variable, a type ...). A probe
// that fails on an attribute gives it a value of the form just learned and
// loads again, until the handler has read what it reads.
#pragma once
#include <map>
#include <optional>
#include <vector>

#include "Grammar.h"
#include "Names.h"
#include "Utils/AttributeObserver.h"

namespace Loomhall {
class TRunSession;
}

namespace Reference {

struct TAttributeForm {
    bool Seen = false;       // read by the element's start handler
    bool Required = false;
    Utils::TAttributeRead Read = Utils::TAttributeRead::arText;
    std::vector<Text> Values;            // the words of a keyword
    std::optional<int64_t> Default;      // kept when absent (integers, Booleans, keywords)
    bool Used = false;
    Utils::TAttributeUse Use = Utils::TAttributeUse::auExpression;
    Utils::TBoxedValueKind Kind = Utils::bxNoValue;   // of an expression, where one is asked
    Text TypeName;                                     // of a new variable
    Text TypeFrom;                                     // the attribute naming that type, where one does
    int Order = 0;                                     // of the first read among the element's
};
using TAttributeForms = std::map<Text, TAttributeForm>;

// A name an element makes for its attributes or what it holds whatever the
// script writes (the Item of a linked-list command).
struct TDeclaredName {
    Text Name;
    Text Type;
    Text TypeFrom;   // the attribute naming the type, where one does
};

struct TProbes {
    // One entry each per element of Grammar.Elements(), in that order.
    std::vector<TAttributeForms> Forms;
    std::vector<std::vector<TDeclaredName>> Declared;
    // Members an element registers only for what it holds, read off its own
    // register before the scope closed.
    TNames Scoped;
};

// Dir is a directory for the probe files.
TProbes ProbeAttributes(Loomhall::TRunSession& Session, const TGrammar& Grammar, const std::string& Dir);

}  // namespace Reference
