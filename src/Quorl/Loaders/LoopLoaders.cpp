// Start and end handlers of the loop and block elements.
#include "Quorl/Loaders/LoopLoaders.h"

#include "CodeEval/ConstValueProviders.h"
#include "IdentReg/HostTypes.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/CoreProcessItems.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;

namespace {

// Builds the items for loops and blocks and steers the commands of their bodies into them.
// InitializeStates fills an attribute record and binds the start and end handlers to the element.
// On the start tag the handler compiles the attributes, creates the item, adds it to the current
// list and then makes the item's inner list the target, so the following commands become its body.
// The end handler restores the previous target. ForLoop and StringLoop also surround all this with
// a private scope for their variables, entered first and left last.
PRegistrationBaseRecord HostType(void* Registration) { return static_cast<PRegistrationBaseRecord>(Registration); }

// Routes the commands of an element's body into the list of its item.
template <class Item>
void OpenBody(IProcessBlockControl& Control, Item& NewItem)
{
    // Call this after the item was added to the enclosing list, and match it with one
    // LeaveProcessItemTargetScope in the end handler. The scope gets the address of the item's
    // list, so the item must live until the body has been loaded.
    Control.EnterProcessItemTargetScope(&NewItem.InnerProcessItems());
}

}  // namespace

// ---- attribute records -----------------------------------------------------------------

TForLoopAttributes::TForLoopAttributes(TXMLStateHandler& H, Xml::TXmlAttributeList& L)
    : Indexer(H.AddAttribute(L, u"Indexer")),
      From(H.AddAttribute(L, u"From")),
      ToAttrib(H.AddAttribute(L, u"To")),
      Reverse(H.AddAttribute(L, u"Reverse"))
{
    // Runs after the member initializers, when all the attributes are in the list. A further
    // attribute belongs in the initializer list above, since here the list is closed.
    H.FinalizeAttributeList(L);
}

TConditionalBlockAttributes::TConditionalBlockAttributes(TXMLStateHandler& H, Xml::TXmlAttributeList& L)
    : Expression(H.AddAttribute(L, u"Expression"))
{
    H.FinalizeAttributeList(L);
}

TBlockAttributes::TBlockAttributes(TXMLStateHandler& H, Xml::TXmlAttributeList& L)
    : Condition(H.AddAttribute(L, u"Condition"))
{
    H.FinalizeAttributeList(L);
}

// The members are initialized in the order the struct declares them, which is therefore also the
// order in which the attributes enter the list. Keep the two orders alike when adding one.
TStringLoopAttributes::TStringLoopAttributes(TXMLStateHandler& H, Xml::TXmlAttributeList& L)
    : Ansi(H.AddAttribute(L, u"Ansi")),
      StringValue(H.AddAttribute(L, u"StringValue")),
      CharacterIdentifier(H.AddAttribute(L, u"CharacterIdentifier")),
      OrdinalIdentifier(H.AddAttribute(L, u"OrdinalIdentifier"))
{
    H.FinalizeAttributeList(L);
}

// ---- ForLoop ---------------------------------------------------------------------------

void TForLoopProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    H.InitAttributeList(attributes);
    // The constructor both adds the attributes and finalizes the list, so the list must be
    // initialized before this line and is ready for the declaration after it. The assignment keeps
    // the handles for ForLoopStart.
    FForLoopAttributes = TForLoopAttributes(H, attributes);
    DeclareBodyCommand(H, Sub, u"ForLoop",
                       u"Runs its commands once for each integer from From to To (down with Reverse).",
                       attributes,
                       TElementEvent::Of<&TForLoopProcessItemXMLLoader::ForLoopStart>(this),
                       TElementEvent::Of<&TForLoopProcessItemXMLLoader::ForLoopEnd>(this));
}

// Enters the private scope, compiles the bounds, picks the item class by direction and opens the
// body. The private scope stays open on return, so the body can use the indexer; ForLoopEnd closes
// it.
void TForLoopProcessItemXMLLoader::ForLoopStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    // Comes before the indexer is created, so that the variable belongs to this loop and its name
    // ends with the element.
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    const PRegistrationBaseRecord integer = HostType(control.GetSTR()->GetInteger(&IdentReg::TypeInfoInteger));
    const PPResultCache indexer = GetTempVariableFromAttribute(Context, FForLoopAttributes.Indexer, integer, Required);
    const IPtr<IValueProvider> from = GetValueProviderFromAttribute(Context, FForLoopAttributes.From, Utils::bxInt32, Required);
    const IPtr<IValueProvider> to = GetValueProviderFromAttribute(Context, FForLoopAttributes.ToAttrib, Utils::bxInt32, Required);
    // Counting up is the default: without a Reverse attribute the flag stays false and a
    // TForLoopProcessItem is made.
    bool reverse = false;
    Context.AttributeValue(FForLoopAttributes.Reverse, reverse, Optional);
    IProcessFlowControl* flowControl = control.GetProcessFlowControl();
    // The two item classes differ, so one branch is cast to their common base to give the
    // conditional expression a single type. Both get from and to in the same order; the direction
    // lies in the class alone.
    TAbstractForLoopProcessItem* item = reverse
        ? static_cast<TAbstractForLoopProcessItem*>(new TForReverseLoopProcessItem(flowControl, from, to, indexer))
        : new TForLoopProcessItem(flowControl, from, to, indexer);
    // The element declares no Condition attribute, hence the null guard. A loop that should run
    // conditionally has to stand inside a block.
    AddProcessItem(Context, nullptr, item, GetStackInfo(Context));
    OpenBody(control, *item);
}

// Mirrors ForLoopStart: the target scope was entered last and is left first, then the scope of the
// indexer.
void TForLoopProcessItemXMLLoader::ForLoopEnd(TElementContext&)
{
    ProcessBlockControl()->LeaveProcessItemTargetScope();
    ProcessBlockControl()->LeavePrivateItemsScope(false);
}

// ---- WhileLoop and RepeatUntilLoop -----------------------------------------------------------

void TWhileLoopProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    H.InitAttributeList(attributes);
    FWhileLoopAttributes.Expression = H.AddAttribute(attributes, u"Expression");
    H.FinalizeAttributeList(attributes);
    // The attribute list has to be finalized by now, and the handle stored above is what
    // WhileLoopStart uses to read the expression.
    DeclareBodyCommand(H, Sub, u"WhileLoop",
                       u"Runs its commands again and again as long as Expression is true, testing first.",
                       attributes,
                       TElementEvent::Of<&TWhileLoopProcessItemXMLLoader::WhileLoopStart>(this),
                       TElementEvent::Of<&TWhileLoopProcessItemXMLLoader::LoopEnd>(this));
}

void TWhileLoopProcessItemXMLLoader::WhileLoopStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    Rtl::UnicodeString text;
    Context.AttributeValue(FWhileLoopAttributes.Expression, text, Required);
    // Compiled once, at load time, and evaluated by the item on its passes. This happens before
    // the body is loaded, so the expression cannot rely on names that body commands introduce.
    const IPtr<IValueProvider> condition = control.GetValueProvider(text, Utils::bxBoolean);
    auto* item = new TWhileLoopProcessItem(control.GetProcessFlowControl(), condition);
    AddProcessItem(Context, nullptr, item, GetStackInfo(Context));
    OpenBody(control, *item);
}

// Leaves just the target scope, because WhileLoopStart opens no private scope. Leaving one here
// would close a scope that belongs to an enclosing element.
void TWhileLoopProcessItemXMLLoader::LoopEnd(TElementContext&) { ProcessBlockControl()->LeaveProcessItemTargetScope(); }

void TRepeatProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    H.InitAttributeList(attributes);
    FRepeatAttributes.Expression = H.AddAttribute(attributes, u"Expression");
    H.FinalizeAttributeList(attributes);
    DeclareBodyCommand(H, Sub, u"RepeatUntilLoop",
                       u"Runs its commands, then again until Expression is true.",
                       attributes,
                       TElementEvent::Of<&TRepeatProcessItemXMLLoader::RepeatStart>(this),
                       TElementEvent::Of<&TRepeatProcessItemXMLLoader::LoopEnd>(this));
}

void TRepeatProcessItemXMLLoader::RepeatStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    Rtl::UnicodeString text;
    Context.AttributeValue(FRepeatAttributes.Expression, text, Required);
    // Although the test runs after the body, it is compiled at the start tag, before a body
    // command has been seen. Variables it names must therefore be declared outside the loop.
    const IPtr<IValueProvider> condition = control.GetValueProvider(text, Utils::bxBoolean);
    auto* item = new TRepeatUntilLoopProcessItem(control.GetProcessFlowControl(), condition);
    AddProcessItem(Context, nullptr, item, GetStackInfo(Context));
    OpenBody(control, *item);
}

// RepeatStart opened the target scope and nothing else, so this is all there is to undo.
void TRepeatProcessItemXMLLoader::LoopEnd(TElementContext&) { ProcessBlockControl()->LeaveProcessItemTargetScope(); }

// ---- ConditionalBlock and Block ---------------------------------------------------------------

void TConditionalBlockProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    // Two elements are declared by this loader, with a list and a record for each, because the
    // test attribute is called Expression in one and Condition in the other. Their start handlers
    // differ in the handle they pass to AddBlock; the end handler is shared, as AddBlock opens the
    // same scope for both.
    Xml::TXmlAttributeList conditionalBlock;
    H.InitAttributeList(conditionalBlock);
    FConditionalBlockAttributes = TConditionalBlockAttributes(H, conditionalBlock);
    DeclareBodyCommand(H, Sub, u"ConditionalBlock",
                       u"Runs its commands once when Expression is true.",
                       conditionalBlock,
                       TElementEvent::Of<&TConditionalBlockProcessItemXMLLoader::ConditionalBlockStart>(this),
                       TElementEvent::Of<&TConditionalBlockProcessItemXMLLoader::BlockEnd>(this));
    Xml::TXmlAttributeList block;
    H.InitAttributeList(block);
    FBlockAttributes = TBlockAttributes(H, block);
    DeclareBodyCommand(H, Sub, u"Block", u"Groups commands; with Condition, they run only when it is true.", block,
                       TElementEvent::Of<&TConditionalBlockProcessItemXMLLoader::BlockStart>(this),
                       TElementEvent::Of<&TConditionalBlockProcessItemXMLLoader::BlockEnd>(this));
}

void TConditionalBlockProcessItemXMLLoader::ConditionalBlockStart(TElementContext& Context)
{
    AddBlock(Context, FConditionalBlockAttributes.Expression);
}

void TConditionalBlockProcessItemXMLLoader::BlockStart(TElementContext& Context)
{
    AddBlock(Context, FBlockAttributes.Condition);
}

// Creates the item for both block elements. Test is the handle of the attribute holding the test.
// For example, a Block with Condition set to A > 3 gets that compiled expression, while a Block
// without Condition gets a constant true and so runs its body.
void TConditionalBlockProcessItemXMLLoader::AddBlock(TElementContext& Context, Xml::PXmlAttribute Test)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    // Optional for both elements, so the result can be null, which the next step replaces.
    IPtr<IValueProvider> test = GetValueProviderFromAttribute(Context, Test, Utils::bxBoolean, Optional);
    // Without a test the body runs every time: the item is never given a nil test.
    if (!test) test = IPtr<IValueProvider>(new CodeEval::TBooleanConstValueProvider(true));
    auto* item = new TConditionalBlockProcessItem(control.GetProcessFlowControl(), test);
    // Added as it is: the test is the block's own, not a command guard.
    control.AddProcessItem(IPtr<IProcessItem>(item), GetStackInfo(Context));
    // No private scope is opened here, so BlockEnd has a single scope to leave.
    OpenBody(control, *item);
}

void TConditionalBlockProcessItemXMLLoader::BlockEnd(TElementContext&) { ProcessBlockControl()->LeaveProcessItemTargetScope(); }

// ---- StringLoop ------------------------------------------------------------------------

void TStringLoopProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, Xml::TSubStateRecord& Sub)
{
    Xml::TXmlAttributeList attributes;
    H.InitAttributeList(attributes);
    FStringLoopAttributes = TStringLoopAttributes(H, attributes);
    DeclareBodyCommand(H, Sub, u"StringLoop", u"Runs its commands once for each character of a string.", attributes,
                       TElementEvent::Of<&TStringLoopProcessItemXMLLoader::StringLoopStart>(this),
                       TElementEvent::Of<&TStringLoopProcessItemXMLLoader::StringLoopEnd>(this));
}

// Chooses the character type and the item class from Ansi, declares the optional locals and opens
// the body. Like ForLoopStart it returns with a private scope and a target scope open.
void TStringLoopProcessItemXMLLoader::StringLoopStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    IdentReg::TStructuredTypeIdentifierRegistration& types = *control.GetSTR();
    // The ordinal is an unsigned 32-bit local in both kinds of loop, so it can be declared before
    // Ansi is known. The character local has to wait, since its type depends on that flag.
    const PPResultCache ordinal = GetTempVariableFromAttribute(
        Context, FStringLoopAttributes.OrdinalIdentifier, HostType(types.GetUInt32(&IdentReg::TypeInfoCardinal)), Optional);
    // The loop item reads the text in its own kind, whichever kind is asked here.
    const IPtr<IValueProvider> text =
        GetValueProviderFromAttribute(Context, FStringLoopAttributes.StringValue, Utils::bxUnicodeString, Required);
    bool ansi = false;
    Context.AttributeValue(FStringLoopAttributes.Ansi, ansi, Optional);
    // This choice must agree with the item class picked below. With Ansi true, the local is an
    // AnsiChar and the item a TAnsiStringLoopProcessItem; with Ansi false or absent, a wide
    // character and a TStringLoopProcessItem.
    const PRegistrationBaseRecord characterType =
        HostType(ansi ? types.GetAnsiChar(&IdentReg::TypeInfoAnsiChar) : types.GetWideChar(&IdentReg::TypeInfoChar));
    const PPResultCache character =
        GetTempVariableFromAttribute(Context, FStringLoopAttributes.CharacterIdentifier, characterType, Optional);
    IProcessFlowControl* flowControl = control.GetProcessFlowControl();
    TAbstractStringLoopProcessItem* item =
        ansi ? static_cast<TAbstractStringLoopProcessItem*>(new TAnsiStringLoopProcessItem(flowControl, text, character, ordinal))
             : new TStringLoopProcessItem(flowControl, text, character, ordinal);
    AddProcessItem(Context, nullptr, item, GetStackInfo(Context));
    // Must follow the adding of the item, or the loop would be put into its own body.
    OpenBody(control, *item);
}

// The body's target goes first and the character and ordinal locals after it, the reverse of how
// StringLoopStart opened them.
void TStringLoopProcessItemXMLLoader::StringLoopEnd(TElementContext&)
{
    ProcessBlockControl()->LeaveProcessItemTargetScope();
    ProcessBlockControl()->LeavePrivateItemsScope(false);
}

}  // namespace Quorl::Loaders
