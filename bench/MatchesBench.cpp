// Matches from a call site: a constant mask against a bare MatchMask run of
// the same automaton (the cache should cost next to nothing), and two masks
// alternating at every call (a compile each time); then slicing a 10 MB
// file with 1,000 regions.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "CodeEval/BaseValueProviders.h"
#include "CodeGen/CodeGeneration.h"
#include "CodeUnits/MatchesWrappers.h"
#include "CodeUnits/UnitsRegistration.h"
#include "IdentReg/IdentifierRegister.h"
#include "Masks/Masks.h"
#include "Rtl/Strings.h"

using Rtl::IPtr;
using Rtl::UnicodeString;
using namespace Utils;

namespace {

// A string argument the benchmark changes between calls.
class TText : public CodeEval::TBaseValueProvider {
    RTL_CLASS(TText, CodeEval::TBaseValueProvider)
public:
    // Constant is fixed for the object's life, while Text stays public so that a benchmark can
    // replace it between calls.
    TText(UnicodeString Text, bool Constant) : Text(std::move(Text)), FConstant(Constant) {}
    using CodeEval::TBaseValueProvider::GetValue;
    TProviderResult GetValue(UnicodeString& Value) override
    {
        Value = Text;
        return sOk;
    }
    TProviderResult GetValue(TBoxedValue& Value) override
    {
        SetUnicodeString(Value, Text);
        return sOk;
    }
    // This is how the call can learn whether its mask may change; an object whose Text is replaced
    // later must be made with false.
    bool IsConstant() override { return FConstant; }
    TBoxedValueKind GetVType() override { return bxUnicodeString; }
    UnicodeString Text;

private:
    bool FConstant;
};

// Builds one bound call of Matches the way a call site holds it: the register finds the procedure,
// the two TText arguments are bound to it, and Call is then evaluated again and again. Value and
// Mask remain reachable, so a new Text is what the next evaluation reads.
struct TMatchesSite {
    std::unique_ptr<CodeUnits::TMatchesContext> Context;
    IdentReg::TIdentifierRegister Register{nullptr};
    IPtr<TText> Value{new TText(u"notes-2026.txt", false)};
    IPtr<TText> Mask;
    IPtr<IValueProvider> Call;

    TMatchesSite(const char16_t* MaskText, bool Constant) : Mask(new TText(MaskText, Constant))
    {
        Masks::TMaskAllocatersRecord a;
        Masks::CreateMaskAllocaters(a);
        Context = std::make_unique<CodeUnits::TMatchesContext>(a, true);
        CodeUnits::RegisterContextCodeUnits(Register, nullptr, Context.get());
        IdentReg::PRegistrationBaseRecord r = nullptr;
        // The hash must be made from the same name that is looked up.
        Register.HashedFindDeep(nullptr, u"Matches", IdentReg::TIdentifierRegister::IdentifierHash(u"Matches"), r);
        // Overloads form a chain through RecNext; the walk stops at the one with two parameters,
        // text and mask, and relies on it being registered.
        auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure;
        while (p->RecParameterCount != 2) p = p->RecNext;
        // Arguments go in parameter order, the text first and the mask second.
        Call = p->RecClass
                   ->CreateBound(p->RecContext, p->RecData,
                                 {Value.Query<CodeEval::ICodeElementServices>(), Mask.Query<CodeEval::ICodeElementServices>()})
                   ->GetValueProvider(false, bxVariant);
    }
    ~TMatchesSite() { Call = nullptr; }   // before the context
};

void BM_MatchesConstantMask(benchmark::State& state)
{
    // Lookup and binding happen here, outside the loop, so that only the evaluation is timed.
    TMatchesSite site(u"*.txt", true);
    bool result = false;
    for (auto _ : state) {
        site.Call->GetValue(result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_MatchesConstantMask);

void BM_BareMatchMask(benchmark::State& state)
{
    Masks::TMaskAllocatersRecord a;
    Masks::CreateMaskAllocaters(a);
    Masks::PMaskState end = nullptr;
    Masks::PMaskState s = Masks::CompileMask(u"*.txt", a, end, {Masks::TAdvMatchOption::aoGroups,
                                                               Masks::TAdvMatchOption::aoRepeatingGroup});
    // The same text and mask as in BM_MatchesConstantMask, so the difference between the two times
    // is the cost of the call around the match.
    const UnicodeString text = u"notes-2026.txt";
    for (auto _ : state) benchmark::DoNotOptimize(Masks::MatchMask(s, Rtl::UnicodeStringView(text), a));
    Masks::FreeMaskStates(s, a);
    Masks::FreeMaskAllocaters(a);
}
BENCHMARK(BM_BareMatchMask);

void BM_MatchesAlternatingMasks(benchmark::State& state)
{
    // Not constant, because the mask's text is replaced before every call.
    TMatchesSite site(u"*.txt", false);
    const UnicodeString masks[] = {u"*.txt", u"notes-<0-9>*.(txt|log)"};
    bool result = false;
    size_t i = 0;
    for (auto _ : state) {
        // The index runs 1, 0, 1 and so on, so even the first call gets another mask than the one
        // the site was made with, and no call sees the mask of the call before. The string
        // assignment is part of the time.
        site.Mask->Text = masks[++i & 1];
        site.Call->GetValue(result);
        benchmark::DoNotOptimize(result);
    }
}
BENCHMARK(BM_MatchesAlternatingMasks);

void BM_SliceTenMegabytes(benchmark::State& state)
{
    char tmpl[] = "/tmp/tl-slice-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(tmpl);
    const std::filesystem::path file = dir / "big.cs";
    {
        std::ofstream out(file, std::ios::binary);
        // With its newline a line takes 100 bytes. A region has 50 lines inside and 50 before it,
        // so 1000 regions make 10,000,000 bytes plus the markers.
        const std::string line(99, 'x');
        for (int region = 0; region < 1000; ++region) {
            for (int k = 0; k < 50; ++k) out << line << '\n';
            // The number gives each region a name of its own, and each is closed before the next
            // opens, so none are nested.
            out << "/*--<Region" << region << "*/\n";
            for (int k = 0; k < 50; ++k) out << line << '\n';
            out << "/*>--*/\n";
        }
    }
    const UnicodeString name = Rtl::FromUtf8(file.string());
    for (auto _ : state) {
        // A new slicer per iteration, so that each one does the whole job; asking for the fragment
        // count uses its result.
        CodeGen::TTextFileSlicer slicer(name, Rtl::TEncoding::UTF8(), CodeGen::etCSharp);
        benchmark::DoNotOptimize(slicer.NamedFragmentCount());
    }
    // The size of one file in units of 1e6 bytes, not a rate; it has to be read before the folder
    // is removed.
    state.counters["MB"] = double(std::filesystem::file_size(file)) / 1e6;
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_SliceTenMegabytes)->Unit(benchmark::kMillisecond);

}  // namespace
