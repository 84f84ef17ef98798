// The one QApplication of the window tests, on Qt's offscreen platform so
// that they run without a display.
#pragma once
#include <cstdlib>
#include <QApplication>
#include <QString>

#include "Rtl/Types.h"

namespace qttest {

inline QApplication& App()
{
    static int argc = 1;
    static char name[] = "test_Loomhall";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        return new QApplication(argc, argv);
    }();
    return *app;
}

inline QString Q(Rtl::UnicodeStringView s) { return QString::fromUtf16(s.data(), qsizetype(s.size())); }

}  // namespace qttest
