// Runs a callable under the program's format settings of another locale
// (built through ICU, so the C library needs no such locale) and restores
// the settings it had, also when the callable fails.
#pragma once
#include "Rtl/Format.h"

namespace TestSupport {

template <class F>
void InLocaleSettings(const char* Locale, F&& f)
{
    struct TRestore {
        Rtl::TFormatSettings Saved = Rtl::FormatSettings();
        ~TRestore() { Rtl::FormatSettings() = Saved; }
    } restore;
    Rtl::FormatSettings() = Rtl::LocaleFormatSettings(Locale);
    f();
}

}  // namespace TestSupport
