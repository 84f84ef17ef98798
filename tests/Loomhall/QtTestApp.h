// The one QApplication of the window tests, on Qt's offscreen platform so
// that they run without a display.
#pragma once
#include <cstdlib>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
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

// Accepts a file dialog with the file named. selectFile leaves the name
// field as it is while the field has the focus, which the window may give
// it at any time: the field is set too.
inline void AcceptFile(QFileDialog* Dialog, const QString& File)
{
    Dialog->selectFile(File);
    if (auto* name = Dialog->findChild<QLineEdit*>("fileNameEdit")) name->setText(File);
    static_cast<QDialog*>(Dialog)->accept();   // public there
}

}  // namespace qttest
