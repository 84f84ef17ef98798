// The RTF reporter: the dispatch thread, the per-target RTF buffers with
// their style codes and escaping, and the hand-over of chunks to the pages.
#include "Utils/RichEditMultiTargetReporter.h"
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <type_traits>
#include <utility>
#include "Rtl/Event.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace Utils {

const std::string_view RTFHeader =
    "{\\rtf1\\ansi\\deff0\r\n"
    "{\\fonttbl{\\f0\\fmodern\\fcharset0 Consolas;}}\r\n"
    "{\\colortbl;\\red0\\green0\\blue0;\\red255\\green0\\blue0;\\red26\\green83\\blue255;"
    "\\red51\\green102\\blue255;\\red77\\green121\\blue255;\\red77\\green121\\blue255;"
    "\\red102\\green140\\blue255;\\red153\\green179\\blue255;}\r\n";

namespace {

constexpr Rtl::UnicodeStringView SInvalidOperation = u"Invalid operation";

struct TStyle {
    TFontSizes Size;
    bool Bold;
    TRTFColors Color;
};

// Indexed by TMarkupKind.
constexpr TStyle MarkupStyles[] = {
    {TFontSizes::fsNormal, false, TRTFColors::rcBlack},
    {TFontSizes::fsH1, true, TRTFColors::rcH1},
    {TFontSizes::fsH2, true, TRTFColors::rcH2},
    {TFontSizes::fsH3, true, TRTFColors::rcH3},
    {TFontSizes::fsH4, true, TRTFColors::rcH4},
    {TFontSizes::fsH5, true, TRTFColors::rcH5},
    {TFontSizes::fsH6, true, TRTFColors::rcH6},
};
constexpr TStyle ErrorStyle = {TFontSizes::fsNormal, false, TRTFColors::rcRed};

// Indexed by TFontSizes; fsUndefined has no code.
constexpr std::string_view FontSizeCodes[] = {"", "\\fs20", "\\fs40", "\\fs30", "\\fs24", "\\fs20", "\\fs16", "\\fs14"};
// Indexed by TRTFColors.
constexpr std::string_view ColorCodes[] = {"\\cf1", "\\cf2", "\\cf3", "\\cf4", "\\cf5", "\\cf6", "\\cf7", "\\cf8"};

struct TStyleState {
    TFontSizes Size = TFontSizes::fsUndefined;
    bool Bold = false;
    TRTFColors Color = TRTFColors::rcBlack;
};

const TStyle& StyleOf(TInformationKind Kind, TMarkupKind Markup)
{
    if (Kind == TInformationKind::ikError) return ErrorStyle;
    auto m = static_cast<size_t>(Markup);
    return m < std::size(MarkupStyles) ? MarkupStyles[m] : MarkupStyles[0];
}

// The RTF of a long line goes on in pieces of about this many bytes.
constexpr size_t kPiece = 65536;

// Appends the codes that differ from State (updating it), the escaped text
// (a view of UTF-16 or of characters of one byte each) and "\par" CR LF.
// Out goes to Flush, which empties it, whenever it holds a piece, so that
// a long line is never held encoded whole.
template <class TText, class TFlush>
void EncodeLine(std::string& Out, TStyleState& State, TInformationKind Kind, TMarkupKind Markup, TText Text,
                TFlush&& Flush)
{
    const TStyle& style = StyleOf(Kind, Markup);
    const size_t start = Out.size();
    if (style.Size != State.Size) {
        State.Size = style.Size;
        Out += FontSizeCodes[static_cast<size_t>(style.Size)];
    }
    if (style.Bold != State.Bold) {
        State.Bold = style.Bold;
        Out += style.Bold ? "\\b" : "\\b0";
    }
    if (style.Color != State.Color) {
        State.Color = style.Color;
        Out += ColorCodes[static_cast<size_t>(style.Color)];
    }
    if (Out.size() != start) Out += ' ';

    static constexpr char Hex[] = "0123456789abcdef";
    constexpr bool wide = std::is_same_v<TText, Rtl::UnicodeStringView>;
    for (size_t i = 0; i < Text.size(); ++i) {
        if ((i & 4095) == 0 && Out.size() >= kPiece) Flush(Out);
        const Rtl::Char c = Text[i];
        int byte = -1;
        if constexpr (wide) byte = Rtl::EscapedOsByte(Text, i);
        if (byte >= 0) {
            // A byte of a name that is not UTF-8 reads "\xHH", as on the terminal.
            static constexpr char Upper[] = "0123456789ABCDEF";
            Out += "\\\\x";
            Out += Upper[byte >> 4];
            Out += Upper[byte & 15];
        } else if (c > 254 || (c >= 0x80 && c <= 0x9F)) {
            // RTF reads \u as a signed 16-bit value, and its \' bytes in code
            // page 1252, where 0x80 to 0x9F are other characters.
            Out += "\\u";
            Out += std::to_string(static_cast<int16_t>(c));
            Out += '?';
        } else if (c == u'\\' || c == u'{' || c == u'}') {
            Out += '\\';
            Out += static_cast<char>(c);
        } else if (c >= 32 && c <= 127) {
            Out += static_cast<char>(c);
        } else {
            Out += "\\'";
            Out += Hex[c >> 4];
            Out += Hex[c & 15];
        }
    }
    Out += "\\par\r\n";
}

}  // namespace

// ---------------------------------------------------------------- TRTFBuffer

TRTFBuffer::TRTFBuffer(IReportPage* Control) : FControl(Control) {}

namespace {
void FreeChain(TBufferRecord* b)
{
    while (b) {
        TBufferRecord* next = b->RecNext;
        delete b;
        b = next;
    }
}
}  // namespace

TRTFBuffer::~TRTFBuffer()
{
    for (const TChain& chain : FChains) FreeChain(chain.Head);
    FreeChain(FReadBufferHead);
    FreeChain(FReadReleaseHead);
    FreeChain(FWriteReleaseHead);
}

void TRTFBuffer::Reset()
{
    std::lock_guard lock(FCriticalSection);
    for (const TChain& chain : FChains) FreeChain(chain.Head);
    FChains.clear();
    FStyleStateBold = false;
    FStyleStateFontSize = TFontSizes::fsUndefined;
    FKept.clear();
    FKept.shrink_to_fit();
    FPendingBlocks.clear();
    FKeptCount = 0;
    FShown = {};
    FClearRequested = true;
}

TBufferRecord* TRTFBuffer::NewBuffer()
{
    // Writer's own free list, else the reader's taken whole, else a new one.
    if (!FWriteReleaseHead) {
        FWriteReleaseHead = FReadReleaseHead;   // the lock is held by Write
        FReadReleaseHead = nullptr;
    }
    TBufferRecord* b = FWriteReleaseHead;
    if (b) {
        FWriteReleaseHead = b->RecNext;
        --FPooledCount;
    } else {
        b = new TBufferRecord;
    }
    b->RecWritePos = b->RecReadPos = b->RecData;
    b->RecLimit = b->RecData + TBufferRecord::DataSize;
    b->RecNext = nullptr;
    return b;
}

void TRTFBuffer::PoolBuffer(TBufferRecord* Buffer) noexcept
{
    if (FPooledCount >= kPooledBuffers) {
        delete Buffer;
        return;
    }
    Buffer->RecNext = FReadReleaseHead;
    FReadReleaseHead = Buffer;
    ++FPooledCount;
}

void TRTFBuffer::AppendBytes(TChain& Chain, const char* Data, size_t Count)
{
    if (!Chain.Tail) Chain.Head = Chain.Tail = NewBuffer();
    Chain.Bytes += Count;
    while (Count > 0) {
        TBufferRecord* b = Chain.Tail;
        size_t room = static_cast<size_t>(b->RecLimit - b->RecWritePos);
        if (room == 0) {
            b->RecNext = NewBuffer();
            Chain.Tail = b->RecNext;
            continue;
        }
        size_t n = Count < room ? Count : room;
        std::memcpy(b->RecWritePos, Data, n);
        b->RecWritePos += n;
        Data += n;
        Count -= n;
    }
}

void TRTFBuffer::KeepLine(TInformationKind Kind, TMarkupKind Markup, UnicodeString& Text)
{
    const bool wide = std::any_of(Text.begin(), Text.end(), [](Rtl::Char c) { return c > 0xFF; });
    if (Text.size() > UINT32_MAX) throw std::bad_alloc();
    const bool apart = wide && Text.size() >= kApartLength;
    const size_t bytes = kKeptHead + (apart ? 0 : Text.size() * (wide ? sizeof(Rtl::Char) : 1));
    // Room first, so that a failure leaves no part of the line behind.
    if (apart) {
        FPendingBlocks.reserve(FPendingBlocks.size() + 1);
        TKeptBlock block;
        block.Size = bytes;
        block.Data = std::make_unique_for_overwrite<uint8_t[]>(block.Size);
        block.Apart = true;
        block.Pending = &Text;
        FKept.push_back(std::move(block));
        FPendingBlocks.push_back(FKept.size() - 1);
    } else if (FKept.empty() || FKept.back().Size - FKept.back().Used < bytes) {
        TKeptBlock block;
        block.Size = std::max(kKeptBlockSize, bytes);
        block.Data = std::make_unique_for_overwrite<uint8_t[]>(block.Size);
        FKept.push_back(std::move(block));
    }
    TKeptBlock& block = FKept.back();
    uint8_t* p = block.Data.get() + block.Used;
    *p++ = static_cast<uint8_t>(static_cast<unsigned>(Kind) | (wide ? 2u : 0u) | static_cast<unsigned>(Markup) << 2);
    const uint32_t length = static_cast<uint32_t>(Text.size());
    std::memcpy(p, &length, sizeof length);
    p += sizeof length;
    if (apart) {
    } else if (wide) {
        std::memcpy(p, Text.data(), Text.size() * sizeof(Rtl::Char));
    } else {
        for (const Rtl::Char c : Text) *p++ = static_cast<uint8_t>(c);
    }
    block.Used += bytes;
    ++FKeptCount;
}

void TRTFBuffer::TakeOverLines() noexcept
{
    std::lock_guard lock(FCriticalSection);
    for (const size_t i : FPendingBlocks) {
        TKeptBlock& block = FKept[i];
        block.Line = std::move(*block.Pending);
        block.Pending = nullptr;
    }
    FPendingBlocks.clear();
}

TRTFBuffer::TKeptLine TRTFBuffer::PeekKept(TKeptCursor& Cursor, UnicodeString& Scratch) const
{
    if (Cursor.Offset >= FKept[Cursor.Block].Used) Cursor = {Cursor.Block + 1, 0};
    const TKeptBlock& block = FKept[Cursor.Block];
    const uint8_t* p = block.Data.get() + Cursor.Offset;
    TKeptLine line;
    line.Kind = static_cast<TInformationKind>(p[0] & 1);
    line.Markup = static_cast<TMarkupKind>(p[0] >> 2);
    line.IsWide = p[0] & 2;
    uint32_t length;
    std::memcpy(&length, p + 1, sizeof length);
    p += kKeptHead;
    Cursor.Offset += kKeptHead;
    if (block.Apart) {
        line.Wide = block.Pending ? *block.Pending : block.Line;
    } else if (line.IsWide) {
        Scratch.resize(length);
        std::memcpy(Scratch.data(), p, length * sizeof(Rtl::Char));
        line.Wide = Scratch;
        Cursor.Offset += length * sizeof(Rtl::Char);
    } else {
        line.Narrow = {p, length};
        Cursor.Offset += length;
    }
    return line;
}

TReportLine TRTFBuffer::ReadKept(TKeptCursor& Cursor) const
{
    TReportLine line;
    const TKeptLine kept = PeekKept(Cursor, line.Text);
    line.Kind = kept.Kind;
    line.Markup = kept.Markup;
    if (!kept.IsWide)
        line.Text.assign(kept.Narrow.begin(), kept.Narrow.end());
    else if (kept.Wide.data() != line.Text.data())
        line.Text = kept.Wide;
    return line;
}

void TRTFBuffer::Write(TInformationQueueRecord& QueueRecord)
{
    std::lock_guard lock(FCriticalSection);
    // Without a page the lines are only kept, for the saved report.
    if (!FControl) {
        KeepLine(QueueRecord.RecInformationKind, QueueRecord.RecMarkupKind, QueueRecord.RecValue);
        return;
    }
    // The document being written is full or handed over: the next line
    // starts a new RTF document with no style in force.
    if (FChains.empty() || FChains.back().Lines >= LinesPerChunk) {
        FChains.emplace_back();
        FStyleStateFontSize = TFontSizes::fsUndefined;
        FStyleStateBold = false;
        FStyleStateColor = TRTFColors::rcBlack;
    }
    TStyleState state{FStyleStateFontSize, FStyleStateBold, FStyleStateColor};
    // The line is kept first: an encoding that fails part way leaves its
    // pieces in the chain, which only the page reads.
    KeepLine(QueueRecord.RecInformationKind, QueueRecord.RecMarkupKind, QueueRecord.RecValue);
    TChain& chain = FChains.back();
    FScratch.clear();
    try {
        EncodeLine(FScratch, state, QueueRecord.RecInformationKind, QueueRecord.RecMarkupKind,
                   Rtl::UnicodeStringView(QueueRecord.RecValue), [&](std::string& Out) {
                       AppendBytes(chain, Out.data(), Out.size());
                       Out.clear();
                   });
        AppendBytes(chain, FScratch.data(), FScratch.size());
    } catch (...) {
        // The chunk still counts the kept line, so that its lines stay in step.
        ++chain.Lines;
        throw;
    }
    ++chain.Lines;
    FStyleStateFontSize = state.Size;
    FStyleStateBold = state.Bold;
    FStyleStateColor = state.Color;
}

void TRTFBuffer::ReleaseReadChain()
{
    std::lock_guard lock(FCriticalSection);
    while (TBufferRecord* b = FReadBufferHead) {
        FReadBufferHead = b->RecNext;
        PoolBuffer(b);
    }
}

int TRTFBuffer::StreamCallback(uint8_t* Buffer, int Count)
{
    int written = 0;
    for (;;) {
        switch (FRTFReadState) {
        case TRTFReadState::rsStart:
            Rtl::Raise<Rtl::Exception>(SInvalidOperation);
        case TRTFReadState::rsWaitForCallBack:
            FHeaderPos = RTFHeader.data();
            FHeaderSizeLeft = static_cast<int32_t>(RTFHeader.size());
            FRTFReadState = TRTFReadState::rsInHeader;
            continue;
        case TRTFReadState::rsInHeader:
            if (Count - written < FHeaderSizeLeft) {
                int n = Count - written;
                std::memcpy(Buffer + written, FHeaderPos, static_cast<size_t>(n));
                FHeaderPos += n;
                FHeaderSizeLeft -= n;
                return Count;
            }
            std::memcpy(Buffer + written, FHeaderPos, static_cast<size_t>(FHeaderSizeLeft));
            written += FHeaderSizeLeft;
            FHeaderSizeLeft = 0;
            FRTFReadState = TRTFReadState::rsInBody;
            return written;
        case TRTFReadState::rsInBody:
            while (FReadBufferHead) {
                TBufferRecord* b = FReadBufferHead;
                int left = static_cast<int>(b->RecWritePos - b->RecReadPos);
                int n = left < Count - written ? left : Count - written;
                std::memcpy(Buffer + written, b->RecReadPos, static_cast<size_t>(n));
                b->RecReadPos += n;
                written += n;
                if (b->RecReadPos == b->RecWritePos) {
                    FReadBufferHead = b->RecNext;
                    std::lock_guard lock(FCriticalSection);
                    PoolBuffer(b);
                }
                if (written == Count) return written;
            }
            FRTFReadState = TRTFReadState::rsBodyDone;
            if (written == Count) return written;
            continue;
        case TRTFReadState::rsBodyDone:
            Buffer[written++] = '}';
            FRTFReadState = TRTFReadState::rsDocumentDone;
            return written;
        case TRTFReadState::rsDocumentDone:
            return written;
        }
        return written;
    }
}

void TRTFBuffer::UpdateControl()
{
    FReadBufferHead = nullptr;
    bool clear;
    {
        std::lock_guard lock(FCriticalSection);
        clear = std::exchange(FClearRequested, false);
    }
    if (clear || FRTFReadState == TRTFReadState::rsStart) {
        // Whatever the page does, the next chunk starts from a finished document.
        FRTFReadState = TRTFReadState::rsDocumentDone;
        if (FControl) {
            try {
                FControl->ClearPage();
            } catch (...) {
                Rtl::Raise<Rtl::Exception>(SInvalidOperation);
            }
        }
    }
    // One chunk per document waiting, with its lines: what is held at once
    // for the page is one document's worth, however far the page lags.
    for (;;) {
        std::vector<TReportLine> lines;
        size_t bytes = 0;
        {
            std::lock_guard lock(FCriticalSection);
            if (FChains.empty()) return;
            const TChain chain = FChains.front();
            FChains.pop_front();
            FReadBufferHead = chain.Head;
            bytes = chain.Bytes;
            lines.reserve(chain.Lines);
            for (size_t i = 0; i < chain.Lines; ++i) lines.push_back(ReadKept(FShown));
        }
        if (!FReadBufferHead) continue;
        if (!FControl || FRTFReadState != TRTFReadState::rsDocumentDone) {
            ReleaseReadChain();
            FRTFReadState = TRTFReadState::rsDocumentDone;
            Rtl::Raise<Rtl::Exception>(SInvalidOperation);
        }
        FRTFReadState = TRTFReadState::rsWaitForCallBack;
        std::string chunk;
        bool failed = false;
        try {
            chunk.reserve(RTFHeader.size() + bytes + 1);
            uint8_t block[4096];
            while (int n = StreamCallback(block, static_cast<int>(sizeof block)))
                chunk.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
            FControl->AppendChunk(chunk, lines);
        } catch (...) {
            failed = true;
        }
        // A failed hand-over loses this chunk only: the read state is reset so
        // that later lines still arrive.
        ReleaseReadChain();
        FRTFReadState = TRTFReadState::rsDocumentDone;
        if (failed) Rtl::Raise<Rtl::Exception>(SInvalidOperation);
    }
}

std::vector<TReportLine> TRTFBuffer::Lines() const
{
    std::lock_guard lock(FCriticalSection);
    std::vector<TReportLine> lines;
    lines.reserve(FKeptCount);
    TKeptCursor cursor;
    for (size_t i = 0; i < FKeptCount; ++i) lines.push_back(ReadKept(cursor));
    return lines;
}

void TRTFBuffer::WriteReportRTF(const std::function<void(std::string_view)>& Write) const
{
    std::lock_guard lock(FCriticalSection);
    std::string out(RTFHeader);
    TStyleState state;
    TKeptCursor cursor;
    UnicodeString scratch;
    const auto flush = [&](std::string& Out) {
        Write(Out);
        Out.clear();
    };
    // Each line is encoded where it lies, a piece at a time.
    for (size_t i = 0; i < FKeptCount; ++i) {
        const TKeptLine line = PeekKept(cursor, scratch);
        if (line.IsWide)
            EncodeLine(out, state, line.Kind, line.Markup, line.Wide, flush);
        else
            EncodeLine(out, state, line.Kind, line.Markup, line.Narrow, flush);
        if (out.size() >= kPiece) flush(out);
    }
    out += '}';
    Write(out);
}

Rtl::AnsiString TRTFBuffer::ReportRTF() const
{
    std::string out;
    WriteReportRTF([&](std::string_view Piece) { out += Piece; });
    return out;
}

// ---------------------------------------------------------- TDispatchThread

class TMultiTargetRTFEncodingReporter::TDispatchThread {
public:
    explicit TDispatchThread(TMultiTargetRTFEncodingReporter* RTFEncodingReporter)
        : FRTFEncodingReporter(RTFEncodingReporter), FThread([this] { Execute(); })
    {
    }
    ~TDispatchThread()
    {
        SignalStop();
        if (FThread.joinable()) FThread.join();
    }

    // One wake-up per pass, however many lines came meanwhile.
    void DataAvailable() { FEvent.SetEvent(); }
    void SignalStop()
    {
        FStopped.store(true);
        FEvent.SetEvent();
    }

private:
    void Execute()
    {
        bool stopped = false;
        while (!stopped) {
            // A broken event cannot wake the thread again: one last pass, then
            // EndReport delivers the rest.
            if (FEvent.WaitFor(Rtl::INFINITE) == Rtl::TWaitResult::wrError) FStopped.store(true);
            stopped = FStopped.load();
            try {
                FRTFEncodingReporter->Dispatch();
            } catch (...) {
                // Lines that could not be encoded (no memory) are lost; the run
                // hears of it at its next line, and the thread goes on.
                FRTFEncodingReporter->FLinesLost.store(true);
            }
        }
        // Nobody waits for room any more, whatever ended the thread.
        std::lock_guard lock(FRTFEncodingReporter->FCriticalSection);
        FRTFEncodingReporter->SetConsumerRunning(false);
        FRTFEncodingReporter->ConsumerStopped();
    }

    TMultiTargetRTFEncodingReporter* FRTFEncodingReporter;   // not owned
    Rtl::TEvent FEvent{false, false};                         // automatic reset
    std::atomic<bool> FStopped{false};
    std::thread FThread;   // last: starts after the fields above exist
};

// ------------------------------------------------ TMultiTargetRTFEncodingReporter

TMultiTargetRTFEncodingReporter::TMultiTargetRTFEncodingReporter() = default;

TMultiTargetRTFEncodingReporter::~TMultiTargetRTFEncodingReporter()
{
    std::unique_ptr<TDispatchThread> thread;
    {
        std::lock_guard lock(FCriticalSection);
        thread = std::move(FDispatchThread);
        SetConsumerRunning(false);
        ConsumerStopped();
    }
    thread.reset();
}

void TMultiTargetRTFEncodingReporter::AddReportTarget(IReportPage* Control)
{
    auto buffer = std::make_unique<TRTFBuffer>(Control);
    std::lock_guard lock(FTargetsLock);
    FRTFBufferArray.push_back(std::move(buffer));
}

void TMultiTargetRTFEncodingReporter::StopLines()
{
    std::lock_guard lock(FTargetsLock);
    FLinesStopped = true;
}

void TMultiTargetRTFEncodingReporter::Clear()
{
    std::lock_guard lock(FTargetsLock);
    FRTFBufferArray.clear();
}

TRTFBuffer* TMultiTargetRTFEncodingReporter::GetBuffer(int32_t Index) const
{
    std::lock_guard lock(FTargetsLock);
    if (Index < 0 || static_cast<size_t>(Index) >= FRTFBufferArray.size()) return nullptr;
    return FRTFBufferArray[static_cast<size_t>(Index)].get();
}

int32_t TMultiTargetRTFEncodingReporter::Count() const
{
    std::lock_guard lock(FTargetsLock);
    return static_cast<int32_t>(FRTFBufferArray.size());
}

void TMultiTargetRTFEncodingReporter::PostRefresh()
{
    if (FPostRefresh) FPostRefresh();
}

void TMultiTargetRTFEncodingReporter::BeginReport()
{
    TReportItemQueue::BeginReport();
    if (FInitRefCount.fetch_add(1) + 1 > 1) return;
    FLinesLost.store(false);
    // Lines reported outside a run are dropped.
    uint64_t dropped = 0;
    ReleaseRecords(TakeQueue(dropped));
    LinesHandedOn(dropped);
    {
        std::lock_guard lock(FTargetsLock);
        FLinesStopped = false;
        for (auto& buffer : FRTFBufferArray) buffer->Reset();
    }
    auto thread = std::make_unique<TDispatchThread>(this);
    {
        std::lock_guard lock(FCriticalSection);
        FDispatchThread = std::move(thread);
        SetConsumerRunning(true);
    }
    FMessagePosted.store(true);
    PostRefresh();
}

void TMultiTargetRTFEncodingReporter::EndReport()
{
    // An EndReport without its BeginReport changes nothing.
    int32_t depth = FInitRefCount.load();
    do {
        if (depth <= 0) return;
    } while (!FInitRefCount.compare_exchange_weak(depth, depth - 1));
    if (depth - 1 > 0) return;
    std::unique_ptr<TDispatchThread> thread;
    {
        std::lock_guard lock(FCriticalSection);
        thread = std::move(FDispatchThread);
        SetConsumerRunning(false);
        ConsumerStopped();
    }
    thread.reset();   // signals the stop and waits for the thread to end
    Dispatch();       // lines enqueued after the thread's last pass
    TReportItemQueue::EndReport();
}

void TMultiTargetRTFEncodingReporter::Information(int32_t TargetIndex, UnicodeString Text, TMarkupKind MarkupKind)
{
    if (FInitRefCount.load() <= 0) return;
    RaiseIfLinesLost();
    TReportItemQueue::Information(TargetIndex, std::move(Text), MarkupKind);
}

void TMultiTargetRTFEncodingReporter::Error(int32_t TargetIndex, UnicodeString Text)
{
    if (FInitRefCount.load() <= 0) return;
    RaiseIfLinesLost();
    TReportItemQueue::Error(TargetIndex, std::move(Text));
}

void TMultiTargetRTFEncodingReporter::RaiseIfLinesLost()
{
    if (FLinesLost.load(std::memory_order_relaxed) && FLinesLost.exchange(false))
        Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
}

void TMultiTargetRTFEncodingReporter::DataAvailable()
{
    // Called with the queue's lock held, which also guards FDispatchThread.
    if (FDispatchThread) FDispatchThread->DataAvailable();
}

void TMultiTargetRTFEncodingReporter::Dispatch()
{
    uint64_t taken = 0;
    TInformationQueueRecord* head = TakeQueue(taken);
    if (!head) return;
    // The buffers take over the long texts they still read in the records
    // (once the observer is done with them), then the records go; the lines
    // count as handed on whatever became of them.
    struct TRelease {
        TMultiTargetRTFEncodingReporter* Self;
        TInformationQueueRecord* Head;
        uint64_t Taken;
        ~TRelease()
        {
            {
                std::lock_guard lock(Self->FTargetsLock);
                for (auto& buffer : Self->FRTFBufferArray) buffer->TakeOverLines();
            }
            Self->ReleaseRecords(Head);
            Self->LinesHandedOn(Taken);
        }
    } release{this, head, taken};
    {
        std::lock_guard lock(FTargetsLock);
        if (FLinesStopped) return;
        for (TInformationQueueRecord* rec = head; rec; rec = rec->RecNext) {
            // A line for a target without a page is dropped.
            if (rec->RecTargetIndex < 0 || static_cast<size_t>(rec->RecTargetIndex) >= FRTFBufferArray.size())
                continue;
            WriteLine(*FRTFBufferArray[static_cast<size_t>(rec->RecTargetIndex)], *rec);
        }
    }
    // Outside the lock: an observer may wait for a slow reader.
    if (FLineObserver) FLineObserver(head);
    if (!FMessagePosted.exchange(true)) PostRefresh();
}

void TMultiTargetRTFEncodingReporter::HandleRefreshMessage()
{
    FMessagePosted.store(false);
    std::vector<TRTFBuffer*> buffers;
    {
        std::lock_guard lock(FTargetsLock);
        for (auto& b : FRTFBufferArray) buffers.push_back(b.get());
    }
    for (TRTFBuffer* b : buffers) {
        try {
            b->UpdateControl();
        } catch (...) {
        }
    }
}

}  // namespace Utils
