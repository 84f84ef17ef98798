// Start and end handlers of the code-element examination elements.
#include "Quorl/Loaders/CodeParserLoaders.h"

#include <vector>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"

namespace Quorl::Loaders {

using namespace Quorl::ProcessItems;
using namespace Xml;

namespace {

const Utils::TTypeInfo& ElementTypeInfo()
{
    // Built on the first call and kept until the program ends, so the address handed to the
    // indexer's base class stays valid. The ordinals run from 0 to ElementTypeCount - 1, one for
    // each entry of ElementTypeNames.
    static const Utils::TTypeInfo info{Utils::tkEnumeration, u"TElementType", 0, CodeEval::ElementTypeCount - 1,
                                       CodeEval::ElementTypeNames};
    return info;
}

}  // namespace

TElementTypesIndexer::TElementTypesIndexer()
    : Utils::TEnumItemSetIndexer<TElementTypes>(&ElementTypeInfo(), u"et")
{
}

TCodeParserProcessItemXMLLoader::TCodeParserProcessItemXMLLoader() = default;
TCodeParserProcessItemXMLLoader::~TCodeParserProcessItemXMLLoader() = default;

// Declares both commands from one table of rows. Each row names the fields that receive its
// attribute handles, and the start handlers later read the attributes through those handles.
void TCodeParserProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using L = TCodeParserProcessItemXMLLoader;
    auto& children = FCodeElementExamineChildElementsAttributes;
    auto& examine = FCodeElementExamineAttributes;
    TXmlAttributeList onList;
    DeclareAttributeList(H, onList, {{&FOnAttributes.ElementTypes, u"ElementTypes"}});
    // One attribute list serves the On of both commands, so OnStart can read
    // FOnAttributes.ElementTypes whichever command it stands in. The head is kept here and put
    // back before each row, so that both declarations start from the same attribute.
    const PXmlAttribute onHead = onList.RecHead;
    struct TExamineRow {
        UnicodeStringView Name;
        UnicodeStringView Description;
        std::vector<std::pair<PXmlAttribute*, UnicodeStringView>> Attributes;   // Condition first
        TElementEvent Start, End;
    };
    const TExamineRow rows[] = {
        {u"CodeElement.ExamineChildElements",
         u"Runs, for each child of the parsed code element Element, the On block for its kind (else Else), the child named ChildElement.",
         {{&children.Condition, u"Condition"}, {&children.Element, u"Element"}, {&children.ChildElement, u"ChildElement"}},
         TElementEvent::Of<&L::ExamineChildElementsStart>(this), TElementEvent::Of<&L::ExamineChildElementsEnd>(this)},
        {u"CodeElement.Examine",
         u"Runs the On block for the kind of the parsed code element Element, else Else.", {{&examine.Condition, u"Condition"}, {&examine.Element, u"Element"}},
         TElementEvent::Of<&L::ExamineStart>(this), TElementEvent::Of<&L::ExamineEnd>(this)},
    };
    for (const TExamineRow& row : rows) {
        TXmlAttributeList list;
        H.InitAttributeList(list);
        for (const auto& [field, name] : row.Attributes) *field = H.AddAttribute(list, name);
        H.FinalizeAttributeList(list);
        // in and out belong to one row: On and Else are declared between them, so the body states
        // of the two commands stay apart. The entry and exit states are shared by both.
        PXMLState in = nullptr, out = nullptr, exit = Sub.RecExit;
        H.ElementTransition(CodeParserNamespace, row.Name, list, Sub.RecEntry, exit, in, out, row.Start, row.End, {},
                            nullptr, row.Description);
        PXMLState afterOn = nullptr;
        onList.RecHead = onHead;
        DeclareBodyElement(H, Sub, CodeParserNamespace, u"On",
                           u"Runs for code elements of the kinds listed in ElementTypes.", onList, in, afterOn, TElementEvent::Of<&L::OnStart>(this),
                           TElementEvent::Of<&L::HandlerEnd>(this), {opRepeating, opSingleIntermediate, opCreateToState});
        TXmlAttributeList none = NoAttributes(H);
        // Else starts at afterOn, the state that On leads to, and not at in. It can therefore only
        // follow an On.
        DeclareBodyElement(H, Sub, CodeParserNamespace, u"Else", u"Runs for code elements of any other kind.", none,
                           afterOn, out,
                           TElementEvent::Of<&L::ElseStart>(this), TElementEvent::Of<&L::HandlerEnd>(this),
                           {opSingleIntermediate});
    }
}

void TCodeParserProcessItemXMLLoader::AddExamine(TElementContext& Context, TBaseExamineProcessItem* Item,
                                                 PXmlAttribute Condition)
{
    // The field is a plain pointer for OnStart and ElseStart; the list the item is added to keeps
    // it alive. The caller must have entered the backup scope first, or the pointer to an
    // enclosing examine element would be lost here.
    FBaseCodeElementExamine = Item;
    AddProcessItem(Context, Condition, Item, GetStackInfo(Context));
}

void TCodeParserProcessItemXMLLoader::ExamineChildElementsStart(TElementContext& Context)
{
    IProcessBlockControl& control = *ProcessBlockControl();
    const auto& a = FCodeElementExamineChildElementsAttributes;
    // Saves the examine element that encloses this one, if there is one. It must come before
    // AddExamine overwrites the field.
    EnterBackup(FBaseCodeElementExamine, false);
    control.EnterPrivateItemsScope({spiIdentifierRegister, spiTempVariablesRegister});
    // Element is compiled before the child variable is added, so its expression cannot refer to
    // the variable that this command declares.
    IPtr<IValueProvider> element = GetValueProviderFromAttribute(Context, a.Element, Utils::bxPointer, Required);
    const auto pointerType = static_cast<PRegistrationBaseRecord>(control.GetSTR()->GetCustomPCodeElement(&IdentReg::TypeInfoTCodeElement));
    const PPResultCache child = GetTempVariableFromAttribute(Context, a.ChildElement, pointerType, Required);
    AddExamine(Context, new TCodeElementExamineChildElements(control.GetProcessFlowControl(), std::move(element), child),
               a.Condition);
}

void TCodeParserProcessItemXMLLoader::ExamineChildElementsEnd(TElementContext&)
{
    // The scopes are left in the reverse of the order they were entered. LeaveBackup needs the
    // backup scope to be the current one, so the private items scope has to go first.
    ProcessBlockControl()->LeavePrivateItemsScope(false);
    LeaveBackup(FBaseCodeElementExamine);
}

void TCodeParserProcessItemXMLLoader::ExamineStart(TElementContext& Context)
{
    // This command declares no variable of its own, so it needs the backup scope but no private
    // items scope.
    const auto& a = FCodeElementExamineAttributes;
    EnterBackup(FBaseCodeElementExamine, false);
    IPtr<IValueProvider> element = GetValueProviderFromAttribute(Context, a.Element, Utils::bxPointer, Required);
    AddExamine(Context, new TCodeElementExamine(ProcessBlockControl()->GetProcessFlowControl(), std::move(element)),
               a.Condition);
}

void TCodeParserProcessItemXMLLoader::ExamineEnd(TElementContext&) { LeaveBackup(FBaseCodeElementExamine); }

void TCodeParserProcessItemXMLLoader::OnStart(TElementContext& Context)
{
    // Made at the first On and kept for the later ones.
    if (!FElementTypesIndexer) FElementTypesIndexer = std::make_unique<TElementTypesIndexer>();
    TElementTypes types;
    Context.AttributeValueSet(FOnAttributes.ElementTypes, &types, *FElementTypesIndexer, Required);
    // Until HandlerEnd, the commands read go to the new block for these kinds.
    // FBaseCodeElementExamine is the innermost examine element, as nested ones have put the field
    // back by their end tags.
    ProcessBlockControl()->EnterProcessItemTargetScope(FBaseCodeElementExamine->AddOnBlock(types));
}

void TCodeParserProcessItemXMLLoader::ElseStart(TElementContext&)
{
    ProcessBlockControl()->EnterProcessItemTargetScope(FBaseCodeElementExamine->ElseBlock());
}

// Serves the end tags of both On and Else, since each of them enters exactly one target scope.
void TCodeParserProcessItemXMLLoader::HandlerEnd(TElementContext&) { ProcessBlockControl()->LeaveProcessItemTargetScope(); }

}  // namespace Quorl::Loaders
