// The grammar event handlers of the lexical kinds and their base. When the
// parse engine reduces an occurrence of a grammar it replays the matched path
// through the kind's handler: StartGrammar, the events of the path's
// transitions in input order, then EndGrammar, which delivers one new code
// element (white space, identifier, reserved word, or a constant carrying a
// boxed value). Bad tokens are reported through the status, never raised.
// Also here: the case-insensitive register of the reserved words, and the
// handlers of the structural kinds (expressions, designators, statements,
// declarations), which collect the elements of their sub-grammars as
// children; the designator handler resolves names through the parse's
// IIdentifierInfoProvider and is the only handler that may raise.
#pragma once
#include <cstdint>
#include <memory>
#include <span>
#include <utility>

#include "CodeEval/CodeParserRecords.h"
#include "CodeEval/ExpressionInterfaces.h"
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
    // Text buffers beyond this many characters are not kept for the next occurrence.
    static constexpr int32_t kKeptCapacity = 65536;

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
    void ClearGrammar() override;
    void HandleChar(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleChars(PPath Path, PTransition Transition, const Rtl::Char* Chars, int32_t Count, TParseResult& Result);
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
    void ClearGrammar() override;
    void HandleChar(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleChars(PPath Path, PTransition Transition, const Rtl::Char* Chars, int32_t Count, TParseResult& Result);

protected:
    Rtl::UnicodeStringView Word() const noexcept { return {FWideStringData.get(), size_t(FCount)}; }
    void Append(const Rtl::Char* Chars, int32_t Count);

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

// ---- structural handlers ---------------------------------------------------------------

// An operator character and the operator it stands for.
using TCharOperator = std::pair<uint8_t, TOperatorType>;

// Collects the children of the element being built, in input order.
class TMultiElementParentHandler : public TEventHandler {
    RTL_CLASS(TMultiElementParentHandler, TEventHandler)
public:
    using TEventHandler::TEventHandler;
    ~TMultiElementParentHandler() override;

    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void ClearGrammar() override;

    // Appends the element of the consumed sub-grammar (or reserved word).
    void HandleConsolidatedElement(PPath Path, PTransition Transition, TParseResult& Result);
    // '+' and '-' as prefix operators.
    void HandleSignOperator(PPath Path, PTransition Transition, TParseResult& Result);
    // and, as, div, in, is, mod, not, or, shl, shr, xor.
    void HandleReservedWordAsOperator(PPath Path, PTransition Transition, TParseResult& Result);

protected:
    void AddChildElement(PCodeElement Element);
    void AddOperator(TOperatorType OperatorType);
    // Adds the operator the path's character stands for in Operators; any
    // other character is prInternalError.
    void AddCharOperator(PPath Path, TParseResult& Result, std::span<const TCharOperator> Operators);
    // One child: that child itself; none or several: a new element of ElementType over them.
    void EndAsSingleElement(PCodeElement& ConsolidatedElement, TElementType ElementType);
    // A new element of ElementType over all children (also none).
    void EndAsElement(PCodeElement& ConsolidatedElement, TElementType ElementType);
    PCodeElement LastChild() const noexcept { return FElementTail ? FElementTail->RecItem : nullptr; }

    PConsolidatedRecordLinkRecord FElementHead = nullptr;
    PConsolidatedRecordLinkRecord FElementTail = nullptr;
};

// Always wraps the children in one element of the given type.
class TElementTypeMultiElementParentHandler : public TMultiElementParentHandler {
    RTL_CLASS(TElementTypeMultiElementParentHandler, TMultiElementParentHandler)
public:
    TElementTypeMultiElementParentHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater,
                                          TElementType ElementType)
        : TMultiElementParentHandler(AConsolidatedElementRecordAllocater), FElementType(ElementType)
    {
    }
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;

private:
    TElementType FElementType;
};

// Passes a single child up unchanged; wraps none or several.
class TSingleElementTypeMultiElementParentHandler : public TMultiElementParentHandler {
    RTL_CLASS(TSingleElementTypeMultiElementParentHandler, TMultiElementParentHandler)
public:
    TSingleElementTypeMultiElementParentHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater,
                                                TElementType ElementType)
        : TMultiElementParentHandler(AConsolidatedElementRecordAllocater), FElementType(ElementType)
    {
    }
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;

private:
    TElementType FElementType;
};

// The expression levels: operands and operator elements alternate in input
// order; an operand without operators passes up unchanged.
template <TElementType ElementType>
class TExpressionLevelHandler : public TMultiElementParentHandler {
public:
    using TMultiElementParentHandler::TMultiElementParentHandler;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override
    {
        EndAsSingleElement(ConsolidatedElement, ElementType);
    }
};

class TFactorHandler : public TExpressionLevelHandler<etFactor> {
    RTL_CLASS(TFactorHandler, TMultiElementParentHandler)
public:
    using TExpressionLevelHandler::TExpressionLevelHandler;
    void HandleOperator(PPath Path, PTransition Transition, TParseResult& Result);   // '@'
};

class TTermHandler : public TExpressionLevelHandler<etTerm> {
    RTL_CLASS(TTermHandler, TMultiElementParentHandler)
public:
    using TExpressionLevelHandler::TExpressionLevelHandler;
    void HandleOperator(PPath Path, PTransition Transition, TParseResult& Result);   // '*', '/'
};

class TSimpleExpressionHandler : public TExpressionLevelHandler<etSimpleExpression> {
    RTL_CLASS(TSimpleExpressionHandler, TMultiElementParentHandler)
public:
    using TExpressionLevelHandler::TExpressionLevelHandler;
    void HandleOperator(PPath Path, PTransition Transition, TParseResult& Result);   // '+', '-'
};

// Relational operators arrive one character at a time; the second character
// of <=, >= and <> rewrites the operator element of the first.
class TExpressionHandler : public TExpressionLevelHandler<etExpression> {
    RTL_CLASS(TExpressionHandler, TMultiElementParentHandler)
public:
    using TExpressionLevelHandler::TExpressionLevelHandler;
    void HandleOperator(PPath Path, PTransition Transition, TParseResult& Result);
};

class TUnaryTermHandler : public TExpressionLevelHandler<etUnaryTerm> {
    RTL_CLASS(TUnaryTermHandler, TMultiElementParentHandler)
public:
    using TExpressionLevelHandler::TExpressionLevelHandler;
};

// Settles the dangling else: an else after an inner if without one belongs
// to the inner if, so the reading that gives it to the outer if is rejected.
class TIFStatementHandler : public TMultiElementParentHandler {
    RTL_CLASS(TIFStatementHandler, TMultiElementParentHandler)
public:
    using TMultiElementParentHandler::TMultiElementParentHandler;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
};

// A directive list: each word must be one the position accepts (the entering guard).
class TProcedureDirectivesHandler : public TMultiElementParentHandler {
    RTL_CLASS(TProcedureDirectivesHandler, TMultiElementParentHandler)
public:
    using TMultiElementParentHandler::TMultiElementParentHandler;
    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
    void HandleReservedWord(PPath Path, PTransition Transition, TParseResult& Result);

private:
    PGuardData FGuardData = nullptr;
    bool FHasDirective = false;
};

// designator [:= expression]; a designator alone is a call statement.
class TAssignmentStatementHandler : public TMultiElementParentHandler {
    RTL_CLASS(TAssignmentStatementHandler, TMultiElementParentHandler)
public:
    enum class TState : uint8_t { stStart, stAfterDesignator, stAfterExpression };

    TAssignmentStatementHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater,
                                bool ConsolidateCallStatement)
        : TMultiElementParentHandler(AConsolidatedElementRecordAllocater), FConsolidateCallStatement(ConsolidateCallStatement)
    {
    }
    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
    void HandleDesignator(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleExpression(PPath Path, PTransition Transition, TParseResult& Result);

private:
    bool FConsolidateCallStatement;
    TState FState = TState::stStart;
};

enum class TDesignatorLinkType : uint8_t { ltIdentifier, ltExpression };
using enum TDesignatorLinkType;

// The life of one designator part; the order matters ("below dlsIdentifierInfo"
// means not yet resolved).
enum class TDesignatorLinkState : uint8_t {
    dlsStart, dlsInherited, dlsInheritedIdentifier, dlsIdentifier, dlsCompoundExpression,
    dlsIdentifierInfo, dlsOutQualifier, dlsOutputCE, dlsOutputCEAndQualifier
};
using enum TDesignatorLinkState;

struct TDesignatorLink;
using PDesignatorLink = TDesignatorLink*;

// One part of a designator being resolved. Lives only while an occurrence
// is replayed: the name is a view of the identifier element the path holds.
struct TDesignatorLink {
    TDesignatorLinkType RecLinkType;
    TDesignatorLinkState RecState;
    TIdentifierInfoHandle RecOutQualifier;   // type of the value this part delivers
    TIdentifierInfoHandle RecQualifier;      // under which this part is looked up
    Rtl::UnicodeStringView RecIdentifier;
    TIdentifierInfoHandle RecIdentifierInfo;
    PCodeElement RecParametersCE;            // no reference (the path holds it)
    PCodeElement RecOutputCE;                // one reference held by the handler
    PDesignatorLink RecPrevious;
    PDesignatorLink RecNext;                 // the ring of two link records
};

// Designators. Without a provider the parts are collected as children of an
// etDesignator element (a single part passes up). With one, each part is
// resolved when the next one begins, so a designator of any length needs two
// link records, and the result is one etTypedIdentifier element that knows
// its registration, instance and parameters. Failures are
// prDisallowedDesignator; with UseExceptions they also raise EDesignatorError.
class TDesignatorHandler : public TMultiElementParentHandler {
    RTL_CLASS(TDesignatorHandler, TMultiElementParentHandler)
public:
    TDesignatorHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater,
                       IIdentifierInfoProvider* const* IdentifierInfoProvider, bool UseExceptions);
    ~TDesignatorHandler() override;

    void StartGrammar(PPath Path, TParseResult& ParseResult) override;
    void EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement) override;
    void ClearGrammar() override;

    void HandleIdentifier(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleInherited(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleCompoundExpression(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleExpressionList(PPath Path, PTransition Transition, TParseResult& Result);
    void HandlePropertyExpressionList(PPath Path, PTransition Transition, TParseResult& Result);
    void HandleDereferenceOperator(PPath Path, PTransition Transition, TParseResult& Result);

private:
    IIdentifierInfoProvider* Provider() const noexcept { return *FIdentifierInfoProvider; }
    void SetPrecedingElement(PCodeElement Element);
    void InitDesignatorLink(TDesignatorLink& Link) noexcept;
    void SetOutput(TDesignatorLink& Link, PCodeElement Element) noexcept;
    PDesignatorLink StartNextLink() noexcept;
    bool CompleteLink(TDesignatorLink& Link, TParseResult& Result);
    bool ResolveLink(TDesignatorLink& Link, PCodeElement ParametersCE, TIdentifierInfoParameterKind ParameterKind,
                     bool& ConsumesPropertyParams, TParseResult& Result);
    bool ResolveOutQualifier(TDesignatorLink& Link, TParseResult& Result);
    bool BuildOutputElement(TDesignatorLink& Link, TParseResult& Result);
    PCodeElement NewInstanceElement(TIdentifierInfoHandle SelfInfo);
    // Sets prDisallowedDesignator; with UseExceptions raises Message naming Name.
    bool Fail(TParseResult& Result, std::u16string_view Message, const Rtl::UnicodeString& Name);
    bool FailLookup(TDesignatorLink& Link, TIdentifierInfoResult LookupResult, TParseResult& Result);

    IIdentifierInfoProvider* const* FIdentifierInfoProvider;
    PCodeElement FPrecedingConsolidatedElement = nullptr;   // one reference held by the handler
    bool FUseExceptions;
    TDesignatorLink FDesignatorLinkA{};
    TDesignatorLink FDesignatorLinkB{};
    PDesignatorLink FTail = nullptr;
};

}  // namespace CodeEval
