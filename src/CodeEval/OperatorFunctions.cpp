// The getters of the operator tables; the tables themselves are made by the
// core from each operator's rows and computations.
#include "CodeEval/OperatorFunctions.h"

#include "CodeEval/ArithmeticOperators.h"
#include "CodeEval/LogicalOperators.h"
#include "CodeEval/RelationalOperators.h"
#include "CodeEval/UnaryOperators.h"

namespace CodeEval {

using namespace OperatorCore;

// Binds each operator's type to the getter that callers outside the core use. A getter
// instantiates TTables for its operator and returns the resulting tables by reference, so callers
// share them without copying. Callers pass operand kinds to EntryOf, then use the entry it returns
// to index the other spans.
const TUnaryOperatorTables& GetNotOperatorTables() noexcept { return TTables<TNotOperator>::Get(); }
const TUnaryOperatorTables& GetUnaryAddOperatorTables() noexcept { return TTables<TUnaryAddOperator>::Get(); }
const TUnaryOperatorTables& GetUnaryMinusOperatorTables() noexcept { return TTables<TUnaryMinusOperator>::Get(); }
// Operand order matters in a binary lookup: kinds 1 and 18 read index 1 * 19 + 18 = 37, while 18
// and 1 read 18 * 19 + 1 = 343.
const TBinaryOperatorTables& GetAddOperatorTables() noexcept { return TTables<TAddOperator>::Get(); }
const TBinaryOperatorTables& GetMinusOperatorTables() noexcept { return TTables<TMinusOperator>::Get(); }
const TBinaryOperatorTables& GetFloatDivideOperatorTables() noexcept { return TTables<TFloatDivideOperator>::Get(); }
const TBinaryOperatorTables& GetMultiplyOperatorTables() noexcept { return TTables<TMultiplyOperator>::Get(); }
// The binary getters share one return type, so naming the wrong operator type here would still
// compile and silently dispatch to another operator's functions.
const TBinaryOperatorTables& GetSmallerThanOperatorTables() noexcept { return TTables<TSmallerThanOperator>::Get(); }
const TBinaryOperatorTables& GetSmallerOrEqualOperatorTables() noexcept { return TTables<TSmallerOrEqualOperator>::Get(); }
const TBinaryOperatorTables& GetEqualOperatorTables() noexcept { return TTables<TEqualOperator>::Get(); }
const TBinaryOperatorTables& GetGreaterOrEqualOperatorTables() noexcept { return TTables<TGreaterOrEqualOperator>::Get(); }
const TBinaryOperatorTables& GetGreaterThanOperatorTables() noexcept { return TTables<TGreaterThanOperator>::Get(); }
const TBinaryOperatorTables& GetNotEqualOperatorTables() noexcept { return TTables<TNotEqualOperator>::Get(); }
const TBinaryOperatorTables& GetXorOperatorTables() noexcept { return TTables<TXorOperator>::Get(); }
const TBinaryOperatorTables& GetOrOperatorTables() noexcept { return TTables<TOrOperator>::Get(); }
const TBinaryOperatorTables& GetDivOperatorTables() noexcept { return TTables<TDivOperator>::Get(); }
const TBinaryOperatorTables& GetModOperatorTables() noexcept { return TTables<TModOperator>::Get(); }
const TBinaryOperatorTables& GetAndOperatorTables() noexcept { return TTables<TAndOperator>::Get(); }
const TBinaryOperatorTables& GetShlOperatorTables() noexcept { return TTables<TShlOperator>::Get(); }
const TBinaryOperatorTables& GetShrOperatorTables() noexcept { return TTables<TShrOperator>::Get(); }
// As with the other tables, EntryOf may give -1, which must be ruled out before indexing the
// per-entry spans, since they do no bounds check.
const TBinaryOperatorTables& GetIsOperatorTables() noexcept { return TTables<TIsOperator>::Get(); }

}  // namespace CodeEval
