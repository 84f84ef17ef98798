// The cause lines of failed value requests. Only what can be read again
// without effect is read again: variables, constants and the operators
// over them, a few levels deep. A call is never evaluated a second time.
#include "CodeEval/RequestFailures.h"

#include <atomic>

#include "CodeEval/CodeParserTypes.h"
#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/FunctionBases.h"
#include "CodeEval/OperatorClasses.h"
#include "CodeEval/ValueProviderClasses.h"
#include "Com/OleVariant.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace CodeEval {

using Utils::TBoxedValueKind;
using Utils::TProviderResult;
using namespace Utils;   // the bx.. and status values

namespace {

// Kinds as script authors write them, with their articles, in ordinal order.
constexpr std::u16string_view KindPhrases[Utils::BoxedValueKindCount] = {
    u"no value",   u"a Boolean",    u"a pointer",     u"a UInt32",  u"a UInt64",
    u"an Int32",   u"an Int64",     u"a Currency",    u"an Extended", u"an AnsiChar",
    u"a Char",     u"an AnsiString", u"a string",     u"a Variant", u"an object",
    u"a class",    u"an interface", u"an array",      u"a GUID",
};

// Operators as scripts write them, in the order of TOperatorType.
constexpr std::u16string_view OperatorSymbols[OperatorTypeCount] = {
    u"+", u"-", u"/", u"*", u"+", u"-", u"<", u"<=", u"=", u">=", u">", u"<>", u"xor",
    u"or", u"div", u"mod", u"and", u"shl", u"shr", u"not", u"in", u"is", u"^", u"@", u"as",
};

// What an expression that failed on its own answered.
constexpr struct {
    TProviderResult Status;
    std::u16string_view Text;
} ExpressionFailures[] = {
    {eprOverFlow, u"the expression failed: a result does not fit its kind (eprOverFlow)"},
    {eprConvertError, u"the expression failed: a value did not convert (eprConvertError)"},
    {eInvalidParameter, u"the expression failed: a function was given an argument it cannot use (eInvalidParameter)"},
    {eInvalidOperand, u"the expression failed: an operator was given operands it cannot combine (eInvalidOperand)"},
    {eInvalidOperation, u"the expression failed: it asked for an operation that cannot be done (eInvalidOperation)"},
};

// How deep operators over variables and constants are read again.
constexpr int MaxRereadDepth = 8;
// How many operands and arguments are searched for the binding that noted a reason.
constexpr int MaxReasonSearch = 256;

// The last exception a binding of this thread turned into a status, or the
// last argument a function refused.
struct TStatusReason {
    const Rtl::TObject* Sender = nullptr;   // none once taken or forgotten
    uint64_t Serial = 0;
    uint64_t Noted = 0;
    Rtl::UnicodeString Message;
    // A refused argument: the function (Sender) and what its cause is made of.
    const TParameterAbstractFunction* Function = nullptr;
    int32_t Index = 0;
    bool Output = false;
    TProviderResult Status = sOk;
    TBoxedValueKind Needed = bxNoValue;
};
thread_local TStatusReason LastReason;

bool IsNumberKind(TBoxedValueKind Kind) noexcept
{
    switch (Kind) {
    case bxUInt32: case bxUInt64: case bxInt32: case bxInt64: case bxCurrency: case bxExtended: return true;
    default: return false;
    }
}

bool IsIntegerKind(TBoxedValueKind Kind) noexcept
{
    return Kind == bxUInt32 || Kind == bxUInt64 || Kind == bxInt32 || Kind == bxInt64;
}

bool IsTextKind(TBoxedValueKind Kind) noexcept
{
    return Kind == bxAnsiChar || Kind == bxWideChar || Kind == bxAnsiString || Kind == bxUnicodeString;
}

template <class T>
T* ProviderAs(IValueProvider& Provider) noexcept
{
    Rtl::TObject* object = Rtl::InterfaceToObject(&Provider);
    return object && object->InheritsFrom(T::StaticClass()) ? static_cast<T*>(object) : nullptr;
}

bool IsLocal(IValueProvider& Provider) noexcept { return ProviderAs<TLocalValueProvider>(Provider) != nullptr; }

// A binary operator of arithmetic, comparison or logic (not is, as, in).
TBinaryOperator* ArithmeticOperator(IValueProvider& Provider) noexcept
{
    TBinaryOperator* op = ProviderAs<TBinaryOperator>(Provider);
    if (!op) return nullptr;
    switch (op->OperatorType()) {
    case opIs: case opAs: case opIn: case opDereference: case opReference: return nullptr;
    default: return op;
    }
}

// Whether reading Provider again changes nothing and gives the same answer.
bool IsRereadable(IValueProvider& Provider, int Depth = 0)
{
    if (IsLocal(Provider) || Provider.IsConstant()) return true;
    if (Depth >= MaxRereadDepth) return false;
    TBinaryOperator* op = ArithmeticOperator(Provider);
    return op && IsRereadable(op->Left(), Depth + 1) && IsRereadable(op->Right(), Depth + 1);
}

// Whether Target is Provider or one of the operands and arguments inside
// it; Budget bounds how many are looked at.
bool Holds(IValueProvider& Provider, const Rtl::TObject* Target, int& Budget)
{
    if (--Budget < 0) return false;
    if (Rtl::InterfaceToObject(&Provider) == Target) return true;
    if (TBinaryOperator* op = ProviderAs<TBinaryOperator>(Provider))
        return Holds(op->Left(), Target, Budget) || Holds(op->Right(), Target, Budget);
    if (TUnaryOperator* op = ProviderAs<TUnaryOperator>(Provider))
        return op->UnaryOperand() && Holds(*op->UnaryOperand(), Target, Budget);
    if (TParameterAbstractFunction* f = ProviderAs<TParameterAbstractFunction>(Provider))
        for (const Rtl::IPtr<IValueProvider>& p : f->Parameters())
            if (p && Holds(*p, Target, Budget)) return true;
    return false;
}

Rtl::UnicodeString ParameterCause(const TStatusReason& Reason, const Rtl::UnicodeString& Inner);

// The cause a binding inside Provider noted (the message of the exception
// it turned into its status, or the argument it refused), taken; empty when
// there is none.
Rtl::UnicodeString TakeStatusReason(IValueProvider& Provider)
{
    TStatusReason& reason = LastReason;
    if (!reason.Sender || !Rtl::TObject::IsAlive(reason.Sender, reason.Serial)) return {};
    int budget = MaxReasonSearch;
    if (!Holds(Provider, reason.Sender, budget)) return {};
    reason.Sender = nullptr;
    if (!reason.Function) return std::move(reason.Message);
    const TStatusReason taken = reason;
    return ParameterCause(taken, taken.Message);
}

// What a value of Kind is called, a variant with the type it holds.
Rtl::UnicodeString KindPhrase(const TBoxedValue& Value)
{
    if (Value.VType == bxVariant && Value.VVariant)
        return Rtl::Format(u"a Variant holding %s", {Com::VarTypeAsText(Value.VVariant->Value().VarType())});
    return KindWithArticle(Value.VType);
}

// What Provider gives: read again where that changes nothing, else the
// kind it declares.
struct TGiven {
    Rtl::UnicodeString Phrase;
    TBoxedValueKind Kind = bxVariant;
    uint64_t UInt64 = 0;                // the value read, when Kind is bxUInt64
    bool Read = false;
    bool Raised = false;                // the second reading raised
    TProviderResult ReadStatus = sOk;   // of the second reading, when it failed
};

TGiven GivenKind(IValueProvider& Provider)
{
    TGiven given;
    if (IsRereadable(Provider)) {
        TBoxedValue value{};
        // The boxed reading may compute in another kind than the failed
        // request did and raise there (a division by zero where the request
        // refused an operand first): it tells nothing then, and the error
        // being raised stays the one raised.
        try {
            given.ReadStatus = Provider.GetValue(value);
        } catch (const Rtl::ERaise&) {
            given.Raised = true;
            given.ReadStatus = eInvalidOperation;
        }
        if (given.ReadStatus == sOk || given.ReadStatus == sStringConversionDataLoss) {
            given.Kind = value.VType;
            given.Phrase = KindPhrase(value);
            if (value.VType == bxUInt64) given.UInt64 = value.VUInt64;
            given.Read = true;
            ClearBoxedValue(value);
            return given;
        }
    }
    given.Kind = Provider.GetVType();
    given.Phrase = given.Kind == bxVariant ? Rtl::UnicodeString(u"a value") : KindWithArticle(given.Kind);
    return given;
}

// "F: invalid value for parameter 2 (Value: Int64): no value: ...": the
// refused argument of a noted reason, with Inner (the argument's own noted
// cause) or else what its answer tells.
Rtl::UnicodeString ParameterCause(const TStatusReason& Reason, const Rtl::UnicodeString& Inner)
{
    const TParameterAbstractFunction& f = *Reason.Function;
    if (Reason.Index < 0) return u"no value: " + Rtl::UnicodeString(f.ClassName()) + u" gives none";
    bool named = false;
    Rtl::UnicodeString text = f.ParameterErrorText(Reason.Index, Reason.Output, named);
    const auto& parameters = f.Parameters();
    if (!named || Reason.Output || static_cast<size_t>(Reason.Index) >= parameters.size() ||
        !parameters[static_cast<size_t>(Reason.Index)])
        return text;
    if (!Inner.empty()) return text + u": " + Inner;
    IValueProvider& argument = *parameters[static_cast<size_t>(Reason.Index)];
    if (Reason.Status == sOk) {
        // A value came that the row does not take.
        if (Reason.Needed != bxNoValue) return text + u": " + RequestFailureCause(argument, eprConvertError, Reason.Needed);
        const TGiven given = GivenKind(argument);
        return given.Read || given.Kind != bxVariant ? text + u": " + given.Phrase + u", which it does not take" : text;
    }
    if (Reason.Status == sNoValue && !IsLocal(argument)) return text + u": no value: the argument gives none";
    return text + u": " + RequestFailureCause(argument, Reason.Status, Reason.Needed);
}

// The cause a status tells by itself.
Rtl::UnicodeString StatusCause(TProviderResult Status, bool Local)
{
    switch (Status) {
    case sOk: return {};
    case sNoValue: return Local ? u"no value: the variable is empty" : u"no value: the expression gives none";
    case sStringConversionDataLoss: return Rtl::UnicodeString(SCauseDataLoss);
    default: break;
    }
    for (const auto& f : ExpressionFailures)
        if (f.Status == Status) return Rtl::UnicodeString(f.Text);
    return u"the request failed with status " + Rtl::IntToStr(static_cast<int32_t>(Status));
}

Rtl::UnicodeString Symbol(TBinaryOperator& Op) { return Rtl::UnicodeString(OperatorSymbols[static_cast<uint8_t>(Op.OperatorType())]); }

// Whether the operator's table refuses the two kinds: a generic operator
// bound to kinds that no value of theirs can change.
bool RefusesKinds(TBinaryOperator& Op, TBoxedValueKind Left, TBoxedValueKind Right)
{
    auto* generic = ProviderAs<TGenericBinaryOperator>(Op);
    const auto known = [](TBoxedValueKind k) { return static_cast<uint8_t>(k) < Utils::BoxedValueKindCount && k != bxVariant; };
    return generic && known(Left) && known(Right) && !generic->Takes(Left, Right);
}

// Two integers of different kinds are read as Int64s: a UInt64 operand above
// the Int64 range fails the operator. Empty when that is not what failed.
Rtl::UnicodeString Int64ReadCause(TBinaryOperator& Op)
{
    const TBoxedValueKind left = Op.Left().GetVType(), right = Op.Right().GetVType();
    if (!IsIntegerKind(left) || !IsIntegerKind(right) || left == right) return {};
    for (IValueProvider* operand : {&Op.Left(), &Op.Right()}) {
        const TGiven given = GivenKind(*operand);
        if (given.Read && given.Kind == bxUInt64 && !std::in_range<int64_t>(given.UInt64))
            return Symbol(Op) + u" of " + KindWithArticle(left) + u" and " + KindWithArticle(right) +
                   u" reads them as Int64s, and " + Rtl::UIntToStr(given.UInt64) + u" is beyond the range of an Int64";
    }
    return {};
}

// An operator that failed by itself: an operand without a value, or two
// kinds it does not combine ("'Count: ' + Count"). Empty when it cannot tell.
Rtl::UnicodeString OperatorCause(TBinaryOperator& Op, TProviderResult Status)
{
    const Rtl::UnicodeString symbol = Symbol(Op);
    const struct {
        std::u16string_view Side;
        IValueProvider& Operand;
    } operands[] = {{u"left", Op.Left()}, {u"right", Op.Right()}};
    for (const auto& o : operands) {
        const TGiven given = GivenKind(o.Operand);
        if (given.Raised) return StatusCause(Status, false);
        if (!given.Read && given.ReadStatus != sOk)
            return u"the " + Rtl::UnicodeString(o.Side) + u" operand of " + symbol + u": " +
                   RequestFailureCause(o.Operand, given.ReadStatus, bxNoValue);
    }
    const TGiven left = GivenKind(Op.Left()), right = GivenKind(Op.Right());
    const Rtl::UnicodeString kinds = left.Phrase + u" and " + right.Phrase;
    if (Status == eprOverFlow) return symbol + u" of " + kinds + u" gives a result beyond its kind";
    // Kinds the operator takes failed by their values.
    if (auto* generic = ProviderAs<TGenericBinaryOperator>(Op); generic && generic->Takes(left.Kind, right.Kind)) {
        if (Rtl::UnicodeString cause = Int64ReadCause(Op); !cause.empty()) return cause;
        return StatusCause(Status, false);
    }
    return symbol + u" does not take " + kinds;
}

}  // namespace

Rtl::UnicodeString KindWithArticle(TBoxedValueKind Kind)
{
    const auto ord = static_cast<uint8_t>(Kind);
    if (ord < Utils::BoxedValueKindCount) return Rtl::UnicodeString(KindPhrases[ord]);
    return u"a value of any kind";
}

Rtl::UnicodeString VariableCause(const Utils::TResultCache& Cache, TBoxedValueKind Needed)
{
    if (Cache.RecValueStatus == sNoValue) return u"no value: the variable is empty";
    if (Cache.RecValueStatus != sOk && Cache.RecValueStatus != sStringConversionDataLoss)
        return StatusCause(Cache.RecValueStatus, true);
    // An Extended goes into a Currency where it lies in its range.
    if ((IsIntegerKind(Cache.RecValue.VType) && IsNumberKind(Needed)) ||
        (Cache.RecValue.VType == bxExtended && Needed == bxCurrency))
        return KindPhrase(Cache.RecValue) + u" outside the range of " + KindWithArticle(Needed);
    if (IsTextKind(Cache.RecValue.VType) && (Needed == bxWideChar || Needed == bxAnsiChar))
        return WhereNeeded(KindPhrase(Cache.RecValue) + u" that is not one character", Needed);
    return WhereNeeded(KindPhrase(Cache.RecValue), Needed);
}

Rtl::UnicodeString WhereNeeded(const Rtl::UnicodeString& Given, TBoxedValueKind Needed)
{
    return Given + u" where " + KindWithArticle(Needed) + u" is needed";
}

namespace {
std::atomic<TObjectPhraser> ObjectPhraser{nullptr};
}  // namespace

Rtl::UnicodeString ObjectPhrase(Rtl::TObject& Object)
{
    if (const TObjectPhraser phraser = ObjectPhraser.load(std::memory_order_acquire))
        if (Rtl::UnicodeString phrase = phraser(Object); !phrase.empty()) return phrase;
    return u"an object of class " + Object.ClassName();
}

void SetObjectPhraser(TObjectPhraser Phraser) noexcept { ObjectPhraser.store(Phraser, std::memory_order_release); }

Rtl::UnicodeString OutOfRangeCause(int64_t Value, int64_t Low, int64_t High)
{
    return Rtl::IntToStr(Value) + u" is outside " + Rtl::IntToStr(Low) + u".." + Rtl::IntToStr(High);
}

Rtl::UnicodeString OutOfRangeCause(uint64_t Value, uint64_t Low, uint64_t High)
{
    return Rtl::UIntToStr(Value) + u" is outside " + Rtl::UIntToStr(Low) + u".." + Rtl::UIntToStr(High);
}

void NoteStatusReason(const Rtl::TObject& Sender, const Rtl::ERaise& Raised)
{
    const Rtl::Exception* e = Raised.AsException();
    NoteStatusReason(Sender, e ? e->Message() : Rtl::UnicodeString(Raised.Object() ? Raised.Object()->ClassName() : u""));
}

void NoteStatusReason(const Rtl::TObject& Sender, Rtl::UnicodeString Reason)
{
    TStatusReason& reason = LastReason;
    reason.Message = std::move(Reason);
    reason.Function = nullptr;
    reason.Sender = &Sender;
    reason.Serial = Sender.Serial();
    ++reason.Noted;
}

void NoteParameterReason(const TParameterAbstractFunction& Sender, int32_t Index, bool Output, TProviderResult Status,
                         TBoxedValueKind Needed)
{
    TStatusReason& reason = LastReason;
    // What a function inside the argument noted stays its cause (composed
    // now, since this note takes the one place).
    Rtl::UnicodeString inner;
    const auto& parameters = Sender.Parameters();
    if (!Output && Status != sOk && reason.Sender && Index >= 0 &&
        static_cast<size_t>(Index) < parameters.size() && parameters[static_cast<size_t>(Index)])
        inner = TakeStatusReason(*parameters[static_cast<size_t>(Index)]);
    reason.Message = std::move(inner);
    reason.Function = &Sender;
    reason.Index = Index;
    reason.Output = Output;
    reason.Status = Status;
    reason.Needed = Needed;
    reason.Sender = &Sender;
    reason.Serial = Sender.Serial();
    ++reason.Noted;
}

void NoteNoValue(const TParameterAbstractFunction& Sender) { NoteParameterReason(Sender, -1, false, sNoValue, bxNoValue); }

void ForgetStatusReason(const Rtl::TObject& Sender) noexcept
{
    if (LastReason.Sender == &Sender) LastReason.Sender = nullptr;
}

uint64_t StatusReasonsNoted() noexcept { return LastReason.Noted; }

Rtl::UnicodeString RequestFailureCause(IValueProvider& Provider, TProviderResult Status, TBoxedValueKind Needed)
{
    const bool local = IsLocal(Provider);
    // A function that answered no value named itself.
    if (Status == sNoValue && !local)
        if (Rtl::UnicodeString reason = TakeStatusReason(Provider); !reason.empty()) return reason;
    if (Status == sOk || Status == sNoValue || Status == sStringConversionDataLoss) return StatusCause(Status, local);
    if (Rtl::UnicodeString reason = TakeStatusReason(Provider); !reason.empty()) return reason;
    // A variable still naming an object that was freed since.
    if (local) {
        const Utils::TResultCache& cache = **ProviderAs<TLocalValueProvider>(Provider)->GetVariable();
        if (cache.RecValueStatus == sOk && cache.RecValue.VType == bxObject && cache.RecValue.VObject.Instance) {
            if (!Utils::BoxedObjectIsAlive(cache.RecValue)) return Rtl::UnicodeString(SCauseFreedObject);
            // An object variable declared with a class refuses an object of another.
            if (Status == eprConvertError && ProviderAs<TLocalObjectValueProvider>(Provider)) {
                const Rtl::UnicodeString object = ObjectPhrase(*cache.RecValue.VObject.Instance);
                return Needed == bxObject ? object + u", not of the variable's class" : WhereNeeded(object, Needed);
            }
        }
    }
    if (TBinaryOperator* op = ArithmeticOperator(Provider)) {
        // Kinds the operator refuses whatever their values: told without
        // reading operands that cannot be read again.
        if (RefusesKinds(*op, op->Left().GetVType(), op->Right().GetVType())) return OperatorCause(*op, Status);
        if (Status == eInvalidOperand && IsRereadable(Provider))
            if (Rtl::UnicodeString cause = Int64ReadCause(*op); !cause.empty()) return cause;
    }
    const TGiven given = GivenKind(Provider);
    if (given.Raised) return StatusCause(Status, local);
    // An operator that gave nothing failed by itself; one that gave a value
    // gave one of the wrong kind, as any other expression.
    if (!given.Read && given.ReadStatus != sOk) {
        if (TBinaryOperator* op = ArithmeticOperator(Provider); op && IsRereadable(Provider))
            return OperatorCause(*op, given.ReadStatus);
        return StatusCause(given.ReadStatus, local);
    }
    // A kind the request cannot take, or a number beyond its range, is the
    // value's fault; any other failure happened inside the expression.
    const bool typed = static_cast<uint8_t>(Needed) < Utils::BoxedValueKindCount && Needed != bxNoValue;
    // An operation that fits its own kind but not the one asked for (-4
    // asked as a Cardinal) gave a value beyond the range of that kind.
    if (typed && Status == eprOverFlow && given.Read && IsIntegerKind(given.Kind) && IsNumberKind(Needed) &&
        given.Kind != Needed)
        return given.Phrase + u" outside the range of " + KindWithArticle(Needed);
    if (typed && (Status == eprConvertError || Status == eInvalidOperation)) {
        const Rtl::UnicodeString needed = KindWithArticle(Needed);
        if (given.Kind == Needed) {
            if (Needed == bxObject) return given.Phrase + u" of a class the command cannot use, or one that was freed";
        } else if (!given.Read && given.Kind == bxVariant) {
            if (Status == eprConvertError) return u"a value of another kind where " + needed + u" is needed";
        } else if ((IsIntegerKind(given.Kind) && IsNumberKind(Needed)) ||
                   (given.Kind == bxExtended && Needed == bxCurrency && Status == eprConvertError)) {
            // An Extended that is no operation's result converts where it lies in the range.
            return given.Phrase + u" outside the range of " + needed;
        } else if (IsTextKind(given.Kind) && (Needed == bxWideChar || Needed == bxAnsiChar)) {
            return given.Phrase + u" that is not one character where " + needed + u" is needed";
        } else if (!(IsTextKind(given.Kind) && IsTextKind(Needed))) {
            return given.Phrase + u" where " + needed + u" is needed";
        }
    }
    return StatusCause(Status, local);
}

}  // namespace CodeEval
