// libFuzzer target: compiles arbitrary bytes as a mask and runs both runners
// and the text extracter over a text. The first byte selects the options
// (bits 0-5) and the twin (bit 6: 8-bit); the bytes up to the first NUL are
// the mask, the next 16 bytes the text. EMaskException (a run too complex)
// is expected; anything else that escapes, and any record left behind after
// the automaton is freed, aborts. The bounds of a run are lowered: at the
// program's a step may take millions of visits, each costing the
// sanitizer microseconds, while the refusal is the same code at any bound.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Masks/AnsiMaskTextExtracter.h"
#include "Masks/AnsiMasks.h"
#include "Masks/MaskTextExtracter.h"
#include "Masks/Masks.h"

using namespace Masks;

namespace {

struct TAllocaters {
    TMaskAllocatersRecord A;
    TAllocaters() { CreateMaskAllocaters(A); }
    ~TAllocaters() { FreeMaskAllocaters(A); }
    bool Empty() const
    {
        return A.RecCharacterStateVisit->UsedRecords() == 0 && A.RecMaskState->UsedRecords() == 0 &&
               A.RecPathContext->UsedRecords() == 0 && A.RecTransition->UsedRecords() == 0 &&
               A.RecContextRegistration->UsedRecords() == 0 && A.RecGroupState->UsedRecords() == 0 &&
               A.RecPath->UsedRecords() == 0 && A.RecCharacterRange->UsedRecords() == 0;
    }
};

template <class F>
void Expecting(F&& f)
{
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        if (!e.As<EMaskException>()) std::abort();
    }
}

template <class TString, class TProvider, class TExtracter, class TTwin>
void Run(const TString& mask, const TString& text, TAdvMatchOptions options, TTwin twin)
{
    static TAllocaters allocaters;
    TMaskAllocatersRecord& a = allocaters.A;
    PMaskState end = nullptr;
    PMaskState s = twin.Compile(mask, a, end, options);
    Expecting([&] { twin.Match(s, text, a); });
    Rtl::IPtr<TProvider> p(new TProvider);
    p->Init(text);
    Expecting([&] {
        PCharacterStateVisit final = nullptr;
        if (twin.Paths(s, *p, final, a) > TMatchResult::mrPartialMatch) {
            PPathRecord best = SelectBestPath(final);
            a.RecCharacterStateVisit->ReleaseList(final);
            a.RecPath->Release(best);
        }
    });
    FreeMaskStates(s, a);
    if (!allocaters.Empty()) std::abort();

    // One extracter per input: its variables live as long as it does.
    TExtracter x;
    x.SetMask(mask);
    Rtl::TBits bits;
    for (size_t i = 0; i < mask.size(); i += 2) bits.SetBits(static_cast<int32_t>(i), true);
    x.CreateTextVariable(bits);
    Expecting([&] { x.Process(*p); });
}

struct TWideTwin {
    PMaskState Compile(const Rtl::UnicodeString& m, TMaskAllocatersRecord& a, PMaskState& e, TAdvMatchOptions o)
    {
        return CompileMask(m, a, e, o);
    }
    TMatchResult Match(PMaskState s, const Rtl::UnicodeString& t, TMaskAllocatersRecord& a) { return MatchMask(s, t, a); }
    TMatchResult Paths(PMaskState s, Utils::IWideCharacterIndexProvider& p, PCharacterStateVisit& f,
                       TMaskAllocatersRecord& a)
    {
        return MatchMaskPaths(s, p, f, a);
    }
};

struct TAnsiTwin {
    PMaskState Compile(const Rtl::AnsiString& m, TMaskAllocatersRecord& a, PMaskState& e, TAdvMatchOptions o)
    {
        return AnsiMasks::CompileMask(m, a, e, o);
    }
    TMatchResult Match(PMaskState s, const Rtl::AnsiString& t, TMaskAllocatersRecord& a)
    {
        return AnsiMasks::MatchMask(s, t, a);
    }
    TMatchResult Paths(PMaskState s, Utils::ICharacterIndexProvider& p, PCharacterStateVisit& f,
                       TMaskAllocatersRecord& a)
    {
        return AnsiMasks::MatchMaskPaths(s, p, f, a);
    }
};

}  // namespace

constexpr size_t kMaxText = 16;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    SetMaskRunLimits({1u << 10, 1u << 6});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
    if (Size == 0) return 0;
    const auto options = TAdvMatchOptions::FromUInt64(Data[0] & 63);
    size_t split = 1;
    while (split < Size && Data[split] != 0) ++split;
    const Rtl::AnsiString mask(reinterpret_cast<const char*>(Data) + 1, split - 1);
    // A step may cost up to the runners' bound on visits, and a run takes one
    // step a character: the text is cut so that a run stays cheap.
    const size_t textSize = split < Size ? std::min<size_t>(Size - split - 1, kMaxText) : 0;
    const Rtl::AnsiString text(reinterpret_cast<const char*>(Data) + std::min(split + 1, Size), textSize);
    if (Data[0] & 64) {
        Run<Rtl::AnsiString, Utils::TCharacterIndexProvider, AnsiMaskTextExtracter::TMaskTextExtracter>(
            mask, text, options, TAnsiTwin{});
    } else {
        auto widen = [](const Rtl::AnsiString& s) {
            Rtl::UnicodeString w;
            for (char c : s) w += static_cast<char16_t>(static_cast<uint8_t>(c));
            return w;
        };
        Run<Rtl::UnicodeString, Utils::TWideCharacterIndexProvider, TMaskTextExtracter>(widen(mask), widen(text),
                                                                                        options, TWideTwin{});
    }
    return 0;
}
