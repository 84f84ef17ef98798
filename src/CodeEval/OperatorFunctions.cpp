// The getters of the operator tables; the tables themselves are made by the
// core from each operator's rows and computations.
#include "CodeEval/OperatorFunctions.h"

#include "CodeEval/ArithmeticOperators.h"
#include "CodeEval/LogicalOperators.h"
#include "CodeEval/RelationalOperators.h"
#include "CodeEval/UnaryOperators.h"

namespace CodeEval {

using namespace OperatorCore;

TUnaryOperatorTables GetNotOperatorTables() noexcept { return TTables<TNotOperator>::Get(); }
TUnaryOperatorTables GetUnaryAddOperatorTables() noexcept { return TTables<TUnaryAddOperator>::Get(); }
TUnaryOperatorTables GetUnaryMinusOperatorTables() noexcept { return TTables<TUnaryMinusOperator>::Get(); }
TBinaryOperatorTables GetAddOperatorTables() noexcept { return TTables<TAddOperator>::Get(); }
TBinaryOperatorTables GetMinusOperatorTables() noexcept { return TTables<TMinusOperator>::Get(); }
TBinaryOperatorTables GetFloatDivideOperatorTables() noexcept { return TTables<TFloatDivideOperator>::Get(); }
TBinaryOperatorTables GetMultiplyOperatorTables() noexcept { return TTables<TMultiplyOperator>::Get(); }
TBinaryOperatorTables GetSmallerThanOperatorTables() noexcept { return TTables<TSmallerThanOperator>::Get(); }
TBinaryOperatorTables GetSmallerOrEqualOperatorTables() noexcept { return TTables<TSmallerOrEqualOperator>::Get(); }
TBinaryOperatorTables GetEqualOperatorTables() noexcept { return TTables<TEqualOperator>::Get(); }
TBinaryOperatorTables GetGreaterOrEqualOperatorTables() noexcept { return TTables<TGreaterOrEqualOperator>::Get(); }
TBinaryOperatorTables GetGreaterThanOperatorTables() noexcept { return TTables<TGreaterThanOperator>::Get(); }
TBinaryOperatorTables GetNotEqualOperatorTables() noexcept { return TTables<TNotEqualOperator>::Get(); }
TBinaryOperatorTables GetXorOperatorTables() noexcept { return TTables<TXorOperator>::Get(); }
TBinaryOperatorTables GetOrOperatorTables() noexcept { return TTables<TOrOperator>::Get(); }
TBinaryOperatorTables GetDivOperatorTables() noexcept { return TTables<TDivOperator>::Get(); }
TBinaryOperatorTables GetModOperatorTables() noexcept { return TTables<TModOperator>::Get(); }
TBinaryOperatorTables GetAndOperatorTables() noexcept { return TTables<TAndOperator>::Get(); }
TBinaryOperatorTables GetShlOperatorTables() noexcept { return TTables<TShlOperator>::Get(); }
TBinaryOperatorTables GetShrOperatorTables() noexcept { return TTables<TShrOperator>::Get(); }
TBinaryOperatorTables GetIsOperatorTables() noexcept { return TTables<TIsOperator>::Get(); }

}  // namespace CodeEval
