// The simulated-input commands as scripts, loaded by the program loader with
// the default families and run on the script thread. Without a display the
// recording backend shows the records each send delivers; under an Xvfb of
// the test's own, a client window of the test receives what scripts type
// and click. "$H" in a script is the client's window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "CodeUnits/UnitsRegistration.h"
#include "Quorl/ProcessItems/SimulateUserInputProcessItems.h"
#include "Quorl/ProcessThread.h"
#include "Quorl/ScriptLoader.h"
#include "support/Raised.h"
#include "support/RecordingUserInput.h"
#include "support/Xvfb.h"
#include "ProgramLoaderParts.h"
#include "support/XTestClient.h"   // Xlib last: its macros

using namespace Quorl;
using Rtl::IPtr;
using TestSupport::U8;
namespace X = Platform::X11;

namespace {

namespace fs = std::filesystem;

// The opening declares the prefixes the bodies use and two variables. Neither has an Init: B is
// nil until CreateBuffer fills it, and NoText stays empty, which the refusal cases rely on.
const std::string ProgramOpen =
    "<p:Program xmlns:p='urn:schemas-qel-scriptingpackages' xmlns='urn:schemas-qel-quorling' "
    "xmlns:r='urn:schemas-qel-quorling-report' xmlns:u='urn:schemas-qel-quorling-simulateuserinput'>"
    "<Variables><Variable Identifier='B' Type='TObject'/>"
    "<Variable Identifier='NoText' Type='string'/></Variables><Block>";
const std::string ProgramClose = "</Block></p:Program>";

// A record as text: "D41"/"U41" for a key down/up, "M<flags>:<dx>,<dy>" for the mouse.
std::string Show(const X::INPUT& R)
{
    // The longest text, eight hex digits of flags and two eleven-character numbers, takes 34 bytes
    // with its terminator.
    char text[48];
    if (R.type == X::INPUT_KEYBOARD) {
        // OR-ing the three fields checks in one step that each is zero, so the text can leave them
        // out without hiding a difference.
        EXPECT_EQ(R.ki.wScan | R.ki.time | R.ki.dwExtraInfo, 0u);
        // The code is in hex without padding, so key 13 going down reads "DD" and key 65535 going
        // up reads "UFFFF". Flags other than key-up are not shown.
        snprintf(text, sizeof text, "%c%X", R.ki.dwFlags & X::KEYEVENTF_KEYUP ? 'U' : 'D', R.ki.wVk);
    } else {
        snprintf(text, sizeof text, "M%X:%d,%d", R.mi.dwFlags, R.mi.dx, R.mi.dy);
    }
    return text;
}

std::vector<std::string> Show(const std::vector<X::INPUT>& Records)
{
    std::vector<std::string> shown;
    for (const X::INPUT& r : Records) shown.push_back(Show(r));
    return shown;
}

// Owns a temporary directory and a running loader for the length of one test. Run can be called
// repeatedly: each call replaces the log, the script file and the loaded program. Window takes the
// place of "$H" and stays "0" unless a derived fixture sets it.
struct SimulateUserInputCommands : ::testing::Test, loaderparts::TProgramLoaderParts {
    fs::path Dir;
    loaderparts::TLog Log;
    std::string Window = "0";

    SimulateUserInputCommands()
    {
        // mkdtemp writes the final name over the six X's, so the pattern has to be a string that
        // can be modified.
        std::string pattern = (fs::temp_directory_path() / "tl-input-XXXXXX").string();
        Dir = ::mkdtemp(pattern.data());
        // The reporter is handed the member Log, so what scripts report can be read there after a
        // run.
        Start(IPtr<Utils::IMultiTargetReporter>(new loaderparts::TRecordingReporter(Log)),
              CodeUnits::RegisterCodeUnits);
    }
    ~SimulateUserInputCommands() override
    {
        // Stopping comes first, while Log and Dir still exist: members are destroyed before the
        // base classes, so leaving it to the base would be too late.
        Stop();
        fs::remove_all(Dir);
    }

    // Loads and runs the block's body; answers the message of what escaped,
    // empty when nothing did (its cause: TestSupport::LastCause).
    std::string Run(std::string Body)
    {
        // Each search starts again from the front; it ends because Window holds only digits and
        // can never bring in a new "$H".
        for (size_t at; (at = Body.find("$H")) != std::string::npos;) Body.replace(at, 2, Window);
        Log.clear();
        const fs::path script = Dir / "script.xml";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the loader opens it.
        std::ofstream(script) << ProgramOpen + Body + ProgramClose;
        Output = {};
        // A load error is caught here and a run error is taken from the thread below; both end up
        // in failed, so callers see one message for either.
        auto failed = TestSupport::Raised(
            [&] { Loader->Load(Rtl::FromUtf8(script.string()), Rtl::FromUtf8(Dir.string()), Output); });
        if (!failed) {
            // The program runs only if it loaded. The wait is bounded, so a script that hangs
            // fails the test, and the exception is fetched while the thread object still exists.
            TProcessThread thread(false, Output.RecProgram);
            EXPECT_TRUE(thread.WaitFor(60000));
            failed = thread.FatalExceptionObject();
        }
        // The program is released before the message is read; failed keeps the exception alive on
        // its own.
        Output = {};
        return loaderparts::Messages(failed.get());
    }
};

using TRecords = std::vector<std::string>;

TEST_F(SimulateUserInputCommands, TextBecomesKeyRecords)
{
    // Has to exist before Run, since the commands send to it in place of a display.
    TestSupport::TRecordingUserInput input;
    // A character outside the layout is typed as its decimal code on the keypad with Alt (12 hex)
    // held: é is 233, so keypad 2, 3, 3 are keys 62, 63, 63.
    const TRecords eacute = {"D12", "D62", "U62", "D63", "U63", "D63", "U63", "U12"};
    // U+1F600 as its two surrogates, 55357 and 56832.
    const TRecords high = {"D12", "D65", "U65", "D65", "U65", "D63", "U63", "D65", "U65", "D67", "U67", "U12"};
    // Each surrogate has its own Alt press and release; without the release between them the ten
    // digits would read as one code.
    const TRecords low = {"D12", "D65", "U65", "D66", "U66", "D68", "U68", "D63", "U63", "D62", "U62", "U12"};
    TRecords outside = high;
    outside.insert(outside.end(), low.begin(), low.end());
    // Shift (10 hex) is held only around the character that needs it: in '~1' it is up again
    // before the 1. The empty text expects no records but, like the others, still one send.
    const struct {
        const char* Text;   // an expression
        TRecords Sent;
    } cases[] = {
        {"'A'", {"D10", "D41", "U41", "U10"}},
        {"'a'", {"D41", "U41"}},
        {"'&#xE9;'", eacute},
        {"'&#x1F600;'", outside},
        {"#10", {"DD", "UD"}},                       // Return, without Ctrl
        {"'~1'", {"D10", "DC0", "UC0", "U10", "D31", "U31"}},
        {"''", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Text);
        input.Sends.clear();
        EXPECT_EQ(Run(std::string("<u:Text Text=\"") + c.Text + "\"/>"), "");
        // Fatal, because the next line indexes the first send.
        ASSERT_EQ(input.Sends.size(), 1u);
        EXPECT_EQ(Show(input.Sends[0]), c.Sent);
    }
}

TEST_F(SimulateUserInputCommands, KeysEnterCtrlVAndABufferOfTheScript)
{
    TestSupport::TRecordingUserInput input;
    // Without BO each command sends on its own, hence five sends. 0 and 65535 are the two ends of
    // the accepted key range. PasteWaits is not cleared afterwards, so the wait of this CtrlV is
    // the first of the two checked below.
    EXPECT_EQ(Run("<u:KeyDown VK='0'/><u:KeyUp VK='65535'/><u:KeyPress VK='65'/><u:Enter/><u:CtrlV/>"), "");
    ASSERT_EQ(input.Sends.size(), 5u);
    const TRecords expected[] = {{"D0"}, {"UFFFF"}, {"D41", "U41"}, {"DD", "UD"}, {"D11", "D56", "U56", "U11"}};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(Show(input.Sends[i]), expected[i]);

    // With a buffer nothing goes until SendBuffer; CtrlV's text is on the
    // clipboard at once. The same buffer fills and sends again.
    input.Sends.clear();
    // The first send carries 'a' and the paste keys but no Enter, whose condition is false. The
    // second carries only key 16. The third finds the buffer empty and still reaches the backend,
    // with no records.
    EXPECT_EQ(Run("<u:CreateBuffer Identifier='B'/><u:Text BO='B' Text=\"'a'\"/>"
                  "<u:CtrlV BO='B' Text=\"'pasted'\"/>"
                  "<u:Enter BO='B' Condition='False'/><u:SendBuffer BO='B'/>"
                  "<u:KeyDown BO='B' VK='16'/><u:SendBuffer BO='B'/><u:SendBuffer BO='B'/><Execute Statement='B.Free'/>"),
              "");
    EXPECT_EQ(U8(input.Clipboard), "pasted");
    // No send had happened when the text was put on the clipboard, so the command itself set it
    // and not SendBuffer.
    EXPECT_EQ(input.SendsAtClipboard, 0u);
    ASSERT_EQ(input.Sends.size(), 3u);
    EXPECT_EQ(Show(input.Sends[0]), (TRecords{"D41", "U41", "D11", "D56", "U56", "U11"}));
    EXPECT_EQ(Show(input.Sends[1]), TRecords{"D10"});
    EXPECT_EQ(Show(input.Sends[2]), TRecords{});
    // Each send that pastes waits for its text; the buffer's later sends do not.
    EXPECT_EQ(input.PasteWaits, (std::vector<uint32_t>{10000, 10000}));

    // A paste whose text nobody took fails, its keys sent.
    input.Sends.clear();
    input.PasteAnswer = X::TPasteAnswer::paNotTaken;
    EXPECT_EQ(Run("<u:CtrlV Text=\"'lost'\"/>"), "System Error.  Code: 1460.\nThis operation returned because the timeout period expired.");
    EXPECT_EQ(TestSupport::LastCause(), "No window took the pasted text from the clipboard in time.");
    // The keys are on record although the command failed, so the error comes from the wait after
    // the send.
    ASSERT_EQ(input.Sends.size(), 1u);
    EXPECT_EQ(Show(input.Sends[0]), (TRecords{"D11", "D56", "U56", "U11"}));
}

TEST_F(SimulateUserInputCommands, BadValuesAndBuffersAreRefused)
{
    TestSupport::TRecordingUserInput input;
    // Message names the item and the attribute that failed, Cause the reason. The rows cover
    // values just past each range, an object of the wrong class (the caught exception), nil, a
    // freed buffer and a missing one. The unknown window has no cause, so none may be left over
    // from an earlier row.
    const struct {
        std::string Body;
        const char* Message;
        const char* Cause = "";
    } cases[] = {
        {"<u:KeyDown VK='65536'/>", "TKeyDownProcessItem: error acquiring Key", "65536 is outside 0..65535"},
        {"<u:KeyDown VK='-1'/>", "TKeyDownProcessItem: error acquiring Key", "-1 is outside 0..65535"},
        {"<u:KeyPress BO=\"'abc'\" VK='65'/>", "TKeyPressProcessItem: error acquiring InputCache", "a string where an object is needed"},
        {"<TryExcept><Try><u:KeyDown VK='-1'/></Try><Except><On Identifier='E' ClassType='TObject'>"
         "<u:KeyPress BO='E' VK='65'/></On></Except></TryExcept>",
         "TKeyPressProcessItem: error acquiring InputCache", "an EXmlProcessItem where a TSendInputCache is needed"},
        {"<u:KeyPress BO='B' VK='65'/>", "TKeyPressProcessItem: error acquiring InputCache", "no value: the variable is empty"},   // nil
        {"<u:CreateBuffer Identifier='B'/><Execute Statement='B.Free'/><u:KeyPress BO='B' VK='65'/>",
         "TKeyPressProcessItem: error acquiring InputCache", "an object that was freed"},
        {"<u:CreateBuffer Identifier='B'/><Execute Statement='B.Free'/><u:SendBuffer BO='B'/>",
         "TSendBufferProcessItem: error acquiring Buffer", "an object that was freed"},
        {"<u:SendBuffer/>", "TSendBufferProcessItem: error acquiring Buffer", "no Buffer is given"},
        {"<u:Text Text='NoText'/>", "TTextProcessItem: error acquiring Text", "no value: the variable is empty"},
        {"<u:CtrlV Text='NoText'/>", "TCtrlVProcessItem: error acquiring Text", "no value: the variable is empty"},
        {"<u:MouseLeftClick XPos='-1'/>", "TMouseLeftClickProcessItem: error acquiring Xpos", "-1 is outside 0..4294967295"},
        {"<u:MouseLeftClick YPos='4294967296'/>", "TMouseLeftClickProcessItem: error acquiring Ypos", "4294967296 is outside 0..4294967295"},
        {"<u:MouseLeftClick Handle='4294967296'/>", "TMouseLeftClickProcessItem: error acquiring Handle", "4294967296 is outside 0..4294967295"},
        {"<u:MouseLeftClick Handle='77'/>", "System Error.  Code: 1400.\nInvalid window handle."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Body);
        input.Sends.clear();
        EXPECT_EQ(Run(c.Body), c.Message);
        EXPECT_EQ(TestSupport::LastCause(), c.Cause);
        // A temporary buffer still goes out, empty; a buffer of the script never does.
        for (const auto& sent : input.Sends) EXPECT_TRUE(sent.empty());
    }
    // A failed send keeps the buffer's records.
    input.Refuse = 5;
    input.Sends.clear();
    // The refusal stays in force for both sends: the handler swallows the first error and the
    // second escapes as the message.
    EXPECT_EQ(Run("<u:CreateBuffer Identifier='B'/><u:Enter BO='B'/><TryExcept><Try><u:SendBuffer BO='B'/></Try>"
                  "<Except><Otherwise/></Except></TryExcept><u:SendBuffer BO='B'/>"),
              "System Error.  Code: 5.\nAccess is denied.");
    ASSERT_EQ(input.Sends.size(), 2u);
    // The second attempt still holds the Enter records, so a buffer is emptied only by a send that
    // succeeded.
    EXPECT_EQ(Show(input.Sends[1]), (TRecords{"DD", "UD"}));
    // Missing required attributes do not load.
    for (const char* body : {"<u:KeyDown/>", "<u:Text/>", "<u:CreateBuffer/>"})
        EXPECT_NE(Run(body).find("could not be found"), std::string::npos) << body;
}

TEST_F(SimulateUserInputCommands, MouseClicksLandOnTheGrid)
{
    TestSupport::TRecordingUserInput input;   // a screen of 1000 x 500
    // Window 7 has a client area of 200 by 101 whose corner lies at 30,40 on the screen.
    input.Windows[7] = {{0, 0, 200, 101}, {30, 40}};
    // With a handle, coordinates count from the window's corner and a missing one means the
    // centre: 30 + 200/2 = 130 and 40 + 101/2 = 90. Without a handle they are screen pixels and a
    // missing one is 0.
    const struct {
        const char* Attributes;
        int X, Y;   // screen pixels
    } cases[] = {
        {"", 0, 0},
        {"XPos='5' YPos='6'", 5, 6},
        {"Handle='7' XPos='5'", 35, 40 + 50},      // the vertical centre, truncated
        {"Handle='7' YPos='3'", 30 + 100, 43},
        {"Handle='7'", 130, 90},
        {"Handle='7' XPos='5' YPos='6'", 35, 46},
        {"XPos='999' YPos='499'", 999, 499},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Attributes);
        input.Sends.clear();
        EXPECT_EQ(Run(std::string("<u:MouseLeftClick ") + c.Attributes + "/>"), "");
        ASSERT_EQ(input.Sends.size(), 1u);
        // Absolute moves use a grid of 65535 steps over the screen, with the division truncated: x
        // 35 becomes 35 * 65535 / 1000 = 2293. The button records carry no position and act where
        // the move ended.
        const std::string move = "M8001:" + std::to_string(c.X * 65535 / 1000) + "," + std::to_string(c.Y * 65535 / 500);
        EXPECT_EQ(Show(input.Sends[0]), (TRecords{move, "M2:0,0", "M4:0,0"}));
    }
}

// Uses the buffer class directly, since scripts cannot see its capacity.
TEST(SendInputCache, GrowsBySixteenAndKeepsItsCapacity)
{
    TestSupport::TRecordingUserInput input;
    ProcessItems::TSendInputCache buffer;
    EXPECT_EQ(buffer.Capacity(), 0u);
    // Sixteen records fill the first block, so the seventeenth forces the growth to 32.
    for (int i = 0; i < 17; ++i) buffer.AddKeyBoard(uint16_t(i), 0, 0, 0, 0);
    EXPECT_EQ(buffer.Capacity(), 32u);
    buffer.Send();
    EXPECT_EQ(buffer.Count(), 0);
    EXPECT_EQ(buffer.Capacity(), 32u);
    ASSERT_EQ(input.Sends.size(), 1u);
    EXPECT_EQ(input.Sends[0].size(), 17u);
    // The last record lies beyond the first block, so its key shows that growing kept the contents
    // in order.
    EXPECT_EQ(input.Sends[0][16].ki.wVk, 16);
    // Code 0 types one keypad 0.
    buffer.AddAltNumpadCode(0);
    buffer.Send();
    EXPECT_EQ(Show(input.Sends[1]), (TRecords{"D12", "D60", "U60", "U12"}));
}

TEST_F(SimulateUserInputCommands, WithoutADisplayCommandsFailWithFiftyAndTheRunGoesOn)
{
    // No recording backend is installed here, so the commands reach the X11 one, which finds no
    // display.
    TestSupport::TDisplayVariable none("");
    for (const char* body : {"<u:Text Text=\"'a'\"/>", "<u:MouseLeftClick/>", "<u:CtrlV Text=\"'a'\"/>"}) {
        EXPECT_EQ(Run(body), "System Error.  Code: 50.\nThe request is not supported.") << body;
        EXPECT_EQ(TestSupport::LastCause(), "There is no X display: DISPLAY is not set.") << body;
    }
    // Composing needs no display.
    EXPECT_EQ(Run("<u:CreateBuffer Identifier='B'/><u:Text BO='B' Text=\"'a&#xE9;'\"/><u:Enter BO='B'/>"
                  "<Execute Statement='B.Free'/><r:Reporter.Information Text=\"'composed'\"/>"),
              "");
    // Only the end of the line is compared, because the reporter puts its own prefix before the
    // text. Finding it proves that the script ran on past the composing commands.
    EXPECT_TRUE(std::any_of(Log.begin(), Log.end(), [](const std::string& Line) { return Line.ends_with(":composed"); }))
        << ::testing::PrintToString(Log);
}

// ---- under Xvfb -------------------------------------------------------------------------

struct SimulateUserInputUnderXvfb : SimulateUserInputCommands {
    TestSupport::TXvfb& Xvfb = TestSupport::SharedXvfb();
    std::optional<TestSupport::TDisplayVariable> Display;
    std::optional<TestSupport::TXTestClient> Client;

    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so no test touches an empty
        // Client.
        ASSERT_FALSE(Xvfb.Display().empty()) << Xvfb.Failure();
        Display.emplace(Xvfb.Display());
        Client.emplace(Xvfb.Display(), 30, 40, 200, 100);
        // From here on "$H" in a script means this client's window.
        Window = std::to_string(Client->Window());
    }
};

using TEvent = TestSupport::TXTestClient::TEvent;

// The expected events of plain typing: one per keysym, with button and position zero.
std::vector<TEvent> Typed(const std::vector<unsigned long>& Keysyms)
{
    std::vector<TEvent> events;
    for (unsigned long k : Keysyms) events.push_back({TEvent::Typed, k, 0, 0, 0});
    return events;
}

TEST_F(SimulateUserInputUnderXvfb, AnotherClientReceivesTextKeysAndClicks)
{
    // A temporary buffer per command.
    EXPECT_EQ(Run("<u:Text Text=\"'Hello, World!'\"/><u:Enter/><u:Text Text=\"'&#xE9;&#x1F600;&#x20AC;&#xE9;'\"/>"
                  "<u:MouseLeftClick Handle='$H' XPos='5'/>"),
              "");
    // Latin-1 characters arrive as their own code, others as 0x01000000 plus the code point, so
    // U+20AC gives 0x010020AC. 0xFF0D is Return.
    std::vector<TEvent> expected = Typed({'H', 'e', 'l', 'l', 'o', ',', ' ', 'W', 'o', 'r', 'l', 'd', '!', 0xFF0D,
                                          0xE9, 0x0101F600, 0x010020AC, 0xE9});
    // XPos is 5 and YPos is missing, so the click lands at half the window's height of 100.
    // Positions are relative to the window.
    expected.push_back({TEvent::Pressed, 0, 1, 5, 50});
    expected.push_back({TEvent::Released, 0, 1, 5, 50});
    EXPECT_EQ(Client->Events(expected.size()), expected);

    // One buffer of the script: text, Enter, a click at a computed point.
    EXPECT_EQ(Run("<u:CreateBuffer Identifier='B'/><u:Text BO='B' Text=\"'ab'\"/><u:Enter BO='B'/>"
                  "<u:MouseLeftClick BO='B' XPos='30 + 17' YPos='40 + 9'/><u:SendBuffer BO='B'/>"
                  "<Execute Statement='B.Free'/>"),
              "");
    expected = Typed({'a', 'b', 0xFF0D});
    // Without a handle the point 47,49 is on the screen; less the window's corner at 30,40 it is
    // 17,9 for the client.
    expected.push_back({TEvent::Pressed, 0, 1, 17, 9});
    expected.push_back({TEvent::Released, 0, 1, 17, 9});
    EXPECT_EQ(Client->Events(expected.size()), expected);
}

// A Text command of 300 distinct characters outside the layout from First
// on (more than any keyboard map has keycodes) and one of the layout, and
// the keysyms the receiving window gets for it.
std::pair<std::string, std::vector<TEvent>> LongText(unsigned First)
{
    std::string text;
    std::vector<unsigned long> keysyms;
    // First must lie above Latin-1, where a keysym is no longer the bare character code. The
    // characters are written as numeric references, which the XML parser turns back into text.
    for (unsigned cp = First; cp < First + 300; ++cp) {
        text += "&#" + std::to_string(cp) + ";";
        keysyms.push_back(0x01000000 | cp);
    }
    keysyms.push_back('!');
    return {"<u:Text Text=\"'" + text + "!'\"/>", Typed(keysyms)};
}

TEST_F(SimulateUserInputUnderXvfb, TextsBeyondTheSpareKeycodesAreTypedWhole)
{
    // The receiving client answers pings: a text goes in batches, each bound
    // once the client has handled the one before, and so does the next call
    // that binds the keycodes anew.
    Client.emplace(Xvfb.Display(), 30, 40, 200, 100, true);
    // The two ranges do not overlap, so the second command finds none of its characters among
    // those bound for the first.
    auto [script, expected] = LongText(0x400);
    const auto [cjk, typed] = LongText(0x4E00);
    script += cjk;
    expected.insert(expected.end(), typed.begin(), typed.end());
    std::vector<TEvent> got;
    // Events has to run while the script types: the sender waits for the client's answers between
    // batches, and reading only after Run would leave it waiting. The count is captured by value.
    std::thread receiver([&, n = expected.size()] { got = Client->Events(n, std::chrono::seconds(60)); });
    EXPECT_EQ(Run(script), "");
    // Only after the join may got be read, since the receiver thread writes it.
    receiver.join();
    EXPECT_EQ(got, expected);
}

TEST_F(SimulateUserInputUnderXvfb, ATextBeyondTheSpareKeycodesForAClientWithoutPingRaises)
{
    // Its client cannot tell when it has read a batch: nothing is typed.
    const std::string failure = Run(LongText(0x400).first);
    const std::string cause = TestSupport::LastCause();
    EXPECT_EQ(failure, "System Error.  Code: 50.\nThe request is not supported.");
    // The number in the middle depends on the keyboard map's spare keycodes, so only the text
    // around it is compared.
    EXPECT_TRUE(cause.starts_with("The window that receives the keys does not answer pings, so no more than ")) << cause;
    EXPECT_TRUE(cause.ends_with(" distinct characters outside the layout can be typed in one call.")) << cause;
    EXPECT_TRUE(Client->Events(0).empty());
}

TEST_F(SimulateUserInputUnderXvfb, CtrlVChangesTheClipboardWhenItRuns)
{
    X::IUserInput& input = X::UserInput();
    // The server is shared between tests, so the counter is compared with its value now and not
    // with a fixed number.
    const uint32_t before = input.GetClipboardSequenceNumber();
    EXPECT_EQ(Run("<u:CreateBuffer Identifier='B'/><u:CtrlV BO='B' Text=\"'first'\"/>"), "");
    // Not sent, yet on the clipboard, counted once.
    EXPECT_EQ(Client->Clipboard(), "first");
    EXPECT_EQ(input.GetClipboardSequenceNumber(), before + 1);
    EXPECT_TRUE(Client->Events(0).empty());
    // Setting the text returns the sequence number of that very change, so reading the counter
    // straight afterwards must give the same value.
    const uint32_t answered = input.SetClipboardText(u"second");
    EXPECT_EQ(input.GetClipboardSequenceNumber(), answered);
}

TEST_F(SimulateUserInputUnderXvfb, AHandleThatIsNoWindowIs1400)
{
    EXPECT_EQ(Run("<u:MouseLeftClick Handle='3'/>"), "System Error.  Code: 1400.\nInvalid window handle.");
    // The handle is checked before anything is sent, so no click reaches the client either.
    EXPECT_TRUE(Client->Events(0).empty());
}

}  // namespace
