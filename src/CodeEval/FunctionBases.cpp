// Binding of parameters, the row walk of variable counts, the Self routines,
// the parameter errors and the typed bases' boxing.
#include "CodeEval/FunctionBases.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "CodeEval/CodeEvaluator.h"
#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "CodeEval/ProviderConversion.h"
#include "CodeEval/RequestFailures.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace CodeEval {

using namespace Utils;
using Rtl::UnicodeString;

namespace {

// Turns a routine's descriptor and the arguments of a call into a bound function that can be
// evaluated or executed. A descriptor either carries its own hooks or is a row of an enrolled
// table, found by its address. Bind only checks and stores the argument services; the first
// GetValueProvider or GetProcessItem turns them into value providers and variable references, and
// drops the services. Routine code then reads Self and its inputs from the providers and writes
// results back through the variables. The list of tables is shared by all threads: writers lock,
// readers rely on the published count.
bool IsOpen(TParameterKind k) noexcept { return k == pikInputOpen || k == pikOutputOpen || k == pikInputOutputOpen; }
// Open kinds are neither value nor by-reference rows: ParametersInfoEx must replace them by closed
// ones before InitParameters sees them.
bool IsValueRow(TParameterKind k) noexcept { return k == pikSelf || k == pikInput; }
bool IsByRefRow(TParameterKind k) noexcept { return k == pikOutput || k == pikInputOutput; }

// The closed kind an open row repeats as.
TParameterKind ClosedKind(TParameterKind k) noexcept
{
    // Whatever is not one of the first two becomes pikInputOutput, so call this for open kinds
    // only.
    return k == pikInputOpen ? pikInput : k == pikOutputOpen ? pikOutput : pikInputOutput;
}

// The severity of an error status.
constexpr uint8_t ErrorSeverity = 3;

}  // namespace

// ---- descriptor -------------------------------------------------------------------------------

namespace {

// The enrolled tables: each the range of its row descriptors. Entries are
// only added (under the lock) and published by the count, so that readers
// need no lock.
struct TTableRange {
    // A half-open address range: a descriptor belongs to the table whose range contains its
    // address, so the descriptors must stay where they were enrolled.
    const TAbstractFunctionClassInfo* First;
    const TAbstractFunctionClassInfo* Last;   // past the end
    const TFunctionTable* Table;
};
// The array never grows, so a pointer to an entry, as each thread keeps one in Of, stays valid
// while tables are added.
constexpr size_t MaxTables = 256;
TTableRange Tables[MaxTables];
// Entries below this count are complete and no longer change; a reader must not look at or beyond
// it.
std::atomic<size_t> TableCount{0};
std::mutex TablesLock;

}  // namespace

// Enrolling the same descriptors again changes nothing, as they are recognised by the address of
// the first one.
void TFunctionTable::Enrol(std::span<const TAbstractFunctionClassInfo> Descriptors) const
{
    std::lock_guard lock(TablesLock);
    // Relaxed is enough here: the count changes only under the lock this thread holds.
    const size_t n = TableCount.load(std::memory_order_relaxed);
    for (size_t i = 0; i < n; ++i)
        if (Tables[i].First == Descriptors.data()) return;
    // Tested before the write, as entry 256 would lie past the array: 256 tables fit, one more
    // ends the program.
    if (n == MaxTables) std::abort();   // a fixed number of tables is built into the program
    Tables[n] = {Descriptors.data(), Descriptors.data() + Descriptors.size(), this};
    // The release store comes after the entry is filled and pairs with the acquire load in Of; the
    // other way round, a reader could see a half-written range.
    TableCount.store(n + 1, std::memory_order_release);
}

// Finds the table by comparing addresses, without a lock. Being noexcept, it can only abort for a
// descriptor of no enrolled table.
const TFunctionTable& TFunctionTable::Of(const TAbstractFunctionClassInfo& Descriptor) noexcept
{
    // Rows are mostly asked for one table after another.
    thread_local const TTableRange* last = nullptr;
    // Each thread has its own last hit, so this test needs no synchronisation and saves the scan
    // for neighbouring rows.
    if (last && last->First <= &Descriptor && &Descriptor < last->Last) return *last->Table;
    // Sees every entry that was written before the count it reads.
    const size_t n = TableCount.load(std::memory_order_acquire);
    for (size_t i = 0; i < n; ++i)
        if (Tables[i].First <= &Descriptor && &Descriptor < Tables[i].Last) {
            last = &Tables[i];
            return *Tables[i].Table;
        }
    std::abort();   // a row descriptor is handed out only by its enrolled table
}

// get() below turns the address of the first member into that of the whole descriptor, which the
// language allows only for a standard-layout type. A virtual method added to the descriptor would
// stop the build here.
static_assert(std::is_standard_layout_v<TAbstractFunctionClassInfo>);

// A reference without a class of its own asks the table for the class of its row. That works only
// while the reference sits inside its descriptor; a copy kept elsewhere would read foreign memory
// as a descriptor.
Rtl::TClass TFunctionClassRef::get() const noexcept
{
    if (FClass) return FClass;
    // The reference is the first member of its descriptor.
    const auto& descriptor = *reinterpret_cast<const TAbstractFunctionClassInfo*>(this);
    // A descriptor with neither class nor row gives nullptr.
    return descriptor.Row == TAbstractFunctionClassInfo::NoRow ? nullptr
                                                                : TFunctionTable::Of(descriptor).ClassOf(descriptor.Row);
}

// A table row is made by its table, which gets the descriptor too. Other descriptors must have
// FCreate set, as it is called without a test.
Rtl::IPtr<TAbstractFunction> TAbstractFunctionClassInfo::Create(void* Context, void* Data, Rtl::TObject* Caller,
                                                                int32_t CallingParameterCount) const
{
    if (Row != NoRow) return TFunctionTable::Of(*this).Create(this, Context, Data, Caller, CallingParameterCount);
    return FCreate(Context, Data, Caller, CallingParameterCount);
}

bool TAbstractFunctionClassInfo::AllowConstantFolding() const
{
    if (Row != NoRow) return TFunctionTable::Of(*this).AllowConstantFolding(Row);
    // The hook is optional; without it the general rule of TAbstractFunction holds.
    return FAllowConstantFolding ? FAllowConstantFolding() : TAbstractFunction::AllowConstantFolding();
}

bool TAbstractFunctionClassInfo::AcceptableParameterCount(TAbstractFunctionClass Self, void* Context, void* Data,
                                                          int32_t ParameterCount) const
{
    // Table rows follow the general rule even if the hook is set.
    if (Row != NoRow || !FAcceptableParameterCount)
        return TAbstractFunction::AcceptableParameterCount(Self, Context, Data, ParameterCount);
    return FAcceptableParameterCount(Self, Context, Data, ParameterCount);
}

// Fills Rows and returns their number; a negative number means that the rows depend on the call
// and must be worked out by ParametersInfoEx.
int32_t TAbstractFunctionClassInfo::ParametersInfo(PParametersInfo& Rows) const
{
    return Row != NoRow ? TFunctionTable::Of(*this).ParametersInfo(Row, Rows) : FParametersInfo(Rows);
}

int32_t TAbstractFunctionClassInfo::GetParameterCount(TAbstractFunctionClass Self, void* Context, void* Data) const
{
    if (Row != NoRow) return TFunctionTable::Of(*this).GetParameterCount(Row);
    // Without a hook the count comes from the parameter rows, so a variable count stays negative
    // here as well.
    return FGetParameterCount ? FGetParameterCount(Self, Context, Data)
                              : TAbstractFunction::GetParameterCount(Self, Context, Data);
}

void TAbstractFunctionClassInfo::ReleaseContext(TAbstractFunctionClass Self, void* Context, void* Data,
                                                int32_t ParameterCount) const
{
    // Table rows have nothing to release, and the hook is optional for the others.
    if (Row == NoRow && FReleaseContext) FReleaseContext(Self, Context, Data, ParameterCount);
}

TBoxedValueKind TAbstractFunctionClassInfo::GetClassBaseType() const
{
    // Unlike most hooks here this one is required of a descriptor without a row.
    return Row != NoRow ? TFunctionTable::Of(*this).GetClassBaseType(Row) : FGetClassBaseType();
}

Rtl::IPtr<ICodeElementServices> TAbstractFunctionClassInfo::CreateBound(void* Context, void* Data,
                                                                       const TCodeElementServicesArray& ParameterServices) const
{
    // The number of arguments is already known here and goes to the constructor; the local
    // reference keeps the function alive until Bind has handed out its services.
    Rtl::IPtr<TAbstractFunction> f = Create(Context, Data, nullptr, static_cast<int32_t>(ParameterServices.size()));
    return f->Bind(ParameterServices);
}

// ---- TAbstractFunction ---------------------------------------------------------------------------

TAbstractFunction::TAbstractFunction(void* Context, void* Data, Rtl::TObject*, int32_t) noexcept
    : FContext(Context), FData(Data)
{
}

int32_t TAbstractFunction::GetParameterCount(TAbstractFunctionClass Self, void*, void*)
{
    // Self must not be null: the rows are read through it.
    PParametersInfo rows;
    return Self->ParametersInfo(rows);
}

// The function is its own step, so running the item runs Execute on this object.
Rtl::IPtr<IProcessItem> TAbstractFunction::GetProcessItem(bool) { return Rtl::IPtr<IProcessItem>(this); }

// With no parameters to consider, the permission of the function's class decides alone.
bool TAbstractFunction::IsConstant() { return FunctionClass()->AllowConstantFolding(); }

void TAbstractFunction::CheckFunctionResult(TProviderResult Status) const
{
    // Statuses whose severity lies below 3 pass without an exception, so a lesser result does not
    // stop a statement that ignores the value.
    if (ProviderResultSeverity[static_cast<uint8_t>(Status)] >= ErrorSeverity)
        RaiseFor<EFunctionResultError>(*this, SInvalidFunctionResult);
}

// Runs the function for its effect: the value is fetched, dropped by the guard, and only the
// status counts.
void TAbstractFunction::Execute()
{
    TBoxedValueGuard value;
    const TProviderResult s = GetValue(value.Value);
    // Must come before the check below, which can raise: the guard then clears the value on the
    // way out and must not release content that was never delivered.
    if (!IsValueDelivered(s)) value.Value.VType = bxNoValue;   // nothing was handed over
    CheckFunctionResult(s);
}

// The base takes no arguments at all; functions with parameters override this.
Rtl::IPtr<ICodeElementServices> TAbstractFunction::Bind(const TCodeElementServicesArray& ParameterServices)
{
    if (!ParameterServices.empty()) RaiseFor<EInvalidParameters>(*this, SUnexpectedParameters);
    return AsElementServices();
}

// Gives one row per argument for a variable count. With A required and B open, a call with three
// arguments gives A, B[0] and B[1]. With one argument it gives A alone if B is optional, and
// raises if B is required, as a required open row needs at least one argument.
TParametersInfoArray TAbstractFunction::ParametersInfoEx(int32_t CallingParameterCount)
{
    PParametersInfo rows;
    const int32_t n = FunctionClass()->ParametersInfo(rows);
    TParametersInfoArray result;
    // A fixed count ignores the number of arguments; Bind compares the two later.
    if (n >= 0) {
        for (int32_t k = 0; k < n && static_cast<size_t>(k) < rows.size(); ++k) result.Add(rows[k]);
        return result;
    }
    // A negative count is treated as a call without arguments.
    const int32_t count = CallingParameterCount > 0 ? CallingParameterCount : 0;
    int32_t i = 0, r = 0;
    // A table without its terminator ends with its last row.
    for (size_t k = 0; k < rows.size() && rows[k].RecParameterKind != pikTerminateIndication;) {
        const TParameterInfo& row = rows[k];
        const bool open = IsOpen(row.RecParameterKind);
        if (i >= count) {
            // The arguments are used up: an optional row ends the list, and so does an open row
            // that has already taken one. Any other row lacks its value and raises.
            if (row.RecMandatoryKind == pmOptional || (open && r > 0)) break;
            Rtl::Raise<EInvalidParameters>(Rtl::Format(SParameterNeedsValue, {ClassName(), CallingParameterCount,
                                                                              UnicodeString(row.RecName),
                                                                              UnicodeString(row.RecTypeName)}));
        }
        if (open) {
            // "Name[r]", made directly: every bound call of a variable count makes them.
            UnicodeString name(row.RecName);
            name += u'[';
            name += Rtl::IntToStr(r);
            name += u']';
            // The copy is closed and required, so binding treats it like a fixed row, and error
            // messages can tell the repeats apart by name.
            result.Add({row.RecName, row.RecTypeKind, row.RecTypeName, ClosedKind(row.RecParameterKind), pmRequired},
                       std::move(name));
            // Only the repeat number moves on, not k: the open row takes all remaining arguments,
            // and rows behind it are never reached.
            ++r;
        } else {
            result.Add(row);
            ++k;
        }
        ++i;
    }
    // More arguments than rows: the rest are empty rows.
    for (; i < count; ++i) result.Add(TParameterInfo{u"", bxNoValue, u"", pikSelf, pmRequired});
    // For a variable count there are now exactly as many rows as arguments: the loop stops at that
    // number or earlier, and the padding fills the rest.
    return result;
}

// ---- TParameterAbstractFunction ----------------------------------------------------------------

namespace {
// The declared variable an argument passed by reference names: as its
// provider knows it, else of the kind the provider reads.
TVariablePlace VariablePlaceOf(ICodeElementServices& Argument)
{
    // Works on the object behind the interface, since only the concrete provider knows its
    // declared variable.
    Rtl::TObject* object = Rtl::InterfaceToObject(&Argument);
    // A proxy stands for another element; once its stub is set, the stub is the one to examine.
    if (auto* proxy = Rtl::ObjectAs<TCodeElementServicesProxy>(object); proxy && proxy->Stub())
        object = Rtl::InterfaceToObject(proxy->Stub().get());
    auto* local = Rtl::ObjectAs<TLocalValueProvider>(object);
    // Not a local: the place stays empty, without name or type.
    if (!local) return {};
    if (const TVariablePlace* place = local->Place()) return *place;
    TVariablePlace place;
    // Only the type is known here, so a message about this variable shows no name.
    place.Type = PlaceOfKind(local->GetVType());
    return place;
}
// A variable that no value of row's type could go into (or, for an
// InputOutput row, the other way round) is refused when the call is bound,
// for a built-in routine as for a script's own.
void CheckByRefTypes(const TParameterInfo& Row, const TVariablePlace& Variable)
{
    // An Output row only sends a value out to the variable. An InputOutput row also reads it, so
    // the types must fit in both directions.
    const bool in = Row.RecParameterKind == pikInputOutput;
    // A class-typed row holds an object, and is compared as one.
    const TBoxedValueKind parameter = Row.RecTypeKind == VTypeClassTyped ? bxObject : Row.RecTypeKind;
    if (KindTakesAny(Variable.Type.Kind, parameter) && (!in || KindTakesAny(parameter, Variable.Type.Kind))) return;
    // A row without a type name is reported as Variant.
    Rtl::Raise<EInvalidParameters>(Rtl::Format(
        SByRefTypesApart, {in ? u"InputOutput" : u"Output", UnicodeString(Row.RecName),
                           Row.RecTypeName.empty() ? UnicodeString(u"Variant") : UnicodeString(Row.RecTypeName),
                           Variable.Name, Variable.TypeName}));
}
}  // namespace

// Checks the number of arguments and keeps their services, but makes no provider yet: the kind and
// by-reference checks happen in InitParameters.
Rtl::IPtr<ICodeElementServices> TParameterAbstractFunction::Bind(const TCodeElementServicesArray& ParameterServices)
{
    // Static rows bind as they stand (as InitParameters reads them); only a
    // variable count needs the rows of this call.
    PParametersInfo staticRows;
    const int32_t n = FunctionClass()->ParametersInfo(staticRows);
    const size_t rowCount = n >= 0 ? std::min(static_cast<size_t>(n), staticRows.size())
                                   : ParametersInfoEx(static_cast<int32_t>(ParameterServices.size())).size();
    if (rowCount != ParameterServices.size())
        Rtl::Raise<EInvalidParameters>(
            Rtl::Format(SWrongParameterServiceCount, {ClassName(), static_cast<int32_t>(ParameterServices.size())}));
    FParameterInits = ParameterServices;
    return AsElementServices();
}

// Prepares empty slots for a given number of parameters without Bind. The slots hold null
// references, so the services must be put in before InitParameters calls through them.
void TParameterAbstractFunction::SetParameterCount(void* Context, void* Data, int32_t ParameterCount)
{
    const int32_t n = FunctionClass()->GetParameterCount(FunctionClass(), Context, Data);
    // Only -1 lets any number through; otherwise the numbers must be equal.
    if (n != -1 && n != ParameterCount) Rtl::Raise<EInvalidParameters>(SWrongNumberOfParameters);
    const size_t size = ParameterCount > 0 ? static_cast<size_t>(ParameterCount) : 0;
    FParameters.resize(size);
    FParameterInits.resize(size);
}

// Builds the bound parameters in locals and moves them into the members at the end, so that an
// argument that raises halfway leaves the function as it was.
void TParameterAbstractFunction::InitParameters(bool OptimizeParameters)
{
    PParametersInfo staticRows;
    TParametersInfoArray exRows;
    int32_t n = FunctionClass()->ParametersInfo(staticRows);
    if (n == -1) {
        exRows = ParametersInfoEx(static_cast<int32_t>(FParameterInits.size()));
        // The rows are now a view into exRows, which therefore has to live until the loop is done.
        staticRows = exRows.Rows();
        n = static_cast<int32_t>(staticRows.size());
    }
    const size_t rowCount = n > 0 ? std::min(static_cast<size_t>(n), staticRows.size()) : 0;
    // Bound without (enough) services: refused instead of reading past them.
    if (FParameterInits.size() < rowCount)
        Rtl::Raise<EInvalidParameters>(
            Rtl::Format(SWrongParameterServiceCount, {ClassName(), static_cast<int32_t>(FParameterInits.size())}));

    TFunctionParameters parameters;
    TByRefParameters byRef;
    std::vector<TVariablePlace> places;
    parameters.reserve(rowCount);
    for (size_t k = 0; k < rowCount; ++k) {
        const TParameterInfo& row = staticRows[k];
        if (IsValueRow(row.RecParameterKind)) {
            // Value parameters are numbered without the by-reference ones: rows Self, Output X,
            // Input N put Self at FParameters[0] and N at FParameters[1], while X becomes
            // FByRefParameters[0].
            parameters.push_back(FParameterInits[k]->GetValueProvider(OptimizeParameters, row.RecTypeKind));
        } else if (IsByRefRow(row.RecParameterKind)) {
            byRef.push_back(FParameterInits[k]->GetVariable());
            // Variables and places grow together, so one index serves both.
            places.push_back(VariablePlaceOf(*FParameterInits[k]));
            CheckByRefTypes(row, places.back());
        } else {
            Rtl::Raise<Rtl::Exception>(SInvalidOperation);
        }
    }
    FParameters = std::move(parameters);
    FByRefParameters = std::move(byRef);
    FByRefPlaces = std::move(places);
    // Bound: the services are not asked again.
    TCodeElementServicesArray().swap(FParameterInits);
}

Rtl::IPtr<IValueProvider> TParameterAbstractFunction::GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType)
{
    // Parameters are bound once, by whichever of this method and GetProcessItem comes first, and
    // with the OptimizeParameters of that call. The flag is set only after success. Binding has to
    // come first: IsConstant finds no parameters in an unbound function and could call it
    // constant.
    if (!FParametersBound) {
        InitParameters(OptimizeParameters);
        FParametersBound = true;
    }
    return TAbstractFunction::GetValueProvider(OptimizeParameters, RequestedVType);
}

Rtl::IPtr<IProcessItem> TParameterAbstractFunction::GetProcessItem(bool OptimizeParameters)
{
    if (!FParametersBound) {
        InitParameters(OptimizeParameters);
        FParametersBound = true;
    }
    return TAbstractFunction::GetProcessItem(OptimizeParameters);
}

// A function with static rows that is released before it was bound can no longer be bound:
// InitParameters then finds too few services and raises.
void TParameterAbstractFunction::Release() { TCodeElementServicesArray().swap(FParameterInits); }

bool TParameterAbstractFunction::IsConstant()
{
    // A by-reference parameter rules out folding, since the call has to write to its variable each
    // time it runs.
    if (!FByRefParameters.empty() || !FunctionClass()->AllowConstantFolding()) return false;
    for (const auto& p : FParameters)
        if (!p->IsConstant()) return false;
    return true;
}

// The index counts by-reference rows only, from 0. The variable is looked up through both pointers
// at each call, so the current cache is returned.
TResultCache& TParameterAbstractFunction::Output(size_t j) const
{
    if (j >= FByRefParameters.size()) RaiseInvalidOutputParameterValue(static_cast<int32_t>(j));
    return **FByRefParameters[j];
}

// The declared side of the same variable, under the same index as Output.
const TVariablePlace& TParameterAbstractFunction::OutputPlace(size_t j) const
{
    if (j >= FByRefPlaces.size()) RaiseInvalidOutputParameterValue(static_cast<int32_t>(j));
    return FByRefPlaces[j];
}

// Takes over the contents of Values and stores value j in by-reference variable j. The caller's
// values are left empty, whether the store succeeds or raises.
void TParameterAbstractFunction::SetOutputs(std::span<TBoxedValue> Values) const
{
    if (Values.empty()) return;
    // Given back as caches of their own, released on every way out.
    struct TGiven {
        std::span<TBoxedValue> Values;
        std::vector<TResultCache> Caches;
        ~TGiven()
        {
            // Matters when the caches could not be allocated: the values are then still in the
            // caller's span.
            for (TBoxedValue& v : Values) ClearBoxedValue(v);
            for (TResultCache& c : Caches) ClearResultCache(c);
        }
    } given{Values, {}};
    given.Caches.resize(Values.size());
    for (size_t j = 0; j < Values.size(); ++j) {
        // The exchange moves the content and leaves an empty value behind, so the destructor above
        // does not release it twice.
        given.Caches[j].RecValue = std::exchange(Values[j], TBoxedValue{});
        given.Caches[j].RecValueStatus = sOk;
    }
    TParametersInfoArray holder;
    const PParametersInfo rows = BoundRows(holder);
    std::vector<UnicodeString> names(Values.size());
    size_t seen = 0;
    // Pairs the names with the values in row order, skipping value rows; names beyond the number
    // of values are ignored.
    for (const TParameterInfo& row : rows)
        if (IsByRefRow(row.RecParameterKind) && seen < names.size()) names[seen++] = UnicodeString(row.RecName);
    std::vector<TWriteBack> writeBacks;
    writeBacks.reserve(Values.size());
    for (size_t j = 0; j < Values.size(); ++j)
        writeBacks.push_back({&Output(j), &OutputPlace(j), &given.Caches[j], names[j]});
    // Done last, when all targets are known: one value too many raises above, before any variable
    // has changed.
    StoreInVariables(writeBacks);
}

// ---- Self routines ------------------------------------------------------------------------------

namespace {
// "could not acquire instance" with the cause of Self's answer Status.
[[noreturn]] void RaiseNoInstance(const Rtl::TObject& Sender, IValueProvider* Self, TProviderResult Status,
                                  TBoxedValueKind Needed)
{
    // Without a Self provider there is no failed request to explain, so the cause is empty.
    Rtl::RaiseWithCause<ESelfReference>(Self ? RequestFailureCause(*Self, Status, Needed) : Rtl::UnicodeString(),
                                        Rtl::Format(SCouldNotAcquireInstance, {Sender.ClassName()}));
}
}  // namespace

// Gives the live object the routine is called on, or raises ESelfReference. The order of tests
// matters: status, nil, alive, and only then the class, which cannot be read from a freed object.
Rtl::TObject* TParameterAbstractFunction::SelfObj(Rtl::TClass MinimalClass)
{
    Rtl::TObject* obj = nullptr;
    if (FParameters.empty()) RaiseNoInstance(*this, nullptr, sNoValue, bxObject);
    // Anything but sOk is refused, even a status that delivers a value with loss.
    if (const TProviderResult s = FParameters[0]->GetValue(obj); s != sOk) RaiseNoInstance(*this, FParameters[0].get(), s, bxObject);
    if (!obj) RaiseFor<ESelfReference>(*this, SInstanceNotAssigned);
    // A function result may name an object freed since: never read its class.
    if (!Rtl::TObject::IsAlive(obj))
        Rtl::RaiseWithCause<ESelfReference>(Rtl::UnicodeString(SCauseFreedObject),
                                            Rtl::Format(SCouldNotAcquireInstance, {ClassName()}));
    // A null MinimalClass accepts every class.
    if (MinimalClass && !obj->InheritsFrom(MinimalClass))
        Rtl::Raise<ESelfReference>(Rtl::Format(SInstanceOfWrongClass, {ClassName(), obj->ClassName(),
                                                                       UnicodeString(MinimalClass->Name)}));
    return obj;
}

namespace {
// The shared tests of both class requests below; Class is meaningful only if Status is sOk, so the
// status comes first.
Rtl::TClass CheckSelfClass(const Rtl::TObject& Sender, TProviderResult Status, Rtl::TClass Class, Rtl::TClass MinimalClass)
{
    if (Status != sOk) RaiseFor<ESelfReference>(Sender, SCouldNotAcquireClass);
    if (!Class) RaiseFor<ESelfReference>(Sender, SClassCannotBeNil);
    if (MinimalClass && !Class->InheritsFrom(MinimalClass))
        Rtl::Raise<ESelfReference>(Rtl::Format(SClassIsWrongClass, {Sender.ClassName(), UnicodeString(Class->Name),
                                                                    UnicodeString(MinimalClass->Name)}));
    return Class;
}
}  // namespace

Rtl::TClass TParameterAbstractFunction::SelfClass(Rtl::TClass MinimalClass)
{
    Rtl::TClass c = nullptr;
    // The request without a flag; SelfClassOrInstanceClass differs only in also letting an object
    // stand for its class.
    const TProviderResult s = FParameters.empty() ? sNoValue : FParameters[0]->GetValue(c);
    return CheckSelfClass(*this, s, c, MinimalClass);
}

void TParameterAbstractFunction::RaiseClassCannotBeMade(const Rtl::TObject& Sender, Rtl::TClass Class)
{
    Rtl::RaiseWithCause<ESelfReference>(
        UnicodeString(Class->Factories.empty() ? SCauseNoConstructor : SCauseNoSuchConstructor),
        Rtl::Format(SClassCannotBeMade, {Sender.ClassName(), UnicodeString(Class->Name)}));
}

Rtl::TClass TParameterAbstractFunction::SelfClassOrInstanceClass(Rtl::TClass MinimalClass)
{
    Rtl::TClass c = nullptr;
    // The flag allows Self to be an object, whose class is then used.
    const TProviderResult s = FParameters.empty() ? sNoValue : FParameters[0]->GetValue(c, true);
    return CheckSelfClass(*this, s, c, MinimalClass);
}

// Returns a counted reference, so the interface stays alive while the routine uses it, even if the
// variable behind Self changes.
Rtl::IPtr<Rtl::IInterface> TParameterAbstractFunction::SelfInt()
{
    Rtl::IPtr<Rtl::IInterface> intf;
    if (FParameters.empty()) RaiseNoInstance(*this, nullptr, sNoValue, bxInterface);
    if (const TProviderResult s = FParameters[0]->GetValue(intf); s != sOk)
        RaiseNoInstance(*this, FParameters[0].get(), s, bxInterface);
    if (!intf) RaiseFor<ESelfReference>(*this, SInstanceNotAssigned);
    return intf;
}

// Hands out the raw pointer only if its type information is the very same address as the requested
// one; no related type is accepted. TypeName is called just for the messages, once the types
// differ.
void* TParameterAbstractFunction::TypedPointer(const void* RequestedType, std::u16string_view (*TypeName)(const void*))
{
    TTypedPointer p{};
    if (FParameters.empty() || FParameters[0]->GetValue(p) != sOk) RaiseFor<ESelfReference>(*this, SCouldNotAcquireTypedPointer);
    if (!p.Pointer) RaiseFor<ESelfReference>(*this, STypedPointerIsNil);
    if (p.TypeInfo == RequestedType) return p.Pointer;
    const UnicodeString requested(TypeName(RequestedType));
    if (p.TypeInfo)
        Rtl::Raise<ESelfReference>(Rtl::Format(SWrongPointerType, {ClassName(), UnicodeString(TypeName(p.TypeInfo)), requested}));
    Rtl::Raise<ESelfReference>(Rtl::Format(SPointerMissingTypeIndication, {ClassName(), requested}));
}

// ---- parameter errors -----------------------------------------------------------------------------

void TParameterAbstractFunction::RaiseParameterError(int32_t Index, bool Output) const
{
    bool named = false;
    const UnicodeString text = ParameterErrorText(Index, Output, named);
    // A row that was found gives EInvalidParameterValue; an index without a row gives
    // EInvalidOperation.
    if (named) Rtl::Raise<EInvalidParameterValue>(text);
    Rtl::Raise<EInvalidOperation>(text);
}

// For a variable count the result points into Holder, which the caller has to keep for as long as
// it uses the rows.
PParametersInfo TParameterAbstractFunction::BoundRows(TParametersInfoArray& Holder) const
{
    PParametersInfo rows;
    const int32_t n = FunctionClass()->ParametersInfo(rows);
    // A variable count names the rows of the bound call ("B[1]").
    if (n < 0) {
        Holder = const_cast<TParameterAbstractFunction*>(this)->ParametersInfoEx(static_cast<int32_t>(FParameters.size()));
        return Holder.Rows();
    }
    // Cut to the declared number, so that rows behind it, if the table has more, are not reported.
    return static_cast<size_t>(n) < rows.size() ? rows.first(static_cast<size_t>(n)) : rows;
}

// Index counts only rows of the wanted direction. With rows Self, Output X and Input N, value
// index 1 skips X, stops at k = 2 and reports parameter 3, N.
UnicodeString TParameterAbstractFunction::ParameterErrorText(int32_t Index, bool Output, bool& Named) const
{
    Named = false;
    TParametersInfoArray bound;
    const PParametersInfo rows = BoundRows(bound);
    int32_t seen = 0;
    for (size_t k = 0; k < rows.size(); ++k) {
        const TParameterKind kind = rows[k].RecParameterKind;
        if (!(Output ? IsByRefRow(kind) : IsValueRow(kind))) continue;
        // Every matching row is counted, whether or not it is the one wanted.
        if (seen++ == Index) {
            Named = true;
            return Rtl::Format(SInvalidParameterValue, {ClassName(), static_cast<int32_t>(k + 1),
                                                        UnicodeString(rows[k].RecName), UnicodeString(rows[k].RecTypeName)});
        }
    }
    return Rtl::Format(SInvalidByRefParameter, {ClassName(), Index});
}

void TParameterAbstractFunction::RaiseInvalidParameterValue(int32_t Index) const { RaiseParameterError(Index, false); }
void TParameterAbstractFunction::RaiseInvalidOutputParameterValue(int32_t Index) const { RaiseParameterError(Index, true); }

// ---- typed bases ------------------------------------------------------------------------------------

TProviderResult TTypedParameterAbstractFunction::GetValue(TBoxedValue&) { RaiseFor<ENotImplemented>(*this, STypedMethodNotImplemented); }

// A descendant has to override the request of its own kind; the boxed request and Execute below
// both rest on it.
template <TBoxedValueKind K, class T>
TProviderResult TTypedFunctionValueProvider<K, T>::GetValue(T&)
{
    RaiseFor<ENotImplemented>(*this, K == bxUnicodeString ? STypedMethodNotOverriden : STypedMethodNotImplemented);
}

template <TBoxedValueKind K, class T>
TProviderResult TTypedFunctionValueProvider<K, T>::GetValue(TBoxedValue& Value)
{
    T native{};
    const TProviderResult s = GetValue(native);
    // Only a delivered value is boxed; otherwise Value stays as the caller passed it, and the
    // status tells why.
    if (IsValueDelivered(s)) detail::BoxTyped(Value, native);
    return s;
}

template <TBoxedValueKind K, class T>
void TTypedFunctionValueProvider<K, T>::Execute()
{
    // The native value is dropped at the end of the method, so a call used as a statement needs no
    // boxing.
    T native{};
    this->CheckFunctionResult(GetValue(native));
}

// The member bodies exist only in this source file, so each combination of kind and type needs its
// line here; a new one without it would fail to link.
template class TTypedFunctionValueProvider<bxBoolean, bool>;
template class TTypedFunctionValueProvider<bxUInt32, uint32_t>;
template class TTypedFunctionValueProvider<bxUInt64, uint64_t>;
template class TTypedFunctionValueProvider<bxInt32, int32_t>;
template class TTypedFunctionValueProvider<bxInt64, int64_t>;
template class TTypedFunctionValueProvider<bxCurrency, Rtl::Currency>;
template class TTypedFunctionValueProvider<bxExtended, double>;
template class TTypedFunctionValueProvider<bxAnsiChar, Rtl::AnsiChar>;
template class TTypedFunctionValueProvider<bxWideChar, Rtl::Char>;
template class TTypedFunctionValueProvider<bxAnsiString, Rtl::AnsiString>;
template class TTypedFunctionValueProvider<bxUnicodeString, Rtl::UnicodeString>;
template class TTypedFunctionValueProvider<bxClass, Rtl::TClass>;
template class TTypedFunctionValueProvider<bxObject, Rtl::TObject*>;
template class TTypedFunctionValueProvider<bxInterface, Rtl::IPtr<Rtl::IInterface>>;
// Kind bxPointer has two native types: a pointer with type information, and a bare one.
template class TTypedFunctionValueProvider<bxPointer, TTypedPointer>;
template class TTypedFunctionValueProvider<bxPointer, void*>;

namespace {
// A wider request answered from the native one, with its status.
template <class Wide, class Native, class F>
TProviderResult Widened(F& Function, Wide& Value)
{
    // Evaluates the function once in its own kind; Value is written only if something was
    // delivered.
    Native native{};
    const TProviderResult s = Function.GetValue(native);
    if (IsValueDelivered(s)) Value = static_cast<Wide>(native);
    return s;
}
}  // namespace

TProviderResult TUInt32FunctionValueProvider::GetValue(uint64_t& Value) { return Widened<uint64_t, uint32_t>(*this, Value); }
// Every uint32_t fits: 4294967295 stays 4294967295 and does not become -1.
TProviderResult TUInt32FunctionValueProvider::GetValue(int64_t& Value) { return Widened<int64_t, uint32_t>(*this, Value); }
TProviderResult TInt32FunctionValueProvider::GetValue(int64_t& Value) { return Widened<int64_t, int32_t>(*this, Value); }

TProviderResult TAnsiCharFunctionValueProvider::GetValue(Rtl::Char& Value)
{
    Rtl::AnsiChar native{};
    const TProviderResult s = GetValue(native);
    // The step through uint8_t keeps the character code in 0 to 255: code 0xE9 gives 0x00E9, where
    // a signed char would be extended to 0xFFE9.
    if (IsValueDelivered(s)) Value = static_cast<Rtl::Char>(static_cast<uint8_t>(native));   // no code page
    return s;
}

// The result is a class already, so the flag makes no difference.
TProviderResult TClassFunctionValueProvider::GetValue(Rtl::TClass& Value, bool) { return GetValue(Value); }

TProviderResult TObjectFunctionValueProvider::GetValue(Rtl::TClass& Value, bool AllowInstanceClass)
{
    Rtl::TObject* obj = nullptr;
    const TProviderResult s = GetValue(obj);
    if (s != sOk) return s;
    // Tested after the call, so a failure of the function itself is reported first.
    if (!AllowInstanceClass) return eprConvertError;
    if (obj && !Rtl::TObject::IsAlive(obj)) return eprConvertError;   // a freed object has no class to read
    // A nil object gives a nil class with sOk; refusing it is left to the caller, as
    // CheckSelfClass does.
    Value = obj ? obj->ClassType() : nullptr;
    return sOk;
}

TProviderResult TPointerFunctionValueProvider::GetValue(TTypedPointer& Value)
{
    void* native = nullptr;
    const TProviderResult s = GetValue(native);
    // A bare pointer carries no type, so TypedPointer rejects it with the text about the missing
    // type indication.
    if (IsValueDelivered(s)) Value = TTypedPointer{native, nullptr};
    return s;
}

TProviderResult TBoxedValueFunctionValueProvider::GetValue(TBoxedValue&) { RaiseFor<ENotImplemented>(*this, STypedMethodNotImplemented); }

// ---- procedures and special functions ----------------------------------------------------------------

Rtl::IPtr<IValueProvider> TProcessItemProcedure::GetValueProvider(bool, TBoxedValueKind)
{
    RaiseFor<EInvalidOperation>(*this, SDoesNotProvideAValue);
}

TProviderResult TProcessItemProcedure::GetValue(TBoxedValue&) { RaiseFor<EInvalidOperation>(*this, SProcedureCannotProvideValue); }

void TProcessItemProcedure::Execute() { RaiseFor<ENotImplemented>(*this, SProcedureMethodNotImplemented); }

TProviderResult TValueRefFunction::GetValue(TBoxedValue& Value)
{
    // With no cache to refer to, the answer is no value rather than an error.
    if (!FValueRef) return sNoValue;
    // Copied and not moved, because the referenced cache keeps its value for later reads.
    if (IsValueDelivered(FValueRef->RecValueStatus)) CopyBoxedValue(Value, FValueRef->RecValue);
    return FValueRef->RecValueStatus;
}

}  // namespace CodeEval
