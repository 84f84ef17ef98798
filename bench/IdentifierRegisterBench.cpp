// Costs of the identifier register: registering 20,000 bindings (functions,
// methods and properties of 200 classes, with their type records),
// designator lookups that walk two class parents, find top-level names, and
// miss in a register with two external registers, and numbered top-level
// names ("Value1".."ValueN", as generated scripts declare them) registered
// and found at two sizes.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "CodeEval/FunctionBases.h"
#include "IdentReg/IdentifierRegister.h"
#include "Rtl/Format.h"

using namespace IdentReg;
using namespace CodeEval;
using Rtl::UnicodeString;

namespace {

// N only sets the parameter count. Fill uses 1 for properties, 2 for methods and 3 for second
// overloads, so the overloads of one name differ in their count.
template <int N>
class TBenchFunction : public TInt32FunctionValueProvider {
    CODEEVAL_FUNCTION_CLASS(TBenchFunction, TInt32FunctionValueProvider)
public:
    using TInt32FunctionValueProvider::TInt32FunctionValueProvider;
    static int32_t GetParameterCount(TAbstractFunctionClass, void*, void*) { return N; }
};

constexpr int ClassCount = 200;
constexpr int MembersPerClass = 100;   // 200 x 100 = 20,000 bindings

struct TWorld {
    std::vector<UnicodeString> ClassNames;
    std::vector<Rtl::TClassInfo> Classes;   // per class: base, middle, leaf
    std::vector<UnicodeString> Members;
    std::vector<UnicodeString> Missing;

    TWorld()
    {
        // Each middle and leaf class stores the address of its parent in this same vector. Without
        // room for all 600 entries up front, a reallocation would leave those addresses dangling.
        Classes.reserve(3 * ClassCount);
        for (int i = 0; i < ClassCount; ++i)
            for (auto kind : {u"TBase", u"TMiddle", u"TLeaf"}) ClassNames.push_back(Rtl::Format(u"%s%d", {kind, i}));
        // Class i takes slots 3 * i to 3 * i + 2. For i = 5 the leaf "TLeaf5" is slot 17 and its
        // parent "TMiddle5" is slot 16; the base in slot 15 descends from TObject.
        for (int i = 0; i < ClassCount; ++i)
            for (int k = 0; k < 3; ++k)
                Classes.push_back({ClassNames[3 * i + k], k == 0 ? Rtl::TObject::StaticClass() : &Classes[3 * i + k - 1]});
        for (int m = 0; m < MembersPerClass; ++m) Members.push_back(Rtl::Format(u"Member%d", {m}));
        // The lookups pick from these with n % 64, so the count here and the divisor there must
        // match.
        for (int m = 0; m < 64; ++m) Missing.push_back(Rtl::Format(u"Absent%d", {m}));
    }

    // Members go on the base classes; every tenth is a property, every
    // fifth a second overload of its neighbour, the rest methods.
    void Fill(TIdentifierRegister& r) const
    {
        for (int i = 0; i < ClassCount; ++i) {
            // Asking for the leaf also provides the records of its parents, so two steps up lead
            // to the base class, where the members go.
            PClassRecord leaf = r.GetClassQualifier(&Classes[3 * i + 2]);
            PClassRecord base = leaf->RecParent->RecParent;
            for (int m = 0; m < MembersPerClass - 1; ++m) {
                // The order of the tests matters, as multiples of ten are also multiples of five.
                // Member10 becomes a property, while m = 15 adds a second overload to Member14 and
                // leaves the name Member15 unregistered.
                if (m % 10 == 0)
                    r.AddObjectProperty(Members[m], base, TBenchFunction<1>::StaticFunctionClass(), nullptr);
                else if (m % 5 == 0)
                    r.AddObjectFunction(Members[m - 1], base, TBenchFunction<3>::StaticFunctionClass());
                else
                    r.AddObjectFunction(Members[m], base, TBenchFunction<2>::StaticFunctionClass());
            }
        }
    }
};

// Built on first use and shared by the benchmarks. Callers fetch it before their timed loop, so
// making the names is not measured.
const TWorld& World()
{
    static const TWorld w;
    return w;
}

// Each iteration fills a new register with its own type cache, so growth and teardown are timed
// along with the registrations.
void BM_Register20kBindings(benchmark::State& state)
{
    const TWorld& w = World();
    for (auto _ : state) {
        TIdentifierRegister r(nullptr);
        TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
        r.SetSTR(&cache);
        w.Fill(r);
        benchmark::DoNotOptimize(r.Count());
    }
    state.SetItemsProcessed(state.iterations() * ClassCount * MembersPerClass);
}
BENCHMARK(BM_Register20kBindings)->Unit(benchmark::kMillisecond);

// One million designator steps per iteration: a member of a leaf class (found
// two parents up in an external register, or missed there), a class name at
// the top level, and a name that every register misses.
void BM_DesignatorLookups(benchmark::State& state)
{
    const TWorld& w = World();
    TIdentifierRegister root(nullptr);
    TStructuredTypeIdentifierIdentifierRegisterRegistration cache;
    root.SetSTR(&cache);
    w.Fill(root);
    // Only root is filled. The library register stays empty, so searching it adds cost but no
    // names.
    TIdentifierRegister library(&root), program(&root);
    program.AddExternalRegister(&root);
    program.AddExternalRegister(&library);
    std::vector<PRegistrationBaseRecord> leaves;
    for (int i = 0; i < ClassCount; ++i) leaves.push_back(Base(root.GetClassQualifier(&w.Classes[3 * i + 2])));
    // Hashes are computed ahead, so the loop measures the search without the hashing.
    std::vector<uint32_t> memberHash, missingHash, classHash;
    for (auto& c : w.ClassNames) classHash.push_back(TIdentifierRegister::IdentifierHash(c));
    for (auto& m : w.Members) memberHash.push_back(TIdentifierRegister::IdentifierHash(m));
    for (auto& m : w.Missing) missingHash.push_back(TIdentifierRegister::IdentifierHash(m));
    constexpr int Lookups = 1'000'000;
    int64_t found = 0;
    for (auto _ : state) {
        for (int n = 0; n < Lookups; ++n) {
            PRegistrationBaseRecord self = nullptr, info = nullptr;
            bool consumes = false;
            TIdentifierInfoResult res;
            // The three kinds of lookup take turns, so each makes up about a third of the million
            // steps.
            switch (n % 3) {
            case 0: {
                // Runs through members 1 to 99. At n = 27, n / 3 is 9 and m is 10, a property, so
                // it is looked up with 0 and ipkNone; methods pass 1 and ipkNormal. Names that
                // Fill skipped, such as Member5, are the misses.
                const int m = 1 + (n / 3) % (MembersPerClass - 1);
                res = program.DesignatorFindDeep(leaves[n % ClassCount], w.Members[m], memberHash[m], m % 10 == 0 ? 0 : 1,
                                                 m % 10 == 0 ? ipkNone : ipkNormal, false, false, self, info, consumes);
                break;
            }
            case 1: {
                // The offset 2 selects the leaf name of a class: n = 4 gives c = 14, which is
                // "TLeaf4".
                const int c = 3 * (n % ClassCount) + 2;
                res = program.DesignatorFindDeep(nullptr, w.ClassNames[c], classHash[c], 0, ipkNone, false, false, self,
                                                 info, consumes);
                break;
            }
            default: {
                const int m = n % 64;
                res = program.DesignatorFindDeep(nullptr, w.Missing[m], missingHash[m], 0, ipkNone, false, false, self,
                                                 info, consumes);
            }
            }
            found += CodeEval::IsIdentifierFound(res);
        }
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * Lookups);
    // The hits of one iteration. The lookups depend only on n, so this figure should not change
    // with the number of iterations.
    state.counters["found"] = static_cast<double>(found) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_DesignatorLookups)->Unit(benchmark::kMillisecond);

// The names are made before timing, but their hashes are computed inside the loop, unlike in
// BM_DesignatorLookups. The items count one registration and one lookup per name.
void BM_NumberedNames(benchmark::State& state)
{
    const int n = static_cast<int>(state.range(0));
    std::vector<UnicodeString> names;
    for (int i = 1; i <= n; ++i) names.push_back(Rtl::Format(u"Value%d", {i}));
    int64_t found = 0;
    for (auto _ : state) {
        TIdentifierRegister r(nullptr);
        for (int i = 0; i < n; ++i) r.AddConstant(names[static_cast<size_t>(i)], int64_t{i});
        PRegistrationBaseRecord rec = nullptr;
        for (const auto& name : names)
            found += r.HashedFindDeep(nullptr, name, TIdentifierRegister::IdentifierHash(name), rec);
    }
    benchmark::DoNotOptimize(found);
    state.SetItemsProcessed(state.iterations() * 2 * n);
}
// The sizes differ by a factor of four, so a lower rate at the larger one shows cost growing
// faster than the number of names.
BENCHMARK(BM_NumberedNames)->Arg(16000)->Arg(64000)->Unit(benchmark::kMillisecond);

}  // namespace
