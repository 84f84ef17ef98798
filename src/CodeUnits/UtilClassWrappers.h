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
#include <cstddef>
#include <initializer_list>
#include <mutex>
#include <new>
#include <span>
#include <utility>
#include <vector>

#include "CodeEval/Exceptions.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/RequestFailures.h"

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
    rdInt32Bits,   // "Integer" of an Int64 row: within -2147483648..4294967295, its 32 bits (4294967295 is -1)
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
    Rtl::UnicodeString S;           // a result's text, an output's, a WideString or LPWSTR input's
    Utils::TSharedUnicodeString T;  // a string input's text, shared with the value it came from
    const Rtl::Char* W = nullptr;   // a text row's characters as the member takes them
    const Rtl::TGUID* Iid = nullptr;   // the interface P was queried for (nil: IInterface)
    Rtl::IPtr<Rtl::IInterface> Intf;
    Com::OleVariant V;
    TValue() noexcept : G{} {}
    // A text input as it was read (an ANSI text converted when first asked for).
    const Rtl::UnicodeString& Str() const { return T.size() ? T.Str() : S; }
    // Its length, an ANSI text's measured without converting it.
    size_t Length() const noexcept { return T.size() ? T.size() : S.size(); }
};

// A frame's rows, each made when first named: a call uses a few of them,
// and only those are made and destroyed.
class TFrameRows {
public:
    TFrameRows() noexcept = default;
    ~TFrameRows()
    {
        for (size_t i = 0; i < FMade; ++i) At(i).~TValue();
    }
    TFrameRows(const TFrameRows&) = delete;
    TFrameRows& operator=(const TFrameRows&) = delete;

    TValue& operator[](size_t K) const noexcept
    {
        assert(K < MaxRows);
        while (FMade <= K) new (FStore + FMade++ * sizeof(TValue)) TValue();
        return At(K);
    }

private:
    TValue& At(size_t K) const noexcept { return *std::launder(reinterpret_cast<TValue*>(FStore + K * sizeof(TValue))); }

    alignas(TValue) mutable std::byte FStore[MaxRows * sizeof(TValue)];
    mutable size_t FMade = 0;
};

// An input by its slot, as a row macro names it: the text slot reads Str().
template <class M>
const M& Input(const TValue& V, M TValue::*Slot) noexcept
{
    if constexpr (std::is_same_v<M, Rtl::UnicodeString>) return Slot == &TValue::S ? V.Str() : V.*Slot;
    else return V.*Slot;
}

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
    TFrameRows Rows;
    TValue Result;
    uint64_t ResultSerial = 0;             // an object result's serial where its container kept one
    Utils::TProviderResult Status = Utils::sOk;   // a function's answer when its call refuses the arguments
    // The answer of the argument ReadCall refused (sOk: a value came, but its
    // row refuses it) and the kind its row asked for.
    Utils::TProviderResult ArgumentStatus = Utils::sOk;
    TBoxedValueKind ArgumentKind = Utils::bxNoValue;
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
        if (!make) CodeEval::TParameterAbstractFunction::RaiseClassCannotBeMade(Binding, Class);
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

// ---- what the program keeps of a table ---------------------------------------------------------
//
// A unit's tables are read at compile time only. The program keeps of them
// data without addresses (the rows with their texts as places in one
// character array, their types as places in the type table, their call
// shapes) and one descriptor per row that holds only its row: rows of one
// result kind share one C++ binding class, TRowBinding, and a position-
// independent program relocates nothing per row at start.

// A text of a table: its place among the table's characters.
struct TTextRef {
    uint32_t Offset = 0;
    uint32_t Size = 0;
};

// Places in a unit's type table, and two that are not.
inline constexpr uint8_t NoType = 0xFF;        // none: no class check, any interface
inline constexpr uint8_t TObjectClass = 0xFE;  // "TClass": TObject's class

// What the kernel needs of a row at run time.
struct TRowShape {
    TSelfRoutine Self = srNone;
    uint8_t Count = 0;
    std::array<TReader, MaxRows> Readers{};
    // Self's class (object and class rows) or interface (interface rows), and
    // the class or interface of each object, class and interface argument.
    std::array<uint8_t, MaxRows> Types{};
    uint16_t Outputs = 0;   // bit k: row k is written back
    uint16_t InOuts = 0;    // bit k: row k is also read, from its variable

    constexpr bool IsOutput(size_t K) const noexcept { return Outputs >> K & 1; }
    constexpr bool IsInOut(size_t K) const noexcept { return InOuts >> K & 1; }
};

struct TCompactRow {
    TMemberKind Kind = mkQualifier;
    TBoxedValueKind Result = Utils::bxNoValue;
    bool IsDefault = false;
    uint8_t Type = NoType;         // the qualifier's type; NoType for a flat row
    uint8_t ResultType = NoType;   // NoType: its kind's base type
    uint8_t ParameterCount = 0;
    uint16_t FirstParameter = 0;
    TTextRef Name;
    TTextRef Binding;
    TRowShape Shape;
};

struct TCompactParameter {
    TTextRef Name;
    TTextRef Type;
    TBoxedValueKind Kind = Utils::bxNoValue;
    Utils::TParameterKind ParameterKind = Utils::pikSelf;
    Utils::TParameterMandatoryKind Mandatory = Utils::pmRequired;
};

// A unit's rows as the program keeps them, with the table that answers for
// their descriptors. The row classes and parameter rows are made the first
// time one is asked for, into storage the table names.
class TBindingTable final : public CodeEval::TFunctionTable {
public:
    struct TStorage {
        std::span<Rtl::TClassInfo> Classes;
        std::span<TParameterInfo> Parameters;
        std::once_flag* ClassesMade;
        std::once_flag* ParametersMade;
    };
    constexpr TBindingTable(std::span<const TCompactRow> Rows, std::span<const TCompactParameter> Parameters,
                            std::u16string_view Text, std::span<const TCall> Calls,
                            std::span<const TWrappedType> Types,
                            std::span<const CodeEval::TAbstractFunctionClassInfo> Descriptors, TStorage Storage) noexcept
        : FRows(Rows), FParameters(Parameters), FText(Text), FCalls(Calls), FTypes(Types), FDescriptors(Descriptors),
          FStorage(Storage)
    {
    }

    size_t size() const noexcept { return FRows.size(); }
    const TCompactRow& operator[](size_t I) const noexcept { return FRows[I]; }
    std::u16string_view Text(TTextRef T) const noexcept { return FText.substr(T.Offset, T.Size); }
    std::span<const TWrappedType> Types() const noexcept { return FTypes; }
    // The class a type place names (nil for none).
    Rtl::TClass ClassAt(uint8_t Type) const noexcept;
    // The interface a type place names (nil for none: any interface).
    const Rtl::TGUID* IidAt(uint8_t Type) const noexcept;
    // The qualifier or type record of a type place, from the registration's cache.
    void* TypeRecord(uint8_t Type, IdentReg::TStructuredTypeIdentifierRegistration& Registration) const;
    void RunCall(size_t I, TFrame& F) const;
    // The descriptor of row I.
    CodeEval::TAbstractFunctionClass Binding(size_t I) const noexcept { return &FDescriptors[I]; }
    // Enrols the descriptors once; the table hands none out before.
    const TBindingTable& Enrolled() const;

    Rtl::TClass ClassOf(uint32_t Row) const override;
    Rtl::IPtr<CodeEval::TAbstractFunction> Create(CodeEval::TAbstractFunctionClass Self, void* Context, void* Data,
                                                  Rtl::TObject* Caller, int32_t CallingParameterCount) const override;
    bool AllowConstantFolding(uint32_t Row) const override { return FRows[Row].Kind == mkPureFunction; }
    int32_t ParametersInfo(uint32_t Row, Utils::PParametersInfo& Rows) const override;
    int32_t GetParameterCount(uint32_t Row) const override { return FRows[Row].ParameterCount; }
    TBoxedValueKind GetClassBaseType(uint32_t Row) const override;

private:
    std::span<const TCompactRow> FRows;
    std::span<const TCompactParameter> FParameters;
    std::u16string_view FText;
    std::span<const TCall> FCalls;
    std::span<const TWrappedType> FTypes;
    std::span<const CodeEval::TAbstractFunctionClassInfo> FDescriptors;
    TStorage FStorage;
};

namespace detail {

// Not constexpr: reaching it at compile time reports a row naming an unknown type.
inline void TypeNotInTable() {}
// Not constexpr: reaching it at compile time reports a row of a result kind no binding class serves.
inline void ResultKindWithoutBase() {}

constexpr bool SameAsciiText(std::u16string_view A, std::u16string_view B) noexcept
{
    if (A.size() != B.size()) return false;
    for (size_t i = 0; i < A.size(); ++i) {
        const auto fold = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
        if (fold(A[i]) != fold(B[i])) return false;
    }
    return true;
}

// The place of the type a row names: the exact name first, else the name in another letter case.
constexpr uint8_t TypeNamed(const TUnitTables& U, std::u16string_view Name)
{
    for (size_t i = 0; i < U.Types.size(); ++i)
        if (U.Types[i].Name == Name) return static_cast<uint8_t>(i);
    for (size_t i = 0; i < U.Types.size(); ++i)
        if (SameAsciiText(U.Types[i].Name, Name)) return static_cast<uint8_t>(i);
    TypeNotInTable();
    return 0;
}

constexpr uint8_t ClassNamed(const TUnitTables& U, std::u16string_view Name)
{
    return Name == u"TClass" ? TObjectClass : TypeNamed(U, Name);
}

// The place of the type whose interface a row queries, or NoType for any interface.
constexpr uint8_t IidNamed(const TUnitTables& U, std::u16string_view Name)
{
    for (size_t i = 0; i < U.Types.size(); ++i)
        if (U.Types[i].Name == Name) return static_cast<uint8_t>(i);
    return NoType;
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
    // An "Integer" row of kind Int64 takes ADO's unsigned constants (adCmdUnspecified) as the -1 they stand for.
    case bxInt64: return type == u"Integer" ? rdInt32Bits : rdInt64;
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

constexpr TRowShape ShapeOf(const TUnitTables& U, size_t I)
{
    const TMemberRow& row = U.Members[I];
    TRowShape s;
    s.Self = SelfRoutineOf(U, I);
    s.Count = static_cast<uint8_t>(row.Rows.size());
    s.Types.fill(NoType);
    if (s.Self != srInterface && s.Self != srNone) s.Types[0] = ClassNamed(U, row.Type);
    else if (s.Self == srInterface) s.Types[0] = IidNamed(U, row.Type);
    const size_t first = FirstArgument(s.Self);
    size_t k = 0;
    for (const TParameterInfo& p : row.Rows) {
        s.Readers[k] = k < first ? rdSelf : ReaderOf(p);
        if (k >= first && (p.RecTypeKind == Utils::bxObject || p.RecTypeKind == Utils::bxClass))
            s.Types[k] = ClassNamed(U, p.RecTypeName);
        if (k >= first && p.RecTypeKind == Utils::bxInterface) s.Types[k] = IidNamed(U, p.RecTypeName);
        const bool inOut = p.RecParameterKind == Utils::pikInputOutput;
        if (inOut) s.InOuts |= static_cast<uint16_t>(1u << k);
        if (p.RecParameterKind == Utils::pikOutput || inOut) s.Outputs |= static_cast<uint16_t>(1u << k);
        ++k;
    }
    return s;
}

constexpr bool HasBaseClass(TBoxedValueKind Kind) noexcept
{
    using namespace Utils;
    for (TBoxedValueKind k : {bxNoValue, bxBoolean, bxInt32, bxInt64, bxUInt32, bxUInt64, bxExtended, bxCurrency,
                              bxWideChar, bxUnicodeString, bxObject, bxClass, bxInterface, bxPointer, bxVariant})
        if (k == Kind) return true;
    return false;
}

constexpr size_t ParameterCountOf(const TUnitTables& U)
{
    size_t n = 0;
    for (const TMemberRow& row : U.Members) n += row.Rows.size();
    return n;
}

constexpr size_t TextSizeOf(const TUnitTables& U)
{
    size_t n = 0;
    for (const TMemberRow& row : U.Members) {
        n += row.Name.size() + row.Binding.size();
        for (const TParameterInfo& p : row.Rows) n += p.RecName.size() + p.RecTypeName.size();
    }
    return n;
}

template <size_t NRows, size_t NParameters, size_t NText>
struct TCompactTables {
    std::array<TCompactRow, NRows> Rows{};
    std::array<TCompactParameter, NParameters> Parameters{};
    std::array<char16_t, NText> Text{};
};

// The tables of U without addresses. The texts stand in the order they are
// read: the script names (at every start), then the binding names, then the
// parameter rows (when a script names a member).
template <const TUnitTables& U>
constexpr auto CompactOf()
{
    TCompactTables<U.Members.size(), ParameterCountOf(U), TextSizeOf(U)> c{};
    size_t at = 0;
    const auto put = [&](std::u16string_view S) {
        const TTextRef ref{static_cast<uint32_t>(at), static_cast<uint32_t>(S.size())};
        for (char16_t ch : S) c.Text[at++] = ch;
        return ref;
    };
    for (size_t i = 0; i < U.Members.size(); ++i) c.Rows[i].Name = put(U.Members[i].Name);
    for (size_t i = 0; i < U.Members.size(); ++i) c.Rows[i].Binding = put(U.Members[i].Binding);
    size_t parameter = 0;
    for (size_t i = 0; i < U.Members.size(); ++i) {
        const TMemberRow& row = U.Members[i];
        TCompactRow& r = c.Rows[i];
        if (!HasBaseClass(row.Result)) ResultKindWithoutBase();
        r.Kind = row.Kind;
        r.Result = row.Result;
        r.IsDefault = row.IsDefault;
        const bool flat = row.Kind == mkFunction || row.Kind == mkPureFunction || row.Kind == mkProcedure;
        if (!flat && row.Kind != mkSetter) r.Type = TypeNamed(U, row.Type);
        if (!row.ResultType.empty()) r.ResultType = TypeNamed(U, row.ResultType);
        r.ParameterCount = static_cast<uint8_t>(row.Rows.size());
        r.FirstParameter = static_cast<uint16_t>(parameter);
        r.Shape = ShapeOf(U, i);
        for (const TParameterInfo& p : row.Rows)
            c.Parameters[parameter++] = {put(p.RecName), put(p.RecTypeName), p.RecTypeKind, p.RecParameterKind,
                                         p.RecMandatoryKind};
    }
    return c;
}

template <const TUnitTables& U, size_t... I>
constexpr std::array<TCall, sizeof...(I)> CallsOf(std::index_sequence<I...>) noexcept
{
    return {U.Members[I].Call...};
}

template <size_t... I>
constexpr std::array<CodeEval::TAbstractFunctionClassInfo, sizeof...(I)> DescriptorsOf(std::index_sequence<I...>) noexcept
{
    return {CodeEval::TAbstractFunctionClassInfo{{}, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 static_cast<uint32_t>(I)}...};
}

// What the program keeps of U, and the storage its table fills on demand.
template <const TUnitTables& U>
struct TTableOf {
    static constexpr size_t N = U.Members.size();
    static constexpr auto Compact = CompactOf<U>();
    static constexpr auto Calls = CallsOf<U>(std::make_index_sequence<N>());
    static constexpr auto Descriptors = DescriptorsOf(std::make_index_sequence<N>());
    static inline std::array<Rtl::TClassInfo, N> Classes{};
    static inline std::array<TParameterInfo, Compact.Parameters.size()> Parameters{};
    static inline std::once_flag ClassesMade, ParametersMade;
    static constexpr TBindingTable Table{Compact.Rows,
                                         Compact.Parameters,
                                         std::u16string_view(Compact.Text.data(), Compact.Text.size()),
                                         Calls,
                                         U.Types,
                                         Descriptors,
                                         {Classes, Parameters, &ClassesMade, &ParametersMade}};
};

}  // namespace detail

// The table the program keeps of U, its descriptors enrolled.
template <const TUnitTables& U>
const TBindingTable& TableOf()
{
    return detail::TTableOf<U>::Table.Enrolled();
}

// ---- the kernel (UtilClassWrappers.cpp) -------------------------------------------------------

// Reads Self (raising its ESelfReference) and the input rows in order, an
// in/out row from its variable (sOk and a value of its row's reader);
// answers the index among Self and the inputs of the first input that
// could not be read, -2 - j for the by-reference row j, or -1 when all were.
int32_t ReadCall(TFrame& F, const TRowShape& Shape, const TBindingTable& Table);
// Frees Self as TObject.Free does: only an object the script owns; any
// other raises the refusal naming the binding and the object's class.
void FreeSelf(TFrame& F);
// Writes every output row into its variable (after a completed call).
void WriteOutputs(TFrame& F, const TRowShape& Shape);
// Raises the OLE exception of a failing HRESULT a dual member left.
[[noreturn]] void RaiseCallResult(const TFrame& F);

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
template <class Base, class R = typename Base::TResult>
class TRowBody : public Base {
public:
    TRowBody(const TBindingTable& Table, CodeEval::TAbstractFunctionClass Class, void* Context, void* Data,
             Rtl::TObject* Caller, int32_t CallingParameterCount) noexcept
        : Base(Context, Data, Caller, CallingParameterCount), FTable(Table), FClass(Class)
    {
    }
    using Base::GetValue;
    Utils::TProviderResult GetValue(R& Result) override
    {
        TFrame f(*this);
        const TRowShape& shape = FTable[FClass->Row].Shape;
        if (const int32_t bad = ReadCall(f, shape, FTable); bad != -1) {
            // The cause names this function and the argument, once a command raises.
            if (bad >= 0) CodeEval::NoteParameterReason(*this, bad, false, f.ArgumentStatus, f.ArgumentKind);
            else CodeEval::NoteParameterReason(*this, -2 - bad, true, Utils::sOk, Utils::bxNoValue);
            return Utils::eInvalidParameter;
        }
        FTable.RunCall(FClass->Row, f);
        if (f.Status != Utils::sOk) {
            if (f.Status == Utils::sNoValue) CodeEval::NoteNoValue(*this);
            return f.Status;
        }
        CodeEval::ForgetStatusReason(*this);
        WriteOutputs(f, shape);
        // A container's entry that died or was replaced since it was kept is unusable.
        if constexpr (std::is_same_v<R, Rtl::TObject*>)
            if (f.ResultSerial && !Rtl::TObject::IsAlive(f.Result.O, f.ResultSerial)) return Utils::eprConvertError;
        TakeResult(f, Result);
        return Utils::sOk;
    }

protected:
    const TBindingTable& FTable;
    CodeEval::TAbstractFunctionClass FClass;
};

template <class Base>
class TRowBody<Base, void> : public Base {
public:
    TRowBody(const TBindingTable& Table, CodeEval::TAbstractFunctionClass Class, void* Context, void* Data,
             Rtl::TObject* Caller, int32_t CallingParameterCount) noexcept
        : Base(Context, Data, Caller, CallingParameterCount), FTable(Table), FClass(Class)
    {
    }
    void Execute() override
    {
        TFrame f(*this);
        const TRowShape& shape = FTable[FClass->Row].Shape;
        if (const int32_t bad = ReadCall(f, shape, FTable); bad >= 0) this->RaiseInvalidParameterValue(bad);
        else if (bad < -1) this->RaiseInvalidOutputParameterValue(-2 - bad);
        FTable.RunCall(FClass->Row, f);
        WriteOutputs(f, shape);
    }

protected:
    const TBindingTable& FTable;
    CodeEval::TAbstractFunctionClass FClass;
};

}  // namespace detail

// The binding class of every row whose result kind has Base: its class and
// descriptor are its row's.
template <class Base>
class TRowBinding final : public detail::TRowBody<Base> {
public:
    using detail::TRowBody<Base>::TRowBody;
    Rtl::TClass ClassType() const noexcept override { return this->FClass->ClassInfo; }
    CodeEval::TAbstractFunctionClass FunctionClass() const noexcept override { return this->FClass; }
};

// The descriptor of row I of U.
template <const TUnitTables& U, size_t I>
struct TMemberBinding {
    static CodeEval::TAbstractFunctionClass StaticFunctionClass() noexcept { return TableOf<U>().Binding(I); }
};

// The descriptors of every row, by row.
template <const TUnitTables& U, size_t... I>
constexpr std::array<CodeEval::TAbstractFunctionClass (*)() noexcept, sizeof...(I)> BindingClasses(std::index_sequence<I...>)
{
    return {&TMemberBinding<U, I>::StaticFunctionClass...};
}
template <const TUnitTables& U, size_t N>
inline constexpr auto BindingClassesOf = BindingClasses<U>(std::make_index_sequence<N>());

// Requests the types row I of Table names, as RegisterRow does.
void RequestTypes(IdentReg::TStructuredTypeIdentifierRegistration& Registration, const TBindingTable& Table, size_t I);
// Registers row I of Table under Name (a setter or qualifier row makes no call of its own).
void RegisterRow(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                 Rtl::UnicodeStringView Name, const TBindingTable& Table, size_t I);
// Registers the rows of Table in order, reading their script names from
// RegInfo from Call on; answers the index of the next name.
size_t RegisterRows(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                    const TRegInfo& RegInfo, size_t Call, const TBindingTable& Table);
// As above for the rows of U whose descriptors Classes answers.
size_t RegisterRows(IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                    const TRegInfo& RegInfo, size_t Call, const TUnitTables& U,
                    std::span<CodeEval::TAbstractFunctionClass (*const)() noexcept> Classes);
// Appends the script names of the registration calls.
void FillNames(TRegInfo& RegInfo, const TBindingTable& Table);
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
    [](TRegInfo& RegInfo) { FillNames(RegInfo, TableOf<U>()); },
    [](IdentReg::TIdentifierRegister& Register, IdentReg::TStructuredTypeIdentifierRegistration& Registration,
       const TRegInfo& RegInfo, size_t Call) { return RegisterRows(Register, Registration, RegInfo, Call, TableOf<U>()); }};

}  // namespace UtilClassWrappers

}  // namespace CodeUnits
