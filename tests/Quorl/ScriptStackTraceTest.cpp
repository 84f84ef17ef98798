// The script stack trace: frames, the text and what is left after a run.
#include "EngineFakes.h"
#include "Quorl/ProcessItems/ExceptionProcessItems.h"
#include "Quorl/ScriptStackTrace.h"

using namespace enginefakes;
using namespace Quorl;
using namespace Quorl::ProcessItems;

namespace {

// Gives the item a position, column 1 throughout. Each further Wrap adds a frame outside the
// former one, so the first Wrap is the innermost command.
IPtr<IProcessItem> Wrap(IPtr<IProcessItem> Item, int Line, int Level = 0)
{
    PScriptStackInfoRecord info = NewScriptStackInfo(u"s.xml", Line, 1);
    info->RecBlockNestingLevel = Level;
    return IPtr<IProcessItem>(new TStackBuilderProcessItem(Item, info));
}

std::u16string StackOf(const std::function<void()>& F)
{
    auto raised = TestRaised(F);
    auto* ex = dynamic_cast<Rtl::Exception*>(raised.get());
    // Keeps an exception that is no Rtl::Exception, or none at all, apart from one that carries no
    // stack text.
    return ex ? ex->StackInfo() : u"(none)";
}

// Counts separators plus one, so two entries joined by one line break give 2. The search resumes
// two characters on, past the break just found.
size_t Lines(const std::u16string& Text)
{
    size_t n = Text.empty() ? 0 : 1;
    for (size_t p = Text.find(u"\r\n"); p != std::u16string::npos; p = Text.find(u"\r\n", p + 2)) ++n;
    return n;
}

class ScriptStackTrace : public testing::Test {
protected:
    void SetUp() override { EnableScriptStackTrace(); }
    void TearDown() override { DisableScriptStackTrace(); }
};

}  // namespace

TEST_F(ScriptStackTrace, ShowsTheInnermostCommandOfEachRoutineLevel)
{
    // From the top: levels 3, 2, 1, 0 (one routine), then 0 (the caller's call).
    IPtr<IProcessItem> item = Do([] { Rtl::Raise<Rtl::EAbort>(u"x"); });
    item = Wrap(item, 30, 3);
    item = Wrap(item, 20, 2);
    item = Wrap(item, 10, 1);
    item = Wrap(item, 5, 0);
    item = Wrap(item, 99, 0);
    EXPECT_TRUE(ScriptStackTraceInstalled());
    EXPECT_EQ(StackOf([&] { item->Execute(); }), u"s.xml (line: 30, column: 1)\r\ns.xml (line: 99, column: 1)");
}

// Made where the allocation failed, the error of memory that ran out
// carries the position of the command that asked for it.
TEST_F(ScriptStackTrace, AFailedAllocationKeepsTheCommandThatMadeIt)
{
    IPtr<IProcessItem> item = Wrap(Do([] { throw std::bad_alloc(); }), 12, 1);
    item = Wrap(item, 4, 0);
    EXPECT_EQ(StackOf([&] { item->Execute(); }), u"s.xml (line: 12, column: 1)");
}

TEST_F(ScriptStackTrace, CutsAfterAHundredLines)
{
    // 150 routine levels, each one command deep.
    int depth = 0;
    // Declared before the body, which refers to it, and filled in once the body exists.
    IPtr<IProcessItem> recurse;
    IPtr<IProcessItem> body = Do([&] {
        if (++depth == 150) Rtl::Raise<Rtl::EAbort>(u"deep");
        recurse->Execute();
    });
    recurse = Wrap(body, 7);
    std::u16string text = StackOf([&] { recurse->Execute(); });
    recurse = nullptr;   // the body refers to it
    // A hundred entries plus the closing line of dots, although 150 frames were on the stack.
    EXPECT_EQ(Lines(text), 101u);
    EXPECT_TRUE(text.ends_with(u"s.xml (line: 7, column: 1)\r\n......")) << Narrow(text.substr(text.size() - 40));
}

TEST_F(ScriptStackTrace, ACaughtExceptionLeavesNoFrameAndTheRecordsGoWithTheirItems)
{
    // The checks compare with this count instead of zero, so records held elsewhere do not disturb
    // them.
    const uint32_t recordsBefore = ScriptStackInfoRecordsInUse();
    {
        IPtr<TTryExceptProcessItem> tryExcept(new TTryExceptProcessItem(nullptr));
        std::u16string inHandler;
        tryExcept->TryProcessItems().AddItem(Wrap(Do([] { Rtl::Raise<Rtl::EAbort>(u"x"); }), 2, 1));
        tryExcept->OtherwiseProcessItems().AddItem(Wrap(Do([&] {
            // Frames below the handler work on: only the handler's and the block's.
            inHandler = ScriptStackText(ScriptStackTop());
        }), 3, 1));
        IPtr<IProcessItem> outer = Wrap(tryExcept->AsProcessItem(), 1);
        // One record for each of the three Wrap calls, made when the items are built and not when
        // they run.
        EXPECT_EQ(ScriptStackInfoRecordsInUse(), recordsBefore + 3);
        outer->Execute();
        EXPECT_EQ(inHandler, u"s.xml (line: 3, column: 1)");
        EXPECT_EQ(ScriptStackTop(), nullptr);
    }
    EXPECT_EQ(ScriptStackInfoRecordsInUse(), recordsBefore);
}

// A plain TEST, so the fixture that turns tracing on is not involved.
TEST(ScriptStackTraceOff, ExceptionsCarryNoScriptStack)
{
    EXPECT_FALSE(ScriptStackTraceEnabled());
    EXPECT_FALSE(ScriptStackTraceInstalled());
    IPtr<IProcessItem> item = Wrap(Do([] { Rtl::Raise<Rtl::EAbort>(u"x"); }), 4);
    EXPECT_EQ(StackOf([&] { item->Execute(); }), u"");
}

TEST(ScriptStackTraceOff, RecordsOutliveADisableUntilTheirItemsGo)
{
    EnableScriptStackTrace();
    // Wrapped while tracing is on, so the item owns a record that Disable must leave alone.
    IPtr<IProcessItem> item = Wrap(Do([] {}), 4);
    DisableScriptStackTrace();
    EXPECT_EQ(ScriptStackInfoRecordsInUse(), 1u);
    // The item still runs with tracing off; its record goes only with the item itself.
    item->Execute();
    item = nullptr;
    EXPECT_EQ(ScriptStackInfoRecordsInUse(), 0u);
}
