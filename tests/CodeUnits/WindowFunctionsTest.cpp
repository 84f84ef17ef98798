// The window functions of the utility function unit through compiled
// expressions: without a display they answer nothing; under an Xvfb of the
// test's own a mapped window is visible, active, focused and named.
#include <unistd.h>

#include "CodeUnits/LibrarySupport.h"
#include "Platform/X11/Windows.h"
#include "support/WindowClient.h"
#include "support/Xvfb.h"

// Xlib's macros would hide the names below.
#undef Status
#undef NoValue

using namespace CodeUnitsTest;

namespace {

// The text for the no-value status is taken from TLibrary itself, so the expectations follow its
// wording.
const std::string NoValueShown = TLibrary::StatusText(sNoValue);

UnicodeString W(const std::string& S) { return Rtl::FromUtf8(S); }

TEST(WindowFunctionsWithoutDisplay, WindowFunctionsAnswerNothing)
{
    // Declared before L, so the empty display name is in force during the library's whole life and
    // is put back after it.
    TestSupport::TDisplayVariable none("");
    TLibrary L;
    // Questions with a plain result type still answer in that type: False, empty text or 0.
    // ActiveWindow and FocusWindow report the no-value status instead.
    ExpectShown(L, {
        {u"IsWindowVisible(1)", "Boolean False"},
        {u"ActiveWindow(0)", NoValueShown},
        {u"FocusWindow(0)", NoValueShown},
        {u"WindowClassName(1)", "UnicodeString "},
        {u"WindowText(1)", "UnicodeString "},
        {u"GetClipboardSequenceNumber", "UInt32 0"},
    });
}

TEST(WindowFunctionsUnderXvfb, AMappedWindowIsVisibleActiveAndNamed)
{
    TestSupport::TXvfb& xvfb = TestSupport::SharedXvfb();
    // Stops here with the server's own reason; the client below needs a real display name.
    ASSERT_FALSE(xvfb.Display().empty()) << xvfb.Failure();
    const auto display = TestSupport::UseSharedServer();
    TestSupport::TWindowClient client(xvfb.Display(), {TestSupport::TWindowSpec{"sysfn-class", "Sysfn Title"}});
    const uint64_t w = client.Window("Sysfn Title");
    // The window must be in front before ActiveWindow and FocusWindow are asked for its id.
    Platform::X11::SetForegroundWindow(w);
    TLibrary L;
    const std::string id = std::to_string(w);
    const UnicodeString h = W(id);
    // The c_str() pointers lead into temporaries that live until this statement ends, so the rows
    // cannot move to a table of bare pointers declared earlier. Argument 0 and the test's own
    // process id must both find the window, while another process id finds none.
    ExpectShown(L, {
        {(u"IsWindowVisible(" + h + u")").c_str(), "Boolean True"},
        {(u"WindowClassName(" + h + u")").c_str(), "UnicodeString sysfn-class"},
        {(u"WindowText(" + h + u")").c_str(), "UnicodeString Sysfn Title"},
        {u"ActiveWindow(0)", "Int64 " + id},
        {u"FocusWindow(0)", "Int64 " + id},
        {W("ActiveWindow(" + std::to_string(getpid()) + ")").c_str(), "Int64 " + id},
        {W("FocusWindow(" + std::to_string(getpid()) + ")").c_str(), "Int64 " + id},
        {u"ActiveWindow(4242)", NoValueShown},
        {u"IsWindowVisible(0)", "Boolean False"},
        {u"WindowText(0)", "UnicodeString "},
        {u"WindowClassName(-1)", "UnicodeString "},
    });
    // The count depends on the server, so just the status is checked.
    EXPECT_EQ(Ask<uint32_t>(L.Compile(u"GetClipboardSequenceNumber")).Status, sOk);
}

}  // namespace
