// Element services of the parse tree: the evaluator's walk, the operator
// element services and the identifier proxy.
#include "CodeEval/CodeEvaluator.h"

#include <algorithm>

#include "CodeEval/ConstValueProviders.h"
#include "CodeEval/Exceptions.h"
#include "Rtl/StackGuard.h"

namespace CodeEval {

using namespace Utils;

namespace {

[[noreturn]] void RaiseEvaluator(std::u16string_view Message) { Rtl::Raise<ECodeEvaluator>(Rtl::UnicodeString(Message)); }

// Turns an operand's services into a provider the callers can dereference without a check. A side
// that was never attached arrives as a null ES, and services may also answer a null provider; both
// raise here.
Rtl::IPtr<IValueProvider> OperandProvider(ICodeElementServices* ES, bool OptimizeParameters,
                                          TBoxedValueKind RequestedVType)
{
    if (!ES) RaiseEvaluator(SExpressionExpected);
    Rtl::IPtr<IValueProvider> provider = ES->GetValueProvider(OptimizeParameters, RequestedVType);
    if (!provider) RaiseEvaluator(SCouldNotGetValueProvider);
    return provider;
}

// CreateES and AttachTo are instantiated in pairs for one class and stored together in a
// TOperatorESClass, so the tree builder can make and fill an operator without knowing its class.
template <class ES>
Rtl::IPtr<ICodeElementServices> CreateES(TOperatorType OperatorType)
{
    return Rtl::IPtr<ICodeElementServices>(new ES(OperatorType));
}

template <class ES>
void AttachTo(ICodeElementServices& Operator, bool Left, Rtl::IPtr<ICodeElementServices> Operand)
{
    // The cast is unchecked: Operator must come from the CreateES of the same ES.
    // GetExpressionServices keeps to this by storing currentClass beside current and changing both
    // together.
    static_cast<ES&>(Operator).Attach(Left, std::move(Operand));
}

// An operand's services kept in an in-place slot until binding, one reference.
ICodeElementServices* SlotES(TDirectOperand Slot) noexcept { return reinterpret_cast<ICodeElementServices*>(Slot); }
// Detach moves the reference into the slot without releasing it, so the slot owns exactly one.
// Each ToSlot therefore needs a later FromSlot, or the services leak.
TDirectOperand ToSlot(Rtl::IPtr<ICodeElementServices> ES) noexcept { return reinterpret_cast<TDirectOperand>(ES.Detach()); }
Rtl::IPtr<ICodeElementServices> FromSlot(TDirectOperand& Slot) noexcept
{
    // The slot is zeroed as the reference is adopted, so it cannot be released twice. Calling this
    // and dropping the result is how a slot is emptied.
    return Rtl::IPtr<ICodeElementServices>::Adopt(reinterpret_cast<ICodeElementServices*>(std::exchange(Slot, 0)));
}

[[noreturn]] void RaiseForES(std::u16string_view ClassName, std::u16string_view Message)
{
    Rtl::Raise<EInvalidOperation>(Rtl::Format(Message, {Rtl::UnicodeString(ClassName)}));
}

// Kind decides where GetExpressionServices accepts the operator: okUnary where an operand is
// expected, okBinary after one. The "is" and "as" classes count as binary, although their right
// side is a type rather than a value.
constexpr TOperatorESClass UnaryES{okUnary, &CreateES<TUnaryOperatorES>, &AttachTo<TUnaryOperatorES>};
constexpr TOperatorESClass BinaryES{okBinary, &CreateES<TBinaryOperatorES>, &AttachTo<TBinaryOperatorES>};
constexpr TOperatorESClass IsES{okBinary, &CreateES<TIsOperatorES>, &AttachTo<TIsOperatorES>};
constexpr TOperatorESClass AsES{okBinary, &CreateES<TAsOperatorES>, &AttachTo<TAsOperatorES>};

// Indexed by TOperatorType.
constexpr const TOperatorESClass* OperatorESClasses[OperatorTypeCount] = {
    &BinaryES, &BinaryES, &BinaryES, &BinaryES,   // + - / *
    &UnaryES,  &UnaryES,                          // unary + -
    &BinaryES, &BinaryES, &BinaryES, &BinaryES, &BinaryES, &BinaryES,   // < <= = >= > <>
    &BinaryES, &BinaryES, &BinaryES, &BinaryES, &BinaryES, &BinaryES, &BinaryES,   // xor or div mod and shl shr
    &UnaryES,                                     // not
    nullptr,                                      // in
    &IsES,
    nullptr, nullptr,                             // ^ @
    &AsES};

// These operators yield a Boolean whatever their operands are, so the kind requested of the result
// must not be passed down to the operands.
bool IsRelational(TOperatorType Op) noexcept
{
    return Op == opSmallerThan || Op == opSmallerOrEqual || Op == opEqual || Op == opGreaterOrEqual ||
           Op == opGreaterThan || Op == opNotEqual;
}

const TBinaryOperatorTables& BinaryTables(TOperatorType Op)
{
    switch (Op) {
    case opAdd: return GetAddOperatorTables();
    case opMinus: return GetMinusOperatorTables();
    case opFloatDivide: return GetFloatDivideOperatorTables();
    case opMultiply: return GetMultiplyOperatorTables();
    case opSmallerThan: return GetSmallerThanOperatorTables();
    case opSmallerOrEqual: return GetSmallerOrEqualOperatorTables();
    case opEqual: return GetEqualOperatorTables();
    case opGreaterOrEqual: return GetGreaterOrEqualOperatorTables();
    case opGreaterThan: return GetGreaterThanOperatorTables();
    case opNotEqual: return GetNotEqualOperatorTables();
    case opXor: return GetXorOperatorTables();
    case opOr: return GetOrOperatorTables();
    case opDiv: return GetDivOperatorTables();
    case opMod: return GetModOperatorTables();
    case opAnd: return GetAndOperatorTables();
    case opShl: return GetShlOperatorTables();
    case opShr: return GetShrOperatorTables();
    case opIs: return GetIsOperatorTables();
    // GetValueProvider looks the tables up before it empties a slot, so this raise leaves the
    // operand services attached.
    default: RaiseEvaluator(SUnimplementedOperator);
    }
}

const TUnaryOperatorTables& UnaryTables(TOperatorType Op)
{
    switch (Op) {
    case opUnaryAdd: return GetUnaryAddOperatorTables();
    case opUnaryMinus: return GetUnaryMinusOperatorTables();
    case opNot: return GetNotOperatorTables();
    default: RaiseEvaluator(SUnimplementedOperator);
    }
}

// A sign before an Extended constant (a number written with a fraction or an
// exponent, or a declared constant) belongs to the number: -2.5 is a number
// as it stands, which a Currency takes, not the result of an operation.
// Negating a double is exact, so the constant gives what the operator would.
Rtl::IPtr<IValueProvider> SignedNumber(TOperatorType Op, IValueProvider& Operand)
{
    // A null answer means the operand is not a plain number, and the caller goes on to bind a real
    // operator.
    if (Op != opUnaryMinus && Op != opUnaryAdd) return nullptr;
    Rtl::TObject* object = Rtl::InterfaceToObject(&Operand);
    if (!object) return nullptr;
    // Its Currency read from its digits, with the sign.
    if (object->ClassType() == TWrittenNumberConstValueProvider::StaticClass())
        return Op == opUnaryMinus ? static_cast<TWrittenNumberConstValueProvider*>(object)->Negated()
                                  : Rtl::IPtr<IValueProvider>(&Operand);
    // The class is compared exactly, so a descendant of the Extended constant is not folded here
    // and takes the ordinary operator path.
    if (object->ClassType() != TExtendedConstValueProvider::StaticClass()) return nullptr;
    // With 2.5 as the operand, unary minus answers a new constant of -2.5 and unary plus a new one
    // of 2.5. The operand's own constant is left unchanged.
    const double value = static_cast<TExtendedConstValueProvider*>(object)->Value().VExtended;
    return Rtl::IPtr<IValueProvider>(new TExtendedConstValueProvider(Op == opUnaryMinus ? -value : value));
}

template <class F>
void ForEachChild(PCodeElement Element, F f)
{
    for (PConsolidatedRecordLinkRecord l = Element->RecChildLinks; l; l = l->RecNext) f(l->RecItem);
}

// Unlike ForEachChild, this accepts a null Element and counts 0, which BindIdentifier relies on
// when an identifier has no parameters.
int32_t ChildCount(PCodeElement Element) noexcept
{
    int32_t n = 0;
    for (PConsolidatedRecordLinkRecord l = Element ? Element->RecChildLinks : nullptr; l; l = l->RecNext) ++n;
    return n;
}

}  // namespace

// Null stands both for a value outside the table and for an operator without a services class,
// such as "in"; the tree builder refuses the two alike.
const TOperatorESClass* OperatorESClass(TOperatorType OperatorType) noexcept
{
    const auto i = static_cast<size_t>(OperatorType);
    return i < std::size(OperatorESClasses) ? OperatorESClasses[i] : nullptr;
}

// ---- operator element services ------------------------------------------------------------

void TUnaryOperatorES::Attach(bool, Rtl::IPtr<ICodeElementServices> Operand) noexcept
{
    // The former services stay in held until the new ones are stored, so their release runs when
    // the slot is already valid again. Attach has to come before binding, because afterwards the
    // slot no longer holds a services pointer.
    Rtl::IPtr<ICodeElementServices> held = FromSlot(FOperands.Direct);
    FOperands.Direct = ToSlot(std::move(Operand));
}

ICodeElementServices* TUnaryOperatorES::OperandES() const noexcept
{
    // After binding the same slot holds an operand in another form, so reading it as services
    // would reinterpret unrelated bits.
    return HasOperand() ? nullptr : SlotES(FOperands.Direct);
}

void TUnaryOperatorES::Release()
{
    // Dropping the temporary releases the services. A bound operator is skipped because its slot
    // is no longer a services reference, and a second call finds 0.
    if (!HasOperand()) FromSlot(FOperands.Direct);
}

Rtl::IPtr<IValueProvider> TUnaryOperatorES::GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType)
{
    // The first request binds; later ones skip this block and use the operand already in place.
    if (!HasOperand()) {
        const TUnaryOperatorTables& tables = UnaryTables(FOperatorType);
        // The operand is fetched while its services are still in the slot, so an exception from it
        // leaves this object as it was.
        const Rtl::IPtr<IValueProvider> operand = OperandProvider(OperandES(), OptimizeParameters, RequestedVType);
        // The number replaces the operator altogether. This object stays unbound with its services
        // in the slot, so another request goes through the same steps again.
        if (Rtl::IPtr<IValueProvider> number = SignedNumber(FOperatorType, *operand)) return number;
        // Binding fills the slot that held the services; they go back when it does not bind.
        Rtl::IPtr<ICodeElementServices> operandES = FromSlot(FOperands.Direct);
        bool bound = false;
        try {
            bound = Bind(operand, tables);
        } catch (...) {
            // Without this the services would be lost with the local when the exception leaves,
            // and a later request would find an empty operand.
            FOperands.Direct = ToSlot(std::move(operandES));
            throw;
        }
        if (!bound) {
            FOperands.Direct = ToSlot(std::move(operandES));
            // The general operator is a separate object built on the operand's provider. This one
            // keeps its services and remains unbound.
            return CreateUnaryOperator(FOperatorType, tables, operand)->GetValueProvider(OptimizeParameters, RequestedVType);
        }
    }
    // The qualified call is needed: an unqualified one would come back to this override and
    // recurse.
    return TSpecializedUnaryOperator::GetValueProvider(OptimizeParameters, RequestedVType);
}

void TBinaryOperatorES::Attach(bool Left, Rtl::IPtr<ICodeElementServices> Operand) noexcept
{
    // Each side has its own slot, so the two can be attached in any order; the tree builder sets
    // the left one when it creates the operator and the right one later.
    TDirectOperand& slot = Left ? FOperands.LeftDirect : FOperands.RightDirect;
    Rtl::IPtr<ICodeElementServices> held = FromSlot(slot);
    slot = ToSlot(std::move(Operand));
}

ICodeElementServices* TBinaryOperatorES::OperandES(bool Left) const noexcept
{
    return HasOperands() ? nullptr : SlotES(Left ? FOperands.LeftDirect : FOperands.RightDirect);
}

void TBinaryOperatorES::Release()
{
    if (HasOperands()) return;
    FromSlot(FOperands.RightDirect);
    FromSlot(FOperands.LeftDirect);
}

Rtl::IPtr<IValueProvider> TBinaryOperatorES::GetValueProvider(bool OptimizeParameters, TBoxedValueKind RequestedVType)
{
    // By default the wish travels down: a + b requested as Currency asks both a and b for
    // Currency. The branches below replace it for operators whose result kind says nothing about
    // their operands.
    TBoxedValueKind requested = RequestedVType;
    TBoxedValueKind generic = bxVariant;
    if (IsRelational(FOperatorType) || FOperatorType == opIs) {
        // For a < b the operands are asked for bxVariant even if the caller wants an integer, and
        // the general operator is told that its result is Boolean.
        requested = bxVariant;
        generic = bxBoolean;
    } else if (FOperatorType == opFloatDivide) {
        // The operands of / choose their own kinds; a general quotient is announced as Extended.
        requested = RequestedKindNoPreference;
        generic = bxExtended;
    }
    if (!HasOperands()) {
        const TBinaryOperatorTables& tables = BinaryTables(FOperatorType);
        // Both providers are obtained before either slot is emptied, so a failure on the right
        // side leaves the left one attached as well.
        const Rtl::IPtr<IValueProvider> left = OperandProvider(OperandES(true), OptimizeParameters, requested);
        const Rtl::IPtr<IValueProvider> right = OperandProvider(OperandES(false), OptimizeParameters, requested);
        // Binding fills the slots that held the services; they go back when it does not bind.
        Rtl::IPtr<ICodeElementServices> leftES = FromSlot(FOperands.LeftDirect);
        Rtl::IPtr<ICodeElementServices> rightES = FromSlot(FOperands.RightDirect);
        // Shared by the two ways binding can fail. It puts both references back together, so the
        // object is never left with one side as services and the other empty.
        const auto restore = [&]() noexcept {
            FOperands.LeftDirect = ToSlot(std::move(leftES));
            FOperands.RightDirect = ToSlot(std::move(rightES));
        };
        bool bound = false;
        try {
            bound = Bind(left, right, tables);
        } catch (...) {
            restore();
            throw;
        }
        if (!bound) {
            restore();
            // The adjusted kind is passed on here and below, not RequestedVType, so a comparison
            // is requested as bxVariant even when the caller named another kind.
            return CreateBinaryOperator(FOperatorType, tables, left, right, generic)->GetValueProvider(OptimizeParameters, requested);
        }
    }
    return TSpecializedBinaryOperator::GetValueProvider(OptimizeParameters, requested);
}

// Refused under the element services' own name, as before they are bound.
#define CODEEVAL_DEFINE_OPERATOR_ES_REFUSALS(Class)                                                                  \
    PPResultCache Class::GetVariable() { RaiseForES(u"" #Class, SIsNotALocal); }                                     \
    Rtl::IPtr<IProcessItem> Class::GetProcessItem(bool) { RaiseForES(u"" #Class, SCannotBeExecuted); }              \
    Rtl::IPtr<IValueProvider> Class::GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>&)                \
    {                                                                                                                \
        RaiseForES(u"" #Class, SCannotBeIsType);                                                                     \
    }                                                                                                                \
    Rtl::IPtr<IValueProvider> Class::GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>&)                 \
    {                                                                                                                \
        RaiseForES(u"" #Class, SCannotBeAsType);                                                                     \
    }
// The adjacent u"" and the stringised class name join into one UTF-16 literal, so the message does
// not depend on which class the object reports at run time.
CODEEVAL_DEFINE_OPERATOR_ES_REFUSALS(TUnaryOperatorES)
CODEEVAL_DEFINE_OPERATOR_ES_REFUSALS(TBinaryOperatorES)
#undef CODEEVAL_DEFINE_OPERATOR_ES_REFUSALS

Rtl::IPtr<IValueProvider> TIsOperatorES::GetValueProvider(bool OptimizeParameters, TBoxedValueKind)
{
    // The left side is requested as an object, and the kind the caller asked for is ignored.
    const Rtl::IPtr<IValueProvider> object = OperandProvider(LeftES.get(), OptimizeParameters, bxObject);
    if (!RightES) RaiseEvaluator(SExpressionExpected);
    // The right side is never asked for a value; its services build the test around the object.
    // Services that do not stand for a type can refuse by raising, as TBaseCodeElementServices
    // does.
    return RightES->GetObjectIsClassValueProvider(object);
}

Rtl::IPtr<IValueProvider> TAsOperatorES::GetValueProvider(bool OptimizeParameters, TBoxedValueKind)
{
    const Rtl::IPtr<IValueProvider> object = OperandProvider(LeftES.get(), OptimizeParameters, bxObject);
    if (!RightES) RaiseEvaluator(SExpressionExpected);
    // Same division of work as for "is": the right side supplies the provider that converts the
    // object.
    return RightES->GetObjectAsTypeValueProvider(object);
}

// ---- proxy ---------------------------------------------------------------------------------

ICodeElementServices& TCodeElementServicesProxy::Target()
{
    // Every forwarding method passes through here, so a proxy used before its stub is set raises
    // instead of dereferencing null.
    if (!FStub) RaiseFor<ECodeEvaluator>(*this, SStubWasNotSet);
    return *FStub;
}

Rtl::IPtr<IProcessItem> TCodeElementServicesProxy::GetProcessItem(bool OptimizeParameters)
{
    return Target().GetProcessItem(OptimizeParameters);
}

Rtl::IPtr<IValueProvider> TCodeElementServicesProxy::GetValueProvider(bool OptimizeParameters,
                                                                      TBoxedValueKind RequestedVType)
{
    return Target().GetValueProvider(OptimizeParameters, RequestedVType);
}

Rtl::IPtr<IValueProvider> TCodeElementServicesProxy::GetObjectIsClassValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP)
{
    return Target().GetObjectIsClassValueProvider(ObjectVP);
}

Rtl::IPtr<IValueProvider> TCodeElementServicesProxy::GetObjectAsTypeValueProvider(const Rtl::IPtr<IValueProvider>& ObjectVP)
{
    return Target().GetObjectAsTypeValueProvider(ObjectVP);
}

PPResultCache TCodeElementServicesProxy::GetVariable() { return Target().GetVariable(); }

// ---- evaluator -----------------------------------------------------------------------------

TCodeEvaluator::~TCodeEvaluator() { Clear(); }

void TCodeEvaluator::Clear() noexcept
{
    // The list is emptied before any release, so code run by a proxy's destruction finds no stale
    // pointers in it. Each _Release pairs with the _AddRef in BindIdentifier; a proxy still held
    // by an expression outlives this call.
    std::vector<TCodeElementServicesProxy*> proxies;
    proxies.swap(FCodeElementServicesProxys);
    for (TCodeElementServicesProxy* p : proxies) p->_Release();
}

bool TCodeEvaluator::GetCodeElementServices(PCodeElement Element, TElementService RequestedService,
                                            Rtl::IPtr<ICodeElementServices>& OutPort)
{
    // A failed build leaves no depth behind for the next one.
    if (FBuildDepth == 0) FDepthCount = 0;
    // Checked before the depth is raised, so an exception here has nothing to undo.
    Rtl::CheckStack();   // builds nest along the expression
    // Build calls back into this method for children, so the depth must drop on return and on
    // exception alike. If it stayed above 0, the next outermost build would not reset FDepthCount.
    struct TRestore {
        int32_t& Depth;
        ~TRestore() { --Depth; }
    } restore{++FBuildDepth};
    return Build(Element, RequestedService, OutPort);
}

void TCodeEvaluator::CountDepth()
{
    // The count is never lowered within a build, so it is a running total and not the current
    // nesting: one expression element holding a + b + c counts three, one for itself and two for
    // its operators. Such a chain deepens the services tree by a level per operator without any
    // recursion here, which the stack check cannot notice.
    if (++FDepthCount > MaxExpressionDepth) Rtl::Raise<ECodeEvaluator>(Rtl::UnicodeString(STextNestedTooDeeply));
}

// Answers false, with OutPort untouched, for a null element, an unsupported type or an identifier
// without services; a malformed element raises. GetExpressionServices depends on the difference,
// because an operator element falls to the default case and its false means "not an operand".
bool TCodeEvaluator::Build(PCodeElement Element, TElementService RequestedService, Rtl::IPtr<ICodeElementServices>& OutPort)
{
    if (!Element) return false;
    switch (Element->RecType) {
    case etBoxedValueConst: {
        // An Extended constant is passed on with its written form as well as its double, since a
        // Currency is read from the digits. Other kinds need the value alone.
        const TConsolidatedBoxedValueConstRecord& constant = *Element->RecBoxedValueConst;
        OutPort = constant.RecVarData.VType == Utils::bxExtended
                      ? TWrittenNumberConstValueProvider::Make(constant.RecVarData.VExtended, constant.RecWritten)
                      : CreateConstantValueProvider(constant.RecVarData);
        return true;
    }
    case etTypedIdentifier: {
        const PTypedIdentifierElementRecord t = Element->RecTypedIdentifierElement;
        Rtl::IPtr<ICodeElementServices> es =
            BindIdentifier(t->RecIdentifierInfoHandle, RequestedService, t->RecInstance, t->RecParameters, nullptr);
        // The identifier provider may answer null; that becomes false here, so the caller can
        // raise the message that fits its place.
        if (!es) return false;
        OutPort = std::move(es);
        return true;
    }
    case etFactor:
    case etTerm:
    case etUnaryTerm:
    case etSimpleExpression:
    case etExpression:
        // Counted before descending, so the limit stops the build on the way down.
        CountDepth();
        OutPort = GetExpressionServices(Element);
        return true;
    case etArray:
        CountDepth();
        OutPort = GetArrayServices(Element);
        return true;
    case etDesignator: {
        Rtl::IPtr<ICodeElementServices> es = GetDesignatorServices(Element);
        if (!es) return false;
        OutPort = std::move(es);
        return true;
    }
    case etCallStatement: {
        // A call statement wraps exactly one element, which is then requested for execution
        // instead of for its value.
        const int32_t n = ChildCount(Element);
        if (n == 0) RaiseEvaluator(SEmptyCallStatement);
        if (n > 1) RaiseEvaluator(SUnsupportedCallStatement);
        return GetCodeElementServices(Element->RecChildLinks->RecItem, esExecute, OutPort);
    }
    case etAssignmentStatement: return GetAssignmentServices(Element, OutPort);
    default: return false;
    }
}

// Folds a flat list of operands and operators from left to right. For a - b - c, a becomes result;
// the first minus takes it as its left side and b as its right; the second takes that whole
// operator as its left side and c as its right, giving (a - b) - c. No precedence is weighed among
// siblings, so tighter binding has to be expressed by nested child elements.
Rtl::IPtr<ICodeElementServices> TCodeEvaluator::GetExpressionServices(PCodeElement Element)
{
    Rtl::IPtr<ICodeElementServices> result;
    // The operator whose right operand comes next (held by result), and its class.
    ICodeElementServices* current = nullptr;
    const TOperatorESClass* currentClass = nullptr;
    bool expectOperand = true;
    auto attach = [&](Rtl::IPtr<ICodeElementServices> es) {
        // For a unary operator the false is ignored, since it has a single slot; for a binary one
        // it selects the right side.
        if (current) currentClass->Attach(*current, false, std::move(es));
        else result = std::move(es);
    };
    ForEachChild(Element, [&](PCodeElement child) {
        if (expectOperand) {
            Rtl::IPtr<ICodeElementServices> operand;
            if (GetCodeElementServices(child, esGetValue, operand)) {
                attach(std::move(operand));
                expectOperand = false;
                return;
            }
            // The child gave no operand, so it has to be a unary operator. The state still expects
            // an operand afterwards, which lets signs and "not" follow each other.
            const TOperatorESClass* cls = child->RecType == etOperator ? OperatorESClass(child->RecOperator) : nullptr;
            if (!cls || cls->Kind != okUnary) RaiseEvaluator(SSubExpressionOrUnaryOperatorExpected);
            CountDepth();
            Rtl::IPtr<ICodeElementServices> op = cls->Create(child->RecOperator);
            // The raw pointer is taken before op is moved away; the tree under result keeps the
            // object alive. In a * -b the minus becomes the right side of *, and current then
            // points at the minus, so b lands there.
            ICodeElementServices* made = op.get();
            attach(std::move(op));
            current = made;
            currentClass = cls;
        } else {
            const TOperatorESClass* cls = child->RecType == etOperator ? OperatorESClass(child->RecOperator) : nullptr;
            if (!cls || cls->Kind != okBinary) RaiseEvaluator(SBinaryOperatorExpected);
            CountDepth();
            Rtl::IPtr<ICodeElementServices> op = cls->Create(child->RecOperator);
            // Everything built so far becomes the left side, including a leading unary operator:
            // -a + b within one element gives (-a) + b.
            cls->Attach(*op, true, std::move(result));
            result = std::move(op);
            current = result.get();
            currentClass = cls;
            expectOperand = true;
        }
    });
    // Catches both an element without children and one that ends in an operator.
    if (expectOperand) RaiseEvaluator(SExpressionExpected);
    return result;
}

Rtl::IPtr<ICodeElementServices> TCodeEvaluator::GetArrayServices(PCodeElement Element)
{
    Rtl::IPtr<TArrayObj> array(new TArrayObj);
    // An element without children yields an empty array object, with no call to AddElements.
    if (Element->RecChildLinks) {
        TCodeElementServicesArray elements;
        ForEachChild(Element, [&](PCodeElement child) {
            Rtl::IPtr<ICodeElementServices> es;
            // The elements are collected first and added in one call, so a failing one raises
            // before the array has received any.
            if (!GetCodeElementServices(child, esGetValue, es)) RaiseEvaluator(SSubexpressionExpected);
            elements.push_back(std::move(es));
        });
        array->AddElements(elements);
    }
    return Rtl::IPtr<ICodeElementServices>(array);
}

Rtl::IPtr<ICodeElementServices> TCodeEvaluator::GetDesignatorServices(PCodeElement Element)
{
    const PConsolidatedRecordLinkRecord first = Element->RecChildLinks;
    if (!first) RaiseEvaluator(SExpectingIdentifier);
    const PCodeElement name = first->RecItem;
    // An identifier that was never resolved to a typed one is reported by its name; the next check
    // covers every other kind of first child.
    if (name->RecType == etIdentifier)
        Rtl::Raise<ECodeEvaluator>(Rtl::Format(SUnknownIdentifier, {ElementIdentifier(*name)}));
    if (name->RecType != etTypedIdentifier) RaiseEvaluator(SDesignatorToComplexExpectingIdentifier);
    PCodeElement parameters = nullptr;
    if (const PConsolidatedRecordLinkRecord second = first->RecNext) {
        if (second->RecItem->RecType == etExpressionList) parameters = second->RecItem;
        // At most a name and one further child are accepted; a third is refused.
        if (second->RecNext) RaiseEvaluator(SDesignatorToComplex);
    }
    return BindIdentifier(name->RecTypedIdentifierElement->RecIdentifierInfoHandle, esGetValue, nullptr, parameters,
                          nullptr);
}

bool TCodeEvaluator::GetAssignmentServices(PCodeElement Element, Rtl::IPtr<ICodeElementServices>& OutPort)
{
    // Without an identifier provider an assignment is declined before its shape is examined,
    // rather than being given a proxy.
    if (!FIdentifierInfoProvider) return false;
    const int32_t n = ChildCount(Element);
    if (n == 0) RaiseEvaluator(SUnsupportedAssignmentNoDesignator);
    if (n == 1) RaiseEvaluator(SUnsupportedAssignmentNoExpression);
    if (n > 2) RaiseEvaluator(SUnsupportedAssignment);
    const PCodeElement target = Element->RecChildLinks->RecItem;
    // The target has to be a typed identifier itself; a designator or any other element on the
    // left is refused.
    if (target->RecType != etTypedIdentifier) RaiseEvaluator(SUnsupportedAssignment);
    const PTypedIdentifierElementRecord t = target->RecTypedIdentifierElement;
    Rtl::IPtr<ICodeElementServices> es = BindIdentifier(t->RecIdentifierInfoHandle, esSetValue, t->RecInstance,
                                                        t->RecParameters, Element->RecChildLinks->RecNext->RecItem);
    if (!es) return false;
    OutPort = std::move(es);
    return true;
}

Rtl::IPtr<ICodeElementServices> TCodeEvaluator::BindIdentifier(TIdentifierInfoHandle Handle, TElementService Service,
                                                               PCodeElement Instance, PCodeElement Parameters,
                                                               PCodeElement Value)
{
    // The services are positional: the instance first if there is one, then the parameters in
    // order, then the assigned value. With an instance, two parameters and a value, they take
    // indexes 0, 1 and 2, and 3.
    TCodeElementServicesArray services;
    services.reserve(static_cast<size_t>((Instance ? 1 : 0) + ChildCount(Parameters) + (Value ? 1 : 0)));
    auto add = [&](PCodeElement e, std::u16string_view failure) {
        Rtl::IPtr<ICodeElementServices> es;
        // Each part is requested for its value even when the identifier itself is to be executed
        // or assigned.
        if (!GetCodeElementServices(e, esGetValue, es)) RaiseEvaluator(failure);
        services.push_back(std::move(es));
    };
    if (Instance) add(Instance, SCouldNotGetInstanceValueProvider);
    if (Parameters) ForEachChild(Parameters, [&](PCodeElement p) { add(p, SCouldNotGetParameterValueProvider); });
    if (Value) add(Value, SCouldNotGetValueProvider);

    // The answer is returned as it comes, null included, and the callers handle that.
    if (FIdentifierInfoProvider) return FIdentifierInfoProvider->GetIdentifierServices(Handle, services, Service);

    // With no provider to resolve the identifier, a proxy holding the parameter services stands in
    // its place until a stub is set.
    Rtl::IPtr<TCodeElementServicesProxy> proxy(new TCodeElementServicesProxy);
    proxy->SetParameterServices(std::move(services));
    FCodeElementServicesProxys.push_back(proxy.get());
    // The list holds raw pointers, so it needs a reference of its own, which Clear gives back. It
    // is taken after push_back, so that a failed insertion leaves no extra reference behind.
    proxy->_AddRef();
    return Rtl::IPtr<ICodeElementServices>(proxy);
}

}  // namespace CodeEval
