// The grammar event handlers of the lexical kinds and their base. When the
// parse engine reduces an occurrence of a grammar it replays the matched path
// through the kind's handler: StartGrammar, the events of the path's
// transitions in input order, then EndGrammar, which delivers one new code
// element (white space, identifier, reserved word, or a constant carrying a
// boxed value). Bad tokens are reported through the status, never raised.
// Also here: the case-insensitive register of the reserved words.
#pragma once
#include <cstdint>
#include <memory>

#include "CodeEval/CodeParserRecords.h"
#include "Rtl/Format.h"
#include "Utils/HashUtils.h"

namespace Utils {
class TUnicodeStringStream;
}

namespace CodeEval {

struct TReservedWordDataRecord {
    Utils::TUnicodeStrRec* RecWord;   // one reference
    TReservedWordKind RecReservedWordKind;
};

// The 92 reserved words, found case-insensitively (ASCII folding).
class TReservedWordsRegister : public Utils::TAbstractHashIndex {
    RTL_CLASS(TReservedWordsRegister, Utils::TAbstractHashIndex)
public:
    // Raises ECodeEvalaluationFatalException "Reserved word already registered"
    // should a word be listed twice.
    TReservedWordsRegister();
    ~TReservedWordsRegister() override;

    bool FindReservedWord(Rtl::UnicodeStringView Word, TReservedWordKind& Kind);

protected:
    bool Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue) override;
    uint32_t DetermineHashValue(const void* DataRecord) override;
    uint32_t DetermineKeyHashValue(const void* Parameter) override;
    void FinalizeDataRecord(void* DataRecord) override;
    void InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue) override;
};

class TEventHandler : public Rtl::TObject {
    RTL_CLASS(TEventHandler, Rtl::TObject)
public:
    explicit TEventHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater)
        : FConsolidatedElementRecordAllocater(AConsolidatedElementRecordAllocater)
    {
    }

    virtual void StartGrammar(PPath Path, TParseResult& ParseResult) {}
    // Delivers the occurrence's element; nothing when the status is set to a failure.
    virtual void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) = 0;
    virtual void ClearGrammar() {}

    // Attached to characters that may not follow a token.
    void HandleInvalidChar(PPath Path, PTransition Transition, TParseResult& Result);

protected:
    bool GetChar(PPath Path, TParseResult& Result, Rtl::Char& Value);
    bool GetAnsiChar(PPath Path, TParseResult& Result, uint8_t& Value);
    bool GetDigitValue(PPath Path, PTransition Transition, TParseResult& Result, uint32_t& Value);
    bool GetHexDigitValue(PPath Path, PTransition Transition, TParseResult& Result, uint32_t& Value);
    bool GetNumCharValue(PPath Path, TParseResult& Result, int64_t& Value);
    bool GetNumCharWord(PPath Path, TParseResult& Result, uint16_t& Value);
    bool GetNumCharCardinal(PPath Path, TParseResult& Result, uint32_t& Value);

    TCodeElementRecordAllocater* FConsolidatedElementRecordAllocater;
};

class TWhiteSpaceHandler : public TEventHandler {
    RTL_CLASS(TWhiteSpaceHandler, TEventHandler)
public:
    using TEventHandler::TEventHandler;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
};

// Behaves as the white-space handler; the parser holds one that no grammar uses.
class TNullHandler : public TEventHandler {
    RTL_CLASS(TNullHandler, TEventHandler)
public:
    using TEventHandler::TEventHandler;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
};

class TQuotedStringHandler : public TEventHandler {
    RTL_CLASS(TQuotedStringHandler, TEventHandler)
public:
    explicit TQuotedStringHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater);
    ~TQuotedStringHandler() override;

    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
    void HandleChar(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleNumChar(PPath Path, PTransition Transition, TParseResult& Result);

private:
    std::unique_ptr<Utils::TUnicodeStringStream> FStringBuilder;
};

// Collects the characters of a word in a buffer reused across occurrences.
class TWordCollectingHandler : public TEventHandler {
    RTL_CLASS(TWordCollectingHandler, TEventHandler)
public:
    TWordCollectingHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater,
                           TReservedWordsRegister* ReservedWordsRegister);

    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void HandleChar(PPath Path, PTransition Transition, TParseResult& Result);

protected:
    Rtl::UnicodeStringView Word() const noexcept { return {FWideStringData.get(), size_t(FCount)}; }

    int32_t FCapacity = 0;
    int32_t FCount = 0;
    std::unique_ptr<Rtl::Char[]> FWideStringData;
    PGuardData FGuardData = nullptr;
    TReservedWordsRegister* FReservedWordsRegister;
};

// An identifier; a reserved word only where the entering guard accepts it.
class TIdentifierHandler : public TWordCollectingHandler {
    RTL_CLASS(TIdentifierHandler, TWordCollectingHandler)
public:
    using TWordCollectingHandler::TWordCollectingHandler;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
};

// A reserved word; without a guard every reserved word is accepted.
class TReservedWordHandler : public TWordCollectingHandler {
    RTL_CLASS(TReservedWordHandler, TWordCollectingHandler)
public:
    using TWordCollectingHandler::TWordCollectingHandler;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
};

// Handler of the parser's reserved-word character networks: the word is
// known from the transition that ends it.
class TReservedWordExpandedHandler : public TEventHandler {
    RTL_CLASS(TReservedWordExpandedHandler, TEventHandler)
public:
    using TEventHandler::TEventHandler;
    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
    void HandleEnding(PPath Path, PTransition Transition, TParseResult& Result);

private:
    PGuardData FGuardData = nullptr;
    TReservedWordKind FReservedWordKind = rwAbstract;
};

class TNaturalNumberHandler : public TEventHandler {
    RTL_CLASS(TNaturalNumberHandler, TEventHandler)
public:
    using TEventHandler::TEventHandler;
    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
    void HandleDigit(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleHexDigit(PPath Path, PTransition Transition, TParseResult& Result);

private:
    uint64_t FNumber = 0;
};

// Numbers: plain integers as bxUInt32/bxUInt64; with a fraction, an exponent
// or too many digits the text is converted to Extended (or Currency).
class TNumberHandler : public TEventHandler {
    RTL_CLASS(TNumberHandler, TEventHandler)
public:
    TNumberHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater, bool PreferCurrency);

    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
    void HandleDigit(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleHexDigit(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleChar(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleFracionalDigit(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleExponentSign(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleExponentDigit(PPath Path, PTransition Transition, TParseResult& Result);

private:
    void Append(Rtl::Char c);
    bool GetDecimalDigit(PPath Path, PTransition Transition, TParseResult& Result, uint8_t& Char);

    // The number's text (digits, '.', 'E', '-'), grown by 64 characters.
    std::unique_ptr<Rtl::Char[]> FBuffer;
    int32_t FBufSize = 0;
    int32_t FBufLength = 0;
    Rtl::TFormatSettings FFormatSettings;
    int32_t FFracDigitCount = 0;
    int64_t FFracNumber = 0;
    bool FFracNumberOverFlowed = false;
    bool FHasExponent = false;
    uint64_t FNumber = 0;
    int32_t FNumberExp = 0;
    bool FNumberOverFlowed = false;
    bool FIsHexNumber = false;
    bool FPreferCurrency;
};

}  // namespace CodeEval
