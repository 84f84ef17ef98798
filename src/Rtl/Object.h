// The root class of everything scripts can see. TObject carries its class
// value (TClassInfo: name, parent, unit, factories by constructor
// signature), a serial number given at birth and a place in the
// process-wide live-object table, so that an object value coming from a
// script can be checked before use. The table also counts holds: whoever
// keeps an object that a script must not free meanwhile holds it.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <utility>
#include "Rtl/Guid.h"
#include "Rtl/Types.h"

namespace Rtl {

namespace detail {
// The unit a class reports when its declaration names none: the component
// whose folder under src/ declares it (the file the class macro expands
// in); classes declared elsewhere (tests) report none. The runtime's own
// classes are Delphi's: System, and System.SysUtils for exceptions.
struct TComponentUnit {
    std::string_view Folder;
    std::u16string_view Unit;
    std::u16string_view ExceptionUnit;
};
inline constexpr TComponentUnit ComponentUnits[] = {
    //  folder       unit           unit of its exceptions
    {"Rtl",       u"System",      u"System.SysUtils"},
    {"Com",       u"Com",         u"Com"},
    {"Platform",  u"Platform",    u"Platform"},
    {"Utils",     u"Utils",       u"Utils"},
    {"Masks",     u"Masks",       u"Masks"},
    {"CodeEval",  u"CodeEval",    u"CodeEval"},
    {"IdentReg",  u"IdentReg",    u"IdentReg"},
    {"Xml",       u"Xml",         u"Xml"},
    {"Quorl",     u"Quorl",       u"Quorl"},
    {"CodeGen",   u"CodeGen",     u"CodeGen"},
    {"CodeUnits", u"CodeUnits",   u"CodeUnits"},
    {"Loomhall",  u"Loomhall",    u"Loomhall"},
};
constexpr TComponentUnit ComponentOfFile(std::string_view File) noexcept
{
    const size_t at = File.rfind("src/");
    if (at == std::string_view::npos) return {};
    std::string_view rest = File.substr(at + 4);
    rest = rest.substr(0, rest.find('/'));
    for (size_t i = 0; i < std::size(ComponentUnits); ++i)
        if (ComponentUnits[i].Folder == rest) return ComponentUnits[i];
    return {};
}
constexpr std::u16string_view UnitOfFile(std::string_view File) noexcept { return ComponentOfFile(File).Unit; }
constexpr std::u16string_view ExceptionUnitOfFile(std::string_view File) noexcept
{
    return ComponentOfFile(File).ExceptionUnit;
}
}  // namespace detail

class TObject;
struct TClassInfo;
using TClass = const TClassInfo*;

// A constructor signature: the argument types its factory takes, as values
// (UnicodeString, int32_t, bool, TObject* ...).
template <class... A>
struct TCtor {
    static constexpr char Id = 0;   // its address tells signatures apart
};

// One factory of a class: its signature and the function that runs the
// class's own constructor.
struct TClassFactory {
    const void* Signature;   // &TCtor<A...>::Id
    const void* Make;        // points to a TObject* (*)(A...)
};

namespace detail {
template <class T, class... A>
struct TFactoryOf {
    static TObject* Make(A... Args) { return new T(std::move(Args)...); }
    static constexpr TObject* (*Fn)(A...) = &Make;
};
template <class T, class... A>
constexpr TClassFactory FactoryRow(TCtor<A...>*) noexcept
{
    return {&TCtor<A...>::Id, &TFactoryOf<T, A...>::Fn};
}
template <class T, class... Sigs>
inline constexpr std::array<TClassFactory, sizeof...(Sigs)> Factories{FactoryRow<T>(static_cast<Sigs*>(nullptr))...};
// The factories of T; none for a class without, so that its class value
// holds no address for them.
template <class T, class... Sigs>
constexpr std::span<const TClassFactory> FactoriesOf() noexcept
{
    if constexpr (sizeof...(Sigs) == 0) return {};
    else return Factories<T, Sigs...>;
}
// Asked after the class is complete (a class body cannot take its own size).
template <class T>
size_t SizeOf() noexcept
{
    return sizeof(T);
}
}  // namespace detail

// The unit a class reports: a place in the table of units, so that the
// class value holds no address for it. Reads as the unit's name.
class TUnitName {
public:
    static constexpr std::u16string_view Names[] = {
        u"",          u"System",   u"System.SysUtils", u"System.Classes", u"System.Contnrs", u"System.IniFiles",
        u"Com",       u"Platform", u"Utils",           u"Masks",          u"CodeEval",       u"IdentReg",
        u"Xml",       u"Quorl",    u"CodeGen",         u"CodeUnits",      u"Loomhall",
    };
    constexpr TUnitName() noexcept = default;
    // A name of the table (at compile time, another one does not compile).
    constexpr TUnitName(std::u16string_view Name) noexcept : FIndex(IndexOf(Name)) {}
    template <size_t N>
    constexpr TUnitName(const char16_t (&Name)[N]) noexcept : FIndex(IndexOf({Name, N - 1}))
    {
    }

    constexpr operator std::u16string_view() const noexcept { return Names[FIndex]; }
    constexpr bool empty() const noexcept { return FIndex == 0; }
    friend constexpr bool operator==(TUnitName A, std::u16string_view B) noexcept { return Names[A.FIndex] == B; }

private:
    static void NotInTable() noexcept {}
    static constexpr uint8_t IndexOf(std::u16string_view Name) noexcept
    {
        for (uint8_t i = 0; i < std::size(Names); ++i)
            if (Names[i] == Name) return i;
        NotInTable();
        return 0;
    }
    uint8_t FIndex = 0;
};

// The class value: one constant per class, linked to its parent.
struct TClassInfo {
    std::u16string_view Name;
    TClass Parent = nullptr;
    TUnitName Unit = {};
    std::span<const TClassFactory> Factories = {};   // this class's own; never inherited
    size_t (*InstanceSize)() noexcept = nullptr;      // the C++ size of an instance

    bool InheritsFrom(TClass other) const noexcept
    {
        for (TClass c = this; c; c = c->Parent)
            if (c == other) return true;
        return false;
    }
    template <class... A>
    using TFactoryFn = TObject* (*)(A...);
    // The factory of this class for the signature A..., or nullptr: an
    // abstract class, or one without such a constructor, is never built.
    template <class... A>
    TFactoryFn<A...> Factory() const noexcept
    {
        for (const TClassFactory& f : Factories)
            if (f.Signature == &TCtor<A...>::Id) return *static_cast<TObject* (*const*)(A...)>(f.Make);
        return nullptr;
    }
};

// Declares the class value of Self, a descendant of Base, with its unit and
// one factory per constructor signature given (Rtl::TCtor<...>). Use inside
// the class body.
#define RTL_CLASS_DEF(Self, Base, UnitName, ...)                                                       \
public:                                                                                                 \
    static constexpr ::Rtl::TClassInfo ClassInfo{u"" #Self, &Base::ClassInfo, UnitName,                  \
                                                 ::Rtl::detail::FactoriesOf<Self __VA_OPT__(, ) __VA_ARGS__>(), \
                                                 &::Rtl::detail::SizeOf<Self>};                        \
    static ::Rtl::TClass StaticClass() noexcept { return &ClassInfo; }                                  \
    ::Rtl::TClass ClassType() const noexcept override { return &ClassInfo; }                            \
                                                                                                        \
private:
// A class of its component's unit without factories (abstract, or built by its owner only).
#define RTL_CLASS(Self, Base) RTL_CLASS_DEF(Self, Base, ::Rtl::detail::UnitOfFile(__FILE__))
// A class that scripts may build: its constructor signatures (Rtl::TCtor<>, Rtl::TCtor<UnicodeString> ...).
#define RTL_CLASS_MAKE(Self, Base, ...) RTL_CLASS_DEF(Self, Base, ::Rtl::detail::UnitOfFile(__FILE__), __VA_ARGS__)

class TObject {
public:
    static constexpr TClassInfo ClassInfo{u"TObject", nullptr, u"System", detail::Factories<TObject, TCtor<>>,
                                          &detail::SizeOf<TObject>};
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

    // Delphi's virtual Equals, GetHashCode and ToString: identity, the
    // serial's low 32 bits and the class name unless a class overrides them.
    virtual bool Equals(const TObject* Obj) const noexcept { return Obj == this; }
    virtual int32_t GetHashCode() const noexcept { return static_cast<int32_t>(static_cast<uint32_t>(FSerial)); }
    virtual UnicodeString ToString() const { return ClassName(); }

    // Whether an object lives at this address (and, given a serial, is the same object).
    static bool IsAlive(const TObject* obj) noexcept;
    static bool IsAlive(const TObject* obj, uint64_t serial) noexcept;
    // Live objects, for tests and diagnostics.
    static size_t LiveCount() noexcept;

    // Holds: a held object is kept by someone (an owning list, the exception
    // carrier) and must not be freed by a script. Counted in the object's
    // entry of the live-object table, so a hold goes with its object; a dead
    // object takes no hold (Hold answers false).
    static bool Hold(const TObject* obj) noexcept;
    // Releases a hold of the object with this serial (nothing when it died).
    static void ReleaseHold(const TObject* obj, uint64_t serial) noexcept;
    static uint32_t HoldCount(const TObject* obj) noexcept;

private:
    uint64_t FSerial;
};

// One hold for as long as this lives (moves hand it on).
class TObjectHold {
public:
    TObjectHold() noexcept = default;
    explicit TObjectHold(const TObject* obj) noexcept
    {
        if (TObject::Hold(obj)) {
            FObject = obj;
            FSerial = obj->Serial();
        }
    }
    TObjectHold(TObjectHold&& o) noexcept : FObject(std::exchange(o.FObject, nullptr)), FSerial(o.FSerial) {}
    TObjectHold& operator=(TObjectHold&& o) noexcept
    {
        if (this != &o) {
            Reset();
            FObject = std::exchange(o.FObject, nullptr);
            FSerial = o.FSerial;
        }
        return *this;
    }
    ~TObjectHold() { Reset(); }
    void Reset() noexcept
    {
        if (FObject) TObject::ReleaseHold(std::exchange(FObject, nullptr), FSerial);
    }
    const TObject* Object() const noexcept { return FObject; }

private:
    const TObject* FObject = nullptr;
    uint64_t FSerial = 0;
};

// `obj as T`: the object when it is alive and of class T, else nullptr.
template <class T>
T* ObjectAs(TObject* obj) noexcept
{
    if (!obj || !TObject::IsAlive(obj) || !obj->InheritsFrom(T::StaticClass())) return nullptr;
    return static_cast<T*>(obj);
}

}  // namespace Rtl
