// Both mask twins behind one face, so that a typed test runs each case over
// the UTF-16 and the 8-bit code. Texts are written in UTF-16; the 8-bit twin
// takes each character's low byte (every text here is below U+0100).
#pragma once
#include <string>
#include <string_view>

#include "Masks/AnsiMaskTextExtracter.h"
#include "Masks/AnsiMasks.h"
#include "Masks/MaskTextExtracter.h"
#include "Masks/Masks.h"
#include "Rtl/Interfaces.h"
#include "Utils/StringUtils.h"

namespace MaskTest {

using namespace Masks;

struct TWide {
    using TString = Rtl::UnicodeString;
    using TProvider = Utils::IWideCharacterIndexProvider;
    using TTextProvider = Utils::TWideCharacterIndexProvider;
    using TExtracter = Masks::TMaskTextExtracter;
    static TString Of(std::u16string_view t) { return TString(t); }
    static PMaskState Compile(std::u16string_view m, TMaskAllocatersRecord& a, TAdvMatchOptions o)
    {
        PMaskState end = nullptr;
        return CompileMask(m, a, end, o);
    }
    static TMatchResult Match(PMaskState s, std::u16string_view t, const TMaskAllocatersRecord& a)
    {
        return MatchMask(s, t, a);
    }
    static TMatchResult Paths(PMaskState s, TProvider& p, PCharacterStateVisit& f, const TMaskAllocatersRecord& a)
    {
        return MatchMaskPaths(s, p, f, a);
    }
};

struct TAnsi {
    using TString = Rtl::AnsiString;
    using TProvider = Utils::ICharacterIndexProvider;
    using TTextProvider = Utils::TCharacterIndexProvider;
    using TExtracter = Masks::AnsiMaskTextExtracter::TMaskTextExtracter;
    static TString Of(std::u16string_view t)
    {
        TString s;
        for (char16_t c : t) s.push_back(static_cast<char>(c));
        return s;
    }
    static PMaskState Compile(std::u16string_view m, TMaskAllocatersRecord& a, TAdvMatchOptions o)
    {
        PMaskState end = nullptr;
        return AnsiMasks::CompileMask(Of(m), a, end, o);
    }
    static TMatchResult Match(PMaskState s, std::u16string_view t, const TMaskAllocatersRecord& a)
    {
        return AnsiMasks::MatchMask(s, Of(t), a);
    }
    static TMatchResult Paths(PMaskState s, TProvider& p, PCharacterStateVisit& f, const TMaskAllocatersRecord& a)
    {
        return AnsiMasks::MatchMaskPaths(s, p, f, a);
    }
};

// A mask's allocaters for the length of a test.
struct TAllocaters {
    TMaskAllocatersRecord A;
    TAllocaters() { CreateMaskAllocaters(A); }
    ~TAllocaters() { FreeMaskAllocaters(A); }
    // UsedRecords of the eight, in record order.
    std::vector<uint32_t> Used() const
    {
        return {A.RecCharacterStateVisit->UsedRecords(), A.RecMaskState->UsedRecords(),
                A.RecPathContext->UsedRecords(),         A.RecTransition->UsedRecords(),
                A.RecContextRegistration->UsedRecords(), A.RecGroupState->UsedRecords(),
                A.RecPath->UsedRecords(),                A.RecCharacterRange->UsedRecords()};
    }
};

}  // namespace MaskTest
