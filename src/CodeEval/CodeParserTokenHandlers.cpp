// Grammar event handlers (lexical and structural) and the reserved-words register.
#include "CodeEval/CodeParserTokenHandlers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "CodeEval/Exceptions.h"
#include "Rtl/Strings.h"
#include "Utils/StringUtils.h"

namespace CodeEval {

using Utils::TUnicodeStrRec;

// ---- reserved-words register ------------------------------------------------------

namespace {
// Called in the base class's initializer, before the register exists, so it has to be a free
// function. The size makes the index reserve room for the whole derived record, including the word
// and its kind.
Utils::TAbstractHashIndexParamsRecord ReservedWordParams()
{
    Utils::TAbstractHashIndexParamsRecord p;
    p.RecDataRecordSize = sizeof(TReservedWordDataRecord);
    return p;
}
}  // namespace

// Enters every kind from 0 to ReservedWordKindCount - 1 under its text. The overrides below
// already apply to the inserts, because the object has its own type once the constructor body
// runs.
TReservedWordsRegister::TReservedWordsRegister() : TAbstractHashIndex(ReservedWordParams())
{
    for (int k = 0; k < ReservedWordKindCount; ++k) {
        const Rtl::UnicodeStringView word = ReservedWordText(static_cast<TReservedWordKind>(k));
        void* data = nullptr;
        // With True, Find adds a missing word and hands out its record, so a result of True means
        // the word was there already. Words are compared without case, so two kinds whose texts
        // differ in case alone would end here too.
        if (Find(&word, data, true)) Rtl::Raise<ECodeEvalaluationFatalException>(SReservedWordAlreadyRegistered);
        static_cast<TReservedWordDataRecord*>(data)->RecReservedWordKind = static_cast<TReservedWordKind>(k);
    }
}

// Clearing must happen here: once the base destructor runs, a virtual call no longer reaches this
// class's FinalizeDataRecord, and the word strings would not be released.
TReservedWordsRegister::~TReservedWordsRegister() { Clear(); }

// Looks the word up without adding it. Kind keeps its former value when the word is not reserved,
// so callers must test the result first.
bool TReservedWordsRegister::FindReservedWord(Rtl::UnicodeStringView Word, TReservedWordKind& Kind)
{
    void* data = nullptr;
    if (!Find(&Word, data, false)) return false;
    Kind = static_cast<TReservedWordDataRecord*>(data)->RecReservedWordKind;
    return true;
}

// Must agree with both hash methods below: words equal under SameText need the same hash, or an
// entered word would be missed when it is looked up in another case.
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

// Hashes the bare key of a lookup, while DetermineHashValue hashes the word stored in a record.
// Both must use the same function, or a record would be sought under another hash than it was
// entered with.
uint32_t TReservedWordsRegister::DetermineKeyHashValue(const void* Parameter)
{
    return Utils::CaseInsensitiveStringHash(*static_cast<const Rtl::UnicodeStringView*>(Parameter));
}

// Drops the reference that InitializeData created. The pointer is cleared so that the record does
// not keep a word it no longer owns.
void TReservedWordsRegister::FinalizeDataRecord(void* DataRecord)
{
    auto* r = static_cast<TReservedWordDataRecord*>(DataRecord);
    TUnicodeStrRec::Release(r->RecWord);
    r->RecWord = nullptr;
}

// Runs for a record that is being added. The record gets a string of its own, because Parameter
// points at a view that belongs to the caller of Find.
void TReservedWordsRegister::InitializeData(void* DataRecord, const void* Parameter, uint32_t HashValue)
{
    TAbstractHashIndex::InitializeData(DataRecord, Parameter, HashValue);
    static_cast<TReservedWordDataRecord*>(DataRecord)->RecWord =
        TUnicodeStrRec::Create(*static_cast<const Rtl::UnicodeStringView*>(Parameter));
}

// ---- base ---------------------------------------------------------------------------

void TEventHandler::HandleInvalidChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    // For transitions that the grammar follows just to refuse the character: any result other than
    // prSuccess fails the reduction.
    Result = prInvalidToken;
}

// Reads the path's last character. On failure Value stays unset and Result is changed; on success
// Result is left alone, so an earlier error is not hidden. The other getters here keep the same
// contract.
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
    // The callers compare or store single bytes. Narrowing a wider character would turn it into
    // another one, for example U+0130 into '0'.
    if (c > 255) {
        Result = prInternalError;
        return false;
    }
    Value = static_cast<uint8_t>(c);
    return true;
}

// Checks the transition as well as the character, so a digit event bound to a transition of
// another kind shows up as prInternalError instead of yielding a number.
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
    // Folds to upper case so that one range covers both cases: 'b' (98) becomes 'B' (66), and 66 -
    // 65 + 10 gives 11.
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

// Reads the number that a nested grammar delivered as the path's element. SetNatural stores such
// numbers as bxUInt32 or bxUInt64; the signed types are taken as well, so the result may be
// negative and callers check the range.
bool TEventHandler::GetNumCharValue(PPath Path, TParseResult& Result, int64_t& Value)
{
    const PCodeElement e = Path->RecConsolidatedElement;
    if (e && e->RecType == etBoxedValueConst) {
        const Utils::TBoxedValue& v = e->RecBoxedValueConst->RecVarData;
        switch (v.VType) {
            case Utils::bxUInt32: Value = v.VUInt32; return true;
            case Utils::bxUInt64:
                // This break leaves the switch and ends in prInternalError, since the value has no
                // int64_t form.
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

// Keeps two failures apart: prInternalError when there is no usable number, prCharacterOverflow
// when the number does not fit 16 bits. HandleNumChar depends on that difference to try a wider
// character.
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

// Like GetNumCharWord, but with the 32-bit range. The Unicode limit is not checked here;
// HandleNumChar does that.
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
    // The element carries no text, just its type, and leaves with a reference count of 0, as New
    // makes it; the engine takes its own reference.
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

// The builder is emptied here rather than in ClearGrammar, so what an abandoned literal left
// behind cannot run into the next one.
void TQuotedStringHandler::StartGrammar(PPath Path, TParseResult& ParseResult) { FStringBuilder->Clear(); }

void TQuotedStringHandler::HandleChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    Rtl::Char c;
    if (GetChar(Path, Result, c)) FStringBuilder->WriteChar(c);
}

namespace {
// A character 0 is no character of the text (GetChar refuses it).
bool HasNoChar(const Rtl::Char* Chars, int32_t Count) noexcept
{
    return std::find(Chars, Chars + Count, Rtl::Char(0)) != Chars + Count;
}
}  // namespace

// The run form of HandleChar. The whole run is checked before anything is written, so a refused
// run adds no part of itself to the text.
void TQuotedStringHandler::HandleChars(PPath Path, PTransition Transition, const Rtl::Char* Chars, int32_t Count,
                                       TParseResult& Result)
{
    if (HasNoChar(Chars, Count)) {
        Result = prInternalError;
        return;
    }
    FStringBuilder->WriteChars(Chars, Count);
}

// Adds a character given by its number. Up to 65535 it is one UTF-16 unit, so 65 adds 'A'; above
// that, up to 0x10FFFF, it becomes a surrogate pair.
void TQuotedStringHandler::HandleNumChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint16_t w;
    if (GetNumCharWord(Path, Result, w)) {
        FStringBuilder->WriteChar(static_cast<Rtl::Char>(w));
        return;
    }
    // Just an overflow is worth a second try with 32 bits; after any other error there is no
    // number to read.
    if (Result != prCharacterOverflow) return;
    // The overflow has to be taken back by hand, because the getters set Result on failure and
    // leave it alone on success. Without this a valid character above 65535 would still fail the
    // reduction.
    Result = prSuccess;
    uint32_t c;
    if (!GetNumCharCardinal(Path, Result, c)) return;
    if (c > 0x10FFFF) {
        Result = prCharacterOverflow;
        return;
    }
    // c is at least 0x10000 here, since GetNumCharWord took all smaller values, so this cannot
    // wrap. For 128512 (0x1F600) the rest is 0xF600: its upper ten bits give 0xD83D and its lower
    // ten give 0xDE00.
    c -= 0x10000;
    FStringBuilder->WriteChar(static_cast<Rtl::Char>(0xD800 + (c >> 10)));
    FStringBuilder->WriteChar(static_cast<Rtl::Char>(0xDC00 + (c & 0x3FF)));
}

void TQuotedStringHandler::ClearGrammar()
{
    // The builder is kept for the next literal, unless a long one made it big.
    if (FStringBuilder->Capacity() > kKeptCapacity) FStringBuilder = std::make_unique<Utils::TUnicodeStringStream>();
}

// Delivers the collected text as a string constant. An empty literal yields an empty string
// constant, not an error.
void TQuotedStringHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    Utils::TUnicodeStrRec* text =
        TUnicodeStrRec::Create(Rtl::UnicodeStringView(FStringBuilder->Buffer(), size_t(FStringBuilder->Count())));
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(etBoxedValueConst, nullptr);
    Utils::TBoxedValue& v = ConsolidatedElement->RecBoxedValueConst->RecVarData;
    // The constant takes over the one reference that Create returned, so text is not released
    // here. The record is fresh and zero-filled, and so has no earlier value to free.
    v.VUnicodeString = text;
    v.VType = Utils::bxUnicodeString;
}

// ---- identifiers and reserved words -----------------------------------------------------

TWordCollectingHandler::TWordCollectingHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater,
                                               TReservedWordsRegister* ReservedWordsRegister)
    : TEventHandler(AConsolidatedElementRecordAllocater), FReservedWordsRegister(ReservedWordsRegister)
{
}

// Path must stand on the transition that entered the grammar: RecGuardData shares its storage with
// RecEndedWord and is a pointer on enter transitions. A root node has no transition and so no
// guard.
void TWordCollectingHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    FGuardData = Path->RecTransition ? Path->RecTransition->RecGuardData : nullptr;
    FCount = 0;
}

// Gives back a buffer that a long word made large; a smaller one is kept. The collected word
// itself is dropped by StartGrammar, which sets the count to 0.
void TWordCollectingHandler::ClearGrammar()
{
    if (FCapacity > kKeptCapacity) {
        FWideStringData.reset();
        FCapacity = FCount = 0;
    }
}

void TWordCollectingHandler::HandleChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    Rtl::Char c;
    if (GetChar(Path, Result, c)) Append(&c, 1);
}

void TWordCollectingHandler::HandleChars(PPath Path, PTransition Transition, const Rtl::Char* Chars, int32_t Count,
                                         TParseResult& Result)
{
    if (HasNoChar(Chars, Count))
        Result = prInternalError;
    else
        Append(Chars, Count);
}

// Adds the characters behind those collected so far. If memory runs out, the exception leaves the
// old buffer, count and capacity as they were, because they change after the allocation has
// succeeded.
void TWordCollectingHandler::Append(const Rtl::Char* Chars, int32_t Count)
{
    // Summed in 64 bits so that a very long word cannot wrap the count. With short additions the
    // capacity goes from 0 to 1024 and then to 1024 + 512 + 1024 = 2560.
    if (int64_t(FCount) + Count > FCapacity) {
        // Grows by half, so that a long name costs linear time.
        const int64_t capacity = std::max(int64_t(FCount) + Count, int64_t(FCapacity) + FCapacity / 2 + 1024);
        if (capacity > INT32_MAX) throw std::bad_alloc();
        auto grown = std::make_unique<Rtl::Char[]>(size_t(capacity));
        // At the first growth there is no old buffer, and memcpy must not be given a null pointer
        // even for 0 bytes.
        if (FCount) std::memcpy(grown.get(), FWideStringData.get(), size_t(FCount) * sizeof(Rtl::Char));
        FWideStringData = std::move(grown);
        FCapacity = int32_t(capacity);
    }
    std::memcpy(FWideStringData.get() + FCount, Chars, size_t(Count) * sizeof(Rtl::Char));
    FCount += Count;
}

// A reserved word is refused as a name unless the guard of the entering transition lists it.
// Without guard data all reserved words are refused, which is the opposite of what a missing guard
// means in TReservedWordHandler.
void TIdentifierHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    TReservedWordKind kind;
    if (FReservedWordsRegister->FindReservedWord(Word(), kind) &&
        !(FGuardData && FGuardData->RecAcceptableReservedWords.Contains(kind))) {
        ParseResult = prReservedWordAsIdentifier;
        return;
    }
    // Created after the check, so that the refusing exit has no string to release. The element's
    // identifier record takes over this reference.
    Utils::TUnicodeStrRec* text = TUnicodeStrRec::Create(Word());
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(etIdentifier, nullptr);
    ConsolidatedElement->RecIdentifier->RecIdentifier = text;
}

// Accepts a word that is in the register and, if there is guard data, in the guard's set. Without
// guard data any reserved word will do.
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

// Collects no characters: here the network itself spells the words, and HandleEnding learns which
// one was matched. FReservedWordKind is not reset, so the network has to fire HandleEnding before
// the grammar ends.
void TReservedWordExpandedHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    FGuardData = Path->RecTransition ? Path->RecTransition->RecGuardData : nullptr;
}

void TReservedWordExpandedHandler::HandleEnding(PPath Path, PTransition Transition, TParseResult& Result)
{
    // This transition must be a word-ending one. On an enter transition the same storage holds the
    // guard pointer, which would be read as a word kind.
    FReservedWordKind = static_cast<TReservedWordKind>(Transition->RecEndedWord);
}

// The register is not asked, because the path through the network has already proved that the word
// is reserved; just the guard is left to check.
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
// The smallest number whose tenfold exceeds 64 bits. One less, times 10, is 18446744073709551610,
// which still has room for the digits 0 to 5.
constexpr uint64_t kDecimalLimit = 1844674407370955162ull;   // 0x199999999999999A
// Below this limit the four upper bits are free, so a number can be multiplied by 16 and take
// another digit without losing any.
constexpr uint64_t kHexLimit = uint64_t(1) << 60;

// FNumber * 10 + digit, false on leaving the 64-bit range.
bool AddDecimalDigit(uint64_t& Number, uint32_t Digit)
{
    // Two checks are needed: this one guards the multiplication, the next the addition. From
    // 1844674407370955161 the digit 5 gives the largest 64-bit number, while 6 wraps to 0, which
    // is less than t. Number keeps its old value on failure.
    if (Number >= kDecimalLimit) return false;
    const uint64_t t = Number * 10;
    if (t + Digit < t) return false;
    Number = t + Digit;
    return true;
}

// Sets Element at once, so it is to be called when the value is already known to be good;
// otherwise a failing grammar would deliver an element as well.
Utils::TBoxedValue& NewConstant(TCodeElementRecordAllocater* Allocater, PCodeElement& Element)
{
    Element = Allocater->New(etBoxedValueConst, nullptr);
    return Element->RecBoxedValueConst->RecVarData;
}

// Picks the narrower type that holds the number: 4294967295 becomes a 32-bit constant, 4294967296
// a 64-bit one.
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
    // The digit is added just when it was read, so an internal error is not overwritten by an
    // overflow. An overflow ends the parse here, unlike in TNumberHandler, which goes on with the
    // text.
    if (GetDigitValue(Path, Transition, Result, d) && !AddDecimalDigit(FNumber, d)) Result = prUInt64Overflow;
}

void TNaturalNumberHandler::HandleHexDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint32_t d;
    if (!GetHexDigitValue(Path, Transition, Result, d)) return;
    // The test looks at the value and not at the number of digits: sixteen F digits pass, a
    // seventeenth fails, and leading zeros do not count.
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

// The separator is fixed to a point so that a literal converts in the same way whatever the
// regional settings say.
TNumberHandler::TNumberHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater, bool PreferCurrency)
    : TEventHandler(AConsolidatedElementRecordAllocater), FFormatSettings(Rtl::FormatSettings()), FPreferCurrency(PreferCurrency)
{
    FFormatSettings.DecimalSeparator = u'.';
}

// Each literal starts from nothing: EndGrammar chooses the type of the constant from these flags
// and counts, so a value left from the previous literal would change the type of the next. The
// buffer itself is kept.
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

// Adds one character to the text that EndGrammar converts when the whole number alone is not
// enough.
void TNumberHandler::Append(Rtl::Char c)
{
    if (FBufLength == FBufSize) {
        // By 64 characters, or by half for a long text, so that it costs linear time.
        const int64_t size = int64_t(FBufSize) + std::max(64, FBufSize / 2);
        if (size > INT32_MAX) throw std::bad_alloc();
        auto grown = std::make_unique<Rtl::Char[]>(size_t(size));
        if (FBufLength) std::memcpy(grown.get(), FBuffer.get(), size_t(FBufLength) * sizeof(Rtl::Char));
        FBuffer = std::move(grown);
        FBufSize = int32_t(size);
    }
    FBuffer[FBufLength++] = c;
}

// The digit is checked and also added to the text, so the text stays complete even where FNumber
// has stopped following it.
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

// Follows the value in FNumber as long as it fits 64 bits. A longer number is no error: the flag
// sends EndGrammar to the text, which GetDecimalDigit has extended with each digit.
void TNumberHandler::HandleDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (!GetDecimalDigit(Path, Transition, Result, c)) return;
    if (!FNumberOverFlowed && !AddDecimalDigit(FNumber, c - '0')) FNumberOverFlowed = true;
    if (FNumberOverFlowed) ++FNumberExp;
}

// Hex digits do not go into the text, so there is nothing to fall back on when the value leaves 64
// bits, and the overflow is an error.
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

// Adds a character that has no effect on the counts and flags but is needed in the converted text.
void TNumberHandler::HandleChar(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (GetAnsiChar(Path, Result, c)) Append(c);
}

void TNumberHandler::HandleFracionalDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    // Fractional digits live in the text alone; FNumber keeps the whole part. Trailing zeros are
    // counted as well, so 1.50000 has five digits and is no candidate for a currency constant.
    if (GetDecimalDigit(Path, Transition, Result, c)) ++FFracDigitCount;
}

void TNumberHandler::HandleExponentSign(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (!GetAnsiChar(Path, Result, c)) return;
    // A plus sign is accepted but left out of the text, where it would change nothing: the
    // exponent +5 is converted as 5.
    if (c == '-')
        Append(c);
    else if (c != '+') {
        Result = prInternalError;
        return;
    }
    // Set by the sign already, so a number with a signed exponent is converted from its text and
    // not delivered as a whole number.
    FHasExponent = true;
}

void TNumberHandler::HandleExponentDigit(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (!GetDecimalDigit(Path, Transition, Result, c)) return;
    // Computed in 64 bits, so the test on the next line sees the true sum. From 214748364 the
    // digit 7 still fits a 32-bit integer; 8 does not and fails the literal.
    const int64_t e = int64_t(FNumberExp) * 10 + (c - '0');
    if (FNumberExp < 214748365 && e <= std::numeric_limits<int32_t>::max()) {
        FNumberExp = int32_t(e);
        FHasExponent = true;
    } else {
        Result = prUInt64Overflow;
    }
}

// Chooses the constant's type: a whole number within 64 bits comes from FNumber, the rest from the
// text. With FPreferCurrency, up to four fractional digits and no exponent, 1.25 becomes a
// currency constant; other texts, and those that do not convert to currency, become floating
// point.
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
        else if (Rtl::TryStrToFloat(text, d, FFormatSettings)) {
            Utils::SetExtended(NewConstant(FConsolidatedElementRecordAllocater, ConsolidatedElement), d);
            // Next to the floating-point value, the constant records what the written digits give
            // as currency, since the conversion to double may already have rounded them. The
            // element exists by now, because the conversion above has succeeded.
            TWrittenCurrency& written = ConsolidatedElement->RecBoxedValueConst->RecWritten;
            written.Read = true;
            written.Fits = Rtl::TryStrToCurr(text, written.Value, FFormatSettings);
            // The negated text is converted on its own rather than by turning the sign of Value,
            // so each flag tells whether that very number fits.
            written.NegatedFits = Rtl::TryStrToCurr(u"-" + Rtl::UnicodeString(text), written.Negated, FFormatSettings);
        } else
            ParseResult = prGeneralError;   // no element: a failed literal leaves nothing behind
    }
    // Must come after the conversions, because text is a view into this buffer.
    if (FBufSize > 1024) {
        FBuffer.reset();
        FBufSize = 0;
        FBufLength = 0;
    }
}

// ---- structural handlers ---------------------------------------------------------------

namespace {
// Walks the links, as no count is stored. A nil element counts as having no children.
int32_t ChildCount(PCodeElement Element) noexcept
{
    int32_t n = 0;
    for (PConsolidatedRecordLinkRecord l = Element ? Element->RecChildLinks : nullptr; l; l = l->RecNext) ++n;
    return n;
}

// Index counts from 0. The result is nil for a nil element or an index past the end, and it comes
// without a reference, so it lasts as long as the parent's link.
PCodeElement Child(PCodeElement Element, int32_t Index) noexcept
{
    for (PConsolidatedRecordLinkRecord l = Element ? Element->RecChildLinks : nullptr; l; l = l->RecNext)
        if (Index-- == 0) return l->RecItem;
    return nullptr;
}

bool IsOperator(PCodeElement Element, TOperatorType Operator) noexcept
{
    // The type is tested first, because RecOperator shares its storage with the fields of the
    // other kinds.
    return Element && Element->RecType == etOperator && Element->RecOperator == Operator;
}
}  // namespace

// Frees the links of a grammar that was begun but not ended. The qualified name states which
// version runs, as overrides of derived classes are out of reach in a destructor.
TMultiElementParentHandler::~TMultiElementParentHandler() { TMultiElementParentHandler::ClearGrammar(); }

// Just resets the pointers and releases nothing, so the previous grammar's links must have been
// handed on by EndGrammar or freed by ClearGrammar before.
void TMultiElementParentHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    FElementHead = FElementTail = nullptr;
}

// The list is detached before it is released, so the handler is already empty while elements are
// freed, and a second call finds nothing to do.
void TMultiElementParentHandler::ClearGrammar()
{
    PConsolidatedRecordLinkRecord head = FElementHead;
    FElementHead = FElementTail = nullptr;
    if (head) FConsolidatedElementRecordAllocater->ReleaseLinks(head);
}

// The link takes a reference of its own, so the element outlives the path that delivered it.
void TMultiElementParentHandler::AddChildElement(PCodeElement Element)
{
    FConsolidatedElementRecordAllocater->Link(Element, FElementHead, FElementTail);
}

// New returns the operator with a count of 0 and the link raises it to 1, which makes this list
// its sole owner. TExpressionHandler can therefore change the operator later.
void TMultiElementParentHandler::AddOperator(TOperatorType OperatorType)
{
    PCodeElement e = FConsolidatedElementRecordAllocater->New(etOperator, nullptr);
    e->RecOperator = OperatorType;
    AddChildElement(e);
}

// Passes a single child up as it is, without a wrapper: an expression made of one operand yields
// that operand. With no child or several, the children are put under a new element of ElementType.
void TMultiElementParentHandler::EndAsSingleElement(PCodeElement& ConsolidatedElement, TElementType ElementType)
{
    if (FElementHead && FElementHead == FElementTail) {
        PCodeElement e = FConsolidatedElementRecordAllocater->Unlink(FElementHead);
        FElementHead = FElementTail = nullptr;
        // A plain decrement, not ReleaseRefChk: the count may reach 0 here, and a release would
        // free the element that is being delivered.
        --e->RecRefCount;   // delivered: the engine takes its own reference
        ConsolidatedElement = e;
        return;
    }
    EndAsElement(ConsolidatedElement, ElementType);
}

// The new element takes over the links together with their references. The list must be forgotten
// afterwards, or ClearGrammar would release links that belong to the element.
void TMultiElementParentHandler::EndAsElement(PCodeElement& ConsolidatedElement, TElementType ElementType)
{
    ConsolidatedElement = FConsolidatedElementRecordAllocater->New(ElementType, FElementHead);
    FElementHead = FElementTail = nullptr;
}

// The usual event for a nested grammar's result: its element becomes the next child, in the order
// of the text.
void TMultiElementParentHandler::HandleConsolidatedElement(PPath Path, PTransition Transition, TParseResult& Result)
{
    if (!Path->RecConsolidatedElement) {
        Result = prInternalError;
        return;
    }
    AddChildElement(Path->RecConsolidatedElement);
}

namespace {

// The same character means different operators in different grammars: '-' is opUnaryMinus here and
// opMinus in SimpleExpressionOperators. The handler that receives the event settles the meaning by
// the table it passes.
constexpr TCharOperator SignOperators[] = {{'+', opUnaryAdd}, {'-', opUnaryMinus}};
constexpr TCharOperator FactorOperators[] = {{'@', opReference}};
constexpr TCharOperator TermOperators[] = {{'*', opMultiply}, {'/', opFloatDivide}};
constexpr TCharOperator SimpleExpressionOperators[] = {{'+', opAdd}, {'-', opMinus}};
constexpr std::pair<TReservedWordKind, TOperatorType> WordOperators[] = {
    {rwAnd, opAnd}, {rwAs, opAs},   {rwDiv, opDiv}, {rwIn, opIn},   {rwIs, opIs},  {rwMod, opMod},
    {rwNot, opNot}, {rwOr, opOr},   {rwShl, opShl}, {rwShr, opShr}, {rwXor, opXor}};

// The operator Key stands for in Operators, or nullptr.
template <class K>
const TOperatorType* FindOperator(std::span<const std::pair<K, TOperatorType>> Operators, K Key) noexcept
{
    // The result points into the table. The tables above have static storage, so it stays valid
    // after the call.
    for (const auto& entry : Operators)
        if (entry.first == Key) return &entry.second;
    return nullptr;
}

}  // namespace

// Turns the path's character into an operator child. A character that the table lacks means that
// the grammar bound the event to a transition the table does not cover.
void TMultiElementParentHandler::AddCharOperator(PPath Path, TParseResult& Result, std::span<const TCharOperator> Operators)
{
    uint8_t c;
    if (!GetAnsiChar(Path, Result, c)) return;
    if (const TOperatorType* op = FindOperator(Operators, c))
        AddOperator(*op);
    else
        Result = prInternalError;
}

void TMultiElementParentHandler::HandleSignOperator(PPath Path, PTransition Transition, TParseResult& Result)
{
    AddCharOperator(Path, Result, SignOperators);
}

void TMultiElementParentHandler::HandleReservedWordAsOperator(PPath Path, PTransition Transition, TParseResult& Result)
{
    const PCodeElement e = Path->RecConsolidatedElement;
    // The key type is written out because a plain array does not let the compiler deduce it for
    // the span parameter. The type test comes first, since RecReservedWord shares its storage.
    const TOperatorType* op =
        e && e->RecType == etReservedWord ? FindOperator<TReservedWordKind>(WordOperators, e->RecReservedWord) : nullptr;
    // The reserved-word element itself is not linked; an operator element takes its place, so
    // words and characters such as 'div' and '*' look alike in the tree.
    if (op)
        AddOperator(*op);
    else
        Result = prInternalError;
}

void TElementTypeMultiElementParentHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    EndAsElement(ConsolidatedElement, FElementType);
}

void TSingleElementTypeMultiElementParentHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    EndAsSingleElement(ConsolidatedElement, FElementType);
}

void TFactorHandler::HandleOperator(PPath Path, PTransition Transition, TParseResult& Result)
{
    AddCharOperator(Path, Result, FactorOperators);
}

void TTermHandler::HandleOperator(PPath Path, PTransition Transition, TParseResult& Result)
{
    AddCharOperator(Path, Result, TermOperators);
}

void TSimpleExpressionHandler::HandleOperator(PPath Path, PTransition Transition, TParseResult& Result)
{
    AddCharOperator(Path, Result, SimpleExpressionOperators);
}

// Two-character operators arrive as two events, and the second one changes the operator that the
// first one added. For "<=", '<' adds opSmallerThan and '=' turns it into opSmallerOrEqual.
void TExpressionHandler::HandleOperator(PPath Path, PTransition Transition, TParseResult& Result)
{
    uint8_t c;
    if (!GetAnsiChar(Path, Result, c)) return;
    const PCodeElement last = LastChild();
    // An operand in between makes the last child something else, so the next character then starts
    // a new operator.
    const bool afterOperator = last && last->RecType == etOperator;
    switch (c) {
        case '<': AddOperator(opSmallerThan); break;
        case '=':
            if (!afterOperator)
                AddOperator(opEqual);
            else if (last->RecOperator == opSmallerThan)
                last->RecOperator = opSmallerOrEqual;
            else if (last->RecOperator == opGreaterThan)
                last->RecOperator = opGreaterOrEqual;
            else
                Result = prInvalidOperator;
            break;
        case '>':
            // After '<' this completes "<>", which becomes opNotEqual; after any other operator it
            // is refused.
            if (!afterOperator)
                AddOperator(opGreaterThan);
            else if (last->RecOperator == opSmallerThan)
                last->RecOperator = opNotEqual;
            else
                Result = prInvalidOperator;
            break;
        default: Result = prInternalError;
    }
}

// Settles which if an else belongs to. In "if a then if b then x else y" the grammar allows two
// readings; the one that gives the else to the outer if leaves the inner one with two children and
// is refused here, so the else goes to the nearest if.
void TIFStatementHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    // Children: condition, then-statement [, else-statement]. The statement
    // proper of a wrapper comes after any labels, so it is the last child.
    if (FElementHead && FElementHead->RecNext && FElementHead->RecNext->RecNext) {
        PCodeElement inner = FElementHead->RecNext->RecItem;
        // Descends through the wrappers to the statement inside them and stops at the first
        // element of another type or at a wrapper without children.
        while (inner && (inner->RecType == etStatement || inner->RecType == etStructStmt) && inner->RecChildLinks)
            inner = Child(inner, ChildCount(inner) - 1);
        // An inner if with three children already has its else, so the outer one may have an else
        // too.
        if (inner && inner->RecType == etIfStmt && ChildCount(inner) < 3) {
            ParseResult = prInvalidToken;
            return;
        }
    }
    EndAsElement(ConsolidatedElement, etIfStmt);
}

// Takes the guard from the entering transition, as the word handlers do; a root node has none.
void TProcedureDirectivesHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    TMultiElementParentHandler::StartGrammar(Path, ParseResult);
    FGuardData = Path->RecTransition ? Path->RecTransition->RecGuardData : nullptr;
    FHasDirective = false;
}

// Links a directive word if the guard allows it; without guard data each reserved word is
// accepted. FHasDirective is set after the link, so a refused word does not count.
void TProcedureDirectivesHandler::HandleReservedWord(PPath Path, PTransition Transition, TParseResult& Result)
{
    const PCodeElement e = Path->RecConsolidatedElement;
    if (!e || e->RecType != etReservedWord) {
        Result = prInternalError;
        return;
    }
    if (FGuardData && !FGuardData->RecAcceptableReservedWords.Contains(e->RecReservedWord)) {
        Result = prGeneralError;
        return;
    }
    AddChildElement(e);
    FHasDirective = true;
}

// The flag is tested rather than the list, because children added through other events are no
// directives. On failure the links stay in the list for ClearGrammar.
void TProcedureDirectivesHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    if (!FHasDirective) {
        ParseResult = prGeneralError;
        return;
    }
    EndAsElement(ConsolidatedElement, etProcedureDirectives);
}

// The handler walks from stStart over stAfterDesignator to stAfterExpression, one step for each
// part, so a part that is missing, doubled or out of order is noticed.
void TAssignmentStatementHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    TMultiElementParentHandler::StartGrammar(Path, ParseResult);
    FState = TState::stStart;
}

void TAssignmentStatementHandler::HandleDesignator(PPath Path, PTransition Transition, TParseResult& Result)
{
    if (FState != TState::stStart || !Path->RecConsolidatedElement) {
        Result = prGeneralError;
        return;
    }
    AddChildElement(Path->RecConsolidatedElement);
    FState = TState::stAfterDesignator;
}

void TAssignmentStatementHandler::HandleExpression(PPath Path, PTransition Transition, TParseResult& Result)
{
    if (FState != TState::stAfterDesignator || !Path->RecConsolidatedElement) {
        Result = prGeneralError;
        return;
    }
    AddChildElement(Path->RecConsolidatedElement);
    FState = TState::stAfterExpression;
}

// A designator followed by an expression is an assignment with two children. A designator alone
// becomes a call statement with one child if FConsolidateCallStatement allows it, and an error if
// not.
void TAssignmentStatementHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    if (FState == TState::stAfterExpression)
        EndAsElement(ConsolidatedElement, etAssignmentStatement);
    else if (FState == TState::stAfterDesignator && FConsolidateCallStatement)
        EndAsElement(ConsolidatedElement, etCallStatement);
    else
        ParseResult = prGeneralError;
}

// ---- designators ---------------------------------------------------------------------------

namespace {
constexpr uint16_t kInstanceFlags = 16 | 64;   // the registration delivers a value usable as instance

// Relies on the order of the states in the enumeration: from dlsIdentifierInfo on, the name has
// been looked up. A new state must be placed on the right side of that value.
bool Resolved(const TDesignatorLink& l) noexcept { return l.RecState >= dlsIdentifierInfo; }
// A resolved part may gain an output element and the type of its value in either order, and four
// states record which of the two exist. This test and HasOutQualifier each read one of these
// facts.
bool HasOutput(const TDesignatorLink& l) noexcept
{
    return l.RecState == dlsOutputCE || l.RecState == dlsOutputCEAndQualifier;
}
bool HasOutQualifier(const TDesignatorLink& l) noexcept
{
    return l.RecState == dlsOutQualifier || l.RecState == dlsOutputCEAndQualifier;
}
}  // namespace

TDesignatorHandler::TDesignatorHandler(TCodeElementRecordAllocater* AConsolidatedElementRecordAllocater,
                                       IIdentifierInfoProvider* const* IdentifierInfoProvider, bool UseExceptions)
    : TMultiElementParentHandler(AConsolidatedElementRecordAllocater),
      FIdentifierInfoProvider(IdentifierInfoProvider),
      FUseExceptions(UseExceptions)
{
    // The two records form a ring, so RecNext leads from the one in use to the other. A designator
    // of any length manages with these two.
    FDesignatorLinkA.RecNext = &FDesignatorLinkB;
    FDesignatorLinkB.RecNext = &FDesignatorLinkA;
}

TDesignatorHandler::~TDesignatorHandler() { TDesignatorHandler::ClearGrammar(); }

void TDesignatorHandler::StartGrammar(PPath Path, TParseResult& ParseResult)
{
    TMultiElementParentHandler::StartGrammar(Path, ParseResult);
    FTail = nullptr;
}

// Releases whatever an unfinished or failed designator still holds. After a successful EndGrammar
// the delivered reference has been taken out already, so it is not dropped twice.
void TDesignatorHandler::ClearGrammar()
{
    TMultiElementParentHandler::ClearGrammar();
    PCodeElement held = FPrecedingConsolidatedElement;
    FPrecedingConsolidatedElement = nullptr;
    FConsolidatedElementRecordAllocater->ReleaseRefChk(held);
    InitDesignatorLink(FDesignatorLinkA);
    InitDesignatorLink(FDesignatorLinkB);
    FTail = nullptr;
}

// Empties a record but keeps its place in the ring. Just RecOutputCE counts a reference;
// RecParametersCE is stored without one, so it is not released here.
void TDesignatorHandler::InitDesignatorLink(TDesignatorLink& Link) noexcept
{
    PCodeElement held = Link.RecOutputCE;
    const PDesignatorLink next = Link.RecNext;
    Link = TDesignatorLink{};
    Link.RecNext = next;
    FConsolidatedElementRecordAllocater->ReleaseRefChk(held);
}

void TDesignatorHandler::SetOutput(TDesignatorLink& Link, PCodeElement Element) noexcept
{
    // The new element gains its reference before the old one loses its own, so setting the same
    // element again cannot free it.
    ++Element->RecRefCount;
    PCodeElement old = Link.RecOutputCE;
    Link.RecOutputCE = Element;
    FConsolidatedElementRecordAllocater->ReleaseRefChk(old);
}

// The first part uses link A; each later part the other record, whose
// previous content (two parts back) is no longer needed.
PDesignatorLink TDesignatorHandler::StartNextLink() noexcept
{
    if (!FTail) {
        InitDesignatorLink(FDesignatorLinkA);
        FTail = &FDesignatorLinkA;
        return FTail;
    }
    const PDesignatorLink previous = FTail, next = FTail->RecNext;
    // The reset has to come before RecPrevious is set, as it would clear that field again.
    InitDesignatorLink(*next);
    previous->RecPrevious = nullptr;   // complete: it needs its predecessor no more
    next->RecPrevious = previous;
    FTail = next;
    return next;
}

// Without a provider the newest element is held back and the one before it goes into the list.
// EndGrammar can then tell a lone element, delivered as it is, from several, which are put under
// an etDesignator.
void TDesignatorHandler::SetPrecedingElement(PCodeElement Element)
{
    if (PCodeElement held = FPrecedingConsolidatedElement) {
        // The link takes its reference before the held one is dropped, so the element's count does
        // not touch 0 in between.
        AddChildElement(held);
        FPrecedingConsolidatedElement = nullptr;
        FConsolidatedElementRecordAllocater->ReleaseRefChk(held);
    }
    ++Element->RecRefCount;
    FPrecedingConsolidatedElement = Element;
}

// Returns False in all cases, so that callers can fail and return in one statement. With
// FUseExceptions it raises instead, after Result has been set.
bool TDesignatorHandler::Fail(TParseResult& Result, std::u16string_view Message, const Rtl::UnicodeString& Name)
{
    Result = prDisallowedDesignator;
    if (FUseExceptions) Rtl::Raise<EDesignatorError>(Rtl::Format(Message, {Name}));
    return false;
}

// Chooses the message for a failed lookup. A mismatch of parameters names the registration that
// was found, so Link.RecIdentifierInfo must be stored before this call; an unknown name is
// reported with its qualifier.
bool TDesignatorHandler::FailLookup(TDesignatorLink& Link, TIdentifierInfoResult LookupResult, TParseResult& Result)
{
    IIdentifierInfoProvider* p = Provider();
    switch (LookupResult) {
        case ireFoundPropertyNoNormalParametersSupported:
            return Fail(Result, SNormalParametersNotSupported, p->GetRegistrationName(Link.RecIdentifierInfo));
        case ireFoundParamCountMismatch:
            return Fail(Result, SMismatchingParameterCount, p->GetRegistrationName(Link.RecIdentifierInfo));
        case ireFoundNoParamsSupported:
            return Fail(Result, SParametersNotSupported, p->GetRegistrationName(Link.RecIdentifierInfo));
        case ireNoInheritedInstance:
            return Fail(Result, SNoInheritedInstanceFound, p->GetQualifiedName(Link.RecQualifier, Link.RecIdentifier));
        case ireIdentifierNotFound:
            return Fail(Result, SIdentifierNotFound, p->GetQualifiedName(Link.RecQualifier, Link.RecIdentifier));
        default:
            // A success the state does not expect (on Self or a type cast after inherited).
            Result = prDisallowedDesignator;
            return false;
    }
}

// Stands for the object itself in front of a member that was found on Self or through inherited.
// It has neither an instance nor parameters of its own.
PCodeElement TDesignatorHandler::NewInstanceElement(TIdentifierInfoHandle SelfInfo)
{
    return FConsolidatedElementRecordAllocater->NewTypedIdentiferElement(etTypedIdentifier, nullptr, SelfInfo, nullptr);
}

// Looks a part's name up once it is known what follows it: an argument list, a bracketed list or
// nothing. The state then tells what was found, and ConsumesPropertyParams whether a bracketed
// list belongs to the part itself. On False, Result has been set.
bool TDesignatorHandler::ResolveLink(TDesignatorLink& Link, PCodeElement ParametersCE,
                                     TIdentifierInfoParameterKind ParameterKind, bool& ConsumesPropertyParams,
                                     TParseResult& Result)
{
    IIdentifierInfoProvider* p = Provider();
    const int32_t parameterCount = ParameterKind == ipkNone ? 0 : ChildCount(ParametersCE);
    ConsumesPropertyParams = false;
    void* selfInfo = nullptr;
    void* info = nullptr;
    // A bracketed list the property does not consume indexes the default property instead.
    auto ownParameters = [&]() {
        return ParameterKind == ipkProperty && !ConsumesPropertyParams ? nullptr : ParametersCE;
    };
    switch (Link.RecState) {
        case dlsInheritedIdentifier: {
            const TIdentifierInfoResult r = p->FindInheritedIdentifier(Link.RecIdentifier, parameterCount, ParameterKind,
                                                                       selfInfo, info, ConsumesPropertyParams);
            // Stored before the result is tested, because FailLookup reads the registration from
            // the link.
            Link.RecIdentifierInfo = info;
            if (r != irsIdentifierFound && r != irsIdentifierFoundQualified) return FailLookup(Link, r, Result);
            // The output element is built here and not later, because selfInfo is known just at
            // this point; it becomes the instance in front of the member.
            PCodeElement instance = NewInstanceElement(selfInfo);
            SetOutput(Link, FConsolidatedElementRecordAllocater->NewTypedIdentiferElement(etTypedIdentifier, instance, info,
                                                                                          ownParameters()));
            Link.RecState = dlsOutputCE;
            break;
        }
        case dlsIdentifier: {
            // A later part is looked up within the type of the part before it. That part is
            // brought as far as its type first, if it is not there yet. This goes back one part at
            // most, since StartNextLink has cut the earlier connection.
            if (TDesignatorLink* previous = Link.RecPrevious) {
                bool consumes = false;
                if (!Resolved(*previous) && !ResolveLink(*previous, nullptr, ipkNone, consumes, Result)) return false;
                if (!HasOutQualifier(*previous) && !ResolveOutQualifier(*previous, Result)) return false;
                Link.RecQualifier = previous->RecOutQualifier;
                // A part whose value has no known type has no members to look up.
                if (!Link.RecQualifier) return FailLookup(Link, ireIdentifierNotFound, Result);
            }
            // For the first part RecQualifier is still nil, so the name is looked up without a
            // type in front of it.
            const TIdentifierInfoResult r = p->FindIdentifier(Link.RecQualifier, Link.RecIdentifier, parameterCount,
                                                              ParameterKind, selfInfo, info, ConsumesPropertyParams);
            Link.RecIdentifierInfo = info;
            switch (r) {
                case irsIdentifierFound:
                // No element yet: its instance depends on the part before, which
                // BuildOutputElement deals with.
                case irsIdentifierFoundQualified: Link.RecState = dlsIdentifierInfo; break;
                case irsIdentifierFoundOnSelf: {
                    PCodeElement instance = NewInstanceElement(selfInfo);
                    SetOutput(Link, FConsolidatedElementRecordAllocater->NewTypedIdentiferElement(
                                        etTypedIdentifier, instance, info, ownParameters()));
                    Link.RecState = dlsOutputCE;
                    break;
                }
                case irsIdentifierFoundAsTypeCast: {
                    // The value being cast stands for the part; the type qualifies the next one.
                    PCodeElement value = ParameterKind == ipkNormal ? Child(ParametersCE, 0) : nullptr;
                    if (!value) {
                        Result = prDisallowedDesignator;
                        return false;
                    }
                    SetOutput(Link, value);
                    Link.RecOutQualifier = info;
                    Link.RecState = dlsOutputCEAndQualifier;
                    // Returns before the parameters are recorded: the list held the value being
                    // cast and is no argument list of the part.
                    return true;
                }
                default: return FailLookup(Link, r, Result);
            }
            break;
        }
        case dlsCompoundExpression: {
            // Only "(x as T)" has a known type, and takes no argument list.
            const PCodeElement e = Link.RecOutputCE;
            // The children of "(x as T)" are x, the operator and T, so the type is child 2. T must
            // have been resolved to a typed identifier, whose handle then qualifies the next part.
            const PCodeElement type = Child(e, 2);
            if (ParameterKind == ipkNormal || !e || e->RecType != etTerm || !IsOperator(Child(e, 1), opAs) || !type ||
                type->RecType != etTypedIdentifier) {
                Result = prDisallowedDesignator;
                return false;
            }
            Link.RecOutQualifier = type->RecTypedIdentifierElement->RecIdentifierInfoHandle;
            Link.RecState = dlsOutputCEAndQualifier;
            break;
        }
        default: break;
    }
    // Kept for BuildOutputElement, which puts the list into the part's element. A bracketed list
    // that was not consumed stays out, as it goes to the default property.
    if (ParameterKind == ipkNormal || (ParameterKind == ipkProperty && ConsumesPropertyParams))
        Link.RecParametersCE = ParametersCE;
    return true;
}

// Adds the type of the part's value to what is known of it. The provider may return nil; the state
// advances all the same, so whoever uses RecOutQualifier has to test it.
bool TDesignatorHandler::ResolveOutQualifier(TDesignatorLink& Link, TParseResult& Result)
{
    if (Link.RecState == dlsIdentifierInfo)
        Link.RecState = dlsOutQualifier;
    else if (Link.RecState == dlsOutputCE)
        Link.RecState = dlsOutputCEAndQualifier;
    else {
        Result = prDisallowedDesignator;
        return false;
    }
    Link.RecOutQualifier = Provider()->GetTypeID(Link.RecQualifier, Link.RecIdentifierInfo);
    return true;
}

// Makes the typed identifier for a part that has been looked up, with the value of the part before
// as its instance. The state keeps the knowledge of the value's type if that came first.
bool TDesignatorHandler::BuildOutputElement(TDesignatorLink& Link, TParseResult& Result)
{
    TDesignatorLinkState next;
    if (Link.RecState == dlsIdentifierInfo)
        next = dlsOutputCE;
    else if (Link.RecState == dlsOutQualifier)
        next = dlsOutputCEAndQualifier;
    else {
        Result = prDisallowedDesignator;
        return false;
    }
    PCodeElement instance = nullptr;
    if (TDesignatorLink* previous = Link.RecPrevious) {
        // A parenthesized expression is an instance as a whole, and there is no registration whose
        // flags could be asked.
        if (previous->RecLinkType == ltExpression) {
            instance = previous->RecOutputCE;
        } else {
            bool consumes = false;
            if (!Resolved(*previous) && !ResolveLink(*previous, nullptr, ipkNone, consumes, Result)) return false;
            // If the flags do not mark a usable value, the part before has served as a qualifier
            // alone, and the element gets no instance.
            if (Provider()->GetIdentifierFlags(previous->RecIdentifierInfo) & kInstanceFlags) {
                if (!HasOutput(*previous) && !BuildOutputElement(*previous, Result)) return false;
                instance = previous->RecOutputCE;
            }
        }
    }
    SetOutput(Link, FConsolidatedElementRecordAllocater->NewTypedIdentiferElement(
                        etTypedIdentifier, instance, Link.RecIdentifierInfo, Link.RecParametersCE));
    Link.RecState = next;
    return true;
}

// Brings a part to its element when nothing more can belong to it: another part follows or the
// designator ends. A name that is still open is looked up without parameters; parts found on Self
// and casts have their element already.
bool TDesignatorHandler::CompleteLink(TDesignatorLink& Link, TParseResult& Result)
{
    bool consumes = false;
    if (!Resolved(Link) && !ResolveLink(Link, nullptr, ipkNone, consumes, Result)) return false;
    return HasOutput(Link) || BuildOutputElement(Link, Result);
}

// A new name is stored but not looked up yet, as an argument list may follow and change the
// result. In a.b, the arrival of b completes a, and b itself waits for the next event.
void TDesignatorHandler::HandleIdentifier(PPath Path, PTransition Transition, TParseResult& Result)
{
    const PCodeElement e = Path->RecConsolidatedElement;
    if (!e || e->RecType != etIdentifier) {
        Result = prInternalError;
        return;
    }
    if (!Provider()) {
        SetPrecedingElement(e);
        return;
    }
    const Rtl::UnicodeStringView name = ElementIdentifier(*e);
    // The name after inherited goes into the same part, so that both are looked up together.
    if (FTail && FTail->RecState == dlsInherited) {
        FTail->RecIdentifier = name;
        FTail->RecState = dlsInheritedIdentifier;
        return;
    }
    // Has to come before StartNextLink, which cuts the connection this step may need.
    if (FTail && !CompleteLink(*FTail, Result)) return;
    TDesignatorLink& link = *StartNextLink();
    link.RecIdentifier = name;
    link.RecState = dlsIdentifier;
}

// With a provider, inherited can just open a designator. The part then waits for its name;
// HandleIdentifier supplies it.
void TDesignatorHandler::HandleInherited(PPath Path, PTransition Transition, TParseResult& Result)
{
    if (!Path->RecConsolidatedElement) {
        Result = prInternalError;
        return;
    }
    if (!Provider()) {
        SetPrecedingElement(Path->RecConsolidatedElement);
        return;
    }
    if (FTail) {
        Result = prDisallowedDesignator;
        return;
    }
    StartNextLink()->RecState = dlsInherited;
}

// The expression is kept as the part's output, but the state does not count as resolved:
// ResolveLink still has to find the type, and accepts the "as" form alone.
void TDesignatorHandler::HandleCompoundExpression(PPath Path, PTransition Transition, TParseResult& Result)
{
    const PCodeElement e = Path->RecConsolidatedElement;
    if (!e) {
        Result = prInternalError;
        return;
    }
    if (!Provider()) {
        SetPrecedingElement(e);
        return;
    }
    if (FTail) {
        Result = prDisallowedDesignator;
        return;
    }
    TDesignatorLink& link = *StartNextLink();
    link.RecLinkType = ltExpression;
    link.RecState = dlsCompoundExpression;
    SetOutput(link, e);
}

void TDesignatorHandler::HandleExpressionList(PPath Path, PTransition Transition, TParseResult& Result)
{
    const PCodeElement list = Path->RecConsolidatedElement;
    if (!list) {
        Result = prInternalError;
        return;
    }
    if (!Provider()) {
        SetPrecedingElement(list);
        return;
    }
    // There must be a part to which the list can belong; an inherited without a name cannot take
    // arguments.
    if (!FTail || FTail->RecState == dlsStart || FTail->RecState == dlsInherited) {
        Result = prDisallowedDesignator;
        return;
    }
    bool consumes = false;
    // The returned value is not needed, since a failure has already set Result.
    if (!Resolved(*FTail)) ResolveLink(*FTail, list, ipkNormal, consumes, Result);
}

// A bracketed list is first offered to the part's own property. If that takes no parameters, or
// the part was resolved before, as with the second list in m[1][2], the list indexes the default
// property of the part's value, which becomes a part of its own.
void TDesignatorHandler::HandlePropertyExpressionList(PPath Path, PTransition Transition, TParseResult& Result)
{
    const PCodeElement list = Path->RecConsolidatedElement;
    if (!list) {
        Result = prInternalError;
        return;
    }
    if (!Provider()) {
        SetPrecedingElement(list);
        return;
    }
    if (!FTail || FTail->RecState == dlsStart || FTail->RecState == dlsInherited) {
        Result = prDisallowedDesignator;
        return;
    }
    TDesignatorLink& current = *FTail;
    if (!Resolved(current)) {
        bool consumes = false;
        if (!ResolveLink(current, list, ipkProperty, consumes, Result)) return;
        if (consumes) return;
    }
    // The list indexes the default property of the current part's value.
    if (!HasOutQualifier(current) && !ResolveOutQualifier(current, Result)) return;
    // The element must exist before StartNextLink, because it becomes the instance of the default
    // property.
    if (!HasOutput(current) && !BuildOutputElement(current, Result)) return;
    IIdentifierInfoProvider* p = Provider();
    // Without a type there is nothing to ask for a default property. This message names the part,
    // the next one the type that has no default property.
    if (!current.RecOutQualifier)
        return void(Fail(Result, SDefaultPropertyNotSupported, p->GetRegistrationName(current.RecIdentifierInfo)));
    TIdentifierInfoHandle defaultProperty = p->GetDefaultProperty(current.RecOutQualifier);
    if (!defaultProperty)
        return void(Fail(Result, SDefaultPropertyNotSupported, p->GetRegistrationName(current.RecOutQualifier)));
    TDesignatorLink& link = *StartNextLink();
    // The new part has no name to look up, so it starts as resolved with its registration and
    // list; its element is built when the part is completed.
    link.RecIdentifierInfo = defaultProperty;
    link.RecParametersCE = list;
    link.RecState = dlsIdentifierInfo;
}

void TDesignatorHandler::HandleDereferenceOperator(PPath Path, PTransition Transition, TParseResult& Result)
{
    if (Provider()) {
        Result = prDisallowedDesignator;   // no pointers with name resolution
        return;
    }
    // The operator starts with a count of 0 and gets its first reference from SetPrecedingElement.
    PCodeElement e = FConsolidatedElementRecordAllocater->New(etOperator, nullptr);
    e->RecOperator = opDereference;
    SetPrecedingElement(e);
}

// Delivers the whole designator as one element. Without a provider, "a" yields its own element and
// "a.b" an etDesignator with two children; with one, the last part's element is the result and
// leads back to the earlier parts through its instances.
void TDesignatorHandler::EndGrammar(TParseResult& ParseResult, PCodeElement& ConsolidatedElement)
{
    PCodeElement result = nullptr;
    if (!Provider()) {
        if (!FPrecedingConsolidatedElement) {
            ParseResult = prInternalError;
            return;
        }
        result = FPrecedingConsolidatedElement;
        FPrecedingConsolidatedElement = nullptr;
        if (FElementHead) {
            AddChildElement(result);
            FConsolidatedElementRecordAllocater->ReleaseRefChk(result);   // the link keeps it
            EndAsElement(ConsolidatedElement, etDesignator);
            return;
        }
    } else {
        // These states have no name that could be looked up. An expression in parentheses is thus
        // no designator by itself; a further part has to follow it.
        if (!FTail || FTail->RecState == dlsStart || FTail->RecState == dlsInherited ||
            FTail->RecState == dlsCompoundExpression) {
            ParseResult = prDisallowedDesignator;
            return;
        }
        if (!CompleteLink(*FTail, ParseResult)) return;
        result = FTail->RecOutputCE;
        // The reference moves from the part to result, so that ClearGrammar does not release the
        // delivered element.
        FTail->RecOutputCE = nullptr;
    }
    // The count may become 0, the state in which New delivers too. If the element is shared, as
    // the value of a cast is, the other references stay.
    --result->RecRefCount;   // delivered: the engine takes its own reference
    ConsolidatedElement = result;
}

}  // namespace CodeEval
