// The loader of the report command family (namespace
// "urn:schemas-qel-quorling-report"): Reporter.Information and
// Reporter.Error write a line, Reporter.DefaultTarget chooses the default
// target, Reporter.GetIterator stores an iterator over a cached target in a
// variable, and Reporter.IterateTarget runs its Information and Error
// blocks for each line such an iterator yields.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"

namespace Quorl::ProcessItems {
class TReporterIterateTargetProcessItem;
}

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView ReportNamespace = u"urn:schemas-qel-quorling-report";

class TReportProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TReportProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    void ResetToInitialState() override { FReporterIterateTargetProcessItem = nullptr; }
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    struct TReporterIterateTargetAttributes {
        Xml::PXmlAttribute Condition, Iterator;
    };
    struct TInformationAttributes {
        Xml::PXmlAttribute Text, Markup;
    };
    struct TErrorAttributes {
        Xml::PXmlAttribute Text;
    };
    struct TReporterReportAttributes {
        Xml::PXmlAttribute Condition, Markup, Text, Target;
    };
    struct TReporterDefaultTargetAttributes {
        Xml::PXmlAttribute Condition, Identifier;
    };
    struct TReporterGetIteratorAttributes {
        Xml::PXmlAttribute Condition, Target, Iterator;
    };

    void ReportLine(Xml::TElementContext& Context, const TReporterReportAttributes& Attributes,
                    Utils::TReportKind ReportKind);
    void ErrorStart(Xml::TElementContext& Context);
    void InformationStart(Xml::TElementContext& Context);
    void DefaultTargetStart(Xml::TElementContext& Context);
    void GetIteratorStart(Xml::TElementContext& Context);
    void IterateStart(Xml::TElementContext& Context);
    void IterateEnd(Xml::TElementContext& Context);
    void IterateInformationStart(Xml::TElementContext& Context);
    void IterateErrorStart(Xml::TElementContext& Context);
    void IterateBlockEnd(Xml::TElementContext& Context);

    TReporterIterateTargetAttributes FReporterIterateTargetAttributes{};
    TInformationAttributes FInformationAttributes{};
    TErrorAttributes FErrorAttributes{};
    TReporterReportAttributes FReporterErrorAttributes{};
    TReporterReportAttributes FReporterInformationAttributes{};
    TReporterDefaultTargetAttributes FReporterDefaultTargetAttributes{};
    TReporterGetIteratorAttributes FReporterGetIteratorAttributes{};
    // The iterate item whose element is being read; saved around nested ones.
    ProcessItems::TReporterIterateTargetProcessItem* FReporterIterateTargetProcessItem = nullptr;
};

}  // namespace Quorl::Loaders
