// The loader of the show-status command (namespace
// "urn:schemas-qel-quorling-showstatus"): ShowStatus.Information shows a
// text in a status panel through the IShowStatus the loader was given.
#pragma once
#include "Quorl/Loaders/CoreLoaders.h"
#include "Utils/ShowStatus.h"

namespace Quorl::Loaders {

inline constexpr Rtl::UnicodeStringView ShowStatusNamespace = u"urn:schemas-qel-quorling-showstatus";

class TShowStatusProcessItemXMLLoader : public TAbstractProcessItemXMLLoader {
    RTL_CLASS(TShowStatusProcessItemXMLLoader, TAbstractProcessItemXMLLoader)
public:
    // ShowStatus may be nil: the commands then show nothing.
    explicit TShowStatusProcessItemXMLLoader(IPtr<Utils::IShowStatus> ShowStatus) : FShowStatus(std::move(ShowStatus)) {}
    void InitializeStates(Xml::TXMLStateHandler& XMLStateHandler, Xml::TSubStateRecord& ProcessingSubState) override;

private:
    void ShowStatusStart(Xml::TElementContext& Context);

    struct TShowStatusInformationAttributes {
        Xml::PXmlAttribute Condition, Text, Index;
    };
    TShowStatusInformationAttributes FShowStatusInformationAttributes{};
    IPtr<Utils::IShowStatus> FShowStatus;
};

}  // namespace Quorl::Loaders
