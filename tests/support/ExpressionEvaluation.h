// Text in, value out, for tests, the fuzzer and the benchmarks: parses an
// expression with the code parser and a resolver (a fake register, or none),
// builds it with the code evaluator as the identifier register does, binds
// the value provider and reads the value as text.
#pragma once
#include "CodeEval/CodeEvaluator.h"
#include "CodeEval/CodeParser.h"
#include "Utils/VarRecConversions.h"

namespace TestSupport {

class TExpressionEvaluation {
public:
    explicit TExpressionEvaluation(CodeEval::IIdentifierInfoProvider* Provider = nullptr,
                                   CodeEval::TCodeParsingOptions Options = {})
        : FProvider(Provider), FParser(Options), FEvaluator(Provider)
    {
    }

    CodeEval::TCodeParser& Parser() noexcept { return FParser; }
    CodeEval::TCodeEvaluator& Evaluator() noexcept { return FEvaluator; }

    // The element services of Text parsed as Kind; nil when it does not parse
    // or the evaluator answers False. Raises what the evaluator raises.
    Rtl::IPtr<CodeEval::ICodeElementServices> Services(const Rtl::UnicodeString& Text,
                                                       CodeEval::TGrammarKind Kind = CodeEval::grExpression,
                                                       CodeEval::TElementService Service = CodeEval::esGetValue)
    {
        struct TFree {
            CodeEval::TCodeParser& Parser;
            CodeEval::PParsedExpression Parsed;
            ~TFree() { Parser.FreeParsedExpression(Parsed); }
        } parsed{FParser, FParser.ParseCode(Text, Kind, {}, FProvider)};
        Rtl::IPtr<CodeEval::ICodeElementServices> es;
        if (parsed.Parsed->RecParseResult == CodeEval::prSuccess)
            FEvaluator.GetCodeElementServices(parsed.Parsed->RecCodeElement, Service, es);
        return es;
    }

    // The value provider of an expression, bound with or without optimisation.
    Rtl::IPtr<Utils::IValueProvider> Bind(const Rtl::UnicodeString& Text, bool Optimize,
                                          Utils::TBoxedValueKind Requested = Utils::bxVariant)
    {
        Rtl::IPtr<CodeEval::ICodeElementServices> es = Services(Text);
        return es ? es->GetValueProvider(Optimize, Requested) : nullptr;
    }

    struct TResult {
        bool Parsed = false;                         // false: no parse, no services
        Utils::TBoxedValueKind VType{};              // as the provider declares it
        Utils::TProviderResult Status{};             // of the boxed request
        Utils::TBoxedValueKind Kind{};               // of the delivered value
        Rtl::UnicodeString Text;                     // the delivered value as text
    };

    // Binds Text and asks for its boxed value once. Raises what binding or
    // evaluation raises.
    TResult Evaluate(const Rtl::UnicodeString& Text, bool Optimize)
    {
        TResult r;
        Rtl::IPtr<Utils::IValueProvider> p = Bind(Text, Optimize);
        if (!p) return r;
        r.Parsed = true;
        r.VType = p->GetVType();
        Utils::TBoxedValueGuard v;
        r.Status = p->GetValue(v.Value);
        r.Kind = v.Value.VType;
        if (Utils::IsValueDelivered(r.Status)) r.Text = Utils::BoxedValueToText(v.Value);
        return r;
    }

private:
    CodeEval::IIdentifierInfoProvider* FProvider;
    CodeEval::TCodeParser FParser;
    CodeEval::TCodeEvaluator FEvaluator;
};

}  // namespace TestSupport
