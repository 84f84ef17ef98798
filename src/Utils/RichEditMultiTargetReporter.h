// The RTF reporter: shows report lines as rich text, one page per report
// target. It extends the report queue: a dispatch thread wakes when the
// queue turns non-empty, takes the whole queue and encodes every line as RTF
// into a per-target chain of 64 KB buffers, then posts one refresh request to
// the GUI thread, which hands each target's new chunk to its page. The
// script thread never waits for the GUI, and the GUI never encodes. Each
// target also keeps its lines, from which the saved report is re-encoded.
#pragma once
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string_view>
#include <vector>
#include "Utils/ReportUtils.h"

namespace Utils {

enum class TFontSizes : uint8_t { fsUndefined, fsNormal, fsH1, fsH2, fsH3, fsH4, fsH5, fsH6 };
enum class TRTFColors : uint8_t { rcBlack, rcRed, rcH1, rcH2, rcH3, rcH4, rcH5, rcH6 };
enum class TRTFReadState : uint8_t { rsStart, rsWaitForCallBack, rsInHeader, rsInBody, rsBodyDone, rsDocumentDone };

// The header streamed before every chunk: three lines, each ended by CR LF.
extern const std::string_view RTFHeader;

// One line as it was reported, for pages that draw lines themselves.
struct TReportLine {
    TInformationKind Kind = TInformationKind::ikInformation;
    TMarkupKind Markup = TMarkupKind::mkNormal;
    UnicodeString Text;
};

// The page of one report target; the window implements it. Both calls come
// on the GUI thread. A failure may be raised; the reporter then drops that
// chunk for the page and goes on with the next.
class IReportPage {
public:
    // A run begins: the page becomes empty.
    virtual void ClearPage() = 0;
    // New lines, in order: Rtf is one complete RTF document (header, the
    // encoded lines, closing brace) holding exactly Lines.
    virtual void AppendChunk(std::string_view Rtf, std::span<const TReportLine> Lines) = 0;

protected:
    ~IReportPage() = default;
};

struct TBufferRecord {
    static constexpr size_t DataSize = 65504;
    uint8_t RecData[DataSize];
    uint8_t* RecWritePos;
    uint8_t* RecReadPos;
    uint8_t* RecLimit;
    TBufferRecord* RecNext;
};
static_assert(sizeof(TBufferRecord) == 65536, "a buffer record is 64 KB");

// The RTF of one target: written by the dispatch thread, read by the GUI thread.
class TRTFBuffer : public Rtl::TObject {
    RTL_CLASS(TRTFBuffer, Rtl::TObject)
public:
    explicit TRTFBuffer(IReportPage* Control);
    ~TRTFBuffer() override;

    IReportPage* Control() const noexcept { return FControl; }
    // Encodes one line at the end of the chain being written; without a
    // page, only keeps it. A long line of characters beyond one byte is
    // read from the record until TakeOverLines takes its text over, which
    // the writer calls before the record changes or goes.
    void Write(TInformationQueueRecord& QueueRecord);
    void TakeOverLines() noexcept;
    // GUI thread: clears the page when a run began, then hands over the new chunk.
    void UpdateControl();
    // A run begins: pending text and kept lines are dropped, the page is to be cleared.
    void Reset();

    // The lines of the current run so far.
    std::vector<TReportLine> Lines() const;
    // The whole run as one RTF document, re-encoded from the kept lines.
    Rtl::AnsiString ReportRTF() const;
    // The same document in pieces of about 64 KB, handed to Write in order,
    // so that a long report is never held whole.
    void WriteReportRTF(const std::function<void(std::string_view)>& Write) const;

    // Lines of one chunk at most: the RTF waiting for the page is a list of
    // documents of this many lines, each handed over as one chunk.
    static constexpr size_t LinesPerChunk = 4096;

private:
    // One document of RTF not yet handed to the page: its buffers, lines and bytes.
    struct TChain {
        TBufferRecord* Head = nullptr;
        TBufferRecord* Tail = nullptr;
        size_t Lines = 0;
        size_t Bytes = 0;
    };
    // The kept lines, compact, so that a line costs about its text: per line
    // a head (kind, markup and width in a byte, the length in four) and the
    // text, one byte per character where every character fits in one (two
    // otherwise), end to end in blocks that never move. A long line of
    // characters beyond one byte is a block of its own holding the head
    // alone and the text as it was reported, taken over, never copied.
    struct TKeptBlock {
        std::unique_ptr<uint8_t[]> Data;
        size_t Used = 0;
        size_t Size = 0;
        bool Apart = false;
        UnicodeString Line;                  // a line apart
        UnicodeString* Pending = nullptr;    // its text, still in its queue record
    };
    // One kept line: its text in one byte per character, or in UTF-16.
    struct TKeptLine {
        TInformationKind Kind;
        TMarkupKind Markup;
        bool IsWide;
        std::span<const uint8_t> Narrow;
        Rtl::UnicodeStringView Wide;
    };
    struct TKeptCursor {
        size_t Block = 0;
        size_t Offset = 0;
    };
    static constexpr size_t kKeptHead = 5;
    static constexpr size_t kKeptBlockSize = 65536;
    // Code units from which a wide line is kept apart.
    static constexpr size_t kApartLength = 65536;
    // Emptied buffers kept for the writer; more are freed.
    static constexpr size_t kPooledBuffers = 16;

    TBufferRecord* NewBuffer();
    void AppendBytes(TChain& Chain, const char* Data, size_t Count);
    // Fills Buffer with up to Count bytes of the chunk being read; 0 ends it.
    int StreamCallback(uint8_t* Buffer, int Count);
    void ReleaseReadChain();
    void PoolBuffer(TBufferRecord* Buffer) noexcept;   // under the lock
    void KeepLine(TInformationKind Kind, TMarkupKind Markup, UnicodeString& Text);   // under the lock
    // Under the lock; moves on to the next line. A wide line packed with
    // others is copied to Scratch (packed text is not aligned), any other
    // is seen where it lies.
    TKeptLine PeekKept(TKeptCursor& Cursor, UnicodeString& Scratch) const;
    TReportLine ReadKept(TKeptCursor& Cursor) const;   // under the lock; moves on to the next line

    std::deque<TChain> FChains;                  // under the lock
    TBufferRecord* FReadBufferHead = nullptr;    // GUI thread only
    TBufferRecord* FReadReleaseHead = nullptr;   // under the lock
    TBufferRecord* FWriteReleaseHead = nullptr;  // writer only
    size_t FPooledCount = 0;                     // buffers in both release lists, under the lock
    mutable std::mutex FCriticalSection;
    TRTFReadState FRTFReadState = TRTFReadState::rsStart;   // GUI thread only
    bool FClearRequested = true;                            // under the lock
    bool FStyleStateBold = false;
    TFontSizes FStyleStateFontSize = TFontSizes::fsUndefined;
    TRTFColors FStyleStateColor = TRTFColors::rcBlack;
    IReportPage* FControl;   // not owned
    const char* FHeaderPos = nullptr;
    int32_t FHeaderSizeLeft = 0;
    std::vector<TKeptBlock> FKept;     // under the lock
    size_t FKeptCount = 0;             // lines kept, under the lock
    TKeptCursor FShown;                // the first line not yet handed to the page, under the lock
    std::string FScratch;              // writer only
    std::vector<size_t> FPendingBlocks;  // lines apart still in their records, under the lock
};

class TMultiTargetRTFEncodingReporter : public TReportItemQueue {
    RTL_CLASS(TMultiTargetRTFEncodingReporter, TReportItemQueue)
public:
    class TDispatchThread;
    // Queues a call of HandleRefreshMessage on the GUI thread; must not wait.
    using TPostRefresh = std::function<void()>;

    TMultiTargetRTFEncodingReporter();
    ~TMultiTargetRTFEncodingReporter() override;

    // Set once, before the first run.
    void SetPostRefresh(TPostRefresh Post) { FPostRefresh = std::move(Post); }
    // Sees the lines of each pass taken from the queue (a list through
    // RecNext), after the buffers took theirs, in the order the lines were
    // reported whatever their targets; on the thread that dispatches, never
    // two calls at once. Set before a run.
    using TLineObserver = std::function<void(const TInformationQueueRecord* Lines)>;
    void SetLineObserver(TLineObserver Observer) { FLineObserver = std::move(Observer); }
    // With an observer, waits until it has seen every line reported so far
    // (while the run's dispatch thread goes), so that what is written next
    // elsewhere, such as a child's output, comes after them.
    void WaitForObservedLines()
    {
        if (FLineObserver) WaitForLinesHandedOn();
    }
    // The GUI thread's handling of a posted refresh: every page gets its new text.
    void HandleRefreshMessage();

    void AddReportTarget(IReportPage* Control);
    void Clear();
    // Until the next run begins, lines taken from the queue reach neither a
    // buffer nor the observer: the buffers keep what they hold, and the
    // caller may write their last lines itself.
    void StopLines();
    TRTFBuffer* GetBuffer(int32_t Index) const;
    int32_t Count() const;

    void BeginReport() override;
    void EndReport() override;
    void Information(int32_t TargetIndex, UnicodeString Text, TMarkupKind MarkupKind) override;
    void Error(int32_t TargetIndex, UnicodeString Text) override;

protected:
    void DataAvailable() override;
    // Encodes one line into its page's buffer (on the dispatch thread).
    virtual void WriteLine(TRTFBuffer& Buffer, TInformationQueueRecord& Record) { Buffer.Write(Record); }

private:
    void Dispatch();
    void PostRefresh();
    // Lines the dispatch thread could not encode (no memory) were lost: the
    // next line the run reports raises EOutOfMemory instead.
    void RaiseIfLinesLost();

    std::unique_ptr<TDispatchThread> FDispatchThread;   // set and read under the queue's lock
    std::vector<std::unique_ptr<TRTFBuffer>> FRTFBufferArray;
    mutable std::mutex FTargetsLock;
    std::atomic<bool> FMessagePosted{false};
    std::atomic<int32_t> FInitRefCount{0};
    std::atomic<bool> FLinesLost{false};
    bool FLinesStopped = false;   // under FTargetsLock
    TPostRefresh FPostRefresh;
    TLineObserver FLineObserver;
};

}  // namespace Utils
