// Lexical grammar event handlers and the reserved-words register.
#include "CodeEval/CodeParserTokenHandlers.h"

#include <cstring>
#include <limits>

#include "CodeEval/Exceptions.h"
#include "Rtl/Strings.h"
#include "Utils/StringUtils.h"

namespace CodeEval {

using Utils::TUnicodeStrRec;

// ---- reserved-words register ------------------------------------------------------

namespace {
Utils::TAbstractHashIndexParamsRecord ReservedWordParams()
{
    Utils::TAbstractHashIndexParamsRecord p;
    p.RecDataRecordSize = sizeof(TReservedWordDataRecord);
    return p;
}
}  // namespace

TReservedWordsRegister::TReservedWordsRegister() : TAbstractHashIndex(ReservedWordParams())
{
    for (int k = 0; k < ReservedWordKindCount; ++k) {
        const Rtl::UnicodeStringView word = ReservedWordText(static_cast<TReservedWordKind>(k));
        void* data = nullptr;
        if (Find(&word, data, true)) Rtl::Raise<ECodeEvalaluationFatalException>(SReservedWordAlreadyRegistered);
        static_cast<TReservedWordDataRecord*>(data)->RecReservedWordKind = static_cast<TReservedWordKind>(k);
    }
}

TReservedWordsRegister::~TReservedWordsRegister() { Clear(); }

bool TReservedWordsRegister::FindReservedWord(Rtl::UnicodeStringView Word, TReservedWordKind& Kind)
{
    void* data = nullptr;
    if (!Find(&Word, data, false)) return false;
    Kind = static_cast<TReservedWordDataRecord*>(data)->RecReservedWordKind;
    return true;
}

bool TReservedWordsRegister::Compare(const void* Parameter, const void* DataRecord, uint32_t HashValue)
{
    const auto& key = *static_cast<const Rtl::UnicodeStringView*>(Parameter);
    return Rtl::SameText(TUnicodeStrRec::Get(static_cast<const TReservedWordDataRecord*>(DataRecord)->RecWord), key);
}

uint32_t TReservedWordsRegister::DetermineHashValue(const void* DataRecord)
{
    return Utils::CaseInsensitiveStringHash(
        TUnicodeStrRec::Get(static_cast<const TReservedWordDataRecord*>(DataRecord)->RecWord));
}

uint32_t TReservedWordsRegister::DetermineKeyHashValue(const void* Parameter)
{
    return Utils::CaseInsensitiveStringHash(*static_cast<const Rtl::UnicodeStringView*>(Parameter));
}

void TReservedWordsRegister::FinalizeDataRecord(void* DataRecord)
{
    auto* r = static_cast<TReservedWordDataRecord*>(DataRecord);
    TUnicodeStrRec::Release(r->RecWord);
    r->RecWord = nullptr;
}

void TReservedWordsRegister::InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue)
{
    TAbstractHashIndex::InitializeData(DataRecord, Parameter, HashValue);
    static_cast<TReservedWordDataRecord*>(DataRecord)->RecWord =
        TUnicodeStrRec::Create(*static_cast<const Rtl::UnicodeStringView*>(Parameter));
}

// ---- base ---------------------------------------------------------------------------

void TEventHandler::HandleInvalidChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    Result = prInvalidToken;
}

bool TEventHandler::GetChar(PPath Path, TParseResult& Result, Rtl::Char& Value)
{
    if (Path->RecChar == 0) {
        Result = prInternalError;
        return false;
    }
    Value = Path->RecChar;
    return true;
}

bool TEventHandler::GetAnsiChar(PPath Path, TParseResult& Result, uint8_t& Value)
{
    Rtl::Char c;
    if (!GetChar(Path, Result, c)) return false;
    if (c > 255) {
        Result = prInternalError;
        return false;
    }
    Value = static_cast<uint8_t>(c);
    return true;
}

bool TEventHandler::GetDigitValue(PPath Path, PTransition Transition, TParseResult& Result, uint32_t& Value)
{
    const Rtl::Char c = Path->RecChar;
    if (Transition->RecTransitionKind != tkDigit || c < u'0' || c > u'9') {
        Result = prInternalError;
        return false;
    }
    Value = c - u'0';
    return true;
}

bool TEventHandler::GetHexDigitValue(PPath Path, PTransition Transition, TParseResult& Result, uint32_t& Value)
{
    Rtl::Char c = Path->RecChar;
    if (c >= u'a' && c <= u'f') c -= 32;
    if (Transition->RecTransitionKind == tkHexDigit) {
        if (c >= u'0' && c <= u'9') {
            Value = c - u'0';
            return true;
        }
        if (c >= u'A' && c <= u'F') {
            Value = c - u'A' + 10;
            return true;
        }
    }
    Result = prInternalError;
    return false;
}

bool TEventHandler::GetNumCharValue(PPath Path, TParseResult& Result, int64_t& Value)
{
    const PCodeElement e = Path->RecConsolidatedElement;
    if (e && e->RecType == etBoxedValueConst) {
        const Utils::TBoxedValue& v = e->RecBoxedValueConst->RecVarData;
        switch (v.VType) {
            case Utils::bxUInt32: Value = v.VUInt32; return true;
            case Utils::bxUInt64:
                if (v.VUInt64 > uint64_t(std::numeric_limits<int64_t>::max())) break;
                Value = int64_t(v.VUInt64);
                return true;
            case Utils::bxInt32: Value = v.VInt32; return true;
            case Utils::bxInt64: Value = v.VInt64; return true;
            default: break;
        }
    }
    Result = prInternalError;
    return false;
}

bool TEventHandler::GetNumCharWord(PPath Path, TParseResult& Result, uint16_t& Value)
{
    int64_t v;
    if (!GetNumCharValue(Path, Result, v)) return false;
    if (v < 0 || v > 65535) {
        Result = prCharacterOverflow;
        return false;
    }
    Value = static_cast<uint16_t>(v);
    return true;
}

bool TEventHandler::GetNumCharCardinal(PPath Path, TParseResult& Result, uint32_t& Value)
{
    int64_t v;
    if (!GetNumCharValue(Path, Result, v)) return false;
    if (v < 0 || v > int64_t(std::numeric_limits<uint32_t>::max())) {
        Result = prCharacterOverflow;
        return false;
    }
    Value = static_cast<uint32_t>(v);
    return true;
}

// ---- white space ------------------------------------------------------------------

void TWhiteSpaceHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(etWhiteSpace, nullptr);
}

void TNullHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(etWhiteSpace, nullptr);
}

// ---- quoted strings -----------------------------------------------------------------

TQuotedStringHandler::TQuotedStringHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater)
    : TEventHandler(AConsolidatedElementRecordAllocater), FStringBuilder(std::make_unique<Utils::TUnicodeStringStream>())
{
}

TQuotedStringHandler::~TQuotedStringHandler() = default;

void TQuotedStringHandler::StartGrammar(PPath Path, TParseResult& ParseResult) { FStringBuilder->Clear(); }

void TQuotedStringHandler::HandleChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    Rtl::Char c;
    if (GetChar(Path, Result, c)) FStringBuilder->WriteChar(c);
}

void TQuotedStringHandler::HandleNumChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint16_t w;
    if (GetNumCharWord(Path, Result, w)) {
        FStringBuilder->WriteChar(static_cast<Rtl::Char>(w));
        return;
    }
    if (Result != prCharacterOverflow) return;
    Result = prSuccess;
    uint32_t c;
    if (!GetNumCharCardinal(Path, Result, c)) return;
    if (c > 0x10FFFF) {
        Result = prCharacterOverflow;
        return;
    }
    c -= 0x10000;
    FStringBuilder->WriteChar(static_cast<Rtl::Char>(0xD800 + (c >> 10)));
    FStringBuilder->WriteChar(static_cast<Rtl::Char>(0xDC00 + (c & 0x3FF)));
}

void TQuotedStringHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    Utils::TUnicodeStrRec* text =
        TUnicodeStrRec::Create(Rtl::UnicodeStringView(FStringBuilder->Buffer(), size_t(FStringBuilder->Count())));
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(etBoxedValueConst, nullptr);
    Utils::TBoxedValue& v = ConsolidatedElement->RecBoxedValueConst->RecVarData;
    v.VUnicodeString = text;
    v.VType = Utils::bxUnicodeString;
}

// ---- identifiers and reserved words -----------------------------------------------------

TWordCollectingHandler::TWordCollectingHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater,
                                               TReservedWordsRegister* ReservedWordsRegister)
    : TEventHandler(AConsolidatedElementRecordAllocater), FReservedWordsRegister(ReservedWordsRegister)
{
}

void TWordCollectingHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    FGuardData = Path->RecTransition ? Path->RecTransition->RecGuardData : nullptr;
    FCount = 0;
}

void TWordCollectingHandler::HandleChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    Rtl::Char c;
    if (!GetChar(Path, Result, c)) return;
    if (FCount == FCapacity) {
        auto grown = std::make_unique<Rtl::Char[]>(size_t(FCapacity) + 1024);
        if (FCount) std::memcpy(grown.get(), FWideStringData.get(), size_t(FCount) * sizeof(Rtl::Char));
        FWideStringData = std::move(grown);
        FCapacity += 1024;
    }
    FWideStringData[FCount++] = c;
}

void TIdentifierHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    TReservedWordKind kind;
    if (FReservedWordsRegister->FindReservedWord(Word(), kind) &&
        !(FGuardData && FGuardData->RecAcceptableReservedWords.Contains(kind))) {
        ParseResult = prReservedWordAsIdentifier;
        return;
    }
    Utils::TUnicodeStrRec* text = TUnicodeStrRec::Create(Word());
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(etIdentifier, nullptr);
    ConsolidatedElement->RecIdentifier->RecIdentifier = text;
}

void TReservedWordHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    TReservedWordKind kind;
    if (!FReservedWordsRegister->FindReservedWord(Word(), kind) ||
        (FGuardData && !FGuardData->RecAcceptableReservedWords.Contains(kind))) {
        ParseResult = prInvalidToken;
        return;
    }
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(etReservedWord, nullptr);
    ConsolidatedElement->RecReservedWord = kind;
}

void TReservedWordExpandedHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    FGuardData = Path->RecTransition ? Path->RecTransition->RecGuardData : nullptr;
}

void TReservedWordExpandedHandler::HandleEnding(PPath Path, PTransition Transition, TParseResult& Result)
{
    FReservedWordKind = static_cast<TReservedWordKind>(Transition->RecEndedWord);
}

void TReservedWordExpandedHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    if (FGuardData && !FGuardData->RecAcceptableReservedWords.Contains(FReservedWordKind)) {
        ParseResult = prInvalidToken;
        return;
    }
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(etReservedWord, nullptr);
    ConsolidatedElement->RecReservedWord = FReservedWordKind;
}

// ---- numbers ---------------------------------------------------------------------------

namespace {
constexpr uint64_t kDecimalLimit = 1844674407370955162ull;   // 0x199999999999999A
constexpr uint64_t kHexLimit = uint64_t(1) << 60;

// FNumber * 10 + digit, false on leaving the 64-bit range.
bool AddDecimalDigit(uint64_t& Number, uint32_t Digit)
{
    if (Number >= kDecimalLimit) return false;
    const uint64_t t = Number * 10;
    if (t + Digit < t) return false;
    Number = t + Digit;
    return true;
}

Utils::TBoxedValue& NewConstant(TCodeElementRecordAllocater* Allocater, PCodeElement& Element)
{
    Element = Allocater->New(etBoxedValueConst, nullptr);
    return Element->RecBoxedValueConst->RecVarData;
}

void SetNatural(Utils::TBoxedValue& v, uint64_t n)
{
    if (n <= std::numeric_limits<uint32_t>::max())
        Utils::SetUInt32(v, static_cast<uint32_t>(n));
    else
        Utils::SetUInt64(v, n);
}
}  // namespace

void TNaturalNumberHandler::StartGrammar(PPath Path, TParseResult& ParseResult) { FNumber = 0; }

void TNaturalNumberHandler::HandleDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint32_t d;
    if (GetDigitValue(Path, Transition, Result, d) && !AddDecimalDigit(FNumber, d)) Result = prUInt64Overflow;
}

void TNaturalNumberHandler::HandleHexDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint32_t d;
    if (!GetHexDigitValue(Path, Transition, Result, d)) return;
    if (FNumber >= kHexLimit) {
        Result = prUInt64Overflow;
        return;
    }
    FNumber = FNumber * 16 + d;
}

void TNaturalNumberHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    SetNatural(NewConstant(FConsolidatedElementRecordAllocater, ConsolidatedElement), FNumber);
}

TNumberHandler::TNumberHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater, bool PreferCurrency)
    : TEventHandler(AConsolidatedElementRecordAllocater), FFormatSettings(Rtl::FormatSettings()), FPreferCurrency(PreferCurrency)
{
    FFormatSettings.DecimalSeparator = u'.';
}

void TNumberHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    FBufLength = 0;
    FNumber = 0;
    FNumberOverFlowed = false;
    FNumberExp = 0;
    FFracNumber = 0;
    FFracNumberOverFlowed = false;
    FFracDigitCount = 0;
    FHasExponent = false;
    FIsHexNumber = false;
}

void TNumberHandler::Append(Rtl::Char c)
{
    if (FBufLength == FBufSize) {
        auto grown = std::make_unique<Rtl::Char[]>(size_t(FBufSize) + 64);
        if (FBufLength) std::memcpy(grown.get(), FBuffer.get(), size_t(FBufLength) * sizeof(Rtl::Char));
        FBuffer = std::move(grown);
        FBufSize += 64;
    }
    FBuffer[FBufLength++] = c;
}

bool TNumberHandler::GetDecimalDigit(PPath Path, PTransition Transition, TParseResult& Result, uint8_t& Char)
{
    if (!GetAnsiChar(Path, Result, Char)) return false;
    if (Transition->RecTransitionKind != tkDigit || Char < '0' || Char > '9') {
        Result = prInternalError;
        return false;
    }
    Append(Char);
    return true;
}

void TNumberHandler::HandleDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (!GetDecimalDigit(Path, Transition, Result, c)) return;
    if (!FNumberOverFlowed && !AddDecimalDigit(FNumber, c - '0')) FNumberOverFlowed = true;
    if (FNumberOverFlowed) ++FNumberExp;
}

void TNumberHandler::HandleHexDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint32_t d;
    if (!GetHexDigitValue(Path, Transition, Result, d)) return;
    if (FNumber >= kHexLimit) {
        Result = prUInt64Overflow;
        return;
    }
    FNumber = FNumber * 16 + d;
    FIsHexNumber = true;
}

void TNumberHandler::HandleChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (GetAnsiChar(Path, Result, c)) Append(c);
}

void TNumberHandler::HandleFracionalDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (GetDecimalDigit(Path, Transition, Result, c)) ++FFracDigitCount;
}

void TNumberHandler::HandleExponentSign(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (!GetAnsiChar(Path, Result, c)) return;
    if (c == '-')
        Append(c);
    else if (c != '+') {
        Result = prInternalError;
        return;
    }
    FHasExponent = true;
}

void TNumberHandler::HandleExponentDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (!GetDecimalDigit(Path, Transition, Result, c)) return;
    const int64_t e = int64_t(FNumberExp) * 10 + (c - '0');
    if (FNumberExp < 214748365 && e <= std::numeric_limits<int32_t>::max()) {
        FNumberExp = int32_t(e);
        FHasExponent = true;
    } else {
        Result = prUInt64Overflow;
    }
}

void TNumberHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    if (FFracDigitCount == 0 && !FNumberOverFlowed && !FHasExponent) {
        SetNatural(NewConstant(FConsolidatedElementRecordAllocater, ConsolidatedElement), FNumber);
    } else {
        const Rtl::UnicodeStringView text(FBuffer.get(), size_t(FBufLength));
        Rtl::Currency cy;
        double d;
        if (FPreferCurrency && FFracDigitCount <= 4 && !FHasExponent && Rtl::TryStrToCurr(text, cy, FFormatSettings))
            Utils::SetCurrency(NewConstant(FConsolidatedElementRecordAllocater, ConsolidatedElement), cy);
        else if (Rtl::TryStrToFloat(text, d, FFormatSettings))
            Utils::SetExtended(NewConstant(FConsolidatedElementRecordAllocater, ConsolidatedElement), d);
        else
            ParseResult = prGeneralError;   // no element: a failed literal leaves nothing behind
    }
    if (FBufSize > 1024) {
        FBuffer.reset();
        FBufSize = 0;
        FBufLength = 0;
    }
}

}  // namespace CodeEval
