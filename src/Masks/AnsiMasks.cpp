// The 8-bit twin, made from the shared core.
#include "Masks/AnsiMasks.h"

#include "Masks/MaskCore.h"

namespace Masks::AnsiMasks {

// A null Table selects the default character table. If compiling throws, the states built so far
// are released and EndState is nulled before the exception passes on.
PMaskState CompileMask(std::string_view Mask, TMaskAllocatersRecord& MaskAllocaters, PMaskState& EndState,
                       TAdvMatchOptions Options, const TMaskCharacterTable* Table)
{
    return Core::TCompiler<AnsiChar>(MaskAllocaters, Options, Table).Compile(Mask, EndState);
}

void FreeMaskStates(PMaskState StartState, TMaskAllocatersRecord& MaskAllocaters)
{
    Core::FreeStates(StartState, MaskAllocaters);
}

// Runs keep their marks in the states themselves, so two runs must not share one automaton at
// once. A zero byte ends Text early.
TMatchResult MatchMask(PMaskState StartState, std::string_view Text, const TMaskAllocatersRecord& MaskAllocaters)
{
    return Core::MatchMaskOf<AnsiChar>(StartState, Text, MaskAllocaters);
}

TMatchResult MatchMask(PMaskState StartState, const AnsiChar* Text, const TMaskAllocatersRecord& MaskAllocaters)
{
    // A string_view cannot be built from a null pointer, so null is matched as empty text.
    return Core::MatchMaskOf<AnsiChar>(StartState, Text ? std::string_view(Text) : std::string_view(),
                                       MaskAllocaters);
}

// FinalVisits is non-null only for results above mrPartialMatch, and the caller must then release
// that list.
TMatchResult MatchMaskPaths(PMaskState StartState, Utils::ICharacterIndexProvider& CharacterProvider,
                            PCharacterStateVisit& FinalVisits, const TMaskAllocatersRecord& MaskAllocaters)
{
    return Core::MatchMaskPathsOf<AnsiChar>(StartState, CharacterProvider, FinalVisits, MaskAllocaters);
}

}  // namespace Masks::AnsiMasks
