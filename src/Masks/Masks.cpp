// The UTF-16 twin, made from the shared core, and the choice of a best path.
#include "Masks/Masks.h"

#include "Masks/MaskCore.h"

namespace Masks {

namespace {
// Turns a UTF-16 mask into an automaton, runs text through it, and picks one path out of a list of
// final visits. Compiling, matching and freeing forward to the shared core, with the caller's
// allocaters passed to each call. The boolean forms reduce the graded result to yes or no.
// SelectBestPath works on visits alone, laying out their linked paths and comparing them edge by
// edge.
std::u16string_view ZeroTerminated(const Char* Text)
{
    // A view built from a null pointer is undefined, so null becomes empty text.
    return Text ? std::u16string_view(Text) : std::u16string_view();
}

// Lays a path out from its first character to its last.
void LayOut(PPathRecord Tail, TPathCompareRecord& Out)
{
    Out.RecPathTail = Tail;
    Out.RecPath.clear();
    for (PPathRecord p = Tail; p; p = p->RecLink) Out.RecPath.push_back(p);
    // RecLink leads from the last character back to the first, so the collected order is
    // backwards.
    std::reverse(Out.RecPath.begin(), Out.RecPath.end());
    Out.RecMatchedChars = static_cast<int32_t>(Out.RecPath.size());
}

// Negative when A ranks below B.
int ComparePaths(const TPathCompareRecord& A, const TPathCompareRecord& B)
{
    const size_t n = std::min(A.RecPath.size(), B.RecPath.size());
    for (size_t i = 0; i < n; ++i) {
        // Paths that share a beginning share its records, which need no key comparison.
        if (A.RecPath[i] == B.RecPath[i]) continue;
        const uint32_t ka = Core::EdgeKey(A.RecPath[i]->RecTransition);
        const uint32_t kb = Core::EdgeKey(B.RecPath[i]->RecTransition);
        // The first differing key decides, and the smaller one wins: keys 2 against 5 give 1, so A
        // ranks higher.
        if (ka != kb) return ka < kb ? 1 : -1;
    }
    if (A.RecPath.size() == B.RecPath.size()) return 0;
    // With no differing key the longer path wins: 3 records against 5 give -1.
    return A.RecPath.size() < B.RecPath.size() ? -1 : 1;
}
}  // namespace

PMaskState CompileMask(std::u16string_view Mask, TMaskAllocatersRecord& MaskAllocaters, PMaskState& EndState,
                       TAdvMatchOptions Options, const TMaskCharacterTable* Table)
{
    return Core::TCompiler<Char>(MaskAllocaters, Options, Table).Compile(Mask, EndState);
}

void FreeMaskStates(PMaskState StartState, TMaskAllocatersRecord& MaskAllocaters)
{
    Core::FreeStates(StartState, MaskAllocaters);
}

TMatchResult MatchMask(PMaskState StartState, std::u16string_view Text, const TMaskAllocatersRecord& MaskAllocaters)
{
    return Core::MatchMaskOf<Char>(StartState, Text, MaskAllocaters);
}

TMatchResult MatchMask(PMaskState StartState, const Char* Text, const TMaskAllocatersRecord& MaskAllocaters)
{
    return Core::MatchMaskOf<Char>(StartState, ZeroTerminated(Text), MaskAllocaters);
}

bool MatchesMask(PMaskState StartState, std::u16string_view Text, const TMaskAllocatersRecord& MaskAllocaters)
{
    // Relies on the order of TMatchResult: mrNone and mrPartialMatch fail, the three later values
    // pass.
    return MatchMask(StartState, Text, MaskAllocaters) > TMatchResult::mrPartialMatch;
}

bool MatchesMask(PMaskState StartState, const Char* Text, const TMaskAllocatersRecord& MaskAllocaters)
{
    return MatchMask(StartState, Text, MaskAllocaters) > TMatchResult::mrPartialMatch;
}

TMatchResult MatchMaskPaths(PMaskState StartState, Utils::IWideCharacterIndexProvider& CharacterProvider,
                            PCharacterStateVisit& FinalVisits, const TMaskAllocatersRecord& MaskAllocaters)
{
    return Core::MatchMaskPathsOf<Char>(StartState, CharacterProvider, FinalVisits, MaskAllocaters);
}

PPathRecord SelectBestPath(PCharacterStateVisit FinalVisits)
{
    if (!FinalVisits) return nullptr;
    // Kept per thread, so that a warm run allocates nothing; a long text
    // gives its room back.
    thread_local TPathCompareRecord best, other;
    struct TTrim {
        ~TTrim()
        {
            // Runs at each return below. Swapping with an empty vector frees the memory, which
            // clear() would keep.
            for (TPathCompareRecord* r : {&best, &other})
                if (r->RecPath.capacity() > 4096) std::vector<PPathRecord>().swap(r->RecPath);
        }
    } trim;
    LayOut(FinalVisits->RecPath, best);
    for (PCharacterStateVisit v = FinalVisits->RecNextVisit; v; v = v->RecNextVisit) {
        if (v->RecPath == best.RecPathTail) continue;
        LayOut(v->RecPath, other);
        // On a tie the earlier visit stays best. Swapping keeps both buffers for reuse.
        if (ComparePaths(best, other) < 0) std::swap(best, other);
    }
    // The caller gets its own reference, so the path outlives the release of the visits and must
    // be released in turn.
    if (best.RecPathTail) ++best.RecPathTail->RecRefCount;
    return best.RecPathTail;
}

}  // namespace Masks
