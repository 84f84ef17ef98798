// Masks over UTF-16 text: compiling a mask into an automaton in a mask's
// allocaters, freeing it, and the two runners: MatchMask answers how a text
// matches, MatchMaskPaths also records which edge consumed each character so
// that SelectBestPath can pick the path the text extracter reads.
#pragma once
#include <string_view>

#include "Masks/MaskUtils.h"
#include "Utils/StringUtils.h"

namespace Masks {

using TCharSetManager = TCharSetManagerOf<Char>;

// The start state of a new automaton; EndState is its final state. Every
// mask compiles: malformed parts are dropped or end the compilation.
PMaskState CompileMask(std::u16string_view Mask, TMaskAllocatersRecord& MaskAllocaters, PMaskState& EndState,
                       TAdvMatchOptions Options, const TMaskCharacterTable* Table = nullptr);
// Gives back every state and edge of the automaton; nil does nothing.
void FreeMaskStates(PMaskState StartState, TMaskAllocatersRecord& MaskAllocaters);

// The text ends at its first NUL; a nil text is the empty text; a nil start
// state answers mrNone. One run at a time per automaton. Raises
// EMaskException when a run would need an unreasonable number of match-all
// contexts or visits.
TMatchResult MatchMask(PMaskState StartState, std::u16string_view Text, const TMaskAllocatersRecord& MaskAllocaters);
TMatchResult MatchMask(PMaskState StartState, const Char* Text, const TMaskAllocatersRecord& MaskAllocaters);
bool MatchesMask(PMaskState StartState, std::u16string_view Text, const TMaskAllocatersRecord& MaskAllocaters);
bool MatchesMask(PMaskState StartState, const Char* Text, const TMaskAllocatersRecord& MaskAllocaters);

// FinalVisits is nil unless the answer is a match; the caller gives it back
// with MaskAllocaters.RecCharacterStateVisit->ReleaseList.
TMatchResult MatchMaskPaths(PMaskState StartState, Utils::IWideCharacterIndexProvider& CharacterProvider,
                            PCharacterStateVisit& FinalVisits, const TMaskAllocatersRecord& MaskAllocaters);

// The best path among the visits' (literals before sets before wildcards, at
// the earliest position), with one reference taken for the caller; nil when
// the chosen visit has none. Serves both twins.
PPathRecord SelectBestPath(PCharacterStateVisit FinalVisits);

}  // namespace Masks
