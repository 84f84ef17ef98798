// The divider command at run time and its segment tree. A divider splits a
// numeric range into nested segments whose sizes (spacings) are expressions:
// each run invalidates every cached value, asks the root for its start and
// lays the tree out in document order; the commands of its block then read
// where each segment starts and ends through the five segment functions.
// Spacings and the root's start and end are evaluated lazily, at most once
// per run, with a guard that reports a cycle instead of recursing without
// end. The tree belongs to the divider item; it is laid out, initialised and
// freed by walks that keep their own stack, so deep nesting uses no call
// stack. Scripts never free a segment.
#pragma once
#include <cstdint>

#include "CodeEval/FunctionBases.h"
#include "Quorl/BaseProcessItems.h"
#include "Rtl/Sets.h"

namespace Quorl::ProcessItems {

using namespace Quorl;

RTL_EXCEPTION(FDividerBlock, EXmlProcessItem)

inline constexpr std::u16string_view SCirculairCall = u"Circulair call of \"%s\"";
inline constexpr std::u16string_view SDividerInvalidOperation = u"Invalid operation";

enum class TSegmenItem : uint8_t { svSpacing, svStarts, svEnds };
using TSegmentItems = Rtl::TSet<TSegmenItem, 8>;

class TBaseSegment;

class TSpacingObject : public Rtl::TObject {
    RTL_CLASS(TSpacingObject, Rtl::TObject)
public:
    // Frees the whole subtree.
    ~TSpacingObject() override;

    // Links Child after Tail (as the first child when Tail is nil); the object owns it.
    void LinkChild(TSpacingObject* Child, TSpacingObject* Tail) noexcept;
    uint32_t ChildCount() const noexcept { return FChildCount; }

    // Prepares the object itself for a run (the tree walk reaches the children).
    virtual void Init();
    // Places the object itself at Position and answers where its next sibling
    // starts; its children start at Position too.
    virtual double Align(double Position) = 0;

    // Init of the whole subtree, then its children laid out from Position.
    void InitTree();
    void AlignChildren(double Position);

protected:
    TSpacingObject* FFirstChild = nullptr;
    TSpacingObject* FNextSibling = nullptr;
    uint32_t FChildCount = 0;
};

// A group laid over its following siblings: it takes no room itself.
class TSharedSpacingObject : public TSpacingObject {
    RTL_CLASS(TSharedSpacingObject, TSpacingObject)
public:
    double Align(double Position) override { return Position; }
};

class TBaseSegment : public TSpacingObject {
    RTL_CLASS(TBaseSegment, TSpacingObject)
public:
    explicit TBaseSegment(TBaseSegment* Parent) noexcept : FParent(Parent) {}
    TBaseSegment* Parent() const noexcept { return FParent; }

    void Init() override;
    virtual double Spacing() = 0;
    // Known once the run laid the segment out; "Invalid operation" before.
    virtual double Starts();
    virtual double Ends();

protected:
    // The cached item, or Expression's value (checked for a cycle); a
    // missing expression or a request without a value raises the acquiring
    // error naming Item.
    double LazyQuery(TSegmenItem Item, IValueProvider* Expression, double& Cache, bool NotNegative);

    TBaseSegment* FParent;
    double FStarts = 0;
    double FEnds = 0;
    TSegmentItems FValidItems;
    TSegmentItems FInQueryItems;
};

class TSegment : public TBaseSegment {
    RTL_CLASS(TSegment, TBaseSegment)
public:
    using TBaseSegment::TBaseSegment;
    void SetSpacingExpression(IPtr<IValueProvider> SpacingVP) { FSpacingVP = std::move(SpacingVP); }
    double Align(double Position) override;
    // Never negative.
    double Spacing() override;

private:
    IPtr<IValueProvider> FSpacingVP;
    double FSpacing = 0;
};

class TRootSegment : public TBaseSegment {
    RTL_CLASS(TRootSegment, TBaseSegment)
public:
    // EndsVP may be nil.
    TRootSegment(IPtr<IValueProvider> StartsVP, IPtr<IValueProvider> EndsVP)
        : TBaseSegment(nullptr), FStartsVP(std::move(StartsVP)), FEndsVP(std::move(EndsVP)) {}
    // The root is never a child.
    double Align(double Position) override;
    double Spacing() override { return Ends() - Starts(); }
    double Starts() override;
    double Ends() override;

private:
    IPtr<IValueProvider> FStartsVP, FEndsVP;
};

class TDividerProcessItem : public TConditionalBreakableBlockProcessItem {
    RTL_CLASS(TDividerProcessItem, TConditionalBreakableBlockProcessItem)
public:
    TDividerProcessItem(IProcessFlowControl* ProcessFlowControl, TRootSegment* RootSegment)
        : TConditionalBreakableBlockProcessItem(ProcessFlowControl), FRootSegment(RootSegment) {}
    ~TDividerProcessItem() override { delete FRootSegment; }

protected:
    void InternalExecute() override;

private:
    TRootSegment* FRootSegment;
};

// ---- the segment functions -------------------------------------------------------------------
// Each takes its Self when the expression that uses it is compiled.

inline constexpr Utils::TParameterInfo SegmentSelfRows[] = {
    {u"Self", Utils::bxObject, u"TSegment", Utils::pikSelf, Utils::pmRequired}};

// The one parameter, Self, read once: when the call site is bound.
template <class Base>
class TSegmentSelfFunction : public Base {
public:
    using Base::Base;
    using Base::GetValue;
    static int32_t ParametersInfo(Utils::PParametersInfo& Rows) noexcept
    {
        Rows = SegmentSelfRows;
        return 1;
    }
    void InitParameters(bool OptimizeParameters) override
    {
        Base::InitParameters(OptimizeParameters);
        FSegment = this->template SelfAs<TBaseSegment>();
    }

protected:
    TBaseSegment* FSegment = nullptr;
};

class TSegmentExtendedFunction : public TSegmentSelfFunction<CodeEval::TExtendedFunctionValueProvider> {
    CODEEVAL_FUNCTION_CLASS(TSegmentExtendedFunction, CodeEval::TExtendedFunctionValueProvider)
public:
    using TSegmentSelfFunction::TSegmentSelfFunction;
};

#define QUORL_SEGMENT_EXTENDED_FUNCTION(Name, Query)                                          \
    class Name final : public TSegmentExtendedFunction {                                      \
        CODEEVAL_FUNCTION_CLASS(Name, TSegmentExtendedFunction)                               \
    public:                                                                                   \
        using TSegmentExtendedFunction::TSegmentExtendedFunction;                             \
        using TSegmentExtendedFunction::GetValue;                                             \
        Utils::TProviderResult GetValue(double& Value) override                               \
        {                                                                                     \
            Value = FSegment->Query();                                                        \
            return Utils::sOk;                                                                \
        }                                                                                     \
    };
QUORL_SEGMENT_EXTENDED_FUNCTION(TSegmentSpacingFunction, Spacing)
QUORL_SEGMENT_EXTENDED_FUNCTION(TSegmentStartsFunction, Starts)
QUORL_SEGMENT_EXTENDED_FUNCTION(TSegmentEndsFunction, Ends)
#undef QUORL_SEGMENT_EXTENDED_FUNCTION

// The enclosing segment, read when compiled; empty for the root.
class TSegmentParentFunction final : public TSegmentSelfFunction<CodeEval::TObjectFunctionValueProvider> {
    CODEEVAL_FUNCTION_CLASS(TSegmentParentFunction, CodeEval::TObjectFunctionValueProvider)
public:
    using TSegmentSelfFunction::TSegmentSelfFunction;
    using TSegmentSelfFunction::GetValue;
    void InitParameters(bool OptimizeParameters) override;
    Utils::TProviderResult GetValue(Rtl::TObject*& Value) override;

private:
    TBaseSegment* FParent = nullptr;
};

// The direct children (segments and groups), as UInt32, UInt64, Int64 or Extended.
class TSegmentChildCountFunction final : public TSegmentSelfFunction<CodeEval::TUInt32FunctionValueProvider> {
    CODEEVAL_FUNCTION_CLASS(TSegmentChildCountFunction, CodeEval::TUInt32FunctionValueProvider)
public:
    using TSegmentSelfFunction::TSegmentSelfFunction;
    using TSegmentSelfFunction::GetValue;
    Utils::TProviderResult GetValue(uint32_t& Value) override;
    Utils::TProviderResult GetValue(double& Value) override;
};

}  // namespace Quorl::ProcessItems
