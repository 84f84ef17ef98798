// The bases of every script-callable function, method, property accessor and
// procedure. A binding describes its parameters with a static table of
// TParameterInfo rows, is created per call site through its class descriptor
// (TAbstractFunctionClassInfo: factory and class functions, the stand-in for
// Delphi's virtual constructors and class methods), binds one provider per
// input row and one variable per output row, and answers one typed request
// of its result kind. TBinding turns a row table and a callable into a
// binding, whose instances share one C++ class with the other bindings of
// their base (a class value and a descriptor of its own, no virtual table
// of its own), so that declaring one takes a few lines:
//
//     constexpr TParameterInfo MaxRows[] = {{u"A", bxInt32, u"Integer", pikInput, pmRequired},
//                                           {u"B", bxInt32, u"Integer", pikInput, pmRequired}};
//     CODEEVAL_PURE_BINDING(TMaxFunction, TInt32FunctionValueProvider, MaxRows,
//         [](auto& F, int32_t& Result) { ... F.ArgOrRaise(0, a) ... return sOk; })
#pragma once
#include <cstdint>
#include <span>
#include <vector>

#include "CodeEval/BaseValueProviders.h"
#include "CodeEval/PlaceTypes.h"

namespace CodeEval {

using Utils::PParametersInfo;
using Utils::PResultCache;
using Utils::TParameterInfo;
using Utils::TParametersInfoArray;
using Utils::TResultCache;
using Utils::TTypedPointer;

class TAbstractFunction;
struct TAbstractFunctionClassInfo;
// The class reference of a binding: its descriptor.
using TAbstractFunctionClass = const TAbstractFunctionClassInfo*;
// Procedure bindings share the descriptor type; their ClassInfo inherits from TProcessItemProcedure.
using TProcessItemProcedureClass = TAbstractFunctionClass;

class TFunctionTable;

// The class of a binding as its descriptor holds it: the class's constant,
// or nil in a table row's descriptor, whose table answers its row's class.
class TFunctionClassRef {
public:
    constexpr TFunctionClassRef(Rtl::TClass Class = nullptr) noexcept : FClass(Class) {}
    Rtl::TClass get() const noexcept;
    operator Rtl::TClass() const noexcept { return get(); }
    const Rtl::TClassInfo* operator->() const noexcept { return get(); }

private:
    Rtl::TClass FClass;
};

// Factory and class functions of one binding class. Class functions that
// take a registration's Context and Data get the descriptor first, as a
// Delphi class method gets its class, so that a default can reach the
// overrides of the class it is called for. The rows of a binding table
// share their C++ classes: their descriptors hold only their row, data
// without addresses, and the table answers for them; callers go through
// the member functions, which serve both kinds.
struct TAbstractFunctionClassInfo {
    // No row: the descriptor of a class of its own.
    static constexpr uint32_t NoRow = UINT32_MAX;

    TFunctionClassRef ClassInfo;   // name and parent
    Rtl::IPtr<TAbstractFunction> (*FCreate)(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount);
    bool (*FAllowConstantFolding)();
    bool (*FAcceptableParameterCount)(TAbstractFunctionClass Self, void* Context, void* Data, int32_t ParameterCount);
    int32_t (*FParametersInfo)(PParametersInfo& Rows);
    int32_t (*FGetParameterCount)(TAbstractFunctionClass Self, void* Context, void* Data);
    void (*FReleaseContext)(TAbstractFunctionClass Self, void* Context, void* Data, int32_t ParameterCount);
    TBoxedValueKind (*FGetClassBaseType)();
    uint32_t Row = NoRow;   // the row of a table's descriptor

    Rtl::IPtr<TAbstractFunction> Create(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount) const;
    bool AllowConstantFolding() const;
    bool AcceptableParameterCount(TAbstractFunctionClass Self, void* Context, void* Data, int32_t ParameterCount) const;
    // The static rows and their count; -1 with rows ending in a
    // pikTerminateIndication row for a variable count.
    int32_t ParametersInfo(PParametersInfo& Rows) const;
    // False for a descriptor that has no rows to tell.
    bool HasParametersInfo() const noexcept { return Row != NoRow || FParametersInfo; }
    int32_t GetParameterCount(TAbstractFunctionClass Self, void* Context, void* Data) const;
    void ReleaseContext(TAbstractFunctionClass Self, void* Context, void* Data, int32_t ParameterCount) const;
    TBoxedValueKind GetClassBaseType() const;
    // False for a descriptor that names no base type.
    bool HasClassBaseType() const noexcept { return Row != NoRow || FGetClassBaseType; }

    std::u16string_view Name() const noexcept { return ClassInfo->Name; }
    bool InheritsFrom(Rtl::TClass Class) const noexcept { return ClassInfo->InheritsFrom(Class); }
    // What the registry does for a call site: Create with Caller nil, then Bind.
    Rtl::IPtr<ICodeElementServices> CreateBound(void* Context, void* Data,
                                                const TCodeElementServicesArray& ParameterServices) const;
};

// A table of bindings whose rows share their C++ classes. The descriptors
// of its rows stand in one array; the table enrols that array before it
// hands out a descriptor, and a row's descriptor finds its table by its
// address.
class TFunctionTable {
public:
    virtual Rtl::TClass ClassOf(uint32_t Row) const = 0;
    virtual Rtl::IPtr<TAbstractFunction> Create(TAbstractFunctionClass Self, void* Context, void* Data,
                                                Rtl::TObject* Caller, int32_t CallingParameterCount) const = 0;
    virtual bool AllowConstantFolding(uint32_t Row) const = 0;
    virtual int32_t ParametersInfo(uint32_t Row, PParametersInfo& Rows) const = 0;
    virtual int32_t GetParameterCount(uint32_t Row) const = 0;
    virtual TBoxedValueKind GetClassBaseType(uint32_t Row) const = 0;

    // The table of a row's descriptor.
    static const TFunctionTable& Of(const TAbstractFunctionClassInfo& Descriptor) noexcept;

protected:
    ~TFunctionTable() = default;
    // Makes Descriptors, the table's row descriptors in row order, known
    // as this table's; a second call for the same array does nothing.
    void Enrol(std::span<const TAbstractFunctionClassInfo> Descriptors) const;
};

// The descriptor of binding class T, one per class.
template <class T>
TAbstractFunctionClass FunctionClassOf() noexcept;

// Declares the class value and the descriptor of Self, a binding class
// derived from Base. Use inside the class body instead of RTL_CLASS.
#define CODEEVAL_FUNCTION_CLASS(Self, Base)                                                                   \
    RTL_CLASS(Self, Base)                                                                                     \
public:                                                                                                       \
    static ::CodeEval::TAbstractFunctionClass StaticFunctionClass() noexcept                                  \
    {                                                                                                         \
        return ::CodeEval::FunctionClassOf<Self>();                                                           \
    }                                                                                                         \
    ::CodeEval::TAbstractFunctionClass FunctionClass() const noexcept override { return StaticFunctionClass(); } \
                                                                                                              \
private:

// A value provider that can also run as a step. Keeps the registration's
// Context and Data for the bindings.
class TAbstractFunction : public TBaseValueProvider, public IProcessItem {
    RTL_CLASS(TAbstractFunction, TBaseValueProvider)
    RTL_INTERFACES(TBaseValueProvider, IProcessItem)
public:
    TAbstractFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount) noexcept;

    // ---- class functions (reached through the descriptor) ----
    static bool AllowConstantFolding() noexcept { return false; }
    static bool AcceptableParameterCount(TAbstractFunctionClass, void*, void*, int32_t) { return true; }
    // The static rows and their count; -1 with rows ending in a pikTerminateIndication row for a variable count.
    static int32_t ParametersInfo(PParametersInfo& Rows) noexcept
    {
        Rows = {};
        return 0;
    }
    static int32_t GetParameterCount(TAbstractFunctionClass Self, void* Context, void* Data);
    static void ReleaseContext(TAbstractFunctionClass, void*, void*, int32_t) {}
    static TBoxedValueKind GetClassBaseType() noexcept { return Utils::bxVariant; }

    static TAbstractFunctionClass StaticFunctionClass() noexcept;
    virtual TAbstractFunctionClass FunctionClass() const noexcept;

    // ---- instance operations ----
    Rtl::IPtr<IProcessItem> GetProcessItem(bool OptimizeParameters) override;
    bool IsConstant() override;
    // Evaluates the boxed request; an error status raises EFunctionResultError.
    void Execute() override;
    virtual Rtl::IPtr<ICodeElementServices> Bind(const TCodeElementServicesArray& ParameterServices);
    // The rows for that many arguments: the static rows, or for a variable
    // count the rows with open rows repeated as "Name[r]".
    virtual TParametersInfoArray ParametersInfoEx(int32_t CallingParameterCount);

    void* Context() const noexcept { return FContext; }
    void* Data() const noexcept { return FData; }
    Rtl::IPtr<ICodeElementServices> AsElementServices() noexcept { return Rtl::IPtr<ICodeElementServices>(this); }

protected:
    // Raises EFunctionResultError for an error status.
    void CheckFunctionResult(TProviderResult Status) const;

private:
    void* FContext;
    void* FData;
};

using TFunctionParameters = std::vector<Rtl::IPtr<IValueProvider>>;
using TByRefParameters = std::vector<PPResultCache>;

// A function with bound parameters: one provider per pikSelf/pikInput row,
// one variable per pikOutput/pikInputOutput row, bound once by the first
// GetValueProvider or GetProcessItem. The public helpers are what binding
// bodies use to read their arguments and reach their instance.
class TParameterAbstractFunction : public TAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TParameterAbstractFunction, TAbstractFunction)
public:
    using TAbstractFunction::TAbstractFunction;

    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    Rtl::IPtr<IProcessItem> GetProcessItem(bool OptimizeParameters) override;
    void Release() override;
    bool IsConstant() override;
    Rtl::IPtr<ICodeElementServices> Bind(const TCodeElementServicesArray& ParameterServices) override;
    virtual void SetParameterCount(void* Context, void* Data, int32_t ParameterCount);
    virtual void InitParameters(bool OptimizeParameters);

    // ---- for binding bodies ----
    const TFunctionParameters& Parameters() const noexcept { return FParameters; }
    const TByRefParameters& ByRefParameters() const noexcept { return FByRefParameters; }
    // Argument i (the i-th Self/input row) asked for T.
    template <class T>
    TProviderResult Arg(size_t i, T& Value)
    {
        if (i >= FParameters.size()) RaiseInvalidParameterValue(static_cast<int32_t>(i));
        return FParameters[i]->GetValue(Value);
    }
    // As Arg; an argument that delivers nothing raises the parameter's
    // "invalid value" error. Answers sOk or sStringConversionDataLoss.
    template <class T>
    TProviderResult ArgOrRaise(size_t i, T& Value)
    {
        const TProviderResult s = Arg(i, Value);
        if (!Utils::IsValueDelivered(s)) RaiseInvalidParameterValue(static_cast<int32_t>(i));
        return s;
    }
    // The variable of output row j.
    TResultCache& Output(size_t j) const;
    // The declared variable passed for output row j (its kind alone where
    // its declaration is not known).
    const TVariablePlace& OutputPlace(size_t j) const;
    // Stores Values[j] into the variable of output row j as the variable
    // takes a value, all or nothing (StoreInVariables), taking over what
    // the values own (also when j names no output row, which raises).
    void SetOutputs(std::span<TBoxedValue> Values) const;

    Rtl::TObject* SelfObj(Rtl::TClass MinimalClass);
    template <class T>
    T* SelfAs()
    {
        return static_cast<T*>(SelfObj(T::StaticClass()));
    }
    Rtl::TClass SelfClass(Rtl::TClass MinimalClass);
    Rtl::TClass SelfClassOrInstanceClass(Rtl::TClass MinimalClass);
    // Raises ESelfReference for a constructor's binding Sender given Class,
    // which has no constructor of the form the binding calls: the message
    // names the class, the cause says whether it has any at all.
    [[noreturn]] static void RaiseClassCannotBeMade(const Rtl::TObject& Sender, Rtl::TClass Class);
    // Self of an interface method: the interface as the provider gives it,
    // one reference held; no check of its type.
    Rtl::IPtr<Rtl::IInterface> SelfInt();
    // Parameter 0 as a typed pointer whose type information is RequestedType;
    // TTypeInfo is whatever type-information record carries a Name.
    template <class TTypeInfo>
    void* TypedPointer(const TTypeInfo* RequestedType)
    {
        return TypedPointer(RequestedType, [](const void* t) -> std::u16string_view {
            return t ? static_cast<const TTypeInfo*>(t)->Name : std::u16string_view();
        });
    }
    void* TypedPointer(const void* RequestedType, std::u16string_view (*TypeName)(const void*));

    [[noreturn]] void RaiseInvalidParameterValue(int32_t Index) const;
    [[noreturn]] void RaiseInvalidOutputParameterValue(int32_t Index) const;
    // What those raise for Index (Output: of the output rows); Named false
    // when no row answers to it.
    Rtl::UnicodeString ParameterErrorText(int32_t Index, bool Output, bool& Named) const;

protected:
    TFunctionParameters FParameters;
    TByRefParameters FByRefParameters;
    // One per entry of FByRefParameters.
    std::vector<TVariablePlace> FByRefPlaces;
    TCodeElementServicesArray FParameterInits;

private:
    [[noreturn]] void RaiseParameterError(int32_t Index, bool Output) const;
    // The rows of this call: the static table, or those of the bound call.
    PParametersInfo BoundRows(TParametersInfoArray& Holder) const;
    bool FParametersBound = false;
};

// Answers its boxed request through the typed request of its kind.
class TTypedParameterAbstractFunction : public TParameterAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TTypedParameterAbstractFunction, TParameterAbstractFunction)
public:
    using TParameterAbstractFunction::TParameterAbstractFunction;
    using TParameterAbstractFunction::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
};

// Where the native request GetValue(T&) of a typed base comes from: one of
// the typed requests every provider answers, or for void* a request of its own.
template <class T>
class TNativeRequest : public TTypedParameterAbstractFunction {
public:
    using TTypedParameterAbstractFunction::TTypedParameterAbstractFunction;
    using TTypedParameterAbstractFunction::GetValue;
    TProviderResult GetValue(T& Value) override = 0;
};

template <>
class TNativeRequest<void*> : public TTypedParameterAbstractFunction {
public:
    using TTypedParameterAbstractFunction::TTypedParameterAbstractFunction;
    using TTypedParameterAbstractFunction::GetValue;
    virtual TProviderResult GetValue(void*& Value) = 0;
};

// The typed base of result kind K, whose native request is GetValue(T&):
// the binding overrides it; the boxed request boxes its answer and Execute
// checks its status.
template <TBoxedValueKind K, class T>
class TTypedFunctionValueProvider : public TNativeRequest<T> {
public:
    using TResult = T;
    using TNativeRequest<T>::TNativeRequest;
    using TTypedParameterAbstractFunction::GetValue;

    static TBoxedValueKind GetClassBaseType() noexcept { return K; }
    TBoxedValueKind GetVType() override { return K; }
    // Raises ENotImplemented until a binding supplies it.
    TProviderResult GetValue(T& Value) override;
    TProviderResult GetValue(TBoxedValue& Value) override;
    void Execute() override;
};

#define CODEEVAL_TYPED_FUNCTION_BASE(Name, Kind, T)                                   \
    class Name : public TTypedFunctionValueProvider<Utils::Kind, T> {                 \
        CODEEVAL_FUNCTION_CLASS(Name, TTypedParameterAbstractFunction)                \
    public:                                                                           \
        using TTypedFunctionValueProvider<Utils::Kind, T>::TTypedFunctionValueProvider; \
        using TTypedFunctionValueProvider<Utils::Kind, T>::GetValue;

// class                                                 kind             native request
CODEEVAL_TYPED_FUNCTION_BASE(TBooleanFunctionValueProvider, bxBoolean, bool) };
CODEEVAL_TYPED_FUNCTION_BASE(TUInt32FunctionValueProvider, bxUInt32, uint32_t)   // also UInt64, Int64
    TProviderResult GetValue(uint64_t& Value) override;
    TProviderResult GetValue(int64_t& Value) override;
};
CODEEVAL_TYPED_FUNCTION_BASE(TUInt64FunctionValueProvider, bxUInt64, uint64_t) };
CODEEVAL_TYPED_FUNCTION_BASE(TInt32FunctionValueProvider, bxInt32, int32_t)      // also Int64
    TProviderResult GetValue(int64_t& Value) override;
};
CODEEVAL_TYPED_FUNCTION_BASE(TInt64FunctionValueProvider, bxInt64, int64_t) };
CODEEVAL_TYPED_FUNCTION_BASE(TCurrencyFunctionValueProvider, bxCurrency, Rtl::Currency) };
CODEEVAL_TYPED_FUNCTION_BASE(TExtendedFunctionValueProvider, bxExtended, double) };
CODEEVAL_TYPED_FUNCTION_BASE(TAnsiCharFunctionValueProvider, bxAnsiChar, Rtl::AnsiChar)   // also Char
    TProviderResult GetValue(Rtl::Char& Value) override;
};
CODEEVAL_TYPED_FUNCTION_BASE(TWideCharFunctionValueProvider, bxWideChar, Rtl::Char) };
CODEEVAL_TYPED_FUNCTION_BASE(TAnsiStringFunctionValueProvider, bxAnsiString, Rtl::AnsiString) };
CODEEVAL_TYPED_FUNCTION_BASE(TUnicodeStringFunctionValueProvider, bxUnicodeString, Rtl::UnicodeString) };
CODEEVAL_TYPED_FUNCTION_BASE(TClassFunctionValueProvider, bxClass, Rtl::TClass)   // also the class request with the flag
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;
};
CODEEVAL_TYPED_FUNCTION_BASE(TObjectFunctionValueProvider, bxObject, Rtl::TObject*)   // also the class request with the flag
    TProviderResult GetValue(Rtl::TClass& Value, bool AllowInstanceClass) override;
};
CODEEVAL_TYPED_FUNCTION_BASE(TInterfaceFunctionValueProvider, bxInterface, Rtl::IPtr<Rtl::IInterface>) };
CODEEVAL_TYPED_FUNCTION_BASE(TTypedPointerFunctionValueProvider, bxPointer, TTypedPointer) };
CODEEVAL_TYPED_FUNCTION_BASE(TPointerFunctionValueProvider, bxPointer, void*)   // also TTypedPointer, nil type
    TProviderResult GetValue(TTypedPointer& Value) override;
};
#undef CODEEVAL_TYPED_FUNCTION_BASE

// A result of any kind: the binding overrides the boxed request.
class TBoxedValueFunctionValueProvider : public TTypedParameterAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TBoxedValueFunctionValueProvider, TTypedParameterAbstractFunction)
public:
    using TResult = TBoxedValue;
    using TTypedParameterAbstractFunction::TTypedParameterAbstractFunction;
    using TTypedParameterAbstractFunction::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;
};

// A procedure: it runs and has no value; the binding overrides Execute.
class TProcessItemProcedure : public TTypedParameterAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TProcessItemProcedure, TTypedParameterAbstractFunction)
public:
    using TResult = void;
    using TTypedParameterAbstractFunction::TTypedParameterAbstractFunction;
    using TTypedParameterAbstractFunction::GetValue;
    Rtl::IPtr<IValueProvider> GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType) override;
    TProviderResult GetValue(TBoxedValue& Value) override;
    void Execute() override;
};

// Constant: evaluated once and replaced by a constant when bound with optimisation.
class TConstantAbstractFunction : public TAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TConstantAbstractFunction, TAbstractFunction)
public:
    using TAbstractFunction::TAbstractFunction;
    bool IsConstant() override { return true; }
};

// Publishes a value its owner keeps: the registration's Context is the
// address of a TResultCache, read like a variable on every request.
class TValueRefFunction : public TAbstractFunction {
    CODEEVAL_FUNCTION_CLASS(TValueRefFunction, TAbstractFunction)
public:
    TValueRefFunction(void* Context, void* Data, Rtl::TObject* Caller, int32_t CallingParameterCount) noexcept
        : TAbstractFunction(Context, Data, Caller, CallingParameterCount), FValueRef(static_cast<PResultCache>(Context)) {}
    using TAbstractFunction::GetValue;
    TProviderResult GetValue(TBoxedValue& Value) override;

private:
    PResultCache FValueRef;
};

// ---- bindings from a row table and a callable ----------------------------------------------

// Class options of a table binding.
struct TBindingOptions {
    bool AllowConstantFolding = false;   // the result depends only on the arguments
};

// No parameters.
inline constexpr PParametersInfo NoParameters{};

namespace detail {

constexpr int32_t RowCount(PParametersInfo Rows) noexcept
{
    if (!Rows.empty() && Rows.back().RecParameterKind == Utils::pikTerminateIndication) return -1;
    return static_cast<int32_t>(Rows.size());
}

// The one C++ class of the table bindings of a base: its class value,
// descriptor and body are its binding's, which it holds, so that the
// bindings of a base share one virtual table.
template <class Base, class R = typename Base::TResult>
class TSharedBinding final : public Base {
public:
    using TBody = TProviderResult (*)(TSharedBinding& F, R& Result);
    TSharedBinding(void* Context, void* Data, Rtl::TObject* Caller, int32_t Count, TAbstractFunctionClass Class,
                   TBody Body) noexcept
        : Base(Context, Data, Caller, Count), FClass(Class), FBody(Body)
    {
    }
    using Base::GetValue;
    TProviderResult GetValue(R& Result) override { return FBody(*this, Result); }
    Rtl::TClass ClassType() const noexcept override { return FClass->ClassInfo; }
    TAbstractFunctionClass FunctionClass() const noexcept override { return FClass; }

private:
    TAbstractFunctionClass FClass;
    TBody FBody;
};
template <class Base>
class TSharedBinding<Base, void> final : public Base {
public:
    using TBody = void (*)(TSharedBinding& F);
    TSharedBinding(void* Context, void* Data, Rtl::TObject* Caller, int32_t Count, TAbstractFunctionClass Class,
                   TBody Body) noexcept
        : Base(Context, Data, Caller, Count), FClass(Class), FBody(Body)
    {
    }
    void Execute() override { FBody(*this); }
    Rtl::TClass ClassType() const noexcept override { return FClass->ClassInfo; }
    TAbstractFunctionClass FunctionClass() const noexcept override { return FClass; }

private:
    TAbstractFunctionClass FClass;
    TBody FBody;
};

// Body called with the shared class of Base.
template <class Base, auto Body, class R = typename Base::TResult>
struct TBodyOf {
    static TProviderResult Run(TSharedBinding<Base>& F, R& Result) { return Body(F, Result); }
};
template <class Base, auto Body>
struct TBodyOf<Base, Body, void> {
    static void Run(TSharedBinding<Base>& F) { Body(F); }
};

}  // namespace detail

// A binding over a static row table and a body. Base is a typed base, the
// boxed base or TProcessItemProcedure; Body is called with the binding and
// the result: (F, T& Result) -> TProviderResult, or (F) for a procedure. A
// table ending in a pikTerminateIndication row declares a variable count.
// Tag, the binding's name, gives its class value (ClassInfo, whose parent is
// Base's); its instances are of the shared class of Base (TInstance).
template <class Tag, class Base, const auto& Rows, auto Body, TBindingOptions Options = TBindingOptions{}>
struct TBinding {
    using TInstance = detail::TSharedBinding<Base>;

    static int32_t ParametersInfo(PParametersInfo& Result) noexcept
    {
        Result = PParametersInfo(Rows);
        return detail::RowCount(Result);
    }
    static bool AllowConstantFolding() noexcept { return Options.AllowConstantFolding; }
    static Rtl::TClass StaticClass() noexcept { return &Tag::ClassInfo; }
    static TAbstractFunctionClass StaticFunctionClass() noexcept;
};

// Declares binding Name (the name its class value and messages show). The
// body comes last, so that it may contain commas.
#define CODEEVAL_BINDING_WITH(Name, Base, Rows, Options, ...)                                                 \
    struct Name final : ::CodeEval::TBinding<Name, Base, Rows, (__VA_ARGS__), Options> {                     \
        static constexpr ::Rtl::TClassInfo ClassInfo{u"" #Name, &Base::ClassInfo,                           \
                                                     ::Rtl::detail::UnitOfFile(__FILE__), {},                \
                                                     &::Rtl::detail::SizeOf<TInstance>};                     \
    };
#define CODEEVAL_BINDING(Name, Base, Rows, ...) \
    CODEEVAL_BINDING_WITH(Name, Base, Rows, ::CodeEval::TBindingOptions{}, __VA_ARGS__)
#define CODEEVAL_PURE_BINDING(Name, Base, Rows, ...) \
    CODEEVAL_BINDING_WITH(Name, Base, Rows, ::CodeEval::TBindingOptions{true}, __VA_ARGS__)

// ---- descriptors ------------------------------------------------------------------------------

namespace detail {
// A class function of a descriptor, or nil where it is TAbstractFunction's:
// the descriptor's member functions answer for nil as that one does. Two
// functions declared apart compare only at run time (one may be an alias of
// the other): such a class keeps its own.
template <class F, class G>
constexpr F OwnClassFunction(F Own, G Default) noexcept
{
    return __builtin_constant_p(Own == Default) && Own == Default ? nullptr : Own;
}
}  // namespace detail

template <class T>
TAbstractFunctionClass FunctionClassOf() noexcept
{
    using detail::OwnClassFunction;
    static constexpr TAbstractFunctionClassInfo Info{
        &T::ClassInfo,
        [](void* Context, void* Data, Rtl::TObject* Caller, int32_t Count) -> Rtl::IPtr<TAbstractFunction> {
            return Rtl::IPtr<TAbstractFunction>(new T(Context, Data, Caller, Count));
        },
        OwnClassFunction(&T::AllowConstantFolding, &TAbstractFunction::AllowConstantFolding),
        OwnClassFunction(&T::AcceptableParameterCount, &TAbstractFunction::AcceptableParameterCount),
        &T::ParametersInfo,
        OwnClassFunction(&T::GetParameterCount, &TAbstractFunction::GetParameterCount),
        OwnClassFunction(&T::ReleaseContext, &TAbstractFunction::ReleaseContext),
        &T::GetClassBaseType};
    return &Info;
}

template <class Tag, class Base, const auto& Rows, auto Body, TBindingOptions Options>
TAbstractFunctionClass TBinding<Tag, Base, Rows, Body, Options>::StaticFunctionClass() noexcept
{
    using detail::OwnClassFunction;
    static constexpr TAbstractFunctionClassInfo Info{
        &Tag::ClassInfo,
        [](void* Context, void* Data, Rtl::TObject* Caller, int32_t Count) -> Rtl::IPtr<TAbstractFunction> {
            return Rtl::IPtr<TAbstractFunction>(new TInstance(Context, Data, Caller, Count, StaticFunctionClass(),
                                                              &detail::TBodyOf<Base, Body>::Run));
        },
        OwnClassFunction(&TBinding::AllowConstantFolding, &TAbstractFunction::AllowConstantFolding),
        OwnClassFunction(&Base::AcceptableParameterCount, &TAbstractFunction::AcceptableParameterCount),
        &TBinding::ParametersInfo,
        OwnClassFunction(&Base::GetParameterCount, &TAbstractFunction::GetParameterCount),
        OwnClassFunction(&Base::ReleaseContext, &TAbstractFunction::ReleaseContext),
        &Base::GetClassBaseType};
    return &Info;
}

inline TAbstractFunctionClass TAbstractFunction::StaticFunctionClass() noexcept { return FunctionClassOf<TAbstractFunction>(); }
inline TAbstractFunctionClass TAbstractFunction::FunctionClass() const noexcept { return StaticFunctionClass(); }

}  // namespace CodeEval
