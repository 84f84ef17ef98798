// The Choose and Case loaders: their grammar on the shared processing
// sub-state and the handlers that fill the branch items part by part.
#include "Quorl/Loaders/ChooseCaseLoaders.h"

#include <array>

#include "CodeEval/ExpressionInterfaces.h"
#include "IdentReg/IdentifierRegister.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"

namespace Quorl::Loaders {

using namespace Xml;
using ProcessItems::TCaseOptimalisationKind;
using ProcessItems::TCaseProcessItem;
using ProcessItems::TChooseProcessItem;

namespace {

// In ordinal order of their enumerations.
constexpr std::array<UnicodeStringView, 2> OptimalisationWords{u"btree", u"integermapping"};
// The position of a matched word is cast straight to the enumeration in CaseStart: "widechar"
// gives 1 and becomes the ordinal kind with value 1. A word inserted or moved here without the
// same change in the enumeration selects the wrong kind.
constexpr std::array<UnicodeStringView, 3> OrdinalTypeWords{u"integer", u"widechar", u"ansichar"};

}  // namespace

// ---- Choose ----------------------------------------------------------------------------

TChooseProcessItemXMLLoader::TWhenAttributes::TWhenAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    DeclareAttributeList(H, AttribList, {{&Expression, u"Expression"}});
}

void TChooseProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using Self = TChooseProcessItemXMLLoader;
    // DeclareCommand gets these two states for the inside of the element and DeclareBranches takes
    // them on, which places When and Otherwise inside Choose. The calls must keep this order.
    PXMLState blockIn = nullptr, blockOut = nullptr;
    TXmlAttributeList list = NoAttributes(H);
    DeclareCommand(H, Sub, u"Choose",
                   u"Runs the commands of the first When whose Expression is true, else those of Otherwise.",
                   list, TElementEvent::Of<&Self::ChooseStart>(this),
                   TElementEvent::Of<&Self::ChooseEnd>(this), blockIn, blockOut, {});
    // The list variable is used again, now for the attributes of When. Choose has to be declared
    // before this, while the list is still the one without attributes.
    FWhenAttributes = TWhenAttributes(H, list);
    DeclareBranches(H, Sub, blockIn, blockOut, u"When", u"A branch of Choose, taken when its Expression is true.", list,
                    TElementEvent::Of<&Self::WhenStart>(this), u"The branch of Choose taken when no When is.",
                    TElementEvent::Of<&Self::OtherwiseStart>(this), TElementEvent::Of<&Self::LeaveList>(this));
}

void TChooseProcessItemXMLLoader::ChooseStart(TElementContext& Context)
{
    // Saves the item of an enclosing Choose, so that a Choose nested in a branch doesn't take over
    // the later branches of the outer one.
    EnterBackup(FProcessItem, false);
    IPtr<TChooseProcessItem> item(new TChooseProcessItem(FProcessBlockControl->GetProcessFlowControl()));
    FProcessItem = item.get();
    // The item is added at the start element, still without branches, and they are filled in
    // through FProcessItem as they load. Case has to wait for its end element instead.
    FProcessBlockControl->AddProcessItem(IPtr<IProcessItem>(item.get()), GetStackInfo(Context));
}

void TChooseProcessItemXMLLoader::ChooseEnd(TElementContext&) { LeaveBackup(FProcessItem); }

void TChooseProcessItemXMLLoader::WhenStart(TElementContext& Context)
{
    // Compiled before the branch's scope is entered. Expression is required, as a When without a
    // condition could not be chosen.
    IPtr<IValueProvider> condition =
        GetValueProviderFromAttribute(Context, FWhenAttributes.Expression, Utils::bxBoolean, Required);
    // AddWhen returns the new branch's command list, and the commands inside When are added there
    // until LeaveList.
    FProcessBlockControl->EnterProcessItemTargetScope(FProcessItem->AddWhen(condition).get());
}

void TChooseProcessItemXMLLoader::OtherwiseStart(TElementContext&)
{
    FProcessBlockControl->EnterProcessItemTargetScope(FProcessItem->GetOtherwiseProcessItems().get());
}

// Ends both When and Otherwise, since each of them enters exactly one target scope.
void TChooseProcessItemXMLLoader::LeaveList(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

// ---- Case ------------------------------------------------------------------------------

TCaseProcessItemXMLLoader::TCaseAttributes::TCaseAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    DeclareAttributeList(H, AttribList,
                         {{&Expression, u"Expression"}, {&Optimalisation, u"Optimalisation"}, {&OrdinalType, u"OrdinalType"}});
}

TCaseProcessItemXMLLoader::TOnAttributes::TOnAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    DeclareAttributeList(H, AttribList, {{&Select, u"Select"}});
}

void TCaseProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using Self = TCaseProcessItemXMLLoader;
    PXMLState blockIn = nullptr, blockOut = nullptr;
    TXmlAttributeList list;
    // The constructor fills list as well as the returned handles, so it must run before
    // DeclareCommand uses the list.
    FCaseAttributes = TCaseAttributes(H, list);
    DeclareCommand(H, Sub, u"Case",
                   u"Runs the commands of the On whose Select list holds the ordinal value of Expression, "
                   u"else those of Otherwise.",
                   list, TElementEvent::Of<&Self::CaseStart>(this),
                   TElementEvent::Of<&Self::CaseEnd>(this), blockIn, blockOut, {});
    FOnAttributes = TOnAttributes(H, list);
    DeclareBranches(H, Sub, blockIn, blockOut, u"On",
                    u"A branch of Case for the constant values and ranges in Select, such as \"1, 3..5\".", list,
                    TElementEvent::Of<&Self::OnStart>(this), u"The branch of Case taken when no On matches.",
                    TElementEvent::Of<&Self::OtherwiseStart>(this), TElementEvent::Of<&Self::LeaveList>(this));
}

// Prepares the stack record but adds nothing to the target list yet. CaseEnd does that, once the
// branches are known.
void TCaseProcessItemXMLLoader::CaseStart(TElementContext& Context)
{
    // The whole record is saved, so a Case nested in an On has its own kinds, item and stack info,
    // and the outer one continues unchanged after it.
    EnterBackup(FCaseStackRecord, false);
    TCaseStackRecord& r = FCaseStackRecord;
    int32_t word = 0;
    // The default is set first and replaced when the attribute is given; without this the record
    // could keep the value of an earlier Case. RecOrdinalKind below is treated alike.
    r.RecOptimalisationKind = ProcessItems::coBTree;
    if (Context.AttributeValue(FCaseAttributes.Optimalisation, word, OptimalisationWords, Optional) ==
        TAttributeReturnValue::arOk)
        r.RecOptimalisationKind = static_cast<TCaseOptimalisationKind>(word);
    r.RecOrdinalKind = IdentReg::okInteger;
    if (Context.AttributeValue(FCaseAttributes.OrdinalType, word, OrdinalTypeWords, Optional) ==
        TAttributeReturnValue::arOk)
        r.RecOrdinalKind = static_cast<IdentReg::TOrdinalKind>(word);
    IPtr<IValueProvider> selector = GetValueProviderFromAttribute(Context, FCaseAttributes.Expression,
                                                                  CodeEval::RequestedKindOwn, Required);
    r.RecProcessItem = IPtr<TCaseProcessItem>(new TCaseProcessItem(FProcessBlockControl->GetProcessFlowControl(), selector));
    // Taken from the start element and kept in the record, so that the item added at the end
    // element carries the stack info of where Case began.
    r.RecScriptStackInfo.reset(GetStackInfo(Context));
}

void TCaseProcessItemXMLLoader::CaseEnd(TElementContext&)
{
    TCaseStackRecord& r = FCaseStackRecord;
    // Has to wait for the end element: it turns the collected branches into the process item for
    // the chosen optimalisation, so On and Otherwise must have been loaded.
    IPtr<IProcessItem> item = r.RecProcessItem->GetProcessInt(r.RecOptimalisationKind);
    // release() gives up the record's ownership of the stack info, which passes on with the item.
    FProcessBlockControl->AddProcessItem(item, r.RecScriptStackInfo.release());
    // Comes last, because it replaces the record that the lines above still read through r.
    LeaveBackup(FCaseStackRecord);
}

void TCaseProcessItemXMLLoader::OnStart(TElementContext& Context)
{
    UnicodeString select;
    Context.AttributeValue(FOnAttributes.Select, select, Required);
    // Select is read as text and resolved while loading, by the ordinal kind that CaseStart put in
    // the record. With integers, "1, 3..5" selects 1 and the range from 3 to 5.
    IdentReg::TOrdinalSelectionArray selection =
        FProcessBlockControl->GetIdentifierRegister()->GetOrdinalSelection(select, FCaseStackRecord.RecOrdinalKind);
    FProcessBlockControl->EnterProcessItemTargetScope(FCaseStackRecord.RecProcessItem->AddOn(selection).get());
}

void TCaseProcessItemXMLLoader::OtherwiseStart(TElementContext&)
{
    // Otherwise has no selection to parse; its commands go to the list that the item keeps for
    // values no On matches.
    FProcessBlockControl->EnterProcessItemTargetScope(FCaseStackRecord.RecProcessItem->GetOtherwiseProcessItems().get());
}

void TCaseProcessItemXMLLoader::LeaveList(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

}  // namespace Quorl::Loaders
