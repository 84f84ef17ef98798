// Small helpers the command loaders share when they declare their elements:
// the namespace of the core commands, the two ways an attribute is read,
// the building of an attribute list whose handles go into the fields of an
// attributes record, and the element shapes that recur: an element holding
// a body of commands, a command at command position (with or without such a
// body, in the core namespace or another) and the repeating branches with
// an optional Otherwise of Choose, Case and TryExcept.
#pragma once
#include <initializer_list>
#include <utility>
#include <vector>

#include "Xml/XMLStateHandler.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView QuorlingNamespace = u"urn:schemas-qel-quorling";

inline constexpr Xml::TRaiseErrorTypes Required{Xml::reNotFound, Xml::reConvert, Xml::reUnexpected};
inline constexpr Xml::TRaiseErrorTypes Optional{Xml::reConvert, Xml::reUnexpected};

// Attributes by name, each with the field of an attributes record that
// receives its handle.
using TAttributeFields = std::initializer_list<std::pair<Xml::PXmlAttribute*, Rtl::UnicodeStringView>>;

// Attributes without namespace. A transition takes the list's head, so a
// list that several elements share is built once and its head given back
// before each of them.
inline void DeclareAttributeList(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& List,
                                 TAttributeFields Attributes)
{
    XMLStateHandler.InitAttributeList(List);
    for (const auto& [field, name] : Attributes) *field = XMLStateHandler.AddAttribute(List, name);
    XMLStateHandler.FinalizeAttributeList(List);
}

inline Xml::TXmlAttributeList NoAttributes(Xml::TXMLStateHandler& XMLStateHandler)
{
    Xml::TXmlAttributeList list;
    XMLStateHandler.InitAttributeList(list);
    XMLStateHandler.FinalizeAttributeList(list);
    return list;
}

// Every declaration names its element and says in one line what it does
// (Description), for the reference of script authors.

// Name of Namespace from From to To, holding a body of commands, possibly
// empty; Data goes to its handlers' context.
inline void DeclareBodyElement(Xml::TXMLStateHandler& H, const Xml::TSubStateRecord& Sub,
                               Rtl::UnicodeStringView Namespace, Rtl::UnicodeStringView Name,
                               Rtl::UnicodeStringView Description, Xml::TXmlAttributeList& Attributes,
                               Xml::PXMLState From, Xml::PXMLState& To, Xml::TElementEvent Start,
                               Xml::TElementEvent End, Xml::TTransitionOptions Options, void* Data = nullptr)
{
    Xml::PXMLState in = nullptr, out = nullptr;
    H.ElementTransition(Namespace, Name, Attributes, From, To, in, out, Start, End, Options, Data, Description);
    H.SubStateTransition(in, out, Sub, {Xml::sopOptional});
}

// Name of Namespace at command position, from the processing sub-state's
// entry back to its exit; In and Out answer the states of its content. A
// command whose content has states of its own passes no options.
inline void DeclareCommandOf(Rtl::UnicodeStringView Namespace, Xml::TXMLStateHandler& H,
                             const Xml::TSubStateRecord& Sub, Rtl::UnicodeStringView Name,
                             Rtl::UnicodeStringView Description, Xml::TXmlAttributeList& Attributes,
                             Xml::TElementEvent Start, Xml::TElementEvent End, Xml::PXMLState& In, Xml::PXMLState& Out,
                             Xml::TTransitionOptions Options = {Xml::opSingleIntermediate}, void* Data = nullptr)
{
    Xml::PXMLState to = Sub.RecExit;
    H.ElementTransition(Namespace, Name, Attributes, Sub.RecEntry, to, In, Out, Start, End, Options, Data, Description);
}

// The same for the core commands.
inline void DeclareCommand(Xml::TXMLStateHandler& H, Xml::TSubStateRecord& Sub, Rtl::UnicodeStringView Name,
                           Rtl::UnicodeStringView Description, Xml::TXmlAttributeList& Attributes,
                           Xml::TElementEvent Start, Xml::TElementEvent End, Xml::PXMLState& In, Xml::PXMLState& Out,
                           Xml::TTransitionOptions Options = {Xml::opSingleIntermediate}, void* Data = nullptr)
{
    DeclareCommandOf(QuorlingNamespace, H, Sub, Name, Description, Attributes, Start, End, In, Out, Options, Data);
}

// A command without content; Data goes to its handlers' context.
inline void DeclareCommand(Xml::TXMLStateHandler& H, Xml::TSubStateRecord& Sub, Rtl::UnicodeStringView Name,
                           Rtl::UnicodeStringView Description, Xml::TXmlAttributeList& Attributes,
                           Xml::TElementEvent Start, Xml::TElementEvent End = {}, void* Data = nullptr)
{
    Xml::PXMLState in = nullptr, out = nullptr;
    DeclareCommand(H, Sub, Name, Description, Attributes, Start, End, in, out, {Xml::opSingleIntermediate}, Data);
}

// A command whose content is a body of commands, possibly empty.
inline void DeclareBodyCommand(Xml::TXMLStateHandler& H, Xml::TSubStateRecord& Sub, Rtl::UnicodeStringView Name,
                               Rtl::UnicodeStringView Description, Xml::TXmlAttributeList& Attributes,
                               Xml::TElementEvent Start, Xml::TElementEvent End)
{
    Xml::PXMLState to = Sub.RecExit;
    DeclareBodyElement(H, Sub, QuorlingNamespace, Name, Description, Attributes, Sub.RecEntry, to, Start, End,
                       {Xml::opSingleIntermediate});
}

// The same two with a list of their own.
inline void DeclareCommand(Xml::TXMLStateHandler& H, Xml::TSubStateRecord& Sub, Rtl::UnicodeStringView Name,
                           Rtl::UnicodeStringView Description, TAttributeFields Attributes, Xml::TElementEvent Start)
{
    Xml::TXmlAttributeList list;
    DeclareAttributeList(H, list, Attributes);
    DeclareCommand(H, Sub, Name, Description, list, Start);
}
inline void DeclareBodyCommand(Xml::TXMLStateHandler& H, Xml::TSubStateRecord& Sub, Rtl::UnicodeStringView Name,
                               Rtl::UnicodeStringView Description, TAttributeFields Attributes,
                               Xml::TElementEvent Start, Xml::TElementEvent End)
{
    Xml::TXmlAttributeList list;
    DeclareAttributeList(H, list, Attributes);
    DeclareBodyCommand(H, Sub, Name, Description, list, Start, End);
}

// From From to To: any number of Branch elements (Attributes is their list),
// then an optional Otherwise without attributes. Each holds a body of
// commands and ends with End.
inline void DeclareBranches(Xml::TXMLStateHandler& H, Xml::TSubStateRecord& Sub, Xml::PXMLState From, Xml::PXMLState To,
                            Rtl::UnicodeStringView Branch, Rtl::UnicodeStringView BranchDescription,
                            Xml::TXmlAttributeList& Attributes, Xml::TElementEvent BranchStart,
                            Rtl::UnicodeStringView OtherwiseDescription, Xml::TElementEvent OtherwiseStart,
                            Xml::TElementEvent End)
{
    Xml::PXMLState afterBranches = nullptr;
    DeclareBodyElement(H, Sub, QuorlingNamespace, Branch, BranchDescription, Attributes, From, afterBranches,
                       BranchStart, End,
                       {Xml::opOptional, Xml::opRepeating, Xml::opSingleIntermediate, Xml::opCreateToState});
    Xml::TXmlAttributeList none = NoAttributes(H);
    DeclareBodyElement(H, Sub, QuorlingNamespace, u"Otherwise", OtherwiseDescription, none, afterBranches, To,
                       OtherwiseStart, End, {Xml::opOptional, Xml::opSingleIntermediate});
}

// The rows of a family's element table (each with a Name, a Description and
// Attributes, Condition first, an empty name ending them) as commands without children
// of Namespace, all starting in Start. Records gets each row's attribute
// handles in row order; a row's record is its handlers' context data, which
// leads Start back to the row. Declared again, the records keep their
// places: earlier declarations hold their addresses.
template <class TRow, size_t N, class TAttributes>
void DeclareElementTable(Rtl::UnicodeStringView Namespace, Xml::TXMLStateHandler& H, const Xml::TSubStateRecord& Sub,
                         const TRow (&Rows)[N], std::vector<TAttributes>& Records, Xml::TElementEvent Start)
{
    Records.resize(N);
    for (size_t i = 0; i < N; ++i) {
        Records[i] = {};
        Xml::TXmlAttributeList list;
        H.InitAttributeList(list);
        for (size_t k = 0; k < Records[i].size() && !Rows[i].Attributes[k].empty(); ++k)
            Records[i][k] = H.AddAttribute(list, Rows[i].Attributes[k]);
        H.FinalizeAttributeList(list);
        Xml::PXMLState in = nullptr, out = nullptr;
        DeclareCommandOf(Namespace, H, Sub, Rows[i].Name, Rows[i].Description, list, Start, {}, in, out,
                         {Xml::opSingleIntermediate}, &Records[i]);
    }
}

}  // namespace Quorl::Loaders
