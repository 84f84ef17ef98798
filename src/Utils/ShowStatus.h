// IShowStatus: how a progress text reaches a status panel. The main form
// implements it over its status bar; the status proxy implements it for
// callers on any thread.
#pragma once
#include "Rtl/Interfaces.h"

namespace Utils {

struct IShowStatus : Rtl::IInterface {
    static constexpr Rtl::TGUID IID = Rtl::MakeGUID("{51A18F0C-59B1-4A1C-8CBE-A8215C7A4F39}");
    virtual void ShowStatus(const Rtl::UnicodeString& Text, int32_t PanelIndex) = 0;
};

}  // namespace Utils
