// The report command loader: its element declarations and the start and
// end handlers that build the report process items.
#include "Quorl/Loaders/ReportLoaders.h"

#include <array>

#include "IdentReg/HostTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Quorl/Loaders/ElementDeclaration.h"
#include "Quorl/Loaders/QuorlingScopes.h"
#include "Quorl/ProcessItems/ReportProcessItems.h"

namespace Quorl::Loaders {

using namespace Xml;
using ProcessItems::TReporterIterateTargetProcessItem;
using Utils::TMarkupKind;
using Utils::TReportKind;

namespace {

// The words of Markup, in the order of TMarkupKind.
constexpr std::array<UnicodeStringView, 7> MarkupNames{u"Normal",  u"Header1", u"Header2", u"Header3",
                                                       u"Header4", u"Header5", u"Header6"};

}  // namespace

// Declares the attribute lists first and then the elements that use them. The order of the element
// declarations counts: the Information and Error blocks are attached to the content state that
// declaring Reporter.IterateTarget leaves in a local variable.
void TReportProcessItemXMLLoader::InitializeStates(TXMLStateHandler& H, TSubStateRecord& Sub)
{
    TXmlAttributeList iterate, information, error, reporterError, reporterInformation, defaultTarget, getIterator;
    DeclareAttributeList(H, iterate, {{&FReporterIterateTargetAttributes.Condition, u"Condition"},
                                      {&FReporterIterateTargetAttributes.Iterator, u"Iterator"}});
    DeclareAttributeList(H, information,
                         {{&FInformationAttributes.Text, u"Text"}, {&FInformationAttributes.Markup, u"Markup"}});
    DeclareAttributeList(H, error, {{&FErrorAttributes.Text, u"Text"}});
    // Both line commands take the same four attributes, but each fills a structure of its own,
    // because the handles come from separate lists. Reporter.Error therefore accepts Markup too.
    const auto reportAttributes = [&H](TXmlAttributeList& List, TReporterReportAttributes& Attributes) {
        DeclareAttributeList(H, List, {{&Attributes.Condition, u"Condition"}, {&Attributes.Markup, u"Markup"},
                                       {&Attributes.Text, u"Text"}, {&Attributes.Target, u"Target"}});
    };
    reportAttributes(reporterError, FReporterErrorAttributes);
    reportAttributes(reporterInformation, FReporterInformationAttributes);
    DeclareAttributeList(H, defaultTarget, {{&FReporterDefaultTargetAttributes.Condition, u"Condition"},
                                            {&FReporterDefaultTargetAttributes.Identifier, u"Identifier"}});
    DeclareAttributeList(H, getIterator, {{&FReporterGetIteratorAttributes.Condition, u"Condition"},
                                          {&FReporterGetIteratorAttributes.Target, u"Target"},
                                          {&FReporterGetIteratorAttributes.Iterator, u"Iterator"}});

    using L = TReportProcessItemXMLLoader;
    // The lambda below captures these by reference, so they are shared by all its calls; what a
    // call leaves in them has to be used before the next one.
    PXMLState in = nullptr, out = nullptr;
    const auto command = [&](UnicodeStringView Name, UnicodeStringView Description, TXmlAttributeList& List,
                             TElementEvent Start, TElementEvent End) {
        DeclareCommandOf(ReportNamespace, H, Sub, Name, Description, List, Start, End, in, out);
    };
    command(u"Reporter.Error", u"Writes an error line to a report target (the default target without Target).",
            reporterError, TElementEvent::Of<&L::ErrorStart>(this), {});
    command(u"Reporter.Information",
            u"Writes a line to a report target (the default target without Target), in the Markup given.",
            reporterInformation, TElementEvent::Of<&L::InformationStart>(this), {});
    command(u"Reporter.DefaultTarget", u"Makes a report target the one that lines without Target go to.",
            defaultTarget, TElementEvent::Of<&L::DefaultTargetStart>(this), {});
    // Has to come directly before the block declarations, which take this element's content state
    // from the variable in.
    command(u"Reporter.IterateTarget",
            u"Walks the lines a cached report target holds when the walk begins, running Information or Error "
            u"for each; lines the blocks write meanwhile are not walked.",
            iterate,
            TElementEvent::Of<&L::IterateStart>(this), TElementEvent::Of<&L::IterateEnd>(this));

    // The blocks of an iteration: Information leads to a state of its own,
    // Error back to the content, so further blocks may follow in turn.
    const PXMLState content = in;
    // Information leads from content to afterInformation, and Error from there back to content, so
    // a body can go Information, Error, Information, Error.
    PXMLState afterInformation = nullptr, back = content;
    DeclareBodyElement(H, Sub, ReportNamespace, u"Information",
                       u"Runs for each information line; Text and Markup name variables holding its text and markup.",
                       information, content, afterInformation,
                       TElementEvent::Of<&L::IterateInformationStart>(this), TElementEvent::Of<&L::IterateBlockEnd>(this),
                       {opOptional, opSingleIntermediate, opCreateToState});
    // Starts from the state that the declaration of Information creates through opCreateToState,
    // so it cannot be moved above it.
    DeclareBodyElement(H, Sub, ReportNamespace, u"Error",
                       u"Runs for each error line; Text names a variable holding its text.", error, afterInformation,
                       back,
                       TElementEvent::Of<&L::IterateErrorStart>(this), TElementEvent::Of<&L::IterateBlockEnd>(this),
                       {opOptional, opSingleIntermediate});

    // Reuses in and out, which is harmless here because the content state of the iteration was
    // copied beforehand.
    command(u"Reporter.GetIterator",
            u"Stores in variable Iterator an iterator over the lines of a cached report target.", getIterator,
            TElementEvent::Of<&L::GetIteratorStart>(this), {});
}

// ---- report lines and targets --------------------------------------------------------------

void TReportProcessItemXMLLoader::ReportLine(TElementContext& Context, const TReporterReportAttributes& Attributes,
                                             TReportKind ReportKind)
{
    // Position 0 is Normal, so a line without Markup is normal text. The position is cast straight
    // to TMarkupKind below: Header2 is at position 2 and has to be enumerator 2 as well.
    int32_t markup = 0;
    Context.AttributeValue(Attributes.Markup, markup, MarkupNames, Optional);
    // Handed to the item as a value provider rather than as a finished string, so Text may be an
    // expression.
    IPtr<IValueProvider> text = GetValueProviderFromAttribute(Context, Attributes.Text, Utils::bxUnicodeString, Required);
    // Optional, since a line without Target goes to the default target.
    const int32_t target = GetReportTargetFromAttribute(Context, Attributes.Target, {rsReport}, Optional);
    IPtr<Utils::IMultiTargetReporter> reporter = FProcessBlockControl->GetReporter({rsReport});
    // The local references to reporter and text are moved into the item, so neither may be used
    // after this statement.
    AddProcessItem(Context, Attributes.Condition,
                   new ProcessItems::TReporterProcessItem(std::move(reporter), target, ReportKind,
                                                          static_cast<TMarkupKind>(markup), std::move(text)),
                   GetStackInfo(Context));
}

// Differs from InformationStart only in the attribute structure and the report kind. The structure
// has to be the one filled for this element, as the handles of the other belong to a different
// list.
void TReportProcessItemXMLLoader::ErrorStart(TElementContext& Context)
{
    ReportLine(Context, FReporterErrorAttributes, TReportKind::rkError);
}

void TReportProcessItemXMLLoader::InformationStart(TElementContext& Context)
{
    ReportLine(Context, FReporterInformationAttributes, TReportKind::rkInformation);
}

void TReportProcessItemXMLLoader::DefaultTargetStart(TElementContext& Context)
{
    // Required here, unlike in ReportLine: the command exists to choose a target, so there is no
    // default to fall back on.
    const int32_t target = GetReportTargetFromAttribute(Context, FReporterDefaultTargetAttributes.Identifier, {}, Required);
    AddProcessItem(Context, FReporterDefaultTargetAttributes.Condition,
                   new ProcessItems::TReporterDefaultTargetProcessItem(FProcessBlockControl->GetReporter({}), target),
                   GetStackInfo(Context));
}

void TReportProcessItemXMLLoader::GetIteratorStart(TElementContext& Context)
{
    // The target and the reporter below are requested with the same rsIterator set, where
    // ReportLine uses rsReport for both.
    const int32_t target = GetReportTargetFromAttribute(Context, FReporterGetIteratorAttributes.Target, {rsIterator}, Required);
    // Resolves to the variable that is to receive the iterator. Reporter.IterateTarget can then
    // take it through its own Iterator attribute.
    const PPResultCache iterator = GetLocalFromAttribute(Context, FReporterGetIteratorAttributes.Iterator, Required);
    IPtr<Utils::IMultiTargetReporter> reporter = FProcessBlockControl->GetReporter({rsIterator});
    AddProcessItem(Context, FReporterGetIteratorAttributes.Condition,
                   new ProcessItems::TReporterGetIteratorProcessItem(std::move(reporter), target, iterator),
                   GetStackInfo(Context));
}

// ---- iteration ---------------------------------------------------------------------------------

void TReportProcessItemXMLLoader::IterateStart(TElementContext& Context)
{
    // Saves the item of an enclosing iteration before it is replaced, so that an outer Error block
    // following a nested iteration still finds its own item. IterateEnd restores it.
    EnterBackup(FReporterIterateTargetProcessItem, false);
    // The two variables live until the element's end.
    FProcessBlockControl->EnterTempVariablesScope();
    // Read before either block has registered its variables, so the iterator expression cannot
    // refer to this iteration's own Text or Markup names.
    IPtr<IValueProvider> iteratorVP =
        GetValueProviderFromAttribute(Context, FReporterIterateTargetAttributes.Iterator, Utils::bxInterface, Required);
    // One text variable and one markup variable serve the whole element. The item gets both, and
    // the blocks later give names to the same two through TextRC and MarkupRC.
    const PPResultCache textRC = FProcessBlockControl->GetTemporaryVariable();
    const PPResultCache markupRC = FProcessBlockControl->GetTemporaryVariable();
    // The smart pointer keeps a reference while the item is added, so item.get() is still valid
    // when it is stored in the field afterwards.
    IPtr<TReporterIterateTargetProcessItem> item(new TReporterIterateTargetProcessItem(
        FProcessBlockControl->GetProcessFlowControl(), std::move(iteratorVP), textRC, markupRC));
    AddProcessItem(Context, FReporterIterateTargetAttributes.Condition, item.get(), GetStackInfo(Context));
    // A plain pointer without ownership. The block handlers use it without a null check, which
    // holds because their elements are declared only inside Reporter.IterateTarget.
    FReporterIterateTargetProcessItem = item.get();
}

// Ends the scope of the two temporary variables and then makes the enclosing iteration's item
// current again, or null if there was none.
void TReportProcessItemXMLLoader::IterateEnd(TElementContext&)
{
    FProcessBlockControl->LeaveTempVariablesScope();
    LeaveBackup(FReporterIterateTargetProcessItem);
}

void TReportProcessItemXMLLoader::IterateInformationStart(TElementContext& Context)
{
    // Opened before the names are registered, so that they go into the block's own identifier
    // register and end with it. Both blocks may therefore use the same name for the text.
    FProcessBlockControl->EnterPrivateItemsScope({spiIdentifierRegister});
    TIdentifierRegister& registry = *FProcessBlockControl->GetIdentifierRegister();
    IdentReg::TStructuredTypeIdentifierRegistration& types = *FProcessBlockControl->GetSTR();
    // These hold names, not values: with Text="line" the commands of the block see a variable
    // called line.
    UnicodeString text, markup;
    Context.AttributeValue(FInformationAttributes.Text, text, Required);
    Context.AttributeValue(FInformationAttributes.Markup, markup, Required);
    // Binds the chosen name to the item's text variable. It is registered as read-only, so the
    // block can read the line's text but is not meant to assign to it.
    registry.AddReadOnlyLocal(text, FReporterIterateTargetProcessItem->TextRC(),
                              static_cast<PRegistrationBaseRecord>(types.Get_string(&IdentReg::TypeInfoString)), nullptr,
                              {Utils::sOk});
    // The markup ordinal, 0 for normal text to 6 for a heading of level 6.
    registry.AddReadOnlyLocal(markup, FReporterIterateTargetProcessItem->MarkupRC(),
                              static_cast<PRegistrationBaseRecord>(types.GetInteger(&IdentReg::TypeInfoInteger)),
                              nullptr, {Utils::sOk});
    // From here on the commands of the element's body are added to the item's information list
    // instead of the enclosing one, until IterateBlockEnd.
    FProcessBlockControl->EnterProcessItemTargetScope(&FReporterIterateTargetProcessItem->InformationProcessItemList());
}

// Follows the steps of IterateInformationStart without the markup name, since the Error element
// declares only Text. The order is the same: private scope, name, target list.
void TReportProcessItemXMLLoader::IterateErrorStart(TElementContext& Context)
{
    FProcessBlockControl->EnterPrivateItemsScope({spiIdentifierRegister});
    IdentReg::TStructuredTypeIdentifierRegistration& types = *FProcessBlockControl->GetSTR();
    UnicodeString text;
    Context.AttributeValue(FErrorAttributes.Text, text, Required);
    // Uses the same variable as the Information block. Only the name is local to this block, so
    // the two elements may call it differently.
    FProcessBlockControl->GetIdentifierRegister()->AddReadOnlyLocal(
        text, FReporterIterateTargetProcessItem->TextRC(),
        static_cast<PRegistrationBaseRecord>(types.Get_string(&IdentReg::TypeInfoString)), nullptr, {Utils::sOk});
    FProcessBlockControl->EnterProcessItemTargetScope(&FReporterIterateTargetProcessItem->ErrorProcessItemList());
}

// Closes either block. It leaves the two scopes in the reverse order of the start handlers, which
// both open the private scope first and the target scope last, so a change to one of them has to
// be mirrored here.
void TReportProcessItemXMLLoader::IterateBlockEnd(TElementContext&)
{
    FProcessBlockControl->LeaveProcessItemTargetScope();
    FProcessBlockControl->LeavePrivateItemsScope(false);
}

}  // namespace Quorl::Loaders
