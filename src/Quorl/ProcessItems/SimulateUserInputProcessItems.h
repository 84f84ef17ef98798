// The simulated-input commands: the input buffer TSendInputCache, which
// collects Windows-style INPUT records and sends them in one call of the
// input backend (Platform::X11), and the items that fill a buffer the
// script made or a temporary one sent at the command's end. A buffer made
// by CreateBuffer is an ordinary object the script owns: Free frees it, a
// freed one given to a command is refused, one never freed lives to the end.
#pragma once
#include <vector>

#include "Platform/X11/UserInput.h"
#include "Quorl/BaseProcessItems.h"

namespace Quorl::ProcessItems {

using Platform::X11::INPUT;
using Rtl::UnicodeStringView;
using Utils::PPResultCache;

class TSendInputCache : public Rtl::TObject {
    RTL_CLASS(TSendInputCache, Rtl::TObject)
public:
    // Capacity grows by this many records and never shrinks.
    static constexpr size_t CapacityStep = 16;

    void Add(const INPUT& Input);
    void AddKeyBoard(uint16_t wVk, uint16_t wScan, uint32_t dwFlags, uint32_t Time, uintptr_t dwExtraInfo);
    void AddMouse(uint32_t dwFlags, int32_t dx, int32_t dy, uint32_t mouseData, uint32_t Time, uintptr_t dwExtraInfo);
    // dx, dy in screen pixels, put on the 0..65535 grid of the screen.
    void AddMouseAbsolute(uint32_t dwFlags, int32_t dx, int32_t dy, uint32_t mouseData, uint32_t Time,
                          uintptr_t dwExtraInfo);
    void AddKeyPresses(UnicodeStringView Input);
    void AddAltNumpadCode(uint16_t Code);
    void AddNumpadDigits(uint16_t Value);
    // Sends the records in use in one call; a success empties the buffer,
    // a failure keeps its records and raises EOSError.
    void Send();

    int32_t Count() const noexcept { return FCount; }
    size_t Capacity() const noexcept { return FInput.size(); }
    const INPUT* Records() const noexcept { return FInput.data(); }

private:
    std::vector<INPUT> FInput;   // its size is the capacity
    int32_t FCount = 0;
};

class TAbstractSendInputProcessItem : public TBaseConditionalProcessItem {
    RTL_CLASS(TAbstractSendInputProcessItem, TBaseConditionalProcessItem)
public:
    explicit TAbstractSendInputProcessItem(const IPtr<IValueProvider>& InputCacheProvider)
        : FInputCacheProvider(InputCacheProvider)
    {
    }

protected:
    void InternalExecute() override;
    virtual void FillInputCache(TSendInputCache& Buffer) = 0;

    IPtr<IValueProvider> FInputCacheProvider;
};

class TAbstractKeySendInputProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TAbstractKeySendInputProcessItem, TAbstractSendInputProcessItem)
public:
    TAbstractKeySendInputProcessItem(const IPtr<IValueProvider>& InputCacheProvider,
                                     const IPtr<IValueProvider>& KeyCacheProvider)
        : TAbstractSendInputProcessItem(InputCacheProvider), FKeyCacheProvider(KeyCacheProvider)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;
    virtual void AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey) = 0;

private:
    IPtr<IValueProvider> FKeyCacheProvider;
};

// The three key commands differ only in the events of one key.
#define QUORL_KEY_ITEM(Name)                                                      \
    class Name : public TAbstractKeySendInputProcessItem {                        \
        RTL_CLASS(Name, TAbstractKeySendInputProcessItem)                         \
    public:                                                                       \
        using TAbstractKeySendInputProcessItem::TAbstractKeySendInputProcessItem; \
                                                                                  \
    protected:                                                                    \
        void AddKeyEvents(TSendInputCache& Buffer, uint16_t VirtualKey) override; \
    };
QUORL_KEY_ITEM(TKeyDownProcessItem)
QUORL_KEY_ITEM(TKeyUpProcessItem)
QUORL_KEY_ITEM(TKeyPressProcessItem)
#undef QUORL_KEY_ITEM

class TStaticKeyPressProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TStaticKeyPressProcessItem, TAbstractSendInputProcessItem)
public:
    TStaticKeyPressProcessItem(const IPtr<IValueProvider>& InputCacheProvider, uint16_t VK)
        : TAbstractSendInputProcessItem(InputCacheProvider), FVK(VK)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;

private:
    uint16_t FVK;
};

class TTextProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TTextProcessItem, TAbstractSendInputProcessItem)
public:
    TTextProcessItem(const IPtr<IValueProvider>& InputCacheProvider, const IPtr<IValueProvider>& TextValueProvider)
        : TAbstractSendInputProcessItem(InputCacheProvider), FTextValueProvider(TextValueProvider)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;

private:
    IPtr<IValueProvider> FTextValueProvider;
};

class TCtrlVProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TCtrlVProcessItem, TAbstractSendInputProcessItem)
public:
    TCtrlVProcessItem(const IPtr<IValueProvider>& InputCacheProvider, const IPtr<IValueProvider>& TextValueProvider)
        : TAbstractSendInputProcessItem(InputCacheProvider), FTextValueProvider(TextValueProvider)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;

private:
    IPtr<IValueProvider> FTextValueProvider;   // may be empty
};

class TAbstractMouseSendInputProcessItem : public TAbstractSendInputProcessItem {
    RTL_CLASS(TAbstractMouseSendInputProcessItem, TAbstractSendInputProcessItem)
public:
    TAbstractMouseSendInputProcessItem(const IPtr<IValueProvider>& InputCacheProvider,
                                       const IPtr<IValueProvider>& HandleProvider,
                                       const IPtr<IValueProvider>& XPosProvider,
                                       const IPtr<IValueProvider>& YPosProvider)
        : TAbstractSendInputProcessItem(InputCacheProvider), FHandleProvider(HandleProvider),
          FXPosProvider(XPosProvider), FYPosProvider(YPosProvider)
    {
    }

protected:
    void FillInputCache(TSendInputCache& Buffer) override;
    virtual void AddMouseEvents(TSendInputCache& Buffer, int32_t X, int32_t Y) = 0;

private:
    IPtr<IValueProvider> FHandleProvider, FXPosProvider, FYPosProvider;   // each may be empty
};

class TMouseLeftClickProcessItem : public TAbstractMouseSendInputProcessItem {
    RTL_CLASS(TMouseLeftClickProcessItem, TAbstractMouseSendInputProcessItem)
public:
    using TAbstractMouseSendInputProcessItem::TAbstractMouseSendInputProcessItem;

protected:
    void AddMouseEvents(TSendInputCache& Buffer, int32_t X, int32_t Y) override;
};

class TCreateBufferProcessItem : public TBaseProcessItem {
    RTL_CLASS(TCreateBufferProcessItem, TBaseProcessItem)
public:
    explicit TCreateBufferProcessItem(PPResultCache BufferVariableRec) : FBufferVariableRec(BufferVariableRec) {}

protected:
    void InternalExecute() override;

private:
    PPResultCache FBufferVariableRec;
};

class TSendBufferProcessItem : public TBaseProcessItem {
    RTL_CLASS(TSendBufferProcessItem, TBaseProcessItem)
public:
    explicit TSendBufferProcessItem(const IPtr<IValueProvider>& BufferValueProvider)
        : FBufferValueProvider(BufferValueProvider)
    {
    }

protected:
    void InternalExecute() override;

private:
    IPtr<IValueProvider> FBufferValueProvider;   // empty when BO was not given
};

}  // namespace Quorl::ProcessItems
