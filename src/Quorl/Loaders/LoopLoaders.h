// The loaders of the loops and guarded blocks: ForLoop, WhileLoop,
// RepeatUntilLoop, StringLoop, ConditionalBlock and Block. Each element
// becomes one loop or block item whose body commands go into the item's own
// list; the loop variables live in a private scope that ends with the
// element. The loaders keep only attribute handles, so nested elements of
// the same kind need no saving.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::Loaders {

struct TForLoopAttributes {
    Xml::PXmlAttribute Indexer = nullptr;
    Xml::PXmlAttribute From = nullptr;
    Xml::PXmlAttribute ToAttrib = nullptr;
    Xml::PXmlAttribute Reverse = nullptr;
    TForLoopAttributes() = default;
    TForLoopAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
};

struct TWhileLoopAttributes {
    Xml::PXmlAttribute Expression = nullptr;
};

struct TRepeatAttributes {
    Xml::PXmlAttribute Expression = nullptr;
};

struct TConditionalBlockAttributes {
    Xml::PXmlAttribute Expression = nullptr;
    TConditionalBlockAttributes() = default;
    TConditionalBlockAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
};

struct TBlockAttributes {
    Xml::PXmlAttribute Condition = nullptr;
    TBlockAttributes() = default;
    TBlockAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
};

struct TStringLoopAttributes {
    Xml::PXmlAttribute Ansi = nullptr;
    Xml::PXmlAttribute StringValue = nullptr;
    Xml::PXmlAttribute CharacterIdentifier = nullptr;
    Xml::PXmlAttribute OrdinalIdentifier = nullptr;
    TStringLoopAttributes() = default;
    TStringLoopAttributes(Xml::TXMLStateHandler& XMLStateHandler, Xml::TXmlAttributeList& AttribList);
};

// "ForLoop": counts Indexer from From to To (down with Reverse).
class TForLoopProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TForLoopProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ForLoopStart(Xml::TElementContext& Context);
    void ForLoopEnd(Xml::TElementContext& Context);

    TForLoopAttributes FForLoopAttributes;
};

// "WhileLoop": runs its body while Expression holds.
class TWhileLoopProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TWhileLoopProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void WhileLoopStart(Xml::TElementContext& Context);
    void LoopEnd(Xml::TElementContext& Context);

    TWhileLoopAttributes FWhileLoopAttributes;
};

// "RepeatUntilLoop": runs its body until Expression holds, at least once.
class TRepeatProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TRepeatProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void RepeatStart(Xml::TElementContext& Context);
    void LoopEnd(Xml::TElementContext& Context);

    TRepeatAttributes FRepeatAttributes;
};

// "ConditionalBlock" (test: Expression) and "Block" (test: Condition). A
// block without a test runs its body every time.
class TConditionalBlockProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TConditionalBlockProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ConditionalBlockStart(Xml::TElementContext& Context);
    void BlockStart(Xml::TElementContext& Context);
    void BlockEnd(Xml::TElementContext& Context);
    void AddBlock(Xml::TElementContext& Context, Xml::PXmlAttribute Test);

    TConditionalBlockAttributes FConditionalBlockAttributes;
    TBlockAttributes FBlockAttributes;
};

// "StringLoop": one pass per UTF-16 unit of StringValue (per byte with Ansi),
// with the character and its code as optional read-only locals.
class TStringLoopProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TStringLoopProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void StringLoopStart(Xml::TElementContext& Context);
    void StringLoopEnd(Xml::TElementContext& Context);

    TStringLoopAttributes FStringLoopAttributes;
};

}  // namespace Quorl::Loaders
