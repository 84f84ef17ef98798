// The members of the text extracter template; included by its two units.
#pragma once
#include "Masks/AnsiMasks.h"
#include "Masks/MaskTextExtracter.h"

namespace Masks {

// Compiles a mask into states, binds text variables to mask positions and fills them from the path
// a match took. FTransitionMapArray joins the two halves: CreateTextVariable hangs each variable
// on the slots of its positions, and Process looks up the slot of every edge on the path to find
// the variables that want its character. SetMask therefore has to come first, then
// CreateTextVariable, then any number of Process calls. Path links exist only while Process runs;
// between runs a variable holds just its string.
template <class TString>
TMaskTextExtracterOf<TString>::TMaskTextExtracterOf()
{
    constexpr auto al = Utils::TRecordAlignment::alNativeSize;
    CreateMaskAllocaters(FMaskAllocaters);
    // Keeps the pointer to the path allocater, so CreateMaskAllocaters has to run before it.
    FPathLinkRecordAllocater = new TPathLinkRecordAllocater(FMaskAllocaters.RecPath, kMaskPageSize, al);
    FTextVariableLinkRecordAllocater = new TTextVariableLinkRecordAllocaterOf<TString>(kMaskPageSize, al);
    FTextVariableRecordAllocater =
        new TTextVariableRecordAllocaterOf<TString>(FPathLinkRecordAllocater, kMaskPageSize, al);
}

template <class TString>
TMaskTextExtracterOf<TString>::~TMaskTextExtracterOf()
{
    // The variables first: releasing one reaches the path-link allocater.
    delete FTextVariableRecordAllocater;
    delete FTextVariableLinkRecordAllocater;
    delete FPathLinkRecordAllocater;
    // Has to be last: the path-link allocater keeps a pointer to RecPath, which this call deletes.
    FreeMaskAllocaters(FMaskAllocaters);
}

template <class TString>
void TMaskTextExtracterOf<TString>::ReleaseMapLinks()
{
    for (PTextVariableLinkRecord& slot : FTransitionMapArray)
        while (slot) {
            // Read before Release, which gives the record back to its pool.
            PTextVariableLinkRecord next = slot->RecNext;
            FTextVariableLinkRecordAllocater->Release(slot);
            slot = next;
        }
}

template <class TString>
void TMaskTextExtracterOf<TString>::SetMask(const TString& Value)
{
    if (Value == FMask) return;
    FMask = Value;
    FreeMaskStates(FStartState, FMaskAllocaters);
    FStartState = nullptr;
    if (!FMask.empty()) {
        PMaskState endState = nullptr;
        const TAdvMatchOptions options{TAdvMatchOption::aoGroups, TAdvMatchOption::aoRepeatingGroup};
        if constexpr (std::is_same_v<TChar, Char>)
            FStartState = CompileMask(std::u16string_view(FMask), FMaskAllocaters, endState, options);
        else
            FStartState = AnsiMasks::CompileMask(std::string_view(FMask), FMaskAllocaters, endState, options);
    }
    FTextVariableRecordHead = FTextVariableRecordTail = nullptr;
    // The old mask's slots go; its variables stay, since callers hold them.
    ReleaseMapLinks();
    // One empty slot for each mask character, indexed by the RecTransitionIndex of the edges.
    FTransitionMapArray.assign(FMask.size(), nullptr);
}

template <class TString>
typename TMaskTextExtracterOf<TString>::PTextVariableRecord TMaskTextExtracterOf<TString>::CreateTextVariable(
    const Rtl::TBits& Mapping)
{
    PTextVariableRecord v = FTextVariableRecordAllocater->New();
    FTextVariableArray.push_back(v);
    if (FTextVariableRecordTail)
        FTextVariableRecordTail->RecNext = v;
    else
        FTextVariableRecordHead = v;
    FTextVariableRecordTail = v;
    // Reads only bits that have a slot: ten bits over a mask of four characters give n = 4.
    // Several variables may claim the same position, as each slot heads a list.
    const int32_t n = std::min<int64_t>(Mapping.Size(), static_cast<int64_t>(FTransitionMapArray.size()));
    for (int32_t i = 0; i < n; ++i)
        if (Mapping.Bits(i)) {
            PTextVariableLinkRecord link = FTextVariableLinkRecordAllocater->New();
            link->RecTextVariable = v;
            link->RecNext = FTransitionMapArray[i];
            FTransitionMapArray[i] = link;
        }
    return v;
}

// Sets head and count back to empty, so a second call, or the variable's own finalizer, finds
// nothing to release twice.
template <class TString>
void TMaskTextExtracterOf<TString>::ReleaseVariableLinks()
{
    for (PTextVariableRecord v = FTextVariableRecordHead; v; v = v->RecNext) {
        FPathLinkRecordAllocater->ReleaseString(v->RecPathLinkHead);
        v->RecPathLinkHead = nullptr;
        v->RecPathLinkCount = 0;
    }
}

template <class TString>
TMatchResult TMaskTextExtracterOf<TString>::Process(TProvider& CharacterProvider)
{
    ReleaseVariableLinks();
    PCharacterStateVisit finalVisits = nullptr;
    TMatchResult result;
    if constexpr (std::is_same_v<TChar, Char>)
        result = MatchMaskPaths(FStartState, CharacterProvider, finalVisits, FMaskAllocaters);
    else
        result = AnsiMasks::MatchMaskPaths(FStartState, CharacterProvider, finalVisits, FMaskAllocaters);
    if (result <= TMatchResult::mrPartialMatch) return result;
    // The reference held on this path is dropped at the end of Process; it keeps the path alive
    // once the visits are released.
    PPathRecord path = SelectBestPath(finalVisits);
    FMaskAllocaters.RecCharacterStateVisit->ReleaseList(finalVisits);
    try {
        for (PPathRecord p = path; p; p = p->RecLink) {
            const int32_t slot = p->RecTransition->RecTransitionIndex;
            // An edge without a mask position has index -1 and feeds no variable.
            if (slot < 0 || static_cast<size_t>(slot) >= FTransitionMapArray.size()) continue;
            for (PTextVariableLinkRecord l = FTransitionMapArray[slot]; l; l = l->RecNext) {
                PPathLinkRecord link = FPathLinkRecordAllocater->New();
                link->RecPath = p;
                ++p->RecRefCount;
                // The path runs from the last character back to the first, so putting each link at
                // the head restores text order: for "abc" the links arrive as c, b, a and the list
                // reads a, b, c.
                link->RecNext = l->RecTextVariable->RecPathLinkHead;
                l->RecTextVariable->RecPathLinkHead = link;
                ++l->RecTextVariable->RecPathLinkCount;
            }
        }
        // Written in place: a warm variable keeps its capacity.
        for (PTextVariableRecord v = FTextVariableRecordHead; v; v = v->RecNext) {
            TString& text = v->RecString;
            text.clear();
            // Each link yields exactly one character, so the count is the final length.
            text.reserve(static_cast<size_t>(v->RecPathLinkCount));
            for (PPathLinkRecord l = v->RecPathLinkHead; l; l = l->RecNext) {
                if constexpr (std::is_same_v<TChar, Char>)
                    text.push_back(l->RecPath->RecWideCharacter);
                else
                    text.push_back(l->RecPath->RecCharacter);
            }
        }
    } catch (...) {
        // Allocation can throw here; the links and the path have to go back before the exception
        // leaves.
        ReleaseVariableLinks();
        FMaskAllocaters.RecPath->Release(path);
        throw;
    }
    ReleaseVariableLinks();
    FMaskAllocaters.RecPath->Release(path);
    return result;
}

}  // namespace Masks
