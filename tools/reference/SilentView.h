// The view of the sessions the reference runs: it shows nothing.
#pragma once
#include "Loomhall/RunSession.h"

namespace Reference {

class TSilentView : public Loomhall::IRunSessionView {
public:
    void Post(std::function<void()>) override {}
    void SessionChanged(Loomhall::TFormUpdateItems) override {}
    void ClearReportPages() override {}
    Utils::IReportPage* AddReportPage(const Rtl::UnicodeString&) override { return nullptr; }
    void ShowException(const std::shared_ptr<Rtl::TObject>&) override {}
    void Close() override {}
};

}  // namespace Reference
