// Helpers shared by the operator tests: boxed operands by kind, a call of a
// template for a kind known only at run time, the payload of a boxed value
// in its kind, bitwise comparison of doubles, an out-variable sentinel, the
// checks of one call of a plain-result or a fixed-result function, and a
// table of binary cases run through every family of an operator.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <limits>
#include <span>
#include <type_traits>
#include <vector>

#include "CodeEval/OperatorCore.h"
#include "CodeEval/OperatorFunctions.h"
#include "ProviderFakes.h"
#include "support/Raised.h"

namespace OperatorTests {

using namespace Utils;
using namespace CodeEval;

inline constexpr int64_t Int64Min = std::numeric_limits<int64_t>::min();
inline constexpr int64_t Int64Max = std::numeric_limits<int64_t>::max();
inline constexpr uint64_t Two63 = uint64_t{1} << 63;

inline TBoxedValue Bool(uint8_t byte)
{
    TBoxedValue v;
    v.VType = bxBoolean;
    std::memcpy(&v.VBoolean, &byte, 1);
    return v;
}
inline TBoxedValue U32(uint32_t x) { TBoxedValue v; SetUInt32(v, x); return v; }
inline TBoxedValue U64(uint64_t x) { TBoxedValue v; SetUInt64(v, x); return v; }
inline TBoxedValue I32(int32_t x) { TBoxedValue v; SetInt32(v, x); return v; }
inline TBoxedValue I64(int64_t x) { TBoxedValue v; SetInt64(v, x); return v; }
inline TBoxedValue Cur(int64_t raw) { TBoxedValue v; SetCurrency(v, Rtl::Currency{raw}); return v; }
inline TBoxedValue Ext(double x) { TBoxedValue v; SetExtended(v, x); return v; }

// Calls f.template operator()<K>() for a deliverable kind known at run time.
template <class F>
void WithKind(TBoxedValueKind k, F&& f)
{
    switch (k) {
    case bxBoolean: f.template operator()<bxBoolean>(); break;
    case bxUInt32: f.template operator()<bxUInt32>(); break;
    case bxUInt64: f.template operator()<bxUInt64>(); break;
    case bxInt32: f.template operator()<bxInt32>(); break;
    case bxInt64: f.template operator()<bxInt64>(); break;
    case bxCurrency: f.template operator()<bxCurrency>(); break;
    case bxExtended: f.template operator()<bxExtended>(); break;
    case bxAnsiString: f.template operator()<bxAnsiString>(); break;
    case bxUnicodeString: f.template operator()<bxUnicodeString>(); break;
    default: FAIL() << "kind " << int(k);
    }
}

template <TBoxedValueKind K>
TKindType<K> Payload(const TBoxedValue& v)
{
    if constexpr (K == bxBoolean) return v.VBoolean;
    else if constexpr (K == bxUInt32) return v.VUInt32;
    else if constexpr (K == bxUInt64) return v.VUInt64;
    else if constexpr (K == bxInt32) return v.VInt32;
    else if constexpr (K == bxInt64) return v.VInt64;
    else if constexpr (K == bxCurrency) return v.VCurrency;
    else if constexpr (K == bxExtended) return v.VExtended;
    else if constexpr (K == bxAnsiString) return BoxedAnsiString(v);
    else return BoxedUnicodeString(v);
}

// Doubles compare by bits, so that +0 and -0 differ; any two NaNs are the same.
template <class T>
bool Same(const T& a, const T& b)
{
    if constexpr (std::is_same_v<T, double>) return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b);
    else return a == b;
}

template <TBoxedValueKind K>
TKindType<K> Sentinel()
{
    if constexpr (K == bxBoolean) return true;
    else if constexpr (K == bxCurrency) return Rtl::Currency{77};
    else if constexpr (K == bxAnsiString) return "kept";
    else if constexpr (K == bxUnicodeString) return u"kept";
    else return TKindType<K>(77);
}

// What one call should do: answer Status, delivering Expected (of the
// requested kind) on sOk, or raise an exception with the message Raises.
struct TOutcome {
    TProviderResult Status;
    const TBoxedValue& Expected;
    const char16_t* Raises = nullptr;
};

// A call delivering into a plain variable, which keeps its value unless sOk.
template <TBoxedValueKind K, class Call>
void ExpectPlain(const TOutcome& o, const char* family, Call call)
{
    SCOPED_TRACE(family);
    TKindType<K> out = Sentinel<K>();
    if (o.Raises)
        EXPECT_EQ(TestSupport::U8(TestSupport::RaisedMessage([&] { call(out); })), TestSupport::U8(o.Raises));
    else
        EXPECT_EQ(call(out), o.Status);
    if (!o.Raises && o.Status == sOk)
        EXPECT_TRUE(Same(out, Payload<K>(o.Expected))) << testing::PrintToString(out);
    else
        EXPECT_TRUE(Same(out, Sentinel<K>())) << "written on failure";
}

// A fixed-result call of kind K: the result arrives empty and stays so unless sOk.
template <TBoxedValueKind K, class Call>
void ExpectFixed(const TOutcome& o, Call call)
{
    SCOPED_TRACE("fixed result");
    TBoxedValueGuard res;
    if (o.Raises)
        EXPECT_EQ(TestSupport::U8(TestSupport::RaisedMessage([&] { call(res.Value); })), TestSupport::U8(o.Raises));
    else
        EXPECT_EQ(call(res.Value), o.Status);
    if (!o.Raises && o.Status == sOk) {
        EXPECT_EQ(res.Value.VType, K);
        EXPECT_TRUE(Same(Payload<K>(res.Value), Payload<K>(o.Expected)));
    } else {
        EXPECT_EQ(res.Value.VType, bxNoValue);
    }
}

// ---- binary cases through every family -----------------------------------------------

// The tables of one binary operator and its fixed-result functions.
struct TBinaryFamilies {
    const char* Name;
    TBinaryOperatorTables Tables;
    std::span<const std::array<TBinaryBoxedResultFunction, BoxedValueKindCount>> FixedResults;
};
template <class Op>
TBinaryFamilies FamiliesOf(const char* name)
{
    return {name, OperatorCore::TTables<Op>::Get(), OperatorCore::TTables<Op>::FixedResultFunctions};
}

struct TBinaryCase {
    TBinaryFamilies Op;
    TBoxedValue Left, Right;
    TBoxedValueKind Requested;
    TProviderResult Status;
    TBoxedValue Expected;               // of the requested kind, on sOk
    const char16_t* Raises = nullptr;   // the message of the exception every family raises
    int Entry = -1;                     // -1: the entry of the operands' kinds
    bool ThroughProvider = true;        // false where only a boxed value can hold the operand
};

// The cases own their values: strings, variants and interfaces are released with the list.
struct TBinaryCaseList : std::vector<TBinaryCase> {
    TBinaryCaseList() = default;
    TBinaryCaseList(const TBinaryCaseList&) = delete;
    ~TBinaryCaseList()
    {
        for (TBinaryCase& c : *this) {
            ClearBoxedValue(c.Left);
            ClearBoxedValue(c.Right);
            ClearBoxedValue(c.Expected);
        }
    }
    static TBoxedValue Copy(const TBoxedValue& v)
    {
        TBoxedValue c;
        CopyBoxedValue(c, v);
        return c;
    }
    // A delivered value; its kind is the requested kind.
    TBinaryCase& Gives(const TBinaryFamilies& op, TBoxedValue l, TBoxedValue r, TBoxedValue expected)
    {
        push_back({op, l, r, expected.VType, sOk, expected});
        return back();
    }
    // Each kind listed fails with the status.
    void Fails(const TBinaryFamilies& op, TBoxedValue l, TBoxedValue r, std::initializer_list<TBoxedValueKind> kinds,
               TProviderResult s)
    {
        for (TBoxedValueKind k : kinds) push_back({op, Copy(l), Copy(r), k, s, TBoxedValue()});
        ClearBoxedValue(l);
        ClearBoxedValue(r);
    }
    // Each kind listed raises the message.
    void Raises(const TBinaryFamilies& op, TBoxedValue l, TBoxedValue r, std::initializer_list<TBoxedValueKind> kinds,
                const char16_t* message)
    {
        for (TBoxedValueKind k : kinds) push_back({op, Copy(l), Copy(r), k, sOk, TBoxedValue(), message});
        ClearBoxedValue(l);
        ClearBoxedValue(r);
    }
};

// The boxed-operand, provider-operand and fixed-result function of the
// case's entry and requested kind must all give the case's outcome.
inline void ExpectInEveryFamily(const TBinaryCase& c)
{
    SCOPED_TRACE(c.Op.Name);
    const TBinaryOperatorTables& t = c.Op.Tables;
    const int32_t entry = c.Entry >= 0 ? c.Entry : t.EntryOf(c.Left.VType, c.Right.VType);
    ASSERT_GE(entry, 0);
    auto left = fakes::Fake(c.Left);
    auto right = fakes::Fake(c.Right);
    const TOutcome o{c.Status, c.Expected, c.Raises};

    WithKind(c.Requested, [&]<TBoxedValueKind K>() {
        const auto boxedFn = t.BoxedOperandFunctions[entry].template Slot<K>();
        const auto providerFn = t.ProviderOperandFunctions[entry].template Slot<K>();
        const TBinaryBoxedResultFunction fixedFn = c.Op.FixedResults[entry][size_t(K)];
        ASSERT_NE(boxedFn, nullptr);
        ASSERT_NE(providerFn, nullptr);
        ASSERT_NE(fixedFn, nullptr);
        ExpectPlain<K>(o, "boxed operand", [&](TKindType<K>& out) { return boxedFn(c.Left, c.Right, out); });
        if (c.ThroughProvider)
            ExpectPlain<K>(o, "provider operand", [&](TKindType<K>& out) { return providerFn(*left, *right, out); });
        ExpectFixed<K>(o, [&](TBoxedValue& res) { return fixedFn(c.Left, c.Right, res); });
    });
}

}  // namespace OperatorTests
