// The Choose and Case loaders: their grammar on the shared processing
// sub-state and the handlers that fill the branch items part by part.
#include "Quorl/Loaders/ChooseCaseLoaders.h"

#include <array>

#include "CodeEval/ExpressionInterfaces.h"
#include "IdentReg/IdentifierRegister.h"
#include "Quorl/Loaders/QuorlingScopes.h"

namespace Quorl::Loaders {

using namespace Xml;
using ProcessItems::TCaseOptimalisationKind;
using ProcessItems::TCaseProcessItem;
using ProcessItems::TChooseProcessItem;

namespace {

constexpr UnicodeStringView kNamespace = u"urn:schemas-qel-quorling";
const TRaiseErrorTypes RequiredAttribute{reNotFound, reConvert, reUnexpected};
const TRaiseErrorTypes OptionalAttribute{reConvert, reUnexpected};

// In ordinal order of their enumerations.
constexpr std::array<UnicodeStringView, 2> OptimalisationWords{u"btree", u"integermapping"};
constexpr std::array<UnicodeStringView, 3> OrdinalTypeWords{u"integer", u"widechar", u"ansichar"};

TXmlAttributeList NoAttributes(TXMLStateHandler& H)
{
    TXmlAttributeList list;
    H.InitAttributeList(list);
    H.FinalizeAttributeList(list);
    return list;
}

}  // namespace

// ---- Choose ----------------------------------------------------------------------------

TChooseProcessItemXMLLoader::TWhenAttributes::TWhenAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    H.InitAttributeList(AttribList);
    Expression = H.AddAttribute(AttribList, u"Expression");
    H.FinalizeAttributeList(AttribList);
}

void TChooseProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using Self = TChooseProcessItemXMLLoader;
    PXMLState to = Sub.RecExit, blockIn = nullptr, blockOut = nullptr;
    TXmlAttributeList list = NoAttributes(H);
    H.ElementTransition(kNamespace, u"Choose", list, Sub.RecEntry, to, blockIn, blockOut,
                        TElementEvent::Of<&Self::ChooseStart>(this), TElementEvent::Of<&Self::ChooseEnd>(this), {});
    FWhenAttributes = TWhenAttributes(H, list);
    PXMLState afterWhen = nullptr, in = nullptr, out = nullptr;
    H.ElementTransition(kNamespace, u"When", list, blockIn, afterWhen, in, out, TElementEvent::Of<&Self::WhenStart>(this),
                        TElementEvent::Of<&Self::LeaveList>(this),
                        {opOptional, opRepeating, opSingleIntermediate, opCreateToState});
    H.SubStateTransition(in, out, Sub, {sopOptional});
    list = NoAttributes(H);
    H.ElementTransition(kNamespace, u"Otherwise", list, afterWhen, blockOut, in, out,
                        TElementEvent::Of<&Self::OtherwiseStart>(this), TElementEvent::Of<&Self::LeaveList>(this),
                        {opOptional, opSingleIntermediate});
    H.SubStateTransition(in, out, Sub, {sopOptional});
}

void TChooseProcessItemXMLLoader::ChooseStart(TElementContext& Context)
{
    EnterBackup(FProcessItem, false);
    IPtr<TChooseProcessItem> item(new TChooseProcessItem(FProcessBlockControl->GetProcessFlowControl()));
    FProcessItem = item.get();
    FProcessBlockControl->AddProcessItem(IPtr<IProcessItem>(item.get()), GetStackInfo(Context));
}

void TChooseProcessItemXMLLoader::ChooseEnd(TElementContext&) { LeaveBackup(FProcessItem); }

void TChooseProcessItemXMLLoader::WhenStart(TElementContext& Context)
{
    IPtr<IValueProvider> condition =
        GetValueProviderFromAttribute(Context, FWhenAttributes.Expression, Utils::bxBoolean, RequiredAttribute);
    FProcessBlockControl->EnterProcessItemTargetScope(FProcessItem->AddWhen(condition).get());
}

void TChooseProcessItemXMLLoader::OtherwiseStart(TElementContext&)
{
    FProcessBlockControl->EnterProcessItemTargetScope(FProcessItem->GetOtherwiseProcessItems().get());
}

void TChooseProcessItemXMLLoader::LeaveList(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

// ---- Case ------------------------------------------------------------------------------

TCaseProcessItemXMLLoader::TCaseAttributes::TCaseAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    H.InitAttributeList(AttribList);
    Expression = H.AddAttribute(AttribList, u"Expression");
    Optimalisation = H.AddAttribute(AttribList, u"Optimalisation");
    OrdinalType = H.AddAttribute(AttribList, u"OrdinalType");
    H.FinalizeAttributeList(AttribList);
}

TCaseProcessItemXMLLoader::TOnAttributes::TOnAttributes(TXMLStateHandler& H, TXmlAttributeList& AttribList)
{
    H.InitAttributeList(AttribList);
    Select = H.AddAttribute(AttribList, u"Select");
    H.FinalizeAttributeList(AttribList);
}

void TCaseProcessItemXMLLoader::TStackInfoRelease::operator()(PScriptStackInfoRecord Info) const noexcept
{
    // A wrapper takes the record's reference and gives it back when it goes.
    IPtr<IProcessItem> drop(new TStackBuilderProcessItem(nullptr, Info));
}

void TCaseProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    using Self = TCaseProcessItemXMLLoader;
    PXMLState to = Sub.RecExit, blockIn = nullptr, blockOut = nullptr;
    TXmlAttributeList list;
    FCaseAttributes = TCaseAttributes(H, list);
    H.ElementTransition(kNamespace, u"Case", list, Sub.RecEntry, to, blockIn, blockOut,
                        TElementEvent::Of<&Self::CaseStart>(this), TElementEvent::Of<&Self::CaseEnd>(this), {});
    FOnAttributes = TOnAttributes(H, list);
    PXMLState afterOn = nullptr, in = nullptr, out = nullptr;
    H.ElementTransition(kNamespace, u"On", list, blockIn, afterOn, in, out, TElementEvent::Of<&Self::OnStart>(this),
                        TElementEvent::Of<&Self::LeaveList>(this),
                        {opOptional, opRepeating, opSingleIntermediate, opCreateToState});
    H.SubStateTransition(in, out, Sub, {sopOptional});
    list = NoAttributes(H);
    H.ElementTransition(kNamespace, u"Otherwise", list, afterOn, blockOut, in, out,
                        TElementEvent::Of<&Self::OtherwiseStart>(this), TElementEvent::Of<&Self::LeaveList>(this),
                        {opOptional, opSingleIntermediate});
    H.SubStateTransition(in, out, Sub, {sopOptional});
}

void TCaseProcessItemXMLLoader::CaseStart(TElementContext& Context)
{
    EnterBackup(FCaseStackRecord, false);
    TCaseStackRecord& r = FCaseStackRecord;
    int32_t word = 0;
    r.RecOptimalisationKind = ProcessItems::coBTree;
    if (Context.AttributeValue(FCaseAttributes.Optimalisation, word, OptimalisationWords, OptionalAttribute) ==
        TAttributeReturnValue::arOk)
        r.RecOptimalisationKind = static_cast<TCaseOptimalisationKind>(word);
    r.RecOrdinalKind = IdentReg::okInteger;
    if (Context.AttributeValue(FCaseAttributes.OrdinalType, word, OrdinalTypeWords, OptionalAttribute) ==
        TAttributeReturnValue::arOk)
        r.RecOrdinalKind = static_cast<IdentReg::TOrdinalKind>(word);
    IPtr<IValueProvider> selector = GetValueProviderFromAttribute(Context, FCaseAttributes.Expression,
                                                                  CodeEval::RequestedKindOwn, RequiredAttribute);
    r.RecProcessItem = IPtr<TCaseProcessItem>(new TCaseProcessItem(FProcessBlockControl->GetProcessFlowControl(), selector));
    r.RecScriptStackInfo.reset(GetStackInfo(Context));
}

void TCaseProcessItemXMLLoader::CaseEnd(TElementContext&)
{
    TCaseStackRecord& r = FCaseStackRecord;
    IPtr<IProcessItem> item = r.RecProcessItem->GetProcessInt(r.RecOptimalisationKind);
    FProcessBlockControl->AddProcessItem(item, r.RecScriptStackInfo.release());
    LeaveBackup(FCaseStackRecord);
}

void TCaseProcessItemXMLLoader::OnStart(TElementContext& Context)
{
    UnicodeString select;
    Context.AttributeValue(FOnAttributes.Select, select, RequiredAttribute);
    IdentReg::TOrdinalSelectionArray selection =
        FProcessBlockControl->GetIdentifierRegister()->GetOrdinalSelection(select, FCaseStackRecord.RecOrdinalKind);
    FProcessBlockControl->EnterProcessItemTargetScope(FCaseStackRecord.RecProcessItem->AddOn(selection).get());
}

void TCaseProcessItemXMLLoader::OtherwiseStart(TElementContext&)
{
    FProcessBlockControl->EnterProcessItemTargetScope(FCaseStackRecord.RecProcessItem->GetOtherwiseProcessItems().get());
}

void TCaseProcessItemXMLLoader::LeaveList(TElementContext&) { FProcessBlockControl->LeaveProcessItemTargetScope(); }

}  // namespace Quorl::Loaders
