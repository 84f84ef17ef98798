// Run-time work of the report and status commands.
#include "Quorl/ProcessItems/ReportProcessItems.h"

namespace Quorl::ProcessItems {

using Utils::TResultCache;

namespace {

// A text read for a report or a status: a lossy conversion still counts.
Rtl::UnicodeString ReadText(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view AttributeName)
{
    Rtl::UnicodeString text;
    const Utils::TProviderResult status = Provider.GetValue(text);
    // Other statuses raise with the attribute's name and the requested type as part of the
    // failure, so callers receive only a usable text.
    if (status != Utils::sOk && status != Utils::sStringConversionDataLoss)
        RaiseErrorAcquiring(Item, AttributeName, Provider, status, Utils::bxUnicodeString);
    return text;
}

}  // namespace

void TReporterProcessItem::InternalExecute()
{
    Rtl::UnicodeString text = ReadText(*FReportValueProvider, *this, u"Text");
    // Only an information line passes its markup on; for an error line FMarkupKind goes unused.
    if (FReportKind == TReportKind::rkInformation)
        FReporter->Information(FTargetIndex, std::move(text), FMarkupKind);
    else
        FReporter->Error(FTargetIndex, std::move(text));
}

void TReporterGetIteratorProcessItem::InternalExecute()
{
    // Fetched before the variable is cleared: if GetIterator raises, the variable still has its
    // former value.
    const IPtr<Utils::IReportItemIterator> iterator = FReporter->GetIterator(FTargetIndex);
    TResultCache& cache = **FIteratorRC;
    Utils::ClearResultCache(cache);
    Utils::SetInterface(cache.RecValue, IPtr<Rtl::IInterface>(iterator));
    cache.RecValueStatus = Utils::sOk;
}

// ---- TReporterIterateTargetProcessItem ---------------------------------------------------

TReporterIterateTargetProcessItem::TReporterIterateTargetProcessItem(IProcessFlowControl* ProcessFlowControl,
                                                                     IPtr<IValueProvider> IteratorVP,
                                                                     PPResultCache TextRC, PPResultCache MarkupRC)
    : FIteratorVP(std::move(IteratorVP)),
      FTextRC(TextRC),
      FMarkupRC(MarkupRC),
      FInformationProcessItemList(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl)),
      FErrorProcessItemList(std::make_unique<TOwnedProcessItemList>(ProcessFlowControl))
{
}

void TReporterIterateTargetProcessItem::InternalExecute()
{
    IPtr<Rtl::IInterface> value;
    // Taken as a plain interface first, so that a value of the wrong kind reaches the cast below
    // and gets a cause of its own.
    Acquire(*FIteratorVP, value, *this, u"Iterator");
    // Anything but an iterator (nil included) cannot be iterated.
    auto* iterator = dynamic_cast<Utils::IReportItemIterator*>(value.get());
    // A non-null value that failed the cast reports SCauseOtherInterface, a null one SCauseNil.
    if (!iterator) RaiseErrorAcquiring(*this, u"Iterator", value ? CodeEval::SCauseOtherInterface : CodeEval::SCauseNil);
    // The variables keep no text once the iteration is over, however it ends.
    struct TUnbind {
        TReporterIterateTargetProcessItem& Item;
        ~TUnbind()
        {
            Unbind(**Item.FTextRC);
            Unbind(**Item.FMarkupRC);
        }
    } unbind{*this};
    // Iterate calls back into Information and Error of this item. The raw iterator pointer stays
    // valid because the local value holds its reference until this method returns.
    iterator->Iterate(this);
}

// Both variables are filled before the block runs, so its items read this line's text and markup.
void TReporterIterateTargetProcessItem::Information(const Rtl::UnicodeString& Text, TMarkupKind MarkupKind,
                                                    bool& Continue)
{
    TResultCache& text = **FTextRC;
    Utils::ClearResultCache(text);
    Utils::SetUnicodeString(text.RecValue, Rtl::UnicodeStringView(Text));
    text.RecValueStatus = Utils::sOk;
    TResultCache& markup = **FMarkupRC;
    Utils::ClearResultCache(markup);
    Utils::SetInt32(markup.RecValue, static_cast<int32_t>(MarkupKind));
    markup.RecValueStatus = Utils::sOk;
    // Continue is written only to stop; after a normal end it keeps what the caller put there.
    if (FInformationProcessItemList->Execute() != ekNormal) Continue = false;
}

// An error line comes without markup, so only the text variable is written here.
void TReporterIterateTargetProcessItem::Error(const Rtl::UnicodeString& Text, bool& Continue)
{
    TResultCache& text = **FTextRC;
    Utils::ClearResultCache(text);
    Utils::SetUnicodeString(text.RecValue, Rtl::UnicodeStringView(Text));
    text.RecValueStatus = Utils::sOk;
    if (FErrorProcessItemList->Execute() != ekNormal) Continue = false;
}

// ---- TShowStatusProcessItem ----------------------------------------------------------------

void TShowStatusProcessItem::InternalExecute()
{
    const Rtl::UnicodeString text = ReadText(*FShowStatusValueProvider, *this, u"Text");
    // Text and index are both read before the sink is tested, so a failing provider raises even
    // when there is no sink to show anything. Without an index provider the index stays 0.
    int32_t index = 0;
    if (FIndexValueProvider) Acquire(*FIndexValueProvider, index, *this, u"Index");
    if (FShowStatus) FShowStatus->ShowStatus(text, index);
}

}  // namespace Quorl::ProcessItems
