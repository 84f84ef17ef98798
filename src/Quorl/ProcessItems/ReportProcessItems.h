// The report and status commands at run time: a line to a report target,
// the choice of the default target, fetching an iterator over the lines a
// cached target holds, iterating over such lines with one block for
// information lines and one for error lines, and a text for a status panel.
// The items talk to the thread-safe sinks IMultiTargetReporter and
// IShowStatus and hold no locks.
#pragma once
#include <cstdint>

#include "Quorl/BaseProcessItems.h"
#include "Utils/Reporter.h"
#include "Utils/ShowStatus.h"

namespace Quorl::ProcessItems {

using namespace Quorl;
using Utils::IMultiTargetReporter;
using Utils::PPResultCache;
using Utils::TMarkupKind;
using Utils::TReportKind;

class TBaseReporterProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TBaseReporterProcessItem, TBaseConditionalProcessItem)
public:
    explicit TBaseReporterProcessItem(IPtr<IMultiTargetReporter> AReporter) : FReporter(std::move(AReporter)) {}

protected:
    IPtr<IMultiTargetReporter> FReporter;
};

// One information or error line; TargetIndex -1 is the reporter's default target.
class TReporterProcessItem : public TBaseReporterProcessItem {
    RTL_CLASS(TReporterProcessItem, TBaseReporterProcessItem)
public:
    TReporterProcessItem(IPtr<IMultiTargetReporter> AReporter, int32_t TargetIndex, TReportKind AReportKind,
                         TMarkupKind MarkupKind, IPtr<IValueProvider> AReportValueProvider)
        : TBaseReporterProcessItem(std::move(AReporter)),
          FReportKind(AReportKind),
          FReportValueProvider(std::move(AReportValueProvider)),
          FMarkupKind(MarkupKind),
          FTargetIndex(TargetIndex)
    {
    }

protected:
    void InternalExecute() override;

private:
    TReportKind FReportKind;
    IPtr<IValueProvider> FReportValueProvider;
    TMarkupKind FMarkupKind;
    int32_t FTargetIndex;
};

class TReporterDefaultTargetProcessItem : public TBaseReporterProcessItem {
    RTL_CLASS(TReporterDefaultTargetProcessItem, TBaseReporterProcessItem)
public:
    TReporterDefaultTargetProcessItem(IPtr<IMultiTargetReporter> AReporter, int32_t TargetIndex)
        : TBaseReporterProcessItem(std::move(AReporter)), FTargetIndex(TargetIndex)
    {
    }

protected:
    void InternalExecute() override { FReporter->SetDefaultTarget(FTargetIndex); }

private:
    int32_t FTargetIndex;
};

// Stores a fresh iterator over the target's lines in a script variable.
class TReporterGetIteratorProcessItem : public TBaseReporterProcessItem {
    RTL_CLASS(TReporterGetIteratorProcessItem, TBaseReporterProcessItem)
public:
    TReporterGetIteratorProcessItem(IPtr<IMultiTargetReporter> AReporter, int32_t TargetIndex, PPResultCache IteratorRC)
        : TBaseReporterProcessItem(std::move(AReporter)), FIteratorRC(IteratorRC), FTargetIndex(TargetIndex)
    {
    }

protected:
    void InternalExecute() override;

private:
    PPResultCache FIteratorRC;
    int32_t FTargetIndex;
};

// Runs the information list for each information line of the iterator and
// the error list for each error line, with the line's text (and markup
// ordinal, 0 to 6) in two temporary variables; a list that ends other than
// normally (a flow-control request) stops the iteration.
class TReporterIterateTargetProcessItem : public TBaseConditionalProcessItem, public Utils::IIterateReporter {
    RTL_CLASS(TReporterIterateTargetProcessItem, TBaseConditionalProcessItem)
    RTL_INTERFACE_PARTS(TBaseConditionalProcessItem)
public:
    // Both lists answer to ProcessFlowControl, the flow control of the list
    // the item stands in.
    TReporterIterateTargetProcessItem(IProcessFlowControl* ProcessFlowControl, IPtr<IValueProvider> IteratorVP,
                                      PPResultCache TextRC, PPResultCache MarkupRC);

    TOwnedProcessItemList& InformationProcessItemList() noexcept { return *FInformationProcessItemList; }
    TOwnedProcessItemList& ErrorProcessItemList() noexcept { return *FErrorProcessItemList; }
    PPResultCache TextRC() const noexcept { return FTextRC; }
    PPResultCache MarkupRC() const noexcept { return FMarkupRC; }

    // IIterateReporter
    void Information(const Rtl::UnicodeString& Text, TMarkupKind MarkupKind, bool& Continue) override;
    void Error(const Rtl::UnicodeString& Text, bool& Continue) override;

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FIteratorVP;
    PPResultCache FTextRC;
    PPResultCache FMarkupRC;
    TOwnedProcessItemListPtr FInformationProcessItemList;
    TOwnedProcessItemListPtr FErrorProcessItemList;
};

// Shows a text in a status panel (panel 0 without an index). Without a
// status sink the command does nothing.
class TShowStatusProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TShowStatusProcessItem, TBaseConditionalProcessItem)
public:
    TShowStatusProcessItem(IPtr<Utils::IShowStatus> AShowStatus, IPtr<IValueProvider> AShowStatusValueProvider,
                           IPtr<IValueProvider> IndexValueProvider)
        : FShowStatus(std::move(AShowStatus)),
          FShowStatusValueProvider(std::move(AShowStatusValueProvider)),
          FIndexValueProvider(std::move(IndexValueProvider))
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<Utils::IShowStatus> FShowStatus;
    IPtr<IValueProvider> FShowStatusValueProvider;
    IPtr<IValueProvider> FIndexValueProvider;
};

}  // namespace Quorl::ProcessItems
