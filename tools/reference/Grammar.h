// The elements a script may write, read off the loaders' state machines: for
// each declared element its namespace, name, one-line description, declared
// attributes, what it may hold (its content as a regular expression over
// child elements, "commands" and "text") and where it may stand.
#pragma once
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Xml/XMLStateHandler.h"

namespace Reference {

using Text = std::u16string;
struct TRegex;

struct TElement {
    Text Namespace;
    Text Name;
    Text Description;
    // Declared attributes by name, each with its handles (one per declaration).
    std::map<Text, std::vector<Xml::PXmlAttribute>> Attributes;
    Text Content;               // empty: nothing inside
    bool Command = false;       // stands wherever commands may stand
    bool UnderCommands = false; // a command or an element inside one
    std::set<Text> Parents;     // the elements it may stand in directly
    std::vector<Xml::PTransition> Transitions;   // its start transitions
};

// The content of the processing sub-state (any command) in content texts.
inline constexpr char16_t CommandsSymbol[] = u"commands";

class TGrammar {
public:
    // A state machine and the sub-state in which any command may stand.
    struct TSource {
        const Xml::TXMLStateHandler* Handler;
        Xml::TSubStateRecord Commands;
    };
    // Reads the grammars (a program's and a library's).
    explicit TGrammar(const std::vector<TSource>& Sources);

    // Declarations with the same namespace, name, description, attributes
    // and content are one element.
    const std::vector<TElement>& Elements() const noexcept { return FElements; }
    // The state a start transition leaves from.
    Xml::PXMLState From(Xml::PTransition Start) const { return FOwner.at(Start); }
    const Xml::TXMLStateHandler& HandlerOf(Xml::PTransition Start) const { return *FHandlerOf.at(Start); }
    Text NameOf(Xml::PTransition Start) const;
    Text NamespaceOf(Xml::PTransition Start) const;
    Text AttributeName(Xml::PTransition Start, Xml::PXmlAttribute Attribute) const;

    // The shortest way from From to each start transition, as the
    // transitions taken (the last one the start itself). Command sub-states
    // are not entered, and the way never leaves the sub-state it began in.
    std::map<Xml::PTransition, std::vector<Xml::PTransition>> Paths(Xml::PXMLState From) const;
    // Both at once: the ways to every start transition from From, and the
    // way to Goal when one is given.
    std::map<Xml::PTransition, std::vector<Xml::PTransition>> Search(Xml::PXMLState From, Xml::PTransition Goal,
                                                                     std::vector<Xml::PTransition>* GoalWay,
                                                                     bool AnyExit = false) const;
    bool IsCommands(Xml::PXMLState State) const { return FCommands.count(State) > 0; }
    // The shortest content that completes the element Start opens: the
    // start and end transitions of its children in order, its own end last.
    std::vector<Xml::PTransition> Completion(Xml::PTransition Start) const;
    // The same from State, inside an element whose content it is, to that
    // element's end transition End; a sub-state may be left at any exit.
    std::vector<Xml::PTransition> Completion(Xml::PXMLState State, Xml::PTransition End) const;

    // Each transition of a state, hashed start transitions included.
    template <class F>
    static void ForEachTransition(Xml::PXMLState State, F Fn)
    {
        for (Xml::PTransition t = State->RecTransitionHead; t; t = t->RecNextStateTransition) {
            if (t->RecTransitionKind == Xml::TTransitionKind::tkStartLookup)
                t->RecTransitionHashList->ForEach(Fn);
            else
                Fn(t);
        }
    }

private:
    void Walk(const Xml::TXMLStateHandler& Handler);
    // What may stand between Entry and the transition Last (an end or a
    // sub-state exit); the elements met are children of Parent.
    Text ContentOf(Xml::PXMLState Entry, Xml::PTransition Last, Xml::PTransition Parent, int Depth);
    // The same as a regular expression (null: no way through).
    std::shared_ptr<const TRegex> Content(Xml::PXMLState Entry, Xml::PTransition Last, Xml::PTransition Parent,
                                          int Depth);

    std::set<Xml::PXMLState> FCommands;   // entries of the processing sub-states
    std::map<Xml::PTransition, Xml::PXMLState> FOwner;
    std::map<Xml::PTransition, const Xml::TXMLStateHandler*> FHandlerOf;
    std::vector<Xml::PTransition> FStarts;
    std::map<Xml::PTransition, std::set<Xml::PTransition>> FParents;
    std::vector<TElement> FElements;
};

}  // namespace Reference
