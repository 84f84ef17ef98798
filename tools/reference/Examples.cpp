// Checking the examples the texts state.
#include "Examples.h"

#include "CodeEval/ExpressionInterfaces.h"
#include "IdentReg/IdentifierRegister.h"
#include "Loomhall/ExceptionText.h"
#include "Rtl/Strings.h"

namespace Reference {

std::vector<std::string> CheckExamples(IdentReg::TIdentifierRegister& Register, const std::vector<TExample>& Examples)
{
    std::vector<std::string> problems;
    for (const TExample& e : Examples) {
        // The parentheses keep operators inside either part from binding to the comparison: `1 +
        // 2` is `3` becomes (1 + 2) = (3).
        const std::string code = "(" + e.Expression + ") = (" + e.Value + ")";
        const std::string claim = e.Source.Where() + ": the example `" + e.Expression + "` is `" + e.Value + "`";
        try {
            Rtl::IPtr<CodeEval::ICodeElementServices> services =
                Register.GetEvaluatedCode(Rtl::FromUtf8(code), CodeEval::grExpression, CodeEval::esGetValue);
            // Calls Release on every way out of the try block, a raise included. Declared after
            // services and before provider, it runs once provider is gone and while services still
            // holds its pointer.
            struct TRelease {
                CodeEval::ICodeElementServices* S;
                ~TRelease() { S->Release(); }
            } release{services.get()};
            Rtl::IPtr<Utils::IValueProvider> provider = services->GetValueProvider(false, Utils::bxBoolean);
            bool equal = false;
            if (!provider || provider->GetValue(equal) != Utils::sOk)
                problems.push_back(claim + " gives no answer");
            else if (!equal)
                problems.push_back(claim + " does not hold");
        } catch (...) {
            // Catching here turns a raise into a problem text, so the remaining examples still
            // run. raised must outlive exception, which points into the same object.
            const auto raised = Loomhall::RaisedObject(std::current_exception());
            const auto* exception = dynamic_cast<const Rtl::Exception*>(raised.get());
            problems.push_back(claim + " raises" + (exception ? ": " + Rtl::ToUtf8(exception->Message()) : std::string()));
        }
    }
    return problems;
}

}  // namespace Reference
