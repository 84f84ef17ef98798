// Binding classes for the registry tests: a fixed parameter count (Self
// included) and a result kind per class, a variadic class that accepts up to
// two arguments, and a counter of released contexts.
#pragma once
#include <vector>

#include "CodeEval/FunctionBases.h"

namespace IdentRegTest {

using CodeEval::TAbstractFunctionClass;

// Contexts handed to ReleaseContext, in order.
inline std::vector<void*> ReleasedContexts;

template <int N, class Base = CodeEval::TInt32FunctionValueProvider>
class TArity : public Base {
    CODEEVAL_FUNCTION_CLASS(TArity, Base)
public:
    using Base::Base;
    static int32_t GetParameterCount(TAbstractFunctionClass, void*, void*) { return N; }
    static void ReleaseContext(TAbstractFunctionClass, void* Context, void*, int32_t) { ReleasedContexts.push_back(Context); }
};

template <int N>
using TProcArity = TArity<N, CodeEval::TProcessItemProcedure>;
template <int N>
using TStringArity = TArity<N, CodeEval::TUnicodeStringFunctionValueProvider>;

class TUpToTwo : public CodeEval::TInt32FunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TUpToTwo, CodeEval::TInt32FunctionValueProvider)
public:
    using TInt32FunctionValueProvider::TInt32FunctionValueProvider;
    static int32_t GetParameterCount(TAbstractFunctionClass, void*, void*) { return -1; }
    static bool AcceptableParameterCount(TAbstractFunctionClass, void*, void*, int32_t Count) { return Count <= 2; }
};

template <class T>
TAbstractFunctionClass Fn() { return T::StaticFunctionClass(); }

}  // namespace IdentRegTest
