// Masks over 8-bit text: the twin of Masks.h, built from the same core. Every
// byte is looked up in the class table, literal edges store the byte and a
// set's character code is taken modulo 256.
#pragma once
#include <string_view>

#include "Masks/Masks.h"

namespace Masks::AnsiMasks {

using TCharSetManager = TCharSetManagerOf<AnsiChar>;
using Masks::SelectBestPath;

PMaskState CompileMask(std::string_view Mask, TMaskAllocatersRecord& MaskAllocaters, PMaskState& EndState,
                       TAdvMatchOptions Options, const TMaskCharacterTable* Table = nullptr);
void FreeMaskStates(PMaskState StartState, TMaskAllocatersRecord& MaskAllocaters);
TMatchResult MatchMask(PMaskState StartState, std::string_view Text, const TMaskAllocatersRecord& MaskAllocaters);
TMatchResult MatchMask(PMaskState StartState, const AnsiChar* Text, const TMaskAllocatersRecord& MaskAllocaters);
TMatchResult MatchMaskPaths(PMaskState StartState, Utils::ICharacterIndexProvider& CharacterProvider,
                            PCharacterStateVisit& FinalVisits, const TMaskAllocatersRecord& MaskAllocaters);

}  // namespace Masks::AnsiMasks
