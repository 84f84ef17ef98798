// The RTF reporter: exact RTF bytes per chunk, buffers across 64 KB, nested
// runs, dropped lines, a failing page, the saved report, delivery from a
// script thread to a GUI thread, and what a long run's lines cost.
#include <gtest/gtest.h>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <thread>
#include "Utils/RichEditMultiTargetReporter.h"
#include "support/HeapPeak.h"
#include "support/RefreshThread.h"

using namespace Utils;
using Rtl::IPtr;
using Rtl::UnicodeString;

namespace {

class TFakePage : public IReportPage {
public:
    int Clears = 0;
    int FailNext = 0;
    std::vector<std::string> Chunks;
    std::vector<TReportLine> Lines;
    void ClearPage() override
    {
        ++Clears;
        Chunks.clear();
        Lines.clear();
    }
    void AppendChunk(std::string_view Rtf, std::span<const TReportLine> L) override
    {
        if (FailNext > 0) {
            --FailNext;
            throw std::runtime_error("page failed");
        }
        Chunks.emplace_back(Rtf);
        Lines.insert(Lines.end(), L.begin(), L.end());
    }
};

struct TLineIn {
    TInformationKind Kind;
    TMarkupKind Markup;
    UnicodeString Text;
};

constexpr auto I = TInformationKind::ikInformation;
constexpr auto E = TInformationKind::ikError;
constexpr auto Nrm = TMarkupKind::mkNormal;

void Report(TMultiTargetRTFEncodingReporter& r, int32_t target, const TLineIn& l)
{
    if (l.Kind == E)
        r.Error(target, l.Text);
    else
        r.Information(target, l.Text, l.Markup);
}

std::string Doc(std::string_view body)
{
    return std::string(RTFHeader) + std::string(body) + "}";
}

// One run on one page, refreshed once at the end: the page's chunks.
std::vector<std::string> RunOnce(const std::vector<TLineIn>& lines)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    TFakePage page;
    r->AddReportTarget(&page);
    r->BeginReport();
    for (auto& l : lines) Report(*r, 0, l);
    r->EndReport();
    r->HandleRefreshMessage();
    EXPECT_EQ(page.Clears, 1);
    return page.Chunks;
}

}  // namespace

TEST(RTFReporter, HeaderIs263Bytes)
{
    EXPECT_EQ(RTFHeader.size(), 263u);
    EXPECT_EQ(RTFHeader.substr(0, 19), "{\\rtf1\\ansi\\deff0\r\n");
}

TEST(RTFReporter, EncodesStylesAndTextExactly)
{
    using M = TMarkupKind;
    struct TCase {
        const char* Name;
        std::vector<TLineIn> Lines;
        std::string Body;
    } cases[] = {
        {"two normal lines", {{I, Nrm, u"first"}, {I, Nrm, u"second"}}, "\\fs20 first\\par\r\nsecond\\par\r\n"},
        {"heading between normal lines",
         {{I, Nrm, u"n"}, {I, M::mkHeader1, u"h"}, {I, Nrm, u"m"}},
         "\\fs20 n\\par\r\n\\fs40\\b\\cf3 h\\par\r\n\\fs20\\b0\\cf1 m\\par\r\n"},
        {"error first", {{E, Nrm, u"e"}}, "\\fs20\\cf2 e\\par\r\n"},
        {"error after normal", {{I, Nrm, u"n"}, {E, Nrm, u"e"}}, "\\fs20 n\\par\r\n\\cf2 e\\par\r\n"},
        {"error after heading", {{I, M::mkHeader1, u"h"}, {E, Nrm, u"e"}},
         "\\fs40\\b\\cf3 h\\par\r\n\\fs20\\b0\\cf2 e\\par\r\n"},
        {"other headings",
         {{I, M::mkHeader2, u"2"}, {I, M::mkHeader3, u"3"}, {I, M::mkHeader4, u"4"}, {I, M::mkHeader5, u"5"},
          {I, M::mkHeader6, u"6"}, {I, M::mkHeader6, u"6"}},
         "\\fs30\\b\\cf4 2\\par\r\n\\fs24\\cf5 3\\par\r\n\\fs20\\cf6 4\\par\r\n\\fs16\\cf7 5\\par\r\n"
         "\\fs14\\cf8 6\\par\r\n6\\par\r\n"},
        // Sizes compare by kind, not by code: level 4 repeats the body's \fs20.
        {"level 4 after normal", {{I, Nrm, u"n"}, {I, M::mkHeader4, u"h"}},
         "\\fs20 n\\par\r\n\\fs20\\b\\cf6 h\\par\r\n"},
        {"special characters", {{I, Nrm, u"a{b}\\c"}}, "\\fs20 a\\{b\\}\\\\c\\par\r\n"},
        // RTF takes \u as a signed 16-bit value, and \' bytes in code page
        // 1252, where 0x80 to 0x9F are other characters ("\u2026" for 0x85).
        {"non-ASCII", {{I, Nrm, u"\u00e9\u20ac\u00ff\u9c40\uffff\u0080\u0085\u009f\u00a0\u00fe\u007f"}},
         "\\fs20 \\'e9\\u8364?\\u255?\\u-25536?\\u-1?\\u128?\\u133?\\u159?\\'a0\\'fe\x7f\\par\r\n"},
        {"control characters", {{I, Nrm, u"a\r\nb\tc"}}, "\\fs20 a\\'0d\\'0ab\\'09c\\par\r\n"},
        // Bytes of a name that is not UTF-8 read "\xHH"; a pair stays one character.
        {"bytes of a name", {{I, Nrm, u"bad\xDCFF\xDC80.txt \xD800\xDC80"}},
         "\\fs20 bad\\\\xFF\\\\x80.txt \\u-10240?\\u-9088?\\par\r\n"},
        {"empty text", {{I, Nrm, u""}}, "\\fs20 \\par\r\n"},
    };
    for (auto& c : cases) {
        auto chunks = RunOnce(c.Lines);
        ASSERT_EQ(chunks.size(), 1u) << c.Name;
        EXPECT_EQ(chunks[0], Doc(c.Body)) << c.Name;
    }
}

// Counts posted refreshes, so that a test can wait for the dispatch thread.
class TPostCounter {
public:
    explicit TPostCounter(TMultiTargetRTFEncodingReporter& r)
    {
        r.SetPostRefresh([this] {
            std::lock_guard lock(FLock);
            ++FPosted;
            FChanged.notify_all();
        });
    }
    void WaitFor(int n)
    {
        std::unique_lock lock(FLock);
        ASSERT_TRUE(FChanged.wait_for(lock, std::chrono::seconds(20), [&] { return FPosted >= n; }));
    }

private:
    std::mutex FLock;
    std::condition_variable FChanged;
    int FPosted = 0;
};

TEST(RTFReporter, LongTextSpansBuffersInOneChunkAndBuffersAreReused)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    TPostCounter posts(*r);
    TFakePage page;
    r->AddReportTarget(&page);
    UnicodeString big(150000, u'x');
    big[70000] = u'{';
    const std::string expected =
        Doc("\\fs20 " + std::string(70000, 'x') + "\\{" + std::string(79999, 'x') + "\\par\r\n");

    r->BeginReport();   // post 1
    r->HandleRefreshMessage();
    // Each refresh hands over one chunk; the buffers the first one emptied
    // serve the second.
    for (int chunk = 0; chunk < 2; ++chunk) {
        r->Information(0, big, Nrm);
        posts.WaitFor(2 + chunk);
        r->HandleRefreshMessage();
        ASSERT_EQ(page.Chunks.size(), size_t(chunk + 1));
        EXPECT_EQ(page.Chunks[chunk], expected);
    }
    r->EndReport();
    EXPECT_EQ(page.Clears, 1);
}

TEST(RTFReporter, EachChunkStartsAFreshStyleButTheSavedReportIsOneDocument)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    TPostCounter posts(*r);
    TFakePage page;
    r->AddReportTarget(&page);
    r->BeginReport();
    r->HandleRefreshMessage();
    r->Information(0, u"h", TMarkupKind::mkHeader1);
    posts.WaitFor(2);
    r->HandleRefreshMessage();
    r->Information(0, u"a", Nrm);
    posts.WaitFor(3);
    r->HandleRefreshMessage();
    r->EndReport();

    ASSERT_EQ(page.Chunks.size(), 2u);
    EXPECT_EQ(page.Chunks[0], Doc("\\fs40\\b\\cf3 h\\par\r\n"));
    EXPECT_EQ(page.Chunks[1], Doc("\\fs20 a\\par\r\n"));
    EXPECT_EQ(r->GetBuffer(0)->ReportRTF(), Doc("\\fs40\\b\\cf3 h\\par\r\n\\fs20\\b0\\cf1 a\\par\r\n"));
    EXPECT_EQ(r->GetBuffer(0)->Lines().size(), 2u);

    // The next run starts with an empty page and no kept lines.
    r->BeginReport();
    EXPECT_TRUE(r->GetBuffer(0)->Lines().empty());
    EXPECT_EQ(r->GetBuffer(0)->ReportRTF(), Doc(""));
    r->EndReport();
}

// Kept lines come back exactly, whatever their characters: one byte per
// character where all fit, two otherwise, a lone surrogate included.
TEST(RTFReporter, KeptLinesKeepEveryCharacter)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    TFakePage page;
    r->AddReportTarget(&page);
    r->BeginReport();
    // Long ones too: a wide one is kept apart, between packed ones.
    const UnicodeString apart = u"\U0001F600" + UnicodeString(70000, u'\u20ac') + u"\xDC80";
    const std::vector<UnicodeString> texts{u"plain", u"caf\u00e9", u"", u"\u20ac 5", UnicodeString(1, u'\xD800') + u"x",
                                           UnicodeString(1, u'\0') + u"\u00ff", apart, UnicodeString(70000, u'\u00e9'),
                                           u"after"};
    for (const auto& t : texts) r->Information(0, t, Nrm);
    r->EndReport();
    r->HandleRefreshMessage();
    const std::vector<TReportLine> kept = r->GetBuffer(0)->Lines();
    ASSERT_EQ(kept.size(), texts.size());
    ASSERT_EQ(page.Lines.size(), texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
        EXPECT_EQ(kept[i].Text, texts[i]) << i;
        EXPECT_EQ(page.Lines[i].Text, texts[i]) << i;
    }
    const std::string rtf = r->GetBuffer(0)->ReportRTF();
    EXPECT_NE(rtf.find("\\u8364?"), std::string::npos) << rtf;
    EXPECT_NE(rtf.find("\\u-10240?x"), std::string::npos) << rtf;
    std::string euros;
    for (int i = 0; i < 70000; ++i) euros += "\\u8364?";
    const std::string line = "\\u-10179?\\u-8704?" + euros + "\\\\x80\\par\r\n";
    EXPECT_NE(rtf.find(line), std::string::npos);
    ASSERT_EQ(page.Chunks.size(), 1u);
    EXPECT_NE(page.Chunks[0].find(line), std::string::npos);
}

// A long wide line is read from its queue record until the buffer takes
// its text over, which then leaves the record: no copy is made of it.
// Shorter or narrow lines are copied, the record left as it was.
TEST(RTFReporter, ALongWideLineIsTakenOverFromItsRecord)
{
    TRTFBuffer buffer(nullptr);
    const UnicodeString wide(70000, u'\u4e2d'), narrow(70000, u'x');
    TInformationQueueRecord first, second, third;
    first.RecValue = wide;
    second.RecValue = narrow;
    third.RecValue = u"\u4e2d";
    for (TInformationQueueRecord* record : {&first, &second, &third}) buffer.Write(*record);
    const auto texts = [&] {
        std::vector<UnicodeString> lines;
        for (const TReportLine& line : buffer.Lines()) lines.push_back(line.Text);
        return lines;
    };
    EXPECT_EQ(texts(), (std::vector<UnicodeString>{wide, narrow, u"\u4e2d"}));
    buffer.TakeOverLines();
    EXPECT_TRUE(first.RecValue.empty());
    EXPECT_EQ(second.RecValue, narrow);
    EXPECT_EQ(third.RecValue, u"\u4e2d");
    first.RecValue = u"changed";
    second.RecValue.clear();
    EXPECT_EQ(texts(), (std::vector<UnicodeString>{wide, narrow, u"\u4e2d"}));
    std::string euros;
    for (int i = 0; i < 70000; ++i) euros += "\\u20013?";
    EXPECT_EQ(buffer.ReportRTF(), Doc("\\fs20 " + euros + "\\par\r\n" + std::string(70000, 'x') + "\\par\r\n\\u20013?\\par\r\n"));
}

TEST(RTFReporter, NestedRunNeitherClearsNorEndsTheOuterRun)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    TFakePage page;
    r->AddReportTarget(&page);
    r->BeginReport();
    r->HandleRefreshMessage();   // clears the page
    r->Information(0, u"h", TMarkupKind::mkHeader1);
    r->BeginReport();
    r->HandleRefreshMessage();
    r->Error(0, u"e");
    r->EndReport();
    r->Information(0, u"after inner end", Nrm);
    r->EndReport();
    r->EndReport();   // unmatched: changes nothing
    r->HandleRefreshMessage();
    EXPECT_EQ(page.Clears, 1);
    ASSERT_EQ(page.Lines.size(), 3u);
    EXPECT_EQ(page.Lines[2].Text, u"after inner end");
    EXPECT_EQ(r->GetBuffer(0)->ReportRTF(),
              Doc("\\fs40\\b\\cf3 h\\par\r\n\\fs20\\b0\\cf2 e\\par\r\n\\cf1 after inner end\\par\r\n"));
}

TEST(RTFReporter, DropsLinesOutsideARunAndForTargetsWithoutAPage)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    TFakePage p0, p1;
    r->AddReportTarget(&p0);
    r->AddReportTarget(&p1);
    EXPECT_EQ(r->Count(), 2);
    EXPECT_EQ(r->GetBuffer(2), nullptr);
    r->Information(0, u"before", Nrm);
    r->BeginReport();
    r->Information(5, u"nowhere", Nrm);
    r->Information(-7, u"nowhere", Nrm);
    r->SetDefaultTarget(1);
    r->Information(-1, u"one", Nrm);
    r->Error(0, u"zero");
    r->EndReport();
    r->Information(0, u"after", Nrm);
    r->HandleRefreshMessage();
    ASSERT_EQ(p0.Lines.size(), 1u);
    EXPECT_EQ(p0.Lines[0].Text, u"zero");
    EXPECT_EQ(p0.Lines[0].Kind, E);
    ASSERT_EQ(p1.Lines.size(), 1u);
    EXPECT_EQ(p1.Lines[0].Text, u"one");
}

TEST(RTFReporter, AFailedHandOverLosesOnlyThatChunk)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    TFakePage page;
    r->AddReportTarget(&page);
    r->BeginReport();
    r->Information(0, u"lost", Nrm);
    r->EndReport();
    page.FailNext = 1;
    r->HandleRefreshMessage();   // the page's failure is swallowed
    EXPECT_TRUE(page.Chunks.empty());

    r->BeginReport();
    r->HandleRefreshMessage();
    r->Information(0, UnicodeString(70000, u'y'), Nrm);
    r->EndReport();
    page.FailNext = 1;
    r->HandleRefreshMessage();
    r->BeginReport();
    r->HandleRefreshMessage();
    r->Information(0, u"arrives", Nrm);
    r->EndReport();
    r->HandleRefreshMessage();
    ASSERT_EQ(page.Chunks.size(), 1u);
    EXPECT_EQ(page.Chunks[0], Doc("\\fs20 arrives\\par\r\n"));
}

// A line the dispatch thread cannot encode for lack of memory is not lost
// in silence: the run's next line raises "Out of memory", once.
TEST(RTFReporter, ALineLostForLackOfMemoryFailsTheNextLine)
{
    class TStarvedReporter : public TMultiTargetRTFEncodingReporter {
    protected:
        void WriteLine(TRTFBuffer& Buffer, TInformationQueueRecord& Record) override
        {
            if (Record.RecValue == u"starved") throw std::bad_alloc();
            TMultiTargetRTFEncodingReporter::WriteLine(Buffer, Record);
        }
    };
    IPtr<TMultiTargetRTFEncodingReporter> r(new TStarvedReporter);
    TFakePage page;
    r->AddReportTarget(&page);
    r->BeginReport();
    r->Information(0, u"starved", Nrm);
    UnicodeString raised;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (raised.empty() && std::chrono::steady_clock::now() < end) {
        try {
            r->Information(0, u"probe", Nrm);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        } catch (const Rtl::ERaise& e) {
            ASSERT_NE(e.As<Rtl::EOutOfMemory>(), nullptr);
            raised = e.As<Rtl::EOutOfMemory>()->Message();
        }
    }
    EXPECT_EQ(raised, u"Out of memory");
    r->Information(0, u"after", Nrm);   // once only
    r->EndReport();
    r->HandleRefreshMessage();
    ASSERT_FALSE(page.Lines.empty());
    EXPECT_EQ(page.Lines.back().Text, u"after");
}

TEST(RTFReporter, DeliversInOrderFromAScriptThreadToAGuiThread)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    TFakePage pages[2];
    r->AddReportTarget(&pages[0]);
    r->AddReportTarget(&pages[1]);

    TestSupport::TRefreshThread gui(*r);

    constexpr int Lines = 20000;
    std::thread script([&] {
        r->BeginReport();
        for (int i = 0; i < Lines; ++i) {
            std::string s = std::to_string(i);
            UnicodeString text(s.begin(), s.end());
            if (i % 7 == 0)
                r->Error(i % 2, text);
            else
                r->Information(i % 2, text, static_cast<TMarkupKind>(i % 7));
        }
        r->EndReport();
    });
    script.join();
    gui.Stop();
    r->HandleRefreshMessage();   // whatever the last post left

    EXPECT_GE(gui.Handled(), 1);
    for (int t = 0; t < 2; ++t) {
        const TFakePage& p = pages[t];
        EXPECT_EQ(p.Clears, 1);
        ASSERT_EQ(p.Lines.size(), size_t(Lines / 2));
        size_t pars = 0;
        for (auto& c : p.Chunks) {
            EXPECT_EQ(c.substr(0, RTFHeader.size()), RTFHeader);
            EXPECT_EQ(c.back(), '}');
            for (size_t at = c.find("\\par\r\n"); at != std::string::npos; at = c.find("\\par\r\n", at + 1)) ++pars;
        }
        EXPECT_EQ(pars, p.Lines.size());
        for (size_t k = 0; k < p.Lines.size(); ++k) {
            std::string s = std::to_string(k * 2 + t);
            ASSERT_EQ(p.Lines[k].Text, UnicodeString(s.begin(), s.end()));
        }
        // The saved report is the whole run in one document.
        EXPECT_EQ(r->GetBuffer(t)->Lines().size(), p.Lines.size());
    }
}

// A run without pages (the unattended run) keeps its lines for the saved
// report and encodes nothing for a page; a refresh has nothing to hand over.
TEST(RTFReporter, WithoutAPageLinesAreOnlyKept)
{
    IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
    r->AddReportTarget(nullptr);
    r->BeginReport();
    r->Information(0, u"h", TMarkupKind::mkHeader1);
    r->Error(0, u"e{}");
    r->EndReport();
    r->HandleRefreshMessage();
    ASSERT_EQ(r->GetBuffer(0)->Lines().size(), 2u);
    EXPECT_EQ(r->GetBuffer(0)->Lines()[1].Kind, E);
    EXPECT_EQ(r->GetBuffer(0)->ReportRTF(), Doc("\\fs40\\b\\cf3 h\\par\r\n\\fs20\\b0\\cf2 e\\{\\}\\par\r\n"));
    EXPECT_NO_THROW(r->GetBuffer(0)->UpdateControl());
}

// A script faster than the dispatch thread waits once the queue is full,
// instead of piling lines up; every line still arrives, in order.
TEST(RTFReporter, AScriptAheadOfTheDispatchWaitsAtAFullQueue)
{
    class TGatedReporter : public TMultiTargetRTFEncodingReporter {
    public:
        std::atomic<bool> Entered{false}, Open{false};

    protected:
        void WriteLine(TRTFBuffer& Buffer, TInformationQueueRecord& Record) override
        {
            Entered = true;
            while (!Open.load()) std::this_thread::yield();
            TMultiTargetRTFEncodingReporter::WriteLine(Buffer, Record);
        }
    };
    constexpr int Max = int(TReportItemQueue::MaxQueuedLines), Lines = 2 * Max + 10;
    IPtr<TGatedReporter> r(new TGatedReporter);
    r->AddReportTarget(nullptr);
    r->BeginReport();
    std::atomic<int> reported{0};
    std::thread script([&] {
        r->Information(0, u"0", Nrm);
        // The dispatch thread holds the first line alone.
        while (!r->Entered.load()) std::this_thread::yield();
        for (int i = 1; i < Lines; ++i) {
            std::string s = std::to_string(i);
            r->Information(0, UnicodeString(s.begin(), s.end()), Nrm);
            ++reported;
        }
    });
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (reported.load() < Max && std::chrono::steady_clock::now() < end) std::this_thread::yield();
    // A full queue: the next line waits for the dispatch thread.
    EXPECT_EQ(reported.load(), Max);
    r->Open = true;
    script.join();
    r->EndReport();
    const std::vector<TReportLine> kept = r->GetBuffer(0)->Lines();
    ASSERT_EQ(kept.size(), size_t(Lines));
    for (int i = 0; i < Lines; ++i) {
        std::string s = std::to_string(i);
        ASSERT_EQ(kept[size_t(i)].Text, UnicodeString(s.begin(), s.end()));
    }
}

TEST(RTFReporter, DestroyingDuringARunStopsTheThread)
{
    TFakePage page;
    {
        IPtr<TMultiTargetRTFEncodingReporter> r(new TMultiTargetRTFEncodingReporter);
        r->AddReportTarget(&page);
        r->BeginReport();
        r->Information(0, u"x", Nrm);
    }
    SUCCEED();   // no hang, no leak under the sanitizers
}

// A long run's lines cost about their text: the kept lines are packed, the
// RTF waiting for a page that lags is handed over a chunk at a time, and the
// saved report is written in pieces. 600,000 lines of 40 characters, the
// page refreshed only at the end, stay under 100 bytes a line beyond the text.
TEST(RTFReporter, LinesCostAboutTheirTextEvenWhenThePageLags)
{
    if (!TestSupport::THeapPeak::Available()) GTEST_SKIP() << "the heap is counted under AddressSanitizer only";
    constexpr size_t Lines = 600000, Width = 40;
    // The page keeps a count, not the lines.
    class TCountingPage : public IReportPage {
    public:
        size_t Lines = 0, Chunks = 0;
        void ClearPage() override {}
        void AppendChunk(std::string_view Rtf, std::span<const TReportLine> L) override
        {
            ++Chunks;
            Lines += L.size();
            EXPECT_EQ(Rtf.back(), '}');
        }
    } page;
    TRTFBuffer buffer(&page);
    TInformationQueueRecord record;
    record.RecValue = UnicodeString(Width, u'x');
    TestSupport::THeapPeak peak;
    for (size_t i = 0; i < Lines; ++i) {
        record.RecValue[i % Width] = u'0' + char16_t(i % 10);   // same length: no new text
        buffer.Write(record);
    }
    buffer.UpdateControl();
    size_t saved = 0;
    buffer.WriteReportRTF([&](std::string_view Piece) { saved += Piece.size(); });
    EXPECT_LT(peak.Growth(), Lines * (100 + Width));
    EXPECT_EQ(page.Lines, Lines);
    EXPECT_EQ(page.Chunks, (Lines + TRTFBuffer::LinesPerChunk - 1) / TRTFBuffer::LinesPerChunk);
    EXPECT_EQ(saved, RTFHeader.size() + std::string_view("\\fs20 ").size() + Lines * (Width + 6) + 1);
}
