// The text extracter: matches a text against one mask and fills text
// variables with the characters that chosen mask positions consumed, so that
// a mask both tests a text and takes it apart. One template over the string
// type makes the UTF-16 class here and the 8-bit one in AnsiMaskTextExtracter.h.
#pragma once
#include <vector>

#include "Masks/Masks.h"
#include "Rtl/Bits.h"

namespace Masks {

struct TPathLinkRecord;
using PPathLinkRecord = TPathLinkRecord*;
struct TPathLinkRecord {
    PPathLinkRecord RecNext;
    PPathRecord RecPath;  // holds one reference
};

template <class TString>
struct TTextVariableRecordOf {
    TString RecString;  // the extracted text
    PPathLinkRecord RecPathLinkHead = nullptr;
    int32_t RecPathLinkCount = 0;
    TTextVariableRecordOf* RecNext = nullptr;
};

template <class TString>
struct TTextVariableLinkRecordOf {
    TTextVariableLinkRecordOf* RecNext;
    TTextVariableRecordOf<TString>* RecTextVariable;
};

class TPathLinkRecordAllocater : public TMaskRecordAllocater<TPathLinkRecord> {
    RTL_CLASS(TPathLinkRecordAllocater, Utils::TRecordAllocater)
public:
    TPathLinkRecordAllocater(TPathRecordAllocater* APathRecordAllocater, uint32_t MaxPageSize,
                             Utils::TRecordAlignment RecordAlignment)
        : TMaskRecordAllocater(MaxPageSize, RecordAlignment), FPathRecordAllocater(APathRecordAllocater)
    {
    }
    // Drops each link's reference on its path and releases the links.
    void ReleaseString(PPathLinkRecord Links);

private:
    TPathRecordAllocater* FPathRecordAllocater;
};

template <class TString>
class TTextVariableLinkRecordAllocaterOf : public TMaskRecordAllocater<TTextVariableLinkRecordOf<TString>> {
public:
    using TMaskRecordAllocater<TTextVariableLinkRecordOf<TString>>::TMaskRecordAllocater;
};

// Variables start with an empty string and no links; one that leaves use
// releases both.
template <class TString>
class TTextVariableRecordAllocaterOf : public Utils::TRecordAllocater {
public:
    TTextVariableRecordAllocaterOf(TPathLinkRecordAllocater* APathLinkRecordAllocater, uint32_t MaxPageSize,
                                   Utils::TRecordAlignment RecordAlignment)
        : TRecordAllocater(sizeof(TTextVariableRecordOf<TString>), MaxPageSize, RecordAlignment,
                           Utils::TRecordPoolLevel::plGlobal),
          FPathLinkRecordAllocater(APathLinkRecordAllocater)
    {
    }
    ~TTextVariableRecordAllocaterOf() override { Clear(); }
    TTextVariableRecordOf<TString>* New() { return static_cast<TTextVariableRecordOf<TString>*>(TRecordAllocater::New()); }

protected:
    void InitializeData(void* Data) override { ::new (Data) TTextVariableRecordOf<TString>(); }
    void FinalizeData(void* Data, bool Clearing) override
    {
        auto* v = static_cast<TTextVariableRecordOf<TString>*>(Data);
        FPathLinkRecordAllocater->ReleaseString(v->RecPathLinkHead);
        v->~TTextVariableRecordOf<TString>();
    }

private:
    TPathLinkRecordAllocater* FPathLinkRecordAllocater;
};

template <class TString>
class TMaskTextExtracterOf : public Rtl::TObject {
public:
    using TChar = typename TString::value_type;
    using TTextVariableRecord = TTextVariableRecordOf<TString>;
    using PTextVariableRecord = TTextVariableRecord*;
    using PTextVariableLinkRecord = TTextVariableLinkRecordOf<TString>*;
    using TProvider = std::conditional_t<std::is_same_v<TChar, Char>, Utils::IWideCharacterIndexProvider,
                                         Utils::ICharacterIndexProvider>;

    TMaskTextExtracterOf();
    ~TMaskTextExtracterOf() override;

    const TString& Mask() const noexcept { return FMask; }
    // Rebuilds the automaton and empties the variable list; variables are
    // created after the mask is set. The same mask again changes nothing.
    void SetMask(const TString& Value);
    PMaskState StartState() const noexcept { return FStartState; }
    const TMaskAllocatersRecord& MaskAllocaters() const noexcept { return FMaskAllocaters; }

    // A variable over the mask positions whose bits are set; bits beyond the
    // mask are ignored. Its RecString holds the extracted text after Process.
    PTextVariableRecord CreateTextVariable(const Rtl::TBits& Mapping);
    // Runs the mask; on a match each variable takes the characters its
    // positions consumed, in text order; otherwise it keeps its old string.
    TMatchResult Process(TProvider& CharacterProvider);

private:
    std::vector<PTextVariableRecord> FTextVariableArray;
    std::vector<PTextVariableLinkRecord> FTransitionMapArray;
    PTextVariableRecord FTextVariableRecordHead = nullptr;
    PTextVariableRecord FTextVariableRecordTail = nullptr;
    TString FMask;
    TPathLinkRecordAllocater* FPathLinkRecordAllocater = nullptr;
    TTextVariableLinkRecordAllocaterOf<TString>* FTextVariableLinkRecordAllocater = nullptr;
    TTextVariableRecordAllocaterOf<TString>* FTextVariableRecordAllocater = nullptr;
    PMaskState FStartState = nullptr;
    TMaskAllocatersRecord FMaskAllocaters;

    void ReleaseMapLinks();
    void ReleaseVariableLinks();
};

extern template class TMaskTextExtracterOf<UnicodeString>;

using TTextVariableRecord = TTextVariableRecordOf<UnicodeString>;
using PTextVariableRecord = TTextVariableRecord*;
using TTextVariableLinkRecord = TTextVariableLinkRecordOf<UnicodeString>;
using TTextVariableLinkRecordAllocater = TTextVariableLinkRecordAllocaterOf<UnicodeString>;
using TTextVariableRecordAllocater = TTextVariableRecordAllocaterOf<UnicodeString>;

class TMaskTextExtracter : public TMaskTextExtracterOf<UnicodeString> {
    RTL_CLASS(TMaskTextExtracter, Rtl::TObject)
};

}  // namespace Masks
