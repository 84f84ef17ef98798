// The input buffer and the input commands. A command with a buffer of the
// script only appends; without one it fills a temporary buffer and sends
// it at its end, also when filling failed, so that the events appended
// before a failure still arrive.
#include "Quorl/ProcessItems/SimulateUserInputProcessItems.h"

#include <chrono>
#include <memory>
#include <thread>

#include "Com/TypeLibs/MsXml.h"
#include "Masks/Masks.h"
#include "Platform/Os/Handles.h"
#include "Platform/Os/Processes.h"
#include "Platform/X11/Windows.h"
#include "Quorl/ProcessItems/SimulateUserInputProcessItemsCnst.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/StackGuard.h"
#include "Xml/XMLUtils.h"

namespace Quorl::ProcessItems {

namespace X11 = Platform::X11;
using Utils::sOk;
using Utils::TResultCache;
using Rtl::UnicodeString;

namespace {

// The buffer an object value stands for: alive first, then of its class.
TSendInputCache& BufferOf(IValueProvider& Provider, const Rtl::TObject& Item, std::u16string_view Name)
{
    // The cast itself checks nothing; it rests on AcquireObject being handed this very class to
    // test the object against.
    return static_cast<TSendInputCache&>(AcquireObject(Provider, TSendInputCache::StaticClass(), Item, Name));
}

// The close event as a descriptor to poll, -1 when there is none; Event
// keeps it alive meanwhile.
int CloseDescriptor(IProcessingStateControl* StateControl, std::shared_ptr<Rtl::TEvent>& Event)
{
    // Without a state control, or with a zero close handle, Event stays empty and the answer is
    // -1. Callers must keep Event in scope for as long as they use the descriptor.
    if (StateControl)
        if (const Rtl::THandle close = StateControl->GetCloseEvent()) Event = Platform::Os::EventOf(close);
    return Event ? Event->Handle() : -1;
}

}  // namespace

// ---- the buffer -------------------------------------------------------------------------

void TSendInputCache::Add(const INPUT& Input)
{
    // FInput.size() is the capacity and FCount the number of entries in use. Storage grows by
    // CapacityStep when full; Send resets only FCount, so a buffer that is filled again reuses the
    // storage.
    if (size_t(FCount) == FInput.size()) FInput.resize(FInput.size() + CapacityStep);
    FInput[size_t(FCount)] = Input;
    ++FCount;
}

void TSendInputCache::AddKeyBoard(uint16_t wVk, uint16_t wScan, uint32_t dwFlags, uint32_t Time, uintptr_t dwExtraInfo)
{
    INPUT input{};
    input.type = X11::INPUT_KEYBOARD;
    input.ki = {wVk, wScan, dwFlags, Time, dwExtraInfo};
    Add(input);
}

void TSendInputCache::AddMouse(uint32_t dwFlags, int32_t dx, int32_t dy, uint32_t mouseData, uint32_t Time,
                               uintptr_t dwExtraInfo)
{
    INPUT input{};
    input.type = X11::INPUT_MOUSE;
    // The structure takes the flags after dx, dy and mouseData, unlike this method's parameters,
    // so the order here must not follow the signature.
    input.mi = {dx, dy, mouseData, dwFlags, Time, dwExtraInfo};
    Add(input);
}

void TSendInputCache::AddMouseAbsolute(uint32_t dwFlags, int32_t dx, int32_t dy, uint32_t mouseData, uint32_t Time,
                                       uintptr_t dwExtraInfo)
{
    X11::IUserInput& input = X11::UserInput();
    // Products in 32 unsigned bits, as the grid is defined; they wrap only
    // for points beyond the screens that exist.
    const uint32_t w = uint32_t(std::max(input.GetSystemMetrics(X11::SM_CXSCREEN), 1));
    // A metric below 1 counts as 1, which keeps the divisions below from dividing by zero.
    const uint32_t h = uint32_t(std::max(input.GetSystemMetrics(X11::SM_CYSCREEN), 1));
    // Scales pixels to the absolute grid of 0 to 65535. On a screen 1920 wide, dx 960 gives 960 *
    // 65535 / 1920 = 32767, the fraction being cut off.
    AddMouse(dwFlags | X11::MOUSEEVENTF_ABSOLUTE, int32_t(uint32_t(dx) * 65535u / w), int32_t(uint32_t(dy) * 65535u / h),
             mouseData, Time, dwExtraInfo);
}

void TSendInputCache::AddKeyPresses(UnicodeStringView Input)
{
    for (const char16_t c : Input) {
        // The low byte of the answer is the virtual key, the high byte the shift state, and -1
        // means that no key of the layout gives the character.
        const int16_t k = X11::VkKeyScanW(c);
        // A character without a key, or whose key has no scan code, is typed by its number on the
        // numeric keypad instead.
        if (k == -1 || X11::OemKeyScan(c) == 0xFFFFFFFF) {
            AddAltNumpadCode(c);
            continue;
        }
        // Only Shift of the shift state is pressed; Ctrl and Alt are not.
        const bool shift = (k & 0x100) != 0;
        // Example: 0x141 for a capital A has the Shift bit and key 0x41, giving four events: Shift
        // down, A down, A up, Shift up. A small a, 0x41, gives just the two middle ones.
        const uint16_t vk = uint16_t(k & 0xFF);
        if (shift) AddKeyBoard(X11::VK_SHIFT, 0, 0, 0, 0);
        AddKeyBoard(vk, 0, 0, 0, 0);
        AddKeyBoard(vk, 0, X11::KEYEVENTF_KEYUP, 0, 0);
        if (shift) AddKeyBoard(X11::VK_SHIFT, 0, X11::KEYEVENTF_KEYUP, 0, 0);
    }
}

void TSendInputCache::AddAltNumpadCode(uint16_t Code)
{
    // Alt has to stay down around all the digits, since its release is what completes the
    // character. Code 233 becomes ten minus two events: Alt down, three digits of two events each,
    // Alt up.
    AddKeyBoard(X11::VK_MENU, 0, 0, 0, 0);
    AddNumpadDigits(Code);
    AddKeyBoard(X11::VK_MENU, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TSendInputCache::AddNumpadDigits(uint16_t Value)
{
    // Most significant digit first; at most five levels for 16 bits.
    if (Value / 10 != 0) AddNumpadDigits(Value / 10);
    // The recursion has already appended the higher digits. For 233 the calls go 233, 23, 2, and
    // on the way back append the keys 2, 3 and 3. A value of 0 still gives one key, 0.
    const uint16_t key = uint16_t(X11::VK_NUMPAD0 + Value % 10);
    AddKeyBoard(key, 0, 0, 0, 0);
    AddKeyBoard(key, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TSendInputCache::AddPasteKeys()
{
    constexpr uint16_t VK_V = 0x56;
    AddKeyBoard(X11::VK_CONTROL, 0, 0, 0, 0);
    AddKeyBoard(VK_V, 0, 0, 0, 0);
    AddKeyBoard(VK_V, 0, X11::KEYEVENTF_KEYUP, 0, 0);
    AddKeyBoard(X11::VK_CONTROL, 0, X11::KEYEVENTF_KEYUP, 0, 0);
    // Marks the whole buffer, not just these four events: Send then takes the SendPaste path for
    // everything in it.
    FPastes = true;
}

void TSendInputCache::Send(IProcessingStateControl* StateControl)
{
    uint32_t lastError = 0;
    X11::IUserInput& input = X11::UserInput();
    // The plain SendInput path never writes the answer, so this start value keeps it clear of the
    // paNotTaken test at the end.
    X11::TPasteAnswer answer = X11::TPasteAnswer::paNoOwnText;
    const uint32_t count = uint32_t(FCount);
    // Declared outside the call so that the event behind the descriptor lives until SendPaste has
    // returned.
    std::shared_ptr<Rtl::TEvent> close;
    const uint32_t inserted = FPastes ? input.SendPaste(count, FInput.data(), int32_t(sizeof(INPUT)), lastError,
                                                        {PastePatienceMs, CloseDescriptor(StateControl, close)}, answer)
                                      : input.SendInput(count, FInput.data(), int32_t(sizeof(INPUT)), lastError);
    // Raised before the reset below, so after an incomplete send the buffer still holds its events
    // and its paste mark.
    if (inserted != count) Rtl::RaiseOSError(lastError);
    FCount = 0;
    FPastes = false;
    // Raised after the reset: the events did go in, and a later Send of the same buffer must not
    // repeat them.
    if (answer == X11::TPasteAnswer::paNotTaken)
        Rtl::RaiseOSError(1460, u"No window took the pasted text from the clipboard in time.");
}

// ---- the commands -----------------------------------------------------------------------

void TAbstractSendInputProcessItem::InternalExecute()
{
    // With a buffer of the script this command ends after appending; the events wait there until
    // that buffer is sent.
    if (FInputCacheProvider) {
        FillInputCache(BufferOf(*FInputCacheProvider, *this, u"InputCache"));
        return;
    }
    const auto buffer = std::make_unique<TSendInputCache>();
    try {
        FillInputCache(*buffer);
    } catch (...) {
        // What was appended still goes; the fill's failure is the one that counts.
        try {
            // A failure of this send is swallowed by the inner handler, so that it cannot replace
            // the one being handled.
            buffer->Send(StateControl());
        } catch (...) {
        }
        // The inner handler has ended by now, so this rethrows the exception of FillInputCache.
        throw;
    }
    // Outside the try block on purpose of order: a failure of this send must not enter the handler
    // above, which would send the buffer a second time.
    buffer->Send(StateControl());
}

void TAbstractKeySendInputProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    // The range check makes the cast to 16 bits lossless; derived commands choose in AddKeyEvents
    // which events the key gives.
    AddKeyEvents(Buffer, uint16_t(AcquireInRange(*FKeyCacheProvider, 0, 65535, *this, u"Key")));
}

void TKeyDownProcessItem::AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey)
{
    // Appends no release, so the key counts as held until a matching key-up event follows.
    Buffer.AddKeyBoard(VirtualKey, 0, 0, 0, 0);
}

void TKeyUpProcessItem::AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey)
{
    Buffer.AddKeyBoard(VirtualKey, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TKeyPressProcessItem::AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey)
{
    Buffer.AddKeyBoard(VirtualKey, 0, 0, 0, 0);
    Buffer.AddKeyBoard(VirtualKey, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TStaticKeyPressProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    // The key is fixed in FVK, so unlike the commands with a key provider nothing is evaluated
    // here.
    Buffer.AddKeyBoard(FVK, 0, 0, 0, 0);
    Buffer.AddKeyBoard(FVK, 0, X11::KEYEVENTF_KEYUP, 0, 0);
}

void TTextProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    Rtl::UnicodeString text;
    // The text is read completely before the first event is appended, so a failing provider leaves
    // the buffer as it was.
    Acquire(*FTextValueProvider, text, *this, u"Text");
    Buffer.AddKeyPresses(text);
}

void TCtrlVProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    // Without a text provider the clipboard is left alone and the keys paste whatever it holds
    // when they arrive.
    if (FTextValueProvider) {
        Rtl::UnicodeString text;
        Acquire(*FTextValueProvider, text, *this, u"Text");
        // On the clipboard now, not when the buffer is sent.
        X11::UserInput().SetClipboardText(text);
    }
    Buffer.AddPasteKeys();
}

void TAbstractMouseSendInputProcessItem::FillInputCache(TSendInputCache& Buffer)
{
    uint32_t x = 0, y = 0, handle = 0;
    if (FXPosProvider) x = AcquireUInt32(*FXPosProvider, *this, u"Xpos");
    if (FYPosProvider) y = AcquireUInt32(*FYPosProvider, *this, u"Ypos");
    // The unsigned values are reinterpreted as signed coordinates: 4294967295 becomes -1, a point
    // left of or above the origin.
    X11::TPoint point{int32_t(x), int32_t(y)};
    // Without a handle the numbers are taken as screen coordinates, and a missing one stays 0.
    if (FHandleProvider) {
        handle = AcquireUInt32(*FHandleProvider, *this, u"Handle");
        X11::IUserInput& input = X11::UserInput();
        if (!FXPosProvider || !FYPosProvider) {
            // A missing coordinate falls on the centre of the client area.
            const X11::TRect r = input.GetClientRect(handle);
            // Added in 64 bits so that the sum of two large edges cannot overflow. Edges 0 and 801
            // give 400.
            if (!FXPosProvider) point.X = int32_t((int64_t(r.Left) + r.Right) / 2);
            if (!FYPosProvider) point.Y = int32_t((int64_t(r.Top) + r.Bottom) / 2);
        }
        // Needed because AddMouseAbsolute scales against the screen's size, while the point is
        // relative to the window's client area up to here.
        point = input.ClientToScreen(handle, point);
    }
    AddMouseEvents(Buffer, point.X, point.Y);
}

void TMouseLeftClickProcessItem::AddMouseEvents(TSendInputCache& Buffer, int32_t X, int32_t Y)
{
    // The move has to come first: the two button events carry no position and act wherever the
    // pointer is then.
    Buffer.AddMouseAbsolute(X11::MOUSEEVENTF_MOVE, X, Y, 0, 0, 0);
    Buffer.AddMouse(X11::MOUSEEVENTF_LEFTDOWN, 0, 0, 0, 0, 0);
    Buffer.AddMouse(X11::MOUSEEVENTF_LEFTUP, 0, 0, 0, 0, 0);
}

void TCreateBufferProcessItem::InternalExecute()
{
    TResultCache& cache = **FBufferVariableRec;
    // Created before the variable is cleared, so if the allocation fails the old value is still
    // there.
    auto buffer = std::make_unique<TSendInputCache>();
    Utils::ClearResultCache(cache);
    // release() gives up the ownership held here; from now on the buffer is reached through the
    // variable's value.
    Utils::SetObject(cache.RecValue, buffer.release());
    cache.RecValueStatus = sOk;
}

void TSendBufferProcessItem::InternalExecute()
{
    if (!FBufferValueProvider) RaiseErrorAcquiring(*this, u"Buffer", u"no Buffer is given");
    // A successful send empties the buffer but does not destroy it, so the script can fill and
    // send it again.
    BufferOf(*FBufferValueProvider, *this, u"Buffer").Send(FStateControl);
}


// ---- window iteration and matching --------------------------------------------------------

namespace {

// Stores into a local the caller declared, clearing it first.
template <class TSet>
void StoreLocal(PPResultCache Local, TSet Set)
{
    // A null local is one the script did not declare. Set is not called then, so the work inside
    // the callback is skipped as well.
    if (!Local) return;
    TResultCache& cache = **Local;
    Utils::ClearResultCache(cache);
    Set(cache.RecValue);
    cache.RecValueStatus = sOk;
}

}  // namespace

TWindowTree::TWindowTree(uint64_t Window)
{
    // The walk is depth first: the descendants of an entry follow it directly, up to but not
    // including its End index.
    const std::vector<X11::TDescendant> walk = X11::EnumChildWindows(Window);
    const auto add = [this](uint64_t Handle) {
        // Bounds the number of records, which can grow much faster than the number of windows (see
        // the step through the walk below).
        if (FRecords.size() >= MaxRecords) Rtl::RaiseOSError(8);
        // The returned address is stored in links and handed out by Root, so FRecords must be a
        // container that does not move its elements when it grows.
        return &FRecords.emplace_back(TWindowMapRecord{Handle, nullptr, nullptr, nullptr});
    };
    // A record's list: the mapped windows of its walk range, each with the
    // range of its own descendants. Built from a stack, not by recursion.
    struct TOpen {
        PWindowMapRecord Record;
        uint32_t Next, End;
    };
    // The root's range is the whole walk. Each stack entry is a record whose list is still being
    // built.
    std::vector<TOpen> open{{add(Window), 0, uint32_t(walk.size())}};
    while (!open.empty()) {
        TOpen& top = open.back();
        while (top.Next < top.End && !walk[top.Next].Mapped) ++top.Next;
        if (top.Next >= top.End) {
            // Popping ends the life of top, so the loop has to start over before touching it
            // again.
            open.pop_back();
            continue;
        }
        // Next moves on by one entry, not past d's range, so the descendants of d are listed under
        // the parent too and not only under d. Three windows nested in one another below the root,
        // all mapped, make 8 records: the root lists three, the first of them two, and so on.
        const X11::TDescendant& d = walk[top.Next++];
        // Copied out of top because the push at the end of this round may move the stack's
        // entries.
        PWindowMapRecord parent = top.Record;
        PWindowMapRecord child = add(d.Window);
        (parent->RecLast ? parent->RecLast->RecNext : parent->RecFirst) = child;
        // Appending at the tail keeps the list in walk order, the order in which Match tries the
        // windows.
        parent->RecLast = child;
        // d refers into walk, so the pointer difference is its index; its descendants begin one
        // entry later.
        const uint32_t begin = uint32_t(&d - walk.data()) + 1;
        open.push_back({child, begin, d.End});   // top may move: not used after this
    }
}

TMappedWindow::~TMappedWindow()
{
    // Takes nested patterns apart from a list, so that a deep tree does not turn into equally deep
    // destructor calls.
    std::vector<std::unique_ptr<TMappedWindow>> pending = std::move(FChildWindows);
    while (!pending.empty()) {
        std::unique_ptr<TMappedWindow> w = std::move(pending.back());
        pending.pop_back();
        // The children move to pending before w is destroyed at the end of this round, so its own
        // destructor finds nothing to do.
        for (auto& c : w->FChildWindows) pending.push_back(std::move(c));
        w->FChildWindows.clear();
    }
}

PWindowMapRecord TMappedWindow::WindowMapRecord() const noexcept
{
    // The match result lives in the running iteration's state, under this pattern's slot, and not
    // in the pattern. That lets an inner run of the same iteration have results of its own.
    // Without a running iteration the answer is null.
    PWindowMapRecord* slot = FOwner.Mapping(FSlot);
    return slot ? *slot : nullptr;
}

void TMappedWindow::SetWindowMapRecord(PWindowMapRecord Record) noexcept
{
    if (PWindowMapRecord* slot = FOwner.Mapping(FSlot)) *slot = Record;
}

void TMappedWindow::WindowUnMatch() noexcept
{
    // Clears this pattern and its descendants, whether or not they had a record.
    std::vector<TMappedWindow*> pending{this};
    while (!pending.empty()) {
        TMappedWindow* w = pending.back();
        pending.pop_back();
        w->SetWindowMapRecord(nullptr);
        for (auto& c : w->FChildWindows) pending.push_back(c.get());
    }
}

bool TMappedWindow::Match(PWindowMapRecord R, const Rtl::UnicodeString& Name, const Rtl::UnicodeString& Text,
                          const Masks::TMaskAllocatersRecord& MaskAllocaters)
{
    // Patterns nest as deep as the script's elements: the loader's depth
    // bounds this recursion, and the stack guard checks it.
    Rtl::CheckStack();
    // A null mask state means that no mask was given, and then any name passes; the text mask
    // works alike. Both are tested before any child window is looked at.
    if (FClassMaskState && !Masks::MatchesMask(FClassMaskState, Name, MaskAllocaters)) return false;
    if (FTextMaskState && !Masks::MatchesMask(FTextMaskState, Text, MaskAllocaters)) return false;
    const size_t count = FChildWindows.size();
    // Here the two masks alone decide, and the window's children are not compared.
    if (FSkipChildren || count == 0) {
        SetWindowMapRecord(R);
        return true;
    }
    // I: the first child pattern still open.
    size_t i = 0;
    for (PWindowMapRecord s = R->RecFirst; s; s = s->RecNext) {
        // Nothing is left to assign, so the remaining windows pass without their names being
        // fetched. count is at least 1 at this point, so count - 1 cannot wrap.
        if (i > count - 1) continue;
        // Read once for each window here, because several patterns may be tried against it.
        const Rtl::UnicodeString name = X11::GetClassName(s->RecHandle), text = X11::GetWindowText(s->RecHandle);
        for (size_t a = i; a < count; ++a) {
            TMappedWindow& p = *FChildWindows[a];
            // A record means that an earlier window already took this pattern; a pattern stands
            // for one window at most.
            if (p.WindowMapRecord()) {
                if (a == i + 1) i = a + 1;
                continue;
            }
            if (p.Match(s, name, text, MaskAllocaters)) {
                if (a <= i + 1) i = a + 1;
                // The window is used up by this pattern and is not offered to the following ones.
                break;
            }
        }
    }
    bool matched = true;
    for (size_t a = i; a < count; ++a)
        if (FChildWindows[a]->FRequired) matched = false;
    // On failure the children that had matched give up their records as well. A leftover record
    // would read as already taken when this pattern is tried against the next window.
    if (matched)
        SetWindowMapRecord(R);
    else
        WindowUnMatch();
    return matched;
}

bool TMatchWindow::Matches(const Masks::TMaskAllocatersRecord& MaskAllocaters)
{
    // Evaluated first, so a false condition spares building the window tree. A provider that fails
    // raises instead of counting as false.
    if (FConditionProvider) {
        bool condition = false;
        if (const Utils::TProviderResult status = FConditionProvider->GetValue(condition); status != sOk)
            Rtl::RaiseWithCause<EXmlProcessItem>(CodeEval::RequestFailureCause(*FConditionProvider, status, Utils::bxBoolean),
                                                 SInvalidCondition);
        if (!condition) return false;
    }
    // The tree is built at the first request for a window and shared by the match windows tried
    // after it.
    const PWindowMapRecord r = FRootWindowIntf.GetRootWindow();
    if (!FRootWindow->Match(r, X11::GetClassName(r->RecHandle), X11::GetWindowText(r->RecHandle), MaskAllocaters))
        return false;
    // Comes after the match so that the condition can use the handles the patterns have just
    // received. When it answers false those records are still set; WindowStep clears them.
    if (!FAfterMatchCondition) return true;
    bool after = false;
    if (const Utils::TProviderResult status = FAfterMatchCondition->GetValue(after); status != sOk)
        Rtl::RaiseWithCause<EXmlProcessItem>(CodeEval::RequestFailureCause(*FAfterMatchCondition, status, Utils::bxBoolean),
                                             SInvalidAfterMatchCondition);
    return after;
}

TIterateWindowsProcessItem::TIterateWindowsProcessItem(
    IProcessFlowControl* ProcessFlowControl, PPResultCache HandleVC, PPResultCache IsWindowVisibleVC,
    PPResultCache WindowClassnameVC, PPResultCache WindowTextVC, PPResultCache ThreadIDVC, PPResultCache ProcessIDVC,
    const IPtr<IValueProvider>& FilterThreadIDProvider, const IPtr<IValueProvider>& FilterActiveOnlyProvider,
    const IPtr<IValueProvider>& FilterShowingOnlyProvider)
    : FHandleVC(HandleVC), FIsWindowVisibleVC(IsWindowVisibleVC), FWindowClassnameVC(WindowClassnameVC),
      FWindowTextVC(WindowTextVC), FThreadIDVC(ThreadIDVC), FProcessIDVC(ProcessIDVC),
      FProcessFlowControl(ProcessFlowControl), FFilterThreadIDProvider(FilterThreadIDProvider),
      FFilterActiveOnlyProvider(FilterActiveOnlyProvider), FFilterShowingOnlyProvider(FilterShowingOnlyProvider),
      FFace(*this)
{
    // The same allocaters serve for compiling the masks in NewMappedWindow and for matching during
    // the run.
    Masks::CreateMaskAllocaters(FMaskAllocaters);
}

TIterateWindowsProcessItem::~TIterateWindowsProcessItem()
{
    // The match windows hold mask states compiled with FMaskAllocaters, so they must go before the
    // allocaters are freed. Left to the automatic destruction of members, which follows this body,
    // they would go too late.
    FOtherwiseProcessItems.reset();
    FAfterIterationProcessItems.reset();
    FMatchWindows.clear();
    Masks::FreeMaskAllocaters(FMaskAllocaters);
}

TMatchWindow& TIterateWindowsProcessItem::NewMatchWindow(const IPtr<IValueProvider>& ConditionProvider)
{
    FMatchWindows.push_back(std::make_unique<TMatchWindow>(&FFace, *this, ConditionProvider));
    // The vector holds pointers, so this reference stays valid when more match windows are added.
    return *FMatchWindows.back();
}

std::unique_ptr<TMappedWindow> TIterateWindowsProcessItem::NewMappedWindow(const Rtl::UnicodeString& ClassMask,
                                                                           const Rtl::UnicodeString& TextMask,
                                                                           bool UseClassMask, bool UseTextMask)
{
    const Masks::TAdvMatchOptions options{Masks::TAdvMatchOption::aoCaseSensitive,
                                          Masks::TAdvMatchOption::aoRepeatingGroup};
    Masks::PMaskState end = nullptr;
    // A mask that is not used stays null, which Match accepts for any window.
    Masks::PMaskState classMask = UseClassMask ? Masks::CompileMask(ClassMask, FMaskAllocaters, end, options) : nullptr;
    Masks::PMaskState textMask = UseTextMask ? Masks::CompileMask(TextMask, FMaskAllocaters, end, options) : nullptr;
    // Each pattern gets the next slot number. InternalExecute sizes its mappings from
    // FPatternCount, so patterns have to be created before the run that is to use them.
    return std::make_unique<TMappedWindow>(*this, FPatternCount++, classMask, textMask);
}

TOwnedProcessItemList& TIterateWindowsProcessItem::GetOtherwiseProcessItems()
{
    // Created on first use; a null list later tells WindowStep that there is no such block.
    if (!FOtherwiseProcessItems) FOtherwiseProcessItems = std::make_unique<TOwnedProcessItemList>(&FFace);
    return *FOtherwiseProcessItems;
}

TOwnedProcessItemList& TIterateWindowsProcessItem::GetAfterIterationProcessItems()
{
    if (!FAfterIterationProcessItems) FAfterIterationProcessItems = std::make_unique<TOwnedProcessItemList>(&FFace);
    return *FAfterIterationProcessItems;
}

PWindowMapRecord* TIterateWindowsProcessItem::Mapping(size_t Slot) noexcept
{
    // Null when no run is active or when the slot lies beyond the current run's mappings, as for a
    // pattern created after that run began.
    return FState && Slot < FState->Mappings.size() ? &FState->Mappings[Slot] : nullptr;
}

PWindowMapRecord TIterateWindowsProcessItem::GetRootWindow()
{
    // Must be called during a run, since FState is used unchecked. InternalExecute drops the tree
    // after each window, so the next request builds one for the new handle.
    if (!FState->RootWindow) FState->RootWindow = std::make_unique<TWindowTree>(FState->WindowsHandle);
    return FState->RootWindow->Root();
}

void TIterateWindowsProcessItem::FlowControlAllowed(TFlowControl FlowControl, bool& Allowed)
{
    // Break and continue belong to this iteration. Other requests are put to the surrounding flow
    // control, and are refused when there is none.
    switch (FlowControl) {
    case fcBreak:
    case fcContinue: Allowed = true; break;
    default:
        Allowed = false;
        if (FProcessFlowControl) FProcessFlowControl->FlowControlAllowed(FlowControl, Allowed);
    }
}

void TIterateWindowsProcessItem::FlowControlRequest(TFlowControl FlowControl)
{
    // Continue: the list that received it has stopped its block already.
    if (FlowControl == fcContinue) return;
    // Any request other than continue ends this iteration, including one meant for an outer level.
    if (FState) FState->BreakSignal = true;
    // Break stops here; the rest travels outward after this level has been marked as ended.
    if (FlowControl != fcBreak && FProcessFlowControl) FProcessFlowControl->FlowControlRequest(FlowControl);
}

void TIterateWindowsProcessItem::InternalExecute()
{
    // One execution's state on this stack: a routine that runs this
    // iteration again from a block leaves the outer one as it was.
    TWindowIterationState state;
    // One slot for each pattern, all without a record at the start.
    state.Mappings.assign(FPatternCount, nullptr);
    TWindowIterationState* outer = std::exchange(FState, &state);
    // A destructor does the restoring so that the outer run gets its state back after an exception
    // too.
    struct TRestore {
        TWindowIterationState*& Field;
        TWindowIterationState* Outer;
        ~TRestore() { Field = Outer; }
    } restore{FState, outer};
    // Each pass evaluates the filters anew and lists the windows again. Passes repeat until
    // BreakSignal is set or something raises.
    do {
        state.FilterThreadID = 0;
        if (FFilterThreadIDProvider) {
            int64_t thread = 0;
            // A provider that fails or a number outside 32 bits does not raise but leaves 0,
            // meaning no thread filter: 4294967296 lists all windows.
            if (FFilterThreadIDProvider->GetValue(thread) == sOk && thread >= 0 && thread <= 0xFFFFFFFF)
                state.FilterThreadID = uint32_t(thread);
        }
        state.FilterActiveOnly = false;
        if (FFilterActiveOnlyProvider) Acquire(*FFilterActiveOnlyProvider, state.FilterActiveOnly, *this, u"ActiveOnly");
        state.ShowingOnly = false;
        if (FFilterShowingOnlyProvider) Acquire(*FFilterShowingOnlyProvider, state.ShowingOnly, *this, u"ShowingOnly");
        // A snapshot: a block may open and close windows meanwhile.
        const std::vector<uint64_t> windows =
            state.FilterThreadID != 0 ? X11::EnumThreadWindows(state.FilterThreadID) : X11::EnumWindows();
        for (const uint64_t w : windows) {
            const bool goOn = WindowStep(w);
            // The tree belongs to the window just handled. WindowStep has cleared the records
            // pointing into it, so dropping it leaves no mapping behind.
            state.RootWindow.reset();
            if (!goOn) break;
        }
        // A break also skips the block that runs after each pass.
        if (state.BreakSignal) break;
        if (FAfterIterationProcessItems) FAfterIterationProcessItems->Execute();
    } while (!state.BreakSignal);
}

bool TIterateWindowsProcessItem::WindowStep(uint64_t Window)
{
    TWindowIterationState& state = *FState;
    state.WindowsHandle = Window;
    const bool visible = X11::IsWindowVisible(Window);
    // true means go on with the next window. The script's variables are untouched for a window
    // that is filtered out here or below.
    if (state.ShowingOnly && !visible) return true;
    uint32_t process = 0;
    const uint32_t thread = X11::GetWindowThreadProcessId(Window, process);
    // A window of no known process, or of a process whose active window
    // is another, is not taken.
    if (state.FilterActiveOnly && (thread == 0 || X11::ActiveWindow(thread) != Window)) return true;
    // The variables are set before the match windows are tried, because their conditions may read
    // them.
    StoreLocal(FHandleVC, [&](Utils::TBoxedValue& v) { Utils::SetInt64(v, int64_t(Window)); });
    StoreLocal(FThreadIDVC, [&](Utils::TBoxedValue& v) { Utils::SetUInt32(v, thread); });
    StoreLocal(FProcessIDVC, [&](Utils::TBoxedValue& v) { Utils::SetUInt32(v, process); });
    if (FWindowClassnameVC)
        StoreLocal(FWindowClassnameVC, [&](Utils::TBoxedValue& v) { Utils::SetUnicodeString(v, X11::GetClassName(Window)); });
    if (FWindowTextVC)
        StoreLocal(FWindowTextVC, [&](Utils::TBoxedValue& v) { Utils::SetUnicodeString(v, X11::GetWindowText(Window)); });
    StoreLocal(FIsWindowVisibleVC, [&](Utils::TBoxedValue& v) { Utils::SetBoolean(v, visible); });

    bool matched = false;
    // The search does not stop at the first hit: several match windows can match and run for the
    // same window, in the order they were added.
    for (const auto& m : FMatchWindows) {
        TExecuteKind kind = ekNormal;
        bool ran = false;
        {
            // Clears the records once the block has run, so the block can still read the matched
            // handles. It also covers a refused after-match condition and an exception.
            struct TUnMatch {
                TMappedWindow* Root;
                ~TUnMatch() { Root->WindowUnMatch(); }
            } unmatch{m->RootWindow()};
            if (m->Matches(FMaskAllocaters)) {
                matched = ran = true;
                kind = m->Execute();
            }
        }
        // Tested outside the inner scope, when the records are already cleared.
        if (ran && TAbstractLoopProcessItem::EndsLoop(kind)) return false;
    }
    // The otherwise block runs only if no match window matched this window.
    if (!matched && FOtherwiseProcessItems && TAbstractLoopProcessItem::EndsLoop(FOtherwiseProcessItems->Execute()))
        return false;
    return true;
}

Utils::TProviderResult TMatchWindowFunction::GetValue(Utils::TBoxedValue& Value)
{
    const PWindowMapRecord record = FMappedWindow->WindowMapRecord();
    // Outside a match, or for a pattern that received no window, there is no handle to give and
    // the request fails.
    if (!record) return Utils::eInvalidParameter;
    FHandle = record->RecHandle;
    Utils::SetInt64(Value, int64_t(FHandle));
    return sOk;
}

// ---- waits, clipboard, foreground, report ----------------------------------------------------

namespace {

// A window handle asked for as a signed 64-bit value; a negative one is no window.
uint64_t GetWindowHandle(const Rtl::TObject& Item, const IPtr<IValueProvider>& Provider)
{
    int64_t handle = 0;
    Acquire(*Provider, handle, Item, u"Handle");
    // The bits are kept, so -1 becomes 18446744073709551615.
    return uint64_t(handle);
}

uint64_t GetNativeHandle(const Rtl::TObject& Item, const IPtr<IValueProvider>& Provider)
{
    uint64_t handle = 0;
    Acquire(*Provider, handle, Item, u"Handle");
    return handle;
}

uint32_t GetTime(const Rtl::TObject& Item, const IPtr<IValueProvider>& Provider, std::u16string_view Name)
{
    return AcquireUInt32(*Provider, Item, Name);
}

void StoreBoolean(PPResultCache Local, bool Value)
{
    StoreLocal(Local, [&](Utils::TBoxedValue& v) { Utils::SetBoolean(v, Value); });
}

}  // namespace

void TWaitProcessItem::InternalExecute()
{
    const uint32_t time = GetTime(*this, FTimeValueProvider, u"Time");
    std::shared_ptr<Rtl::TEvent> close;
    // Called for the event it stores in close; the descriptor itself is not needed here.
    CloseDescriptor(FStateControl, close);
    if (close)
        close->WaitFor(time);   // ends early when the window closes
    else if (time == Rtl::INFINITE)
        for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(time));
}

void TWaitForInputIdleProcessItem::InternalExecute()
{
    namespace Os = Platform::Os;
    const uint64_t handle = GetNativeHandle(*this, FHandleValueProvider);
    const uint32_t time = GetTime(*this, FTimeValueProvider, u"Time");
    // A number too large for the signed handle type is not looked up, and counts as no process
    // like a failed lookup.
    const pid_t pid = handle <= uint64_t(INTPTR_MAX) ? Os::ProcessIdOf(Rtl::THandle(handle)) : 0;
    if (pid == 0) Rtl::RaiseOSError(6);
    const Rtl::THandle close = FStateControl ? FStateControl->GetCloseEvent() : 0;
    // Idle here: the process shows a window, or has ended. A window is
    // looked for every step; the end and the close event end a step at once.
    constexpr uint32_t Step = 50;
    using Clock = std::chrono::steady_clock;
    // A steady clock, so that setting the system time neither shortens nor lengthens the wait.
    const auto start = Clock::now();
    const Rtl::THandle handles[] = {Rtl::THandle(handle)};
    for (;;) {
        // Checked before the time, so even a time of 0 looks once for a window.
        if (X11::ProcessShowsWindow(uint32_t(pid))) return;
        uint32_t wait = Step;
        if (time != Rtl::INFINITE) {
            const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
            // Running out of time is a normal return, the same as finding a window.
            if (spent >= time) return;
            // The last step is cut to what is left: with a time of 120 and 100 spent, it waits 20
            // and not 50.
            wait = uint32_t(std::min<int64_t>(Step, int64_t(time) - spent));
        }
        int index = -1;
        switch (Os::WaitForMultipleHandles(handles, wait, index, close)) {
        case Rtl::TWaitResult::wrTimeout: break;
        case Rtl::TWaitResult::wrSignaled: return;   // ended, or the window closed
        default: Rtl::RaiseOSError(6);               // the entry was closed meanwhile
        }
    }
}

void TWaitForWindowProcessItem::InternalExecute()
{
    const uint64_t window = GetWindowHandle(*this, FHandleProvider);
    const uint32_t timeout = GetTime(*this, FTimeOutProvider, u"Ttimeout");
    // Holds the close event until the wait has returned, since the wait is given only its
    // descriptor.
    std::shared_ptr<Rtl::TEvent> close;
    const bool answered = X11::WaitForWindow(window, timeout, CloseDescriptor(FStateControl, close));
    StoreBoolean(FIsErrorVariableRec, answered);
}

void TPasteToWindowProcessItem::InternalExecute()
{
    // Without a text the present clipboard is pasted. With one, the clipboard is replaced before
    // the handle and the time-out are read, so it stays replaced if one of those fails.
    if (FTextValueProvider) {
        UnicodeString text;
        Acquire(*FTextValueProvider, text, *this, u"Text");
        X11::UserInput().SetClipboardText(text);
    }
    const uint64_t window = GetWindowHandle(*this, FHandleProvider);
    int64_t timeout = 0;
    // Read as signed 64 bits so that the test below sees numbers outside 32 bits: -1 becomes
    // INFINITE, 5000 stays 5000.
    Acquire(*FTimeOutProvider, timeout, *this, u"Timeout");
    // As the 32-bit time-out it stands for: what does not fit waits without limit.
    const uint32_t wait = timeout < 0 || timeout >= int64_t(Rtl::INFINITE) ? Rtl::INFINITE : uint32_t(timeout);
    std::shared_ptr<Rtl::TEvent> close;
    const bool answered = X11::PasteToWindow(window, wait, CloseDescriptor(FStateControl, close));
    StoreBoolean(FIsErrorVariableRec, answered);
}

void TTextToClipboardProcessItem::InternalExecute()
{
    UnicodeString text;
    Acquire(*FTextValueProvider, text, *this, u"Text");
    // The clipboard is set whether or not the script declared a variable for the sequence number.
    const uint32_t sequence = X11::UserInput().SetClipboardText(text);
    StoreLocal(FSequenceVariableRec, [&](Utils::TBoxedValue& v) { Utils::SetUInt32(v, sequence); });
}

void TBeepProcessItem::InternalExecute() { X11::Beep(); }

void TSetForegroundWindowProcessItem::InternalExecute()
{
    X11::SetForegroundWindow(GetNativeHandle(*this, FHandleValueProvider));
}

void TReportWindowTreeProcessItem::InternalExecute()
{
    namespace Dom = Com::TypeLibs;
    const uint64_t window = GetNativeHandle(*this, FHandleValueProvider);
    bool reportHandle = false;
    if (FReportHandleValueProvider) Acquire(*FReportHandleValueProvider, reportHandle, *this, u"ReportHandle");
    // Collected completely before the document is begun. It lists a window under each of its
    // mapped ancestors, and the report has one element for each record.
    TWindowTree tree(window);
    IPtr<Dom::IXMLDOMDocument3> document;
    Xml::CreateDOMDocument(document, nullptr, u"");
    const UnicodeString ns(SWindowTreeNamespace);
    const auto newElement = [&] {
        IPtr<Dom::IXMLDOMNode> node = document->createNode(Com::OleVariant(int32_t(Dom::NODE_ELEMENT)), u"Window", ns);
        return Rtl::Supports<Dom::IXMLDOMElement>(node.get());
    };
    IPtr<Dom::IXMLDOMElement> root = newElement();
    root->setAttribute(u"xmlns", Com::OleVariant(ns));
    document->appendChild(root.get());
    // Depth first from a stack of (element, record) pairs: the tree may be deep.
    std::vector<std::pair<IPtr<Dom::IXMLDOMElement>, PWindowMapRecord>> pending{{root, tree.Root()}};
    while (!pending.empty()) {
        // Moved out before the pop, which destroys the entry on the stack.
        auto [element, record] = std::move(pending.back());
        pending.pop_back();
        // Escaped so that characters with a meaning in masks stand for themselves when the
        // report's text is used as a mask.
        element->setAttribute(u"WindowClassMask", Com::OleVariant(Masks::EscapeMaskText(X11::GetClassName(record->RecHandle))));
        element->setAttribute(u"WindowTextMask", Com::OleVariant(Masks::EscapeMaskText(X11::GetWindowText(record->RecHandle))));
        // The handle is written in hexadecimal without a prefix: 255 becomes ff.
        if (reportHandle) element->setAttribute(u"Handle", Com::OleVariant(Rtl::Format(u"%x", {record->RecHandle})));
        // Children appended in list order; filled after, last one first off the stack.
        std::vector<std::pair<IPtr<Dom::IXMLDOMElement>, PWindowMapRecord>> children;
        for (PWindowMapRecord c = record->RecFirst; c; c = c->RecNext) {
            IPtr<Dom::IXMLDOMElement> child = newElement();
            // Attached while still empty; this order, not the order of filling, decides the order
            // in the document.
            element->appendChild(child.get());
            children.emplace_back(child, c);
        }
        // Pushed in reverse so that the first child comes off the stack first.
        for (auto it = children.rbegin(); it != children.rend(); ++it) pending.push_back(std::move(*it));
    }
    // Taken when the tree is finished, so a failure on the way leaves the script's variable
    // unchanged.
    const UnicodeString xml = document->Get_xml();
    StoreLocal(FOutputVariableRec, [&](Utils::TBoxedValue& v) { Utils::SetUnicodeString(v, xml); });
}

}  // namespace Quorl::ProcessItems
