// The root class of everything scripts can see. TObject carries its class
// value (TClassInfo: name, parent, unit, factory), a serial number given at
// birth and a place in the process-wide live-object table, so that an object
// value coming from a script can be checked before use.
#pragma once
#include <cstdint>
#include "Rtl/Guid.h"
#include "Rtl/Types.h"

namespace Rtl {

class TObject;
struct TClassInfo;
using TClass = const TClassInfo*;

// The class value: one constant per class, linked to its parent.
struct TClassInfo {
    std::u16string_view Name;
    TClass Parent = nullptr;
    std::u16string_view Unit = {};
    TObject* (*Create)() = nullptr;   // default constructor, where the class has one

    bool InheritsFrom(TClass other) const noexcept
    {
        for (TClass c = this; c; c = c->Parent)
            if (c == other) return true;
        return false;
    }
};

// Declares the class value of Self, a descendant of Base. Use inside the class body.
#define RTL_CLASS(Self, Base)                                                   \
public:                                                                          \
    static constexpr ::Rtl::TClassInfo ClassInfo{u"" #Self, &Base::ClassInfo};   \
    static ::Rtl::TClass StaticClass() noexcept { return &ClassInfo; }           \
    ::Rtl::TClass ClassType() const noexcept override { return &ClassInfo; }     \
private:

class TObject {
public:
    static constexpr TClassInfo ClassInfo{u"TObject", nullptr};
    static TClass StaticClass() noexcept { return &ClassInfo; }

    TObject();
    virtual ~TObject();
    TObject(const TObject&) = delete;
    TObject& operator=(const TObject&) = delete;

    virtual TClass ClassType() const noexcept { return &ClassInfo; }
    UnicodeString ClassName() const { return UnicodeString(ClassType()->Name); }
    bool InheritsFrom(TClass c) const noexcept { return ClassType()->InheritsFrom(c); }
    template <class T> bool Is() const noexcept { return InheritsFrom(T::StaticClass()); }

    uint64_t Serial() const noexcept { return FSerial; }

    // The interface with this identifier that the object implements, or nullptr
    // (no reference is taken).
    virtual void* GetInterface(const TGUID& iid) noexcept { return nullptr; }

    // Whether an object lives at this address (and, given a serial, is the same object).
    static bool IsAlive(const TObject* obj) noexcept;
    static bool IsAlive(const TObject* obj, uint64_t serial) noexcept;
    // Live objects, for tests and diagnostics.
    static size_t LiveCount() noexcept;

private:
    uint64_t FSerial;
};

// `obj as T`: the object when it is alive and of class T, else nullptr.
template <class T>
T* ObjectAs(TObject* obj) noexcept
{
    if (!obj || !TObject::IsAlive(obj) || !obj->InheritsFrom(T::StaticClass())) return nullptr;
    return static_cast<T*>(obj);
}

}  // namespace Rtl
