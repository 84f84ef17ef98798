// The RTF reporter: the dispatch thread, the per-target RTF buffers with
// their style codes and escaping, and the hand-over of chunks to the pages.
#include "Utils/RichEditMultiTargetReporter.h"
#include <cstring>
#include <thread>
#include "Rtl/Event.h"
#include "Rtl/Exceptions.h"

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

// Appends the codes that differ from State (updating it), the escaped text and "\par" CR LF.
void EncodeLine(std::string& Out, TStyleState& State, TInformationKind Kind, TMarkupKind Markup,
                Rtl::UnicodeStringView Text)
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
    for (Rtl::Char c : Text) {
        if (c > 254) {
            Out += "\\u";
            Out += std::to_string(static_cast<uint16_t>(c));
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
    FreeChain(FWriteBufferHead);
    FreeChain(FReadBufferHead);
    FreeChain(FReadReleaseHead);
    FreeChain(FWriteReleaseHead);
}

void TRTFBuffer::Reset()
{
    std::lock_guard lock(FCriticalSection);
    FreeChain(FWriteBufferHead);
    FWriteBufferHead = FWriteBufferTail = nullptr;
    FStyleStateBold = false;
    FStyleStateFontSize = TFontSizes::fsUndefined;
    FLineText.clear();
    FLineText.shrink_to_fit();
    FLineIndex.clear();
    FLineIndex.shrink_to_fit();
    FLinesShown = 0;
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
    if (b)
        FWriteReleaseHead = b->RecNext;
    else
        b = new TBufferRecord;
    b->RecWritePos = b->RecReadPos = b->RecData;
    b->RecLimit = b->RecData + TBufferRecord::DataSize;
    b->RecNext = nullptr;
    return b;
}

void TRTFBuffer::AppendBytes(const char* Data, size_t Count)
{
    if (!FWriteBufferTail) FWriteBufferHead = FWriteBufferTail = NewBuffer();
    while (Count > 0) {
        TBufferRecord* b = FWriteBufferTail;
        size_t room = static_cast<size_t>(b->RecLimit - b->RecWritePos);
        if (room == 0) {
            b->RecNext = NewBuffer();
            FWriteBufferTail = b->RecNext;
            continue;
        }
        size_t n = Count < room ? Count : room;
        std::memcpy(b->RecWritePos, Data, n);
        b->RecWritePos += n;
        Data += n;
        Count -= n;
    }
}

void TRTFBuffer::Write(const TInformationQueueRecord& QueueRecord)
{
    std::lock_guard lock(FCriticalSection);
    // No chain pending: the next chunk is a new RTF document with no style in force.
    if (!FWriteBufferTail) {
        FStyleStateFontSize = TFontSizes::fsUndefined;
        FStyleStateBold = false;
        FStyleStateColor = TRTFColors::rcBlack;
    }
    TStyleState state{FStyleStateFontSize, FStyleStateBold, FStyleStateColor};
    FScratch.clear();
    EncodeLine(FScratch, state, QueueRecord.RecInformationKind, QueueRecord.RecMarkupKind, QueueRecord.RecValue);
    FLineIndex.push_back({FLineText.size(), QueueRecord.RecInformationKind, QueueRecord.RecMarkupKind});
    FLineText += QueueRecord.RecValue;
    AppendBytes(FScratch.data(), FScratch.size());
    FStyleStateFontSize = state.Size;
    FStyleStateBold = state.Bold;
    FStyleStateColor = state.Color;
}

void TRTFBuffer::ReleaseReadChain()
{
    if (!FReadBufferHead) return;
    TBufferRecord* last = FReadBufferHead;
    while (last->RecNext) last = last->RecNext;
    std::lock_guard lock(FCriticalSection);
    last->RecNext = FReadReleaseHead;
    FReadReleaseHead = FReadBufferHead;
    FReadBufferHead = nullptr;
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
                    b->RecNext = FReadReleaseHead;
                    FReadReleaseHead = b;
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
    std::vector<TReportLine> lines;
    {
        std::lock_guard lock(FCriticalSection);
        clear = std::exchange(FClearRequested, false);
        bool unread = false;
        for (TBufferRecord* b = FWriteBufferHead; b && !unread; b = b->RecNext)
            unread = b->RecReadPos != b->RecWritePos;
        if (unread) {
            FReadBufferHead = FWriteBufferHead;
            FWriteBufferHead = FWriteBufferTail = nullptr;
            lines.reserve(FLineIndex.size() - FLinesShown);
            for (size_t i = FLinesShown; i < FLineIndex.size(); ++i)
                lines.push_back({FLineIndex[i].Kind, FLineIndex[i].Markup, UnicodeString(LineText(i))});
            FLinesShown = FLineIndex.size();
        }
    }
    if (clear || FRTFReadState == TRTFReadState::rsStart) {
        // Whatever the page does, the next chunk starts from a finished document.
        FRTFReadState = TRTFReadState::rsDocumentDone;
        if (FControl) {
            try {
                FControl->ClearPage();
            } catch (...) {
                ReleaseReadChain();
                Rtl::Raise<Rtl::Exception>(SInvalidOperation);
            }
        }
    }
    if (!FReadBufferHead) return;
    if (!FControl || FRTFReadState != TRTFReadState::rsDocumentDone) {
        ReleaseReadChain();
        FRTFReadState = TRTFReadState::rsDocumentDone;
        Rtl::Raise<Rtl::Exception>(SInvalidOperation);
    }
    FRTFReadState = TRTFReadState::rsWaitForCallBack;
    std::string chunk;
    bool failed = false;
    try {
        uint8_t block[4096];
        while (int n = StreamCallback(block, static_cast<int>(sizeof block)))
            chunk.append(reinterpret_cast<const char*>(block), static_cast<size_t>(n));
        FControl->AppendChunk(chunk, lines);
    } catch (...) {
        failed = true;
    }
    // A failed hand-over loses this chunk only: the read state is reset so that
    // later lines still arrive.
    ReleaseReadChain();
    FRTFReadState = TRTFReadState::rsDocumentDone;
    if (failed) Rtl::Raise<Rtl::Exception>(SInvalidOperation);
}

Rtl::UnicodeStringView TRTFBuffer::LineText(size_t Index) const
{
    const size_t end = Index + 1 < FLineIndex.size() ? FLineIndex[Index + 1].Start : FLineText.size();
    return Rtl::UnicodeStringView(FLineText).substr(FLineIndex[Index].Start, end - FLineIndex[Index].Start);
}

std::vector<TReportLine> TRTFBuffer::Lines() const
{
    std::lock_guard lock(FCriticalSection);
    std::vector<TReportLine> lines;
    lines.reserve(FLineIndex.size());
    for (size_t i = 0; i < FLineIndex.size(); ++i)
        lines.push_back({FLineIndex[i].Kind, FLineIndex[i].Markup, UnicodeString(LineText(i))});
    return lines;
}

Rtl::AnsiString TRTFBuffer::ReportRTF() const
{
    std::lock_guard lock(FCriticalSection);
    std::string out(RTFHeader);
    TStyleState state;
    for (size_t i = 0; i < FLineIndex.size(); ++i)
        EncodeLine(out, state, FLineIndex[i].Kind, FLineIndex[i].Markup, LineText(i));
    out += '}';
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
    }
    thread.reset();
}

void TMultiTargetRTFEncodingReporter::AddReportTarget(IReportPage* Control)
{
    auto buffer = std::make_unique<TRTFBuffer>(Control);
    std::lock_guard lock(FTargetsLock);
    FRTFBufferArray.push_back(std::move(buffer));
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
    ReleaseRecords(TakeQueue());
    {
        std::lock_guard lock(FTargetsLock);
        for (auto& buffer : FRTFBufferArray) buffer->Reset();
    }
    auto thread = std::make_unique<TDispatchThread>(this);
    {
        std::lock_guard lock(FCriticalSection);
        FDispatchThread = std::move(thread);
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
    }
    thread.reset();   // signals the stop and waits for the thread to end
    Dispatch();       // lines enqueued after the thread's last pass
    TReportItemQueue::EndReport();
}

void TMultiTargetRTFEncodingReporter::Information(int32_t TargetIndex, const UnicodeString& Text,
                                                  TMarkupKind MarkupKind)
{
    if (FInitRefCount.load() <= 0) return;
    RaiseIfLinesLost();
    TReportItemQueue::Information(TargetIndex, Text, MarkupKind);
}

void TMultiTargetRTFEncodingReporter::Error(int32_t TargetIndex, const UnicodeString& Text)
{
    if (FInitRefCount.load() <= 0) return;
    RaiseIfLinesLost();
    TReportItemQueue::Error(TargetIndex, Text);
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
    TInformationQueueRecord* head = TakeQueue();
    if (!head) return;
    struct TRelease {
        TMultiTargetRTFEncodingReporter* Self;
        TInformationQueueRecord* Head;
        ~TRelease() { Self->ReleaseRecords(Head); }
    } release{this, head};
    {
        std::lock_guard lock(FTargetsLock);
        for (TInformationQueueRecord* rec = head; rec; rec = rec->RecNext) {
            // A line for a target without a page is dropped.
            if (rec->RecTargetIndex < 0 || static_cast<size_t>(rec->RecTargetIndex) >= FRTFBufferArray.size())
                continue;
            WriteLine(*FRTFBufferArray[static_cast<size_t>(rec->RecTargetIndex)], *rec);
        }
    }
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
