// COM-style interfaces: IInterface with QueryInterface and reference counts,
// TInterfacedObject that counts atomically, IPtr<T> the automatic reference.
// Interfaces derive from IInterface without virtual inheritance, as Delphi's
// do: every interface part of an object has its own three slots, and the
// class that adds interfaces overrides them once for all its parts
// (RTL_INTERFACES). A virtual base would give every class of a deep
// hierarchy a construction table per level, which a position-independent
// program relocates at every start. An object's identity is what
// QueryInterface answers for IInterface, never a pointer converted from
// one of its interfaces.
#pragma once
#include <atomic>
#include <utility>
#include "Rtl/Guid.h"
#include "Rtl/Object.h"

namespace Rtl {

struct IInterface {
    static constexpr TGUID IID = MakeGUID("{00000000-0000-0000-C000-000000000046}");
    virtual HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept = 0;
    virtual int32_t _AddRef() noexcept = 0;
    virtual int32_t _Release() noexcept = 0;

protected:
    ~IInterface() = default;
};

// Asked of QueryInterface, answers the implementing TObject itself.
inline constexpr TGUID ObjCastGUID = MakeGUID("{CEDF24DE-80A4-447D-8C75-EB871DC121FD}");

namespace detail {
template <class... Is, class Self>
void* FindInterface(Self* self, const TGUID& iid) noexcept
{
    void* found = nullptr;
    (void)((iid == Is::IID ? (found = static_cast<Is*>(self), true) : false) || ...);
    return found;
}
}  // namespace detail

// Declares the interfaces a class adds to those of Base, and makes Base's
// QueryInterface and counting serve them too. Use inside the class body.
#define RTL_INTERFACES(Base, ...)          \
    RTL_INTERFACE_TABLE(Base, __VA_ARGS__) \
    RTL_INTERFACE_PARTS(Base)
// The interfaces a class adds to those QueryInterface answers, for a class
// that answers QueryInterface, _AddRef and _Release itself.
#define RTL_INTERFACE_TABLE(Base, ...)                                                  \
public:                                                                                  \
    void* GetInterface(const ::Rtl::TGUID& iid) noexcept override                        \
    {                                                                                    \
        if (void* p = ::Rtl::detail::FindInterface<__VA_ARGS__>(this, iid)) return p;     \
        return Base::GetInterface(iid);                                                  \
    }                                                                                    \
private:
// Makes Base's QueryInterface and counting serve the interface parts a class
// adds (also those it does not list for QueryInterface).
#define RTL_INTERFACE_PARTS(Base)                                                       \
public:                                                                                  \
    ::Rtl::HRESULT QueryInterface(const ::Rtl::TGUID& iid, void** obj) noexcept override \
    {                                                                                    \
        return Base::QueryInterface(iid, obj);                                           \
    }                                                                                    \
    int32_t _AddRef() noexcept override { return Base::_AddRef(); }                     \
    int32_t _Release() noexcept override { return Base::_Release(); }                    \
private:

// Answers QueryInterface from GetInterface; the counting is left to descendants.
class TInterfacedBase : public TObject, public IInterface {
    RTL_CLASS(TInterfacedBase, TObject)
public:
    HRESULT QueryInterface(const TGUID& iid, void** obj) noexcept override;
    void* GetInterface(const TGUID& iid) noexcept override;
};

// Reference counted: freed when the last reference goes.
class TInterfacedObject : public TInterfacedBase {
    RTL_CLASS(TInterfacedObject, TInterfacedBase)
public:
    int32_t _AddRef() noexcept override { return FRefCount.fetch_add(1, std::memory_order_relaxed) + 1; }
    int32_t _Release() noexcept override
    {
        int32_t n = FRefCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (n == 0) delete this;
        return n;
    }
    int32_t RefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

private:
    std::atomic<int32_t> FRefCount{0};
};

// Not counted: lives as long as its owner; _AddRef and _Release answer -1.
class TNoRefCountObject : public TInterfacedBase {
    RTL_CLASS(TNoRefCountObject, TInterfacedBase)
public:
    int32_t _AddRef() noexcept override { return -1; }
    int32_t _Release() noexcept override { return -1; }
};

// Automatic interface reference.
template <class T>
class IPtr {
public:
    IPtr() noexcept = default;
    IPtr(std::nullptr_t) noexcept {}
    IPtr(T* p) noexcept : FPtr(p) { if (FPtr) FPtr->_AddRef(); }
    IPtr(const IPtr& o) noexcept : IPtr(o.FPtr) {}
    IPtr(IPtr&& o) noexcept : FPtr(std::exchange(o.FPtr, nullptr)) {}
    // An object of ours as IInterface: its own part, the one QueryInterface
    // answers for IInterface (an object with interfaces has several).
    template <class U>
        requires(std::is_same_v<T, IInterface> && std::is_base_of_v<TInterfacedBase, U>)
    IPtr(U* p) noexcept : IPtr(p ? static_cast<IInterface*>(static_cast<TInterfacedBase*>(p)) : nullptr)
    {
    }
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    IPtr(const IPtr<U>& o) noexcept : IPtr(static_cast<T*>(o.get())) {}
    template <class U, class = std::enable_if_t<std::is_convertible_v<U*, T*>>>
    IPtr(IPtr<U>&& o) noexcept : FPtr(static_cast<T*>(o.Detach())) {}
    ~IPtr() { if (FPtr) FPtr->_Release(); }

    IPtr& operator=(IPtr o) noexcept { std::swap(FPtr, o.FPtr); return *this; }

    // Takes over a reference already counted for us.
    static IPtr Adopt(T* p) noexcept { IPtr r; r.FPtr = p; return r; }
    T* Detach() noexcept { return std::exchange(FPtr, nullptr); }

    T* get() const noexcept { return FPtr; }
    T* operator->() const noexcept { return FPtr; }
    T& operator*() const noexcept { return *FPtr; }
    explicit operator bool() const noexcept { return FPtr != nullptr; }
    friend bool operator==(const IPtr& a, const IPtr& b) noexcept { return a.FPtr == b.FPtr; }
    friend bool operator==(const IPtr& a, std::nullptr_t) noexcept { return a.FPtr == nullptr; }

    // The interface U of the same object, or an empty reference.
    template <class U>
    IPtr<U> Query() const noexcept
    {
        void* p = nullptr;
        if (FPtr && FPtr->QueryInterface(U::IID, &p) == S_OK) return IPtr<U>::Adopt(static_cast<U*>(p));
        return {};
    }

private:
    T* FPtr = nullptr;
};

// Query an arbitrary interface pointer for U.
template <class U, class T>
IPtr<U> Supports(T* intf) noexcept
{
    void* p = nullptr;
    if (intf && intf->QueryInterface(U::IID, &p) == S_OK) return IPtr<U>::Adopt(static_cast<U*>(p));
    return {};
}

// The object behind an interface of ours, or nullptr.
TObject* InterfaceToObject(IInterface* intf) noexcept;

}  // namespace Rtl
