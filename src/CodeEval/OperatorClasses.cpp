// The generic and specialized operator providers and the choice between them.
#include "CodeEval/OperatorClasses.h"

#include "CodeEval/ConstValueProviders.h"

namespace CodeEval {

using namespace Utils;

namespace {

// The entry of a kind or a pair of kinds; -1 for a refused one and for any
// byte beyond the kinds.
int32_t EntryOf(std::span<const int32_t> IndexTable, TBoxedValueKind Operand) noexcept
{
    const auto k = static_cast<size_t>(Operand);
    return k < IndexTable.size() ? IndexTable[k] : -1;
}

// The pair table is one flat array with a row per left kind, so the slot is left *
// BoxedValueKindCount + right, the layout BuildIndexTable fills in.
int32_t EntryOf(std::span<const int32_t> IndexTable, TBoxedValueKind Left, TBoxedValueKind Right) noexcept
{
    const auto l = static_cast<size_t>(Left), r = static_cast<size_t>(Right);
    // Both kinds are checked before the slot is formed. With a count of N, the pair (1, N) would
    // otherwise give slot 2N, which belongs to the pair (2, 0), and a wrong entry would be found
    // without notice.
    if (l >= BoxedValueKindCount || r >= BoxedValueKindCount) return -1;
    const size_t i = l * BoxedValueKindCount + r;
    return i < IndexTable.size() ? IndexTable[i] : -1;
}

// Takes EntryOf's result unchecked: -1 and an entry past the table's end both become nullptr. The
// pointer leads into the table's own storage and is good only as long as that is.
template <class T>
const T* At(std::span<const T> Table, int32_t Entry) noexcept
{
    return Entry >= 0 && static_cast<size_t>(Entry) < Table.size() ? &Table[static_cast<size_t>(Entry)] : nullptr;
}

// Used by the binary GetVType alone. An operator missing from this list declares its stored result
// kind instead, which is bxVariant for a generic object created with the default argument.
constexpr bool IsBooleanOperator(TOperatorType Op) noexcept
{
    switch (Op) {
    case opSmallerThan:
    case opSmallerOrEqual:
    case opEqual:
    case opGreaterOrEqual:
    case opGreaterThan:
    case opNotEqual:
    case opIn:
    case opIs: return true;
    default: return false;
    }
}

// Kinds the tables index; bxVariant operands are only known at run time.
constexpr bool IsTableKind(TBoxedValueKind Kind) noexcept
{
    return static_cast<int>(Kind) < BoxedValueKindCount && Kind != bxVariant;
}

// The entry bound to the operands' declared kinds, with its result kind in
// ResultVType; nil when the operator must be generic.
const TUnaryDirectOperandFunctions* SpecializedEntry(const TUnaryOperatorTables& Tables, IValueProvider& Operand,
                                                     TBoxedValueKind& ResultVType)
{
    // Only the declared kind is asked for here; the operand is not evaluated.
    const TBoxedValueKind kind = Operand.GetVType();
    const int32_t entry = IsTableKind(kind) ? EntryOf(Tables.IndexTable, kind) : -1;
    const TUnaryDirectOperandFunctions* rec = At(Tables.DirectOperandFunctions, entry);
    // Records and result kinds are separate spans, so the entry must lie within both. On nullptr
    // ResultVType keeps what the caller put there.
    if (!rec || static_cast<size_t>(entry) >= Tables.ResultKinds.size()) return nullptr;
    ResultVType = Tables.ResultKinds[static_cast<size_t>(entry)];
    return rec;
}

const TBinaryDirectOperandFunctions* SpecializedEntry(const TBinaryOperatorTables& Tables, IValueProvider& Left,
                                                      IValueProvider& Right, TBoxedValueKind& ResultVType)
{
    const TBoxedValueKind left = Left.GetVType();
    const TBoxedValueKind right = Right.GetVType();
    // One operand outside the table kinds is enough for -1: bxInt32 with bxVariant has no entry
    // here, though the same operands may find one at evaluation, once the right one delivers a
    // real kind.
    const int32_t entry = IsTableKind(left) && IsTableKind(right) ? EntryOf(Tables.IndexTable, left, right) : -1;
    const TBinaryDirectOperandFunctions* rec = At(Tables.DirectOperandFunctions, entry);
    if (!rec || static_cast<size_t>(entry) >= Tables.ResultKinds.size()) return nullptr;
    ResultVType = Tables.ResultKinds[static_cast<size_t>(entry)];
    return rec;
}

// Answers the address of a specialized operator's operand record with a tag in its low two bits,
// or 0. Fetch in the operator core masks with 3 to tell the cases apart and subtracts the tag, so
// the records must be aligned to at least four bytes. The address points into the operator object
// itself and is valid only while that object lives.
TDirectOperand OperatorOperandsOf(Rtl::TObject* Object) noexcept
{
    if (!Object) return 0;
    // The operator element services report the class they became.
    const Rtl::TClass c = Object->ClassType();
    // The class is compared for equality, not descent. A descendant that reports a class of its
    // own answers 0 here and is not read through its record.
    if (c == TSpecializedBinaryOperator::StaticClass()) {
        const TBinaryOperands& operands = static_cast<TSpecializedBinaryOperator*>(Object)->Operands();
        // Functions stays null until the operator is bound, and a record without functions cannot
        // answer a request, so it is not handed out.
        return operands.Functions ? reinterpret_cast<TDirectOperand>(&operands) | DirectBinaryTag : 0;
    }
    if (c == TSpecializedUnaryOperator::StaticClass()) {
        const TUnaryOperands& operands = static_cast<TSpecializedUnaryOperator*>(Object)->Operands();
        return operands.Functions ? reinterpret_cast<TDirectOperand>(&operands) | DirectUnaryTag : 0;
    }
    return 0;
}

// Where an operand is read in place, if anywhere.
TDirectOperand InPlaceOf(IValueProvider* Operand) noexcept
{
    // A nested specialized operator is tried first, then the other places DirectOperandOf knows.
    // In a + b * 2 with a specialized product, the sum gets the product's record, and Fetch calls
    // its function for a kind answered by value without a virtual request. With 0 the provider is
    // asked.
    Rtl::TObject* object = Rtl::InterfaceToObject(Operand);
    const TDirectOperand operands = OperatorOperandsOf(object);
    return operands ? operands : DirectOperandOf(object);
}

}  // namespace

TDirectOperand OperatorOperandsOf(IValueProvider* Provider) noexcept
{
    return OperatorOperandsOf(Rtl::InterfaceToObject(Provider));
}

// ---- unary ------------------------------------------------------------------------------

TGenericUnaryOperator::TGenericUnaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Operand,
                                             const TUnaryOperatorTables& Tables, TBoxedValueKind ResultVType) noexcept
    : TUnaryOperator(OperatorType, Operand), FTables(&Tables)
{
    // The field belongs to a base class, so it cannot stand in the initializer list.
    FResultVType = ResultVType;
}

TProviderResult TGenericUnaryOperator::GetValue(TBoxedValue& Value)
{
    TBoxedValueGuard operand;
    // Only sOk counts as a value, so a status that reports a lossy conversion refuses the operand
    // too.
    if (FOperands.Operand->GetValue(operand.Value) != sOk) return eInvalidOperation;
    const TUnaryBoxedResultFunction* fn = At(FTables->BoxedResultFunctions, EntryOf(FTables->IndexTable, operand.Value.VType));
    // Two different refusals: no entry for the delivered kind, or an entry whose dispatcher is
    // null because the operator has no computations.
    if (!fn || !*fn) return eInvalidOperation;
    // The result is built in a local guard, so a failing function leaves Value as it was. Release
    // then hands the content over, and the guard no longer owns it.
    TBoxedValueGuard res;
    const TProviderResult s = (*fn)(operand.Value, res.Value);
    if (s == sOk) Value = res.Release();
    return s;
}

template <TBoxedValueKind K>
TProviderResult TGenericUnaryOperator::GetTyped(TKindType<K>& Value)
{
    TBoxedValueGuard operand;
    if (FOperands.Operand->GetValue(operand.Value) != sOk) return eInvalidOperation;
    const TUnaryBoxedOperandFunctions* rec = At(FTables->BoxedOperandFunctions, EntryOf(FTables->IndexTable, operand.Value.VType));
    if (!rec) return eInvalidOperation;
    // The slot is empty when the entry does not deliver K. An entry that yields Boolean, for
    // example, has by the standard rules only the bxBoolean slot filled, so an Int32 request ends
    // here.
    const auto fn = rec->template Slot<K>();
    if (!fn) return eInvalidOperation;
    // The function's own status is passed on, so a result beyond the range of K answers
    // eprOverFlow rather than eInvalidOperation.
    return fn(operand.Value, Value);
}

TSpecializedUnaryOperator::TSpecializedUnaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Operand,
                                                     const TUnaryOperatorTables& Tables, TBoxedValueKind ResultVType,
                                                     const TUnaryDirectOperandFunctions* OperandFunctions) noexcept
    : TGenericUnaryOperator(OperatorType, Operand, Tables, ResultVType)
{
    // The place is worked out once and kept, so it must stay valid for as long as this operator
    // uses the operand. OperandFunctions must be the entry for the operand's declared kind;
    // nothing here checks it.
    FOperands.Direct = InPlaceOf(Operand.get());
    FOperands.Functions = OperandFunctions;
}

// FTables stays null until a descendant binds it, and the boxed GetValue dereferences it without a
// test.
TGenericUnaryOperator::TGenericUnaryOperator(TOperatorType OperatorType) noexcept
    : TUnaryOperator(OperatorType, nullptr), FTables(nullptr)
{
}

TSpecializedUnaryOperator::TSpecializedUnaryOperator(TOperatorType OperatorType) noexcept
    : TGenericUnaryOperator(OperatorType)
{
}

bool TSpecializedUnaryOperator::Bind(const Rtl::IPtr<IValueProvider>& Operand, const TUnaryOperatorTables& Tables)
{
    TBoxedValueKind result = bxVariant;
    // The lookup comes before any member is changed, which is what leaves the object untouched on
    // False. Operand is dereferenced at once and must not be null.
    const TUnaryDirectOperandFunctions* rec = SpecializedEntry(Tables, *Operand, result);
    if (!rec) return false;
    SetOperand(Operand);
    FOperands.Direct = InPlaceOf(Operand.get());
    // Functions and FTables must come from the same tables: typed requests go through the record,
    // while the boxed request is inherited and still looks up its entry in FTables.
    FOperands.Functions = rec;
    FResultVType = result;
    FTables = &Tables;
    return true;
}

// ---- binary -----------------------------------------------------------------------------

TGenericBinaryOperator::TGenericBinaryOperator(TOperatorType OperatorType, const Rtl::IPtr<IValueProvider>& Left,
                                               const Rtl::IPtr<IValueProvider>& Right,
                                               const TBinaryOperatorTables& Tables, TBoxedValueKind ResultVType) noexcept
    : TBinaryOperator(OperatorType, Left, Right), FTables(&Tables)
{
    FResultVType = ResultVType;
}

// The operator type outranks the stored kind, so a comparison created with the default bxVariant
// still declares bxBoolean, and an enclosing operator can specialize on that.
TBoxedValueKind TGenericBinaryOperator::GetVType() { return IsBooleanOperator(FOperatorType) ? bxBoolean : FResultVType; }

bool TGenericBinaryOperator::Takes(TBoxedValueKind Left, TBoxedValueKind Right) const noexcept
{
    // Tells only that an entry exists. Its dispatcher or the slot of a wanted kind may still be
    // empty, so True does not promise a value.
    return EntryOf(FTables->IndexTable, Left, Right) >= 0;
}

TProviderResult TGenericBinaryOperator::GetValue(TBoxedValue& Value)
{
    TBoxedValueGuard left, right;
    if (FOperands.Left->GetValue(left.Value) != sOk) return eInvalidOperation;
    // The right operand is evaluated before the function runs, even where a computation's
    // DecidedByLeft would make it needless. Only the typed requests of a specialized operator can
    // leave it unevaluated, because there the function does the fetching. The boxed request of a
    // specialized operator comes through here as well.
    if (FOperands.Right->GetValue(right.Value) != sOk) return eInvalidOperation;
    const TBinaryBoxedResultFunction* fn =
        At(FTables->BoxedResultFunctions, EntryOf(FTables->IndexTable, left.Value.VType, right.Value.VType));
    if (!fn || !*fn) return eInvalidOperation;
    TBoxedValueGuard res;
    const TProviderResult s = (*fn)(left.Value, right.Value, res.Value);
    if (s == sOk) Value = res.Release();
    return s;
}

template <TBoxedValueKind K>
TProviderResult TGenericBinaryOperator::GetTyped(TKindType<K>& Value)
{
    TBoxedValueGuard left, right;
    if (FOperands.Left->GetValue(left.Value) != sOk) return eInvalidOperation;
    if (FOperands.Right->GetValue(right.Value) != sOk) return eInvalidOperation;
    // The entry follows the pair just delivered, so one object may use different entries from one
    // evaluation to the next.
    const TBinaryBoxedOperandFunctions* rec =
        At(FTables->BoxedOperandFunctions, EntryOf(FTables->IndexTable, left.Value.VType, right.Value.VType));
    if (!rec) return eInvalidOperation;
    const auto fn = rec->template Slot<K>();
    if (!fn) return eInvalidOperation;
    return fn(left.Value, right.Value, Value);
}

TSpecializedBinaryOperator::TSpecializedBinaryOperator(TOperatorType OperatorType,
                                                       const Rtl::IPtr<IValueProvider>& Left,
                                                       const Rtl::IPtr<IValueProvider>& Right,
                                                       const TBinaryOperatorTables& Tables, TBoxedValueKind ResultVType,
                                                       const TBinaryDirectOperandFunctions* OperandFunctions) noexcept
    : TGenericBinaryOperator(OperatorType, Left, Right, Tables, ResultVType)
{
    // Each side is resolved on its own: one may be read in place while the other has 0 and goes
    // through its provider.
    FOperands.LeftDirect = InPlaceOf(Left.get());
    FOperands.RightDirect = InPlaceOf(Right.get());
    FOperands.Functions = OperandFunctions;
}

TGenericBinaryOperator::TGenericBinaryOperator(TOperatorType OperatorType) noexcept
    : TBinaryOperator(OperatorType, nullptr, nullptr), FTables(nullptr)
{
}

TSpecializedBinaryOperator::TSpecializedBinaryOperator(TOperatorType OperatorType) noexcept
    : TGenericBinaryOperator(OperatorType)
{
}

bool TSpecializedBinaryOperator::Bind(const Rtl::IPtr<IValueProvider>& Left, const Rtl::IPtr<IValueProvider>& Right,
                                      const TBinaryOperatorTables& Tables)
{
    TBoxedValueKind result = bxVariant;
    // Both declared kinds must lead to one entry before anything is stored; a single unsuitable
    // operand refuses the whole binding.
    const TBinaryDirectOperandFunctions* rec = SpecializedEntry(Tables, *Left, *Right, result);
    if (!rec) return false;
    SetOperands(Left, Right);
    FOperands.LeftDirect = InPlaceOf(Left.get());
    FOperands.RightDirect = InPlaceOf(Right.get());
    FOperands.Functions = rec;
    FResultVType = result;
    FTables = &Tables;
    return true;
}

// ---- typed requests ------------------------------------------------------------------------

#define CODEEVAL_DEFINE_REQUESTS(T, K)                                                               \
    static_assert(std::is_same_v<T, TKindType<K>>);                                                  \
    TProviderResult TGenericUnaryOperator::GetValue(T& Value) { return GetTyped<K>(Value); }         \
    TProviderResult TGenericBinaryOperator::GetValue(T& Value) { return GetTyped<K>(Value); }        \
    static_assert(IsOperatorCallKind(K));                                                            \
    TProviderResult TSpecializedUnaryOperator::GetValue(T& Value) { return FOperands.Request<K>(Value); } \
    TProviderResult TSpecializedBinaryOperator::GetValue(T& Value) { return FOperands.Request<K>(Value); }
// Expands to four definitions for each of the thirteen listed types. The assertions stop the build
// when a listed type is not the type of its kind, or when the kind has no operator call. The
// expansion also instantiates the GetTyped templates, which are defined only in this source.
CODEEVAL_OPERATOR_REQUESTS(CODEEVAL_DEFINE_REQUESTS)
#undef CODEEVAL_DEFINE_REQUESTS

// ---- choice --------------------------------------------------------------------------------

Rtl::IPtr<TGenericUnaryOperator> CreateUnaryOperator(TOperatorType OperatorType, const TUnaryOperatorTables& Tables,
                                                     const Rtl::IPtr<IValueProvider>& Operand,
                                                     TBoxedValueKind GenericResultVType)
{
    TBoxedValueKind result = bxVariant;
    // The choice is made once, from the kinds declared now. A specialized object takes its result
    // kind from the table, and GenericResultVType is then ignored.
    if (const TUnaryDirectOperandFunctions* rec = SpecializedEntry(Tables, *Operand, result))
        return Rtl::IPtr<TGenericUnaryOperator>(new TSpecializedUnaryOperator(OperatorType, Operand, Tables, result, rec));
    return Rtl::IPtr<TGenericUnaryOperator>(new TGenericUnaryOperator(OperatorType, Operand, Tables, GenericResultVType));
}

Rtl::IPtr<TGenericBinaryOperator> CreateBinaryOperator(TOperatorType OperatorType, const TBinaryOperatorTables& Tables,
                                                       const Rtl::IPtr<IValueProvider>& Left,
                                                       const Rtl::IPtr<IValueProvider>& Right,
                                                       TBoxedValueKind GenericResultVType)
{
    TBoxedValueKind result = bxVariant;
    if (const TBinaryDirectOperandFunctions* rec = SpecializedEntry(Tables, *Left, *Right, result))
        return Rtl::IPtr<TGenericBinaryOperator>(
            new TSpecializedBinaryOperator(OperatorType, Left, Right, Tables, result, rec));
    // Refused kinds are no error at this point: the object is created all the same, and its
    // evaluation answers eInvalidOperation if the delivered kinds have no entry either. A caller
    // that wants to know earlier can ask Takes.
    return Rtl::IPtr<TGenericBinaryOperator>(
        new TGenericBinaryOperator(OperatorType, Left, Right, Tables, GenericResultVType));
}

}  // namespace CodeEval
