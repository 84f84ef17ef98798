// The runtime class bindings: script access, member by member, to the COM
// base interfaces and the run-time library's classes. Every member is one
// row of a constexpr table (TMemberRow: registration call, script name,
// binding class name, result kind, type, result type, parameter rows, call);
// TMemberBinding<Unit, I> turns row I into a binding class named as the row
// says, on the function base of its result kind. The kernel reads Self by
// the registration kind, reads every input by its row, calls, writes the
// outputs back and answers; a row's call only does the member's work.
// FillUtilClassWrappersRegInfo and RegisterUtilClassWrappers walk the rows
// in type order. How to add a member: docs/design/util-class-wrappers.md.
#pragma once
#include <array>
#include <cassert>
#include <initializer_list>
#include <span>
#include <utility>
#include <vector>

#include "CodeEval/Exceptions.h"
#include "CodeEval/FunctionBases.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace UtilClassWrappers {

// The unit's script names, one per registration call, in call order.
struct TRegInfo {
    std::vector<Rtl::UnicodeString> Names;
};

}  // namespace UtilClassWrappers

// Writes the script names of every registration call, in call order.
void FillUtilClassWrappersRegInfo(UtilClassWrappers::TRegInfo& RegInfo);
// Registers the members under their types' qualifiers, name n of RegInfo
// for call n. Raises what the register raises (a name short among them).
void RegisterUtilClassWrappers(IdentReg::TIdentifierRegister& Register,
                               IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                               const UtilClassWrappers::TRegInfo& RegInfo);
// Asks Provider for a string once; assigns it only on sOk or
// sStringConversionDataLoss; answers the provider's status.
Utils::TProviderResult GetStringValue(Utils::IValueProvider& Provider, Rtl::UnicodeString& Value);

namespace UtilClassWrappers {

using Utils::TBoxedValueKind;
using Utils::TParameterInfo;

// The registration call of a row, which also says how Self is read.
enum class TMemberKind : uint8_t {
    mkInterfaceFunction,   // AddInterfaceFunction; Self an interface (SelfInt)
    mkInterfaceProcedure,  // AddInterfaceProcedure; Self an interface
    mkInterfaceProperty,   // AddInterfaceProperty with the getter of this row; Self an interface
    mkConstructor,         // AddObjectContructor; Self a class (SelfClass), built by its factory
    mkObjectFunction,      // AddObjectFunction; Self an object (SelfObj)
    mkObjectProcedure,     // AddObjectProcedure; Self an object
    mkClassFunction,       // AddClassFunction; Self a class or an object's class
    mkObjectProperty,      // AddObjectProperty with the getter of this row; Self an object
    mkClassProperty,       // AddClassProperty; Self a class or an object's class
    mkSetter,              // the setter of the property row just before; no call of its own
    mkQualifier,           // requests the type's qualifier only (a type scripts may name)
    mkFunction,            // AddFunction, flat: no Self
    mkPureFunction,        // as mkFunction; the class allows constant folding
    mkProcedure,           // AddProcedure, flat: no Self
};
using enum TMemberKind;

enum class TSelfRoutine : uint8_t { srObject, srClass, srClassOrInstance, srInterface, srNone };
using enum TSelfRoutine;

// How an argument row is read (and an output row written), from its kind and type name.
enum class TReader : uint8_t {
    rdSelf,
    rdObject,      // object: nil passes; else alive and of the row's class
    rdClass,       // class reference: nil passes; else of the row's class
    rdInterface,   // interface; nil passes; queried for the row's interface where its type has one
    rdString,      // string
    rdText,        // "POleStr": read and written as a whole string
    rdInt32,       // Integer, Longint, enumerations
    rdWord,        // "Word": Int64 within 0..65535
    rdCardinal,    // UInt32, "HResult": Int64 within 0..4294967295
    rdInt64,       // Int64, NativeInt
    rdUInt64,      // THandle: native unsigned
    rdUInt64Int64, // "UInt64": Int64, refused when negative
    rdBoolean,
    rdExtended,    // Double, TDateTime
    rdPointer,     // typed pointer, passed on without its type
    rdChar,        // boxed, then BoxedValueToWideChar
    rdGUID,        // boxed, then BoxedValueToGUID
    rdByte,        // "Byte": Int32, the low 8 bits
    rdWideString,  // "WideString": a string handed over as null when empty
    rdLPWSTR,      // "LPWSTR": a string handed over as a pointer that is never null
    rdWordBool,    // "WordBool": Boolean handed over as -1 or 0
    rdOleVariant,  // boxed, then BoxedValueToOleVariant; written back as a variant holder
};
using enum TReader;

inline constexpr size_t MaxRows = 10;

// One argument, output or result, in the slot its row's kind uses.
struct TValue {
    union {
        bool B;
        int32_t I32;
        uint32_t U32;
        int64_t I64;
        uint64_t U64;
        double E;
        Rtl::Currency Cy;
        Rtl::Char C;
        Rtl::TGUID G;
        Rtl::TObject* O;
        Rtl::TClass K;
        void* P;   // also an interface argument as the row's interface (nil allowed)
    };
    Rtl::UnicodeString S;
    const Rtl::Char* W = nullptr;   // a text row's characters as the member takes them
    const Rtl::TGUID* Iid = nullptr;   // the interface P was queried for (nil: IInterface)
    Rtl::IPtr<Rtl::IInterface> Intf;
    Com::OleVariant V;
    TValue() noexcept : G{} {}
};

// What a row's call works on: Self as read, the rows (inputs as read,
// outputs as the call leaves them, by row number: Rows[1] is the first
// after Self, Rows[0] the first argument of a flat function) and the
// result. Lives on the stack for one call.
class TFrame {
public:
    explicit TFrame(CodeEval::TParameterAbstractFunction& Binding) noexcept : Binding(Binding) {}
    ~TFrame() { Utils::ClearBoxedValue(Boxed); }
    TFrame(const TFrame&) = delete;
    TFrame& operator=(const TFrame&) = delete;

    CodeEval::TParameterAbstractFunction& Binding;
    Rtl::TObject* Object = nullptr;        // Self of an instance member (alive, of the member's class)
    Rtl::TClass Class = nullptr;           // Self's class: the given class, or an object's class
    Rtl::IPtr<Rtl::IInterface> Interface;  // Self of an interface member
    std::array<TValue, MaxRows> Rows;
    TValue Result;
    uint64_t ResultSerial = 0;             // an object result's serial where its container kept one
    Utils::TProviderResult Status = Utils::sOk;   // a function's answer when its call refuses the arguments
    Rtl::HRESULT HResult = 0;              // a dual member's answer: a failure raises the OLE exception
    void* Wrapped = nullptr;               // Self as the interface its type names, where it names one
    const Rtl::TGUID* WrappedIid = nullptr;
    Utils::TBoxedValue Boxed{};            // the result of a member answering any kind

    template <class T>
    T& Self() const noexcept
    {
        return static_cast<T&>(*Object);
    }
    // Self queried for the interface the member wraps; a failed query is an
    // unusable instance.
    template <class I>
    Rtl::IPtr<I> SelfAs() const
    {
        Rtl::IPtr<I> p = Interface.template Query<I>();
        if (!p) CodeEval::RaiseFor<CodeEval::ESelfReference>(Binding, CodeEval::SCouldNotAcquireInstance);
        return p;
    }
    // Self as the interface I its row's type names, queried before the arguments.
    // I must be that very interface: a pointer to another cannot be cast.
    template <class I>
    I* As() const noexcept
    {
        assert((WrappedIid ? *WrappedIid == I::IID : std::is_same_v<I, Rtl::IInterface>));
        return static_cast<I*>(Wrapped);
    }
    // Input row K as the interface I its type names (nil passes).
    template <class I>
    I* ArgAs(size_t K) const noexcept
    {
        assert((!Rows[K].P || (Rows[K].Iid ? *Rows[K].Iid == I::IID : std::is_same_v<I, Rtl::IInterface>)));
        return static_cast<I*>(Rows[K].P);
    }
    // A new instance of Self's class through its own constructor of that
    // signature; a class without one is refused and nothing is built.
    template <class... A>
    Rtl::TObject* Construct(A... Args) const
    {
        auto make = Class->Factory<A...>();
        if (!make) CodeEval::RaiseFor<CodeEval::ESelfReference>(Binding, CodeEval::SCouldNotAcquireClass);
        return make(std::move(Args)...);
    }
};

using TCall = void (*)(TFrame& F);

// One member. A procedure has the result kind bxNoValue; a member answering
// any kind bxVariant. Type and ResultType name rows of the type table.
struct TMemberRow {
    TMemberKind Kind;
    std::u16string_view Name;                       // script name; empty for a setter or qualifier row
    std::u16string_view Binding;                    // binding class name, as messages show it
    TBoxedValueKind Result;                         // picks the function base
    std::u16string_view Type;                       // the qualifier's type
    std::u16string_view ResultType;                 // the result's registered type; empty: its kind's base type
    std::initializer_list<TParameterInfo> Rows;     // Self first
    TCall Call;
    bool IsDefault = false;                         // a default property
};

// A wrapped type: its script name, its class (nil for an interface), the
// getter of its qualifier and, for an interface whose members call it, its
// identifier: Self and arguments of that type are queried for it.
struct TWrappedType {
    std::u16string_view Name;
    Rtl::TClass Class;
    void* (*Get)(IdentReg::TStructuredTypeIdentifierRegistration& Registration);
    const Rtl::TGUID* Iid = nullptr;
};

// A binding unit's tables: the types (also naming the classes of object
// and class rows) and the members in registration order.
struct TUnitTables {
    std::span<const TWrappedType> Types;
    std::span<const TMemberRow> Members;
};

// ---- row builders ----------------------------------------------------------------------

constexpr TParameterInfo SelfRow(TBoxedValueKind Kind, std::u16string_view Type) noexcept
{
    return {u"Self", Kind, Type, Utils::pikSelf, Utils::pmRequired};
}
constexpr TParameterInfo In(std::u16string_view Name, TBoxedValueKind Kind, std::u16string_view Type) noexcept
{
    return {Name, Kind, Type, Utils::pikInput, Utils::pmRequired};
}
constexpr TParameterInfo Out(std::u16string_view Name, TBoxedValueKind Kind, std::u16string_view Type) noexcept
{
    return {Name, Kind, Type, Utils::pikOutput, Utils::pmRequired};
}

// ---- compile-time shape of a row ----------------------------------------------------------

// What the kernel needs of a row at run time, worked out once per binding class.
struct TCallShape {
    TSelfRoutine Self;
    Rtl::TClass SelfClass;
    uint8_t Count;
    std::array<TReader, MaxRows> Readers;
    std::array<Rtl::TClass, MaxRows> Classes;
    std::array<const Rtl::TGUID*, MaxRows> Iids;   // Self's and the interface rows' queries
    std::array<bool, MaxRows> IsOutput;
    std::array<bool, MaxRows> IsInOut;   // also read, from its variable
};

namespace detail {

// Not constexpr: reaching it at compile time reports a row naming an unknown type.
inline void TypeNotInTable() {}

constexpr bool SameAsciiText(std::u16string_view A, std::u16string_view B) noexcept
{
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
        if (fold(A[i]) != fold(B[i])) return false;
    }
    return true;
}

// The type a row names: the exact name first, else the name in another letter case.
constexpr const TWrappedType& TypeNamed(const TUnitTables& U, std::u16string_view Name)
{
    for (size_t i = 0; i < U.Types.size(); ++i)
        if (U.Types[i].Name == Name) return U.Types[i];
    for (size_t i = 0; i < U.Types.size(); ++i)
        if (SameAsciiText(U.Types[i].Name, Name)) return U.Types[i];
    TypeNotInTable();
    return U.Types[0];
}

constexpr Rtl::TClass ClassNamed(const TUnitTables& U, std::u16string_view Name)
{
    return Name == u"TClass" ? &Rtl::TObject::ClassInfo : TypeNamed(U, Name).Class;
}

// The type whose interface a row queries, or nil for any interface.
constexpr const Rtl::TGUID* IidNamed(const TUnitTables& U, std::u16string_view Name)
{
    for (size_t i = 0; i < U.Types.size(); ++i)
        if (U.Types[i].Name == Name) return U.Types[i].Iid;
    return nullptr;
}

// Enumerations of the mail classes: read as an Int32, handed on as the low byte.
constexpr bool IsByteEnumeration(std::u16string_view Type) noexcept
{
    for (std::u16string_view e : {u"TIdHeaderQuotingType", u"TIdMessageEncoding", u"TIdMessagePriority",
                                  u"TIdReuseSocket", u"TIdUseTLS"})
        if (Type == e) return true;
    return false;
}

constexpr TReader ReaderOf(const TParameterInfo& Row) noexcept
{
    using namespace Utils;
    const std::u16string_view type = Row.RecTypeName;
    switch (Row.RecTypeKind) {
    case bxObject: return rdObject;
    case bxClass: return rdClass;
    case bxInterface: return rdInterface;
    case bxUnicodeString: return type == u"WideString" ? rdWideString : type == u"LPWSTR" ? rdLPWSTR : rdString;
    case bxVariant:
        return type == u"OleVariant" ? rdOleVariant : type == u"TComponentName" ? rdString : type == u"TIdPort" ? rdWord : rdSelf;
    // An "HResult" is read unsigned: a failure code held as a negative Int32 is refused.
    case bxInt32:
        return type == u"Word"                               ? rdWord
               : type == u"Byte" || IsByteEnumeration(type) ? rdByte
               : type == u"HResult"                         ? rdCardinal
                                                            : rdInt32;
    case bxUInt32: return rdCardinal;
    case bxInt64: return rdInt64;
    case bxUInt64: return type == u"UInt64" ? rdUInt64Int64 : rdUInt64;
    case bxBoolean: return type == u"WordBool" ? rdWordBool : rdBoolean;
    case bxExtended: return rdExtended;
    case bxPointer: return rdPointer;
    case bxWideChar: return Row.RecTypeName == u"POleStr" ? rdText : rdChar;
    case bxGUID: return rdGUID;
    default: return rdSelf;
    }
}

constexpr TSelfRoutine SelfRoutineOf(const TUnitTables& U, size_t I) noexcept
{
    const TMemberKind kind = U.Members[I].Kind == mkSetter && I > 0 ? U.Members[I - 1].Kind : U.Members[I].Kind;
    switch (kind) {
    case mkInterfaceFunction:
    case mkInterfaceProcedure:
    case mkInterfaceProperty: return srInterface;
    case mkConstructor: return srClass;
    case mkClassFunction:
    case mkClassProperty: return srClassOrInstance;
    case mkFunction:
    case mkPureFunction:
    case mkProcedure: return srNone;
    default: return srObject;
    }
}

// The row of the first argument after Self: 0 for a flat function.
constexpr size_t FirstArgument(TSelfRoutine Self) noexcept { return Self == srNone ? 0 : 1; }

constexpr TCallShape ShapeOf(const TUnitTables& U, size_t I)
{
    const TMemberRow& row = U.Members[I];
    TCallShape s{SelfRoutineOf(U, I), nullptr, static_cast<uint8_t>(row.Rows.size()), {}, {}, {}, {}, {}};
    if (s.Self != srInterface && s.Self != srNone) s.SelfClass = ClassNamed(U, row.Type);
    else if (s.Self == srInterface) s.Iids[0] = IidNamed(U, row.Type);
    const size_t first = FirstArgument(s.Self);
    size_t k = 0;
    for (const TParameterInfo& p : row.Rows) {
        s.Readers[k] = k < first ? rdSelf : ReaderOf(p);
        if (k >= first && (p.RecTypeKind == Utils::bxObject || p.RecTypeKind == Utils::bxClass))
            s.Classes[k] = ClassNamed(U, p.RecTypeName);
        s.IsInOut[k] = p.RecParameterKind == Utils::pikInputOutput;
        if (k >= first && p.RecTypeKind == Utils::bxInterface) s.Iids[k] = IidNamed(U, p.RecTypeName);
        s.IsOutput[k] = p.RecParameterKind == Utils::pikOutput || s.IsInOut[k];
        ++k;
    }
    return s;
}

}  // namespace detail

// ---- the kernel (UtilClassWrappers.cpp) -------------------------------------------------------

// Reads Self (raising its ESelfReference) and the input rows in order, an
// in/out row from its variable (sOk and a value of its row's reader);
// answers the index among Self and the inputs of the first input that
// could not be read, -2 - j for the by-reference row j, or -1 when all were.
int32_t ReadCall(TFrame& F, const TCallShape& Shape);
// Frees Self as TObject.Free does: only an object the script owns; any
// other raises the refusal naming the binding and the object's class.
void FreeSelf(TFrame& F);
// Writes every output row into its variable (after a completed call).
void WriteOutputs(TFrame& F, const TCallShape& Shape);
// Raises the OLE exception of a failing HRESULT a dual member left.
[[noreturn]] void RaiseCallResult(const TFrame& F);
// The call of a row: its work, then the check of a dual member's HRESULT.
inline void RunRow(const TMemberRow& Row, TFrame& F)
{
    Row.Call(F);
    if (F.HResult < 0) RaiseCallResult(F);
}

// The result slot of a frame as the base's native type.
inline void TakeResult(TFrame& F, bool& R) noexcept { R = F.Result.B; }
inline void TakeResult(TFrame& F, int32_t& R) noexcept { R = F.Result.I32; }
inline void TakeResult(TFrame& F, uint32_t& R) noexcept { R = F.Result.U32; }
inline void TakeResult(TFrame& F, int64_t& R) noexcept { R = F.Result.I64; }
inline void TakeResult(TFrame& F, uint64_t& R) noexcept { R = F.Result.U64; }
inline void TakeResult(TFrame& F, double& R) noexcept { R = F.Result.E; }
inline void TakeResult(TFrame& F, Rtl::Currency& R) noexcept { R = F.Result.Cy; }
inline void TakeResult(TFrame& F, Rtl::Char& R) noexcept { R = F.Result.C; }
inline void TakeResult(TFrame& F, Rtl::UnicodeString& R) noexcept { R = std::move(F.Result.S); }
inline void TakeResult(TFrame& F, Rtl::TClass& R) noexcept { R = F.Result.K; }
inline void TakeResult(TFrame& F, Rtl::TObject*& R) noexcept { R = F.Result.O; }
inline void TakeResult(TFrame& F, Rtl::IPtr<Rtl::IInterface>& R) noexcept { R = std::move(F.Result.Intf); }
inline void TakeResult(TFrame& F, void*& R) noexcept { R = F.Result.P; }
inline void TakeResult(TFrame& F, Utils::TBoxedValue& R) noexcept
{
    R = F.Boxed;
    F.Boxed.VType = Utils::bxNoValue;
}

// The function base of a result kind.
template <TBoxedValueKind K> struct TBaseOf;
#define UCW_BASE(Kind, Base) \
    template <> struct TBaseOf<Utils::Kind> { using Type = CodeEval::Base; };
UCW_BASE(bxNoValue, TProcessItemProcedure)
UCW_BASE(bxBoolean, TBooleanFunctionValueProvider)
UCW_BASE(bxInt32, TInt32FunctionValueProvider)
UCW_BASE(bxInt64, TInt64FunctionValueProvider)
UCW_BASE(bxUInt32, TUInt32FunctionValueProvider)
UCW_BASE(bxUInt64, TUInt64FunctionValueProvider)
UCW_BASE(bxExtended, TExtendedFunctionValueProvider)
UCW_BASE(bxCurrency, TCurrencyFunctionValueProvider)
UCW_BASE(bxWideChar, TWideCharFunctionValueProvider)
UCW_BASE(bxUnicodeString, TUnicodeStringFunctionValueProvider)
UCW_BASE(bxObject, TObjectFunctionValueProvider)
UCW_BASE(bxClass, TClassFunctionValueProvider)
UCW_BASE(bxInterface, TInterfaceFunctionValueProvider)
UCW_BASE(bxPointer, TPointerFunctionValueProvider)
UCW_BASE(bxVariant, TBoxedValueFunctionValueProvider)
#undef UCW_BASE

namespace detail {

// The member's work on its base: a function answers eInvalidParameter for an
// unreadable input, a procedure raises the parameter's error.
template <class Base, const TUnitTables& U, size_t I, class R = typename Base::TResult>
class TMemberBody : public Base {
public:
    static constexpr TCallShape Shape = ShapeOf(U, I);
    using Base::Base;
    using Base::GetValue;
    Utils::TProviderResult GetValue(R& Result) override
    {
        TFrame f(*this);
        if (ReadCall(f, Shape) != -1) return Utils::eInvalidParameter;
        RunRow(U.Members[I], f);
        if (f.Status != Utils::sOk) return f.Status;
        WriteOutputs(f, Shape);
        // A container's entry that died or was replaced since it was kept is unusable.
        if constexpr (std::is_same_v<R, Rtl::TObject*>)
            if (f.ResultSerial && !Rtl::TObject::IsAlive(f.Result.O, f.ResultSerial)) return Utils::eprConvertError;
        TakeResult(f, Result);
        return Utils::sOk;
    }
};

template <class Base, const TUnitTables& U, size_t I>
class TMemberBody<Base, U, I, void> : public Base {
public:
    static constexpr TCallShape Shape = ShapeOf(U, I);
    using Base::Base;
    void Execute() override
    {
        TFrame f(*this);
        if (const int32_t bad = ReadCall(f, Shape); bad >= 0) this->RaiseInvalidParameterValue(bad);
        else if (bad < -1) this->RaiseInvalidOutputParameterValue(-2 - bad);
        RunRow(U.Members[I], f);
        WriteOutputs(f, Shape);
    }
};

}  // namespace detail

// The binding class of row I: named by the row, on the base of its result kind.
template <const TUnitTables& U, size_t I>
class TMemberBinding final : public detail::TMemberBody<typename TBaseOf<U.Members[I].Result>::Type, U, I> {
    using TBase = typename TBaseOf<U.Members[I].Result>::Type;
    static_assert(U.Members[I].Rows.size() <= MaxRows);   // a qualifier row has none

public:
    using detail::TMemberBody<TBase, U, I>::TMemberBody;

    static constexpr Rtl::TClassInfo ClassInfo{U.Members[I].Binding, &TBase::ClassInfo, u"CodeUnits"};
    static Rtl::TClass StaticClass() noexcept { return &ClassInfo; }
    Rtl::TClass ClassType() const noexcept override { return &ClassInfo; }
    static CodeEval::TAbstractFunctionClass StaticFunctionClass() noexcept { return CodeEval::FunctionClassOf<TMemberBinding>(); }
    static bool AllowConstantFolding() noexcept { return U.Members[I].Kind == mkPureFunction; }
    CodeEval::TAbstractFunctionClass FunctionClass() const noexcept override { return StaticFunctionClass(); }

    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept
    {
        Rows = Utils::PParametersInfo(U.Members[I].Rows.begin(), U.Members[I].Rows.size());
        return static_cast<int32_t>(Rows.size());
    }
};

// The descriptors of every row's binding class, by row.
template <const TUnitTables& U, size_t... I>
constexpr std::array<CodeEval::TAbstractFunctionClass (*)() noexcept, sizeof...(I)> BindingClasses(std::index_sequence<I...>)
{
    return {&TMemberBinding<U, I>::StaticFunctionClass...};
}
template <const TUnitTables& U, size_t N>
inline constexpr auto BindingClassesOf = BindingClasses<U>(std::make_index_sequence<N>());

// Registers row I of U under Name (a setter or qualifier row makes no call of its own).
void RegisterRow(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                 Rtl::UnicodeStringView Name, const TUnitTables& U, size_t I,
                 std::span<CodeEval::TAbstractFunctionClass (*const)() noexcept> Classes);
// Registers the rows of U in order, reading their script names from RegInfo
// from Call on; answers the index of the next name.
size_t RegisterRows(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                    const TRegInfo& RegInfo, size_t Call, const TUnitTables& U,
                    std::span<CodeEval::TAbstractFunctionClass (*const)() noexcept> Classes);
// Appends the script names of U's registration calls.
void FillNames(TRegInfo& RegInfo, const TUnitTables& U);

// A part of the unit in a file of its own (the streams, the adapters and
// exceptions ...): its names, and its registration from name Call on, which
// answers the index of the next name. The unit runs its parts in order.
struct TUnitPart {
    void (*Fill)(TRegInfo& RegInfo);
    size_t (*Register)(IdentReg::TIdentifierRegister& Register,
                       IdentReg::TStructuredTypeIdentifierRegistration& Registration, const TRegInfo& RegInfo,
                       size_t Call);
};

// The part of tables U with N member rows.
template <const TUnitTables& U, size_t N>
inline constexpr TUnitPart PartOf{
    [](TRegInfo& RegInfo) { FillNames(RegInfo, U); },
    [](IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
       const TRegInfo& RegInfo, size_t Call) {
        return RegisterRows(Register, Registration, RegInfo, Call, U, BindingClassesOf<U, N>);
    }};

}  // namespace UtilClassWrappers

}  // namespace CodeUnits
