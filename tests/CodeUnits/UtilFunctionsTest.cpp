// The string, conversion, GUID, number and random functions of the utility
// function unit through compiled expressions: their answers, the arguments
// their rows refuse, the errors that pass through, folding, and the shared
// random generator.
#include <chrono>
#include <cstring>
#include <ctime>
#include <fstream>
#include <optional>
#include <span>
#include <string>

#include "CodeUnits/LibrarySupport.h"
#include "CodeUnits/UtilFunctionSupport.h"
#include "CodeUnits/UtilFunctionWrappers.h"
#include "Com/ComFactory.h"
#include "Rtl/Guid.h"
#include "support/HeapPeak.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

struct UtilFunctions : ::testing::Test {
    TLibrary L;
    TResultCache G{};
    PResultCache GSlot = &G;

    UtilFunctions()
    {
        L.Register.AddLocal(u"G", &GSlot, L.Register.STR()->GetBaseTypeType(bxGUID), TProviderResults{sOk, sNoValue});
    }
    ~UtilFunctions() override { ClearResultCache(G); }
};

const std::string InvalidParameter = TLibrary::StatusText(eInvalidParameter);
const std::string NoValue = TLibrary::StatusText(sNoValue);

}  // namespace

TEST_F(UtilFunctions, StringFunctions)
{
    ExpectShown(L, {
        {u"ReplaceStr('aaa', 'a', 'aa')", "UnicodeString aaaaaa"},   // no re-scan of what was inserted
        {u"ReplaceStr('aXa', 'x', '-')", "UnicodeString aXa"},
        {u"ReplaceStr('abc', '', '-')", "UnicodeString abc"},
        {u"ReplaceText('\u00c4b\u00e4', '\u00e4', 'x')", "UnicodeString xbx"},   // folds beyond a-z
        {u"ContainsStr('abc', '')", "Boolean False"},
        {u"ContainsStr('abc', 'bc')", "Boolean True"},
        {u"ContainsStr('abc', 'B')", "Boolean False"},
        {u"ContainsText('x\u00c4BC', '\u00e4b')", "Boolean True"},
        {u"ContainsText('abc', '')", "Boolean False"},
        {u"UpperCase('\u00e4b')", "UnicodeString \u00e4B"},   // only a-z
        {u"LowerCase('\u00c4B')", "UnicodeString \u00c4b"},
        {u"CompareStr('a', 'c')", "Int32 -2"},
        {u"CompareStr('ab', 'abcd')", "Int32 -2"},
        {u"CompareStr('b', 'B')", "Int32 32"},
        {u"CompareText('abc', 'A')", "Int32 2"},
        {u"CompareText('b', 'A')", "Int32 1"},
        {u"CompareText('\u00e4', '\u00c4')", "Int32 32"},
        {u"SameText('abc', 'ABC')", "Boolean True"},
        {u"SameText('', '')", "Boolean True"},
        {u"SameText('\u00e4', '\u00c4')", "Boolean False"},
        {u"SameStr('a', 'A')", "Boolean False"},
        {u"ReverseString('abc')", "UnicodeString cba"},
        {u"DupeString('ab', 3)", "UnicodeString ababab"},
        {u"DupeString('ab', 0)", "UnicodeString "},
        {u"DupeString('ab', -3)", "UnicodeString "},
        {u"LeftStr('abc', 10)", "UnicodeString abc"},
        {u"LeftStr('abc', -1)", "UnicodeString "},
        {u"RightStr('abc', 2)", "UnicodeString bc"},
        {u"RightStr('abc', 10)", "UnicodeString abc"},
        {u"MidStr('abcdef', 3, 2)", "UnicodeString cd"},
        {u"MidStr('abcdef', 0, 2)", "UnicodeString ab"},
        {u"MidStr('abcdef', 5, 2147483647)", "UnicodeString ef"},   // the sum does not wrap
        {u"MidStr('abcdef', 2147483647, 2147483647)", "UnicodeString "},
        {u"MidStr('abc', 4, 1)", "UnicodeString "},
        {u"MidStr('abc', 1, 0)", "UnicodeString "},
        {u"PosEx('a', 'banana', 3)", "Int32 4"},
        {u"PosEx('na', 'banana', 5)", "Int32 5"},
        {u"PosEx('a', 'banana', 0)", "Int32 0"},
        {u"PosEx('', 'banana', 1)", "Int32 0"},
        {u"PosEx('a', '', 1)", "Int32 0"},
        {u"PosEx('na', 'banana', 6)", "Int32 0"},
        {u"PosEx('a', 'banana', 4294967295)", "Int32 0"},
        {u"PosEx('a', 'banana', 4294967296)", InvalidParameter},   // beyond Cardinal
        {u"PosEx('a', 'banana', -1)", InvalidParameter},
        {u"Trim(' \t a b \r\n')", "UnicodeString a b"},
        {u"TrimLeft('  a ')", "UnicodeString a "},
        {u"TrimRight('  a ')", "UnicodeString   a"},
        {u"UpperCase(EmptyValue)", InvalidParameter},
        {u"DescriptionToIdentifier('hello world', True)", "UnicodeString HelloWorld"},
        {u"EncodeDelphiString('it''s')", "UnicodeString 'it''s'"},
        {u"IndentString('a' + #10 + 'b', 2)", "UnicodeString     a\n    b"},
    });
}

// ReplaceText and ContainsText compare upper-case forms (those of the C
// locale here): a character without a capital of its own matches only
// itself, and the dotless ı has the capital I.
TEST_F(UtilFunctions, CaselessSearchComparesUpperCase)
{
    ExpectShown(L, {
        {u"ReplaceText('\u212a k', 'k', '_')", "UnicodeString \u212a _"},   // the Kelvin sign
        {u"ReplaceText('\u2126 \u03c9', '\u03c9', '_')", "UnicodeString \u2126 _"},   // the Ohm sign
        {u"ReplaceText('\u1e9e \u00df', '\u00df', '_')", "UnicodeString \u1e9e _"},
        {u"ReplaceText('\u0131 I i', '\u0131', '_')", "UnicodeString _ _ _"},   // all three are I in upper case
        {u"ContainsText('STRASSE', '\u00df')", "Boolean False"},
        {u"StringReplace('a\u0131A', 'I', '-', True, True)", "UnicodeString a-A"},
    });
}

// ReverseString reverses characters: a character outside the basic plane
// (a surrogate pair) keeps its two code units in order; a lone surrogate
// moves as it is.
TEST_F(UtilFunctions, ReverseStringKeepsCharactersWhole)
{
    ExpectShown(L, {
        {u"ReverseString('a\U0001F600')", "UnicodeString \U0001F600a"},
        {u"ReverseString('\U00010400\U0001F600')", "UnicodeString \U0001F600\U00010400"},
        {u"ReverseString('ab\U0001F600c\u00e9')", "UnicodeString \u00e9c\U0001F600ba"},
        {u"CharOrd(CharAt(ReverseString('a\U0001F600'), 1))", "UInt32 55357"},
        {u"CharOrd(CharAt(ReverseString('a\U0001F600'), 2))", "UInt32 56832"},
        {u"CharOrd(CharAt(ReverseString('a' + ToChar(55357)), 1))", "UInt32 55357"},
        {u"CharOrd(CharAt(ReverseString(ToChar(56832) + 'a' + ToChar(55357)), 3))", "UInt32 56832"},
        {u"ReverseString('')", "UnicodeString "},
    });
}

// One limit for every text a function builds, MaxStringLength code units:
// a result past it raises "Out of memory" before anything is allocated, its
// cause naming the length asked for and the limit; a result of the limit's
// length is built.
TEST_F(UtilFunctions, TextResultsShareOneLengthLimit)
{
    static_assert(Rtl::MaxStringLength == size_t{1} << 28);
    const struct {
        const char16_t* Code;
        const char* Length;
    } cases[] = {
        {u"DupeString('ab', 134217729)", "268435458"},
        {u"DupeString('a', 2147483647)", "2147483647"},
        {u"IndentString('a' + #10 + 'b', 300000000)", "1200000003"},
        {u"ReplaceText(DupeString('a', 40000), 'A', DupeString('b', 30000))", "1200000000"},
        // Runs are counted up to the most the limit allows.
        {u"ReplaceText(DupeString('ab', 40000), 'AB', DupeString('b', 30000))", "at least 268442108"},
        {u"StringReplace(DupeString('a', 40000), 'a', DupeString('b', 30000), True, False)", "1200000000"},
        {u"AnsiStringReplace(DupeString('a', 40000), 'a', DupeString('b', 30000), True, False)", "1200000000"},
        {u"Format('%268435457s', 'x')", "268435457"},
        {u"Format('%999999999s', 'a')", "999999999"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RaisedBy<Rtl::EOutOfMemory>(L, c.Code), "Out of memory") << Rtl::ToUtf8(c.Code);
        EXPECT_EQ(TestSupport::LastCause(), std::string("The text would be ") + c.Length +
                                                " characters long, more than the 268435456 (2^28) a text may hold.")
            << Rtl::ToUtf8(c.Code);
    }
    EXPECT_EQ(L.Show(u"Length(DupeString('a', 268435456))"), "Int64 268435456");
}

// Texts a script holds: variables share them, and a text past the limit is
// refused before anything is built.
struct SharedTexts : TScriptVariables<3> {
    TResultCache &S = Caches[0], &T = Caches[1];
    SharedTexts()
    {
        auto* text = L.Register.STR()->GetBaseTypeType(bxUnicodeString);
        Declare({u"S", u"T", u"U"}, {text, text, text});
    }
    static const void* Block(const TResultCache& C) { return C.RecValue.VUnicodeString; }
};

TEST_F(SharedTexts, AssignmentSharesAndAppendingCopiesWhatIsShared)
{
    Run(u"S := DupeString('ab', 3)");
    Run(u"T := S");
    EXPECT_EQ(Block(T), Block(S));
    // Appending to a shared text leaves the other holder's text as it was.
    Run(u"T := T + 'x'");
    Run(u"S := S + 'y'");
    EXPECT_EQ(Text(u"S"), "abababy");
    EXPECT_EQ(Text(u"T"), "abababx");
    EXPECT_NE(Block(T), Block(S));
    // A join of two shared texts is built once and changes neither.
    Run(u"U := S + T");
    EXPECT_EQ(Text(u"U + '|' + S + '|' + T"), "abababyabababx|abababy|abababx");
}

namespace {
// Peak and current resident size of the process in KiB, from /proc.
long StatusKiB(const char* Field)
{
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(Field, 0) == 0) return std::stol(line.substr(std::strlen(Field)));
    return -1;
}
// Starts the peak anew at the current size; false where the system does not let it.
bool ResetPeak()
{
    std::ofstream out("/proc/self/clear_refs");
    out << "5";
    out.flush();
    return out.good();
}

// The processor time this thread has taken: unlike the clock on the wall,
// it does not grow while other programs have the processor.
std::chrono::nanoseconds ThreadCpuTime()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return std::chrono::seconds(t.tv_sec) + std::chrono::nanoseconds(t.tv_nsec);
}

// A statement whose text would pass the limit.
struct TLongResult {
    const char16_t* Statement;
    const char* Length;   // as the cause names it
};

// Runs each statement, which must raise "Out of memory" naming its length,
// with the resident size grown by less than 32 MiB and the heap (where it
// is counted) by less than 1 MiB; with Within, within that much processor time.
void ExpectRefusedWithoutMemory(TScriptVariables<3>& Script, std::span<const TLongResult> Cases,
                                std::optional<std::chrono::milliseconds> Within)
{
    for (const auto& c : Cases) {
        ASSERT_TRUE(ResetPeak()) << "the peak resident size cannot be reset here";
        const long before = StatusKiB("VmRSS:");
        const TestSupport::THeapPeak peak;
        const auto start = ThreadCpuTime();
        EXPECT_EQ(U8(RaisedMessage<Rtl::EOutOfMemory>([&] { Script.Run(c.Statement); })), "Out of memory") << U8(c.Statement);
        const auto took = ThreadCpuTime() - start;
        EXPECT_EQ(TestSupport::LastCause(), std::string("The text would be ") + c.Length +
                                                " characters long, more than the 268435456 (2^28) a text may hold.")
            << U8(c.Statement);
        if (Within) {
            EXPECT_LT(took, *Within) << U8(c.Statement);
        }
        // The texts are hundreds of MiB: a copy of one, or a list of its places, shows.
        if (TestSupport::THeapPeak::Available()) {
            EXPECT_LT(peak.Growth(), size_t{1} << 20) << U8(c.Statement);
        }
        EXPECT_LT(StatusKiB("VmHWM:") - before, 32 * 1024) << U8(c.Statement);
    }
}
}  // namespace

TEST_F(SharedTexts, ALongResultIsRefusedWithoutMemory)
{
    Run(u"S := DupeString('a', 134217729)");   // 2^27 + 1: doubled, past the limit
    const TLongResult cases[] = {
        {u"T := S + S", "268435458"},
        // Runs are counted up to the most the limit allows (a block of 65536 at a time for one character).
        {u"T := ReplaceStr(S, 'a', 'bb')", "at least 268435457"},
        {u"T := StringReplace(S, 'a', 'bb', True, False)", "at least 268435457"},
        {u"T := ReplaceText(S, DupeString('A', 1024), DupeString('b', 3072))", "at least 268435457"},
    };
    ExpectRefusedWithoutMemory(*this, cases, std::nullopt);
    EXPECT_EQ(Caches[1].RecValueStatus, sNoValue);   // nothing was stored
}

// Every way a script joins or replaces texts refuses a result past the
// limit at once, before anything is built: no copy of a text (the
// variable's own, appended to itself in place; a format's or a join's
// arguments; an ANSI function's text in code page 1252 or in upper case)
// and no scan of the text past the runs that take it over the limit. S is
// 2^18 characters short of the limit.
TEST_F(SharedTexts, EveryJoinAndReplacementRefusesALongResultAtOnce)
{
    Run(u"S := DupeString('a', 268173312)");
    const TLongResult cases[] = {
        {u"T := S + S", "536346624"},
        {u"S := S + S", "536346624"},
        {u"S := S + 'x' + S", "536346625"},
        {u"T := Format('%s%s', S, S)", "536346624"},
        {u"T := Format('%s%300000s', S, 'x')", "268473312"},
        {u"T := ConcatExt('', False, S, S)", "536346624"},
        {u"T := ConcatExt(DupeString('-', 300000), True, 'x', S)", "268473313"},
        {u"T := DupeString(S, 2)", "536346624"},
        // 'a' -> 'bbb' adds two: 131072 runs fit. One character is counted 65536 at a time.
        {u"T := ReplaceStr(S, 'a', 'bbb')", "at least 268566528"},
        {u"T := StringReplace(S, 'a', 'bbb', True, False)", "at least 268566528"},
        {u"T := ReplaceText(S, 'A', 'bbb')", "at least 268566528"},
        {u"T := AnsiReplaceStr(S, 'a', 'bbb')", "at least 268566528"},
        {u"T := AnsiReplaceText(S, 'A', 'bbb')", "at least 268566528"},
        // Longer runs are counted one by one.
        {u"T := ReplaceText(S, 'AA', 'bbbbbb')", "at least 268435460"},
        {u"T := AnsiReplaceStr(S, 'aa', 'bbbbbb')", "at least 268435460"},
    };
    ExpectRefusedWithoutMemory(*this, cases, std::chrono::milliseconds(100));
    EXPECT_EQ(Text(u"IntToStr(Length(S))"), "268173312") << "S is as it was";
    EXPECT_EQ(Caches[1].RecValueStatus, sNoValue);   // nothing was stored in T
}

// ANSI texts are read shared too, in their ANSI form, and measured before
// anything is built: a join, a repeat and a replacement of A are refused
// within a second, with no copy of A (in code page 1252, in UTF-16 or in
// upper case). A, made by joins, is 256 characters short of the limit.
struct SharedAnsiTexts : TScriptVariables<3> {
    SharedAnsiTexts()
    {
        auto* ansi = L.Register.STR()->GetBaseTypeType(bxAnsiString);
        auto* text = L.Register.STR()->GetBaseTypeType(bxUnicodeString);
        Declare({u"A", u"B", u"T"}, {ansi, ansi, text});
    }
};

TEST_F(SharedAnsiTexts, ALongResultIsRefusedAtOnceWithoutMemory)
{
    Run(u"A := DupeString('a', 1048575)");
    for (int i = 0; i < 8; ++i) Run(u"A := A + A");
    ASSERT_EQ(Text(u"IntToStr(Length(A))"), "268435200");
    const TLongResult cases[] = {
        {u"B := A + A", "536870400"},
        {u"T := DupeString(A, 2)", "536870400"},
        {u"T := ConcatExt(',', True, A, A)", "536870401"},
        // 256 runs fit; they are counted 65536 at a time.
        {u"B := AnsiReplaceStr(A, 'a', 'bb')", "at least 268500736"},
        {u"B := AnsiReplaceText(A, 'A', 'bb')", "at least 268500736"},
    };
    ExpectRefusedWithoutMemory(*this, cases, std::chrono::seconds(1));
    EXPECT_EQ(Text(u"IntToStr(Length(A))"), "268435200") << "A is as it was";
    EXPECT_EQ(Caches[1].RecValueStatus, sNoValue);   // nothing was stored in B
}

TEST_F(UtilFunctions, Conversions)
{
    ExpectShown(L, {
        {u"IntToStr(-9223372036854775807 - 1)", "UnicodeString -9223372036854775808"},
        {u"UIntToStr(9223372036854775807)", "UnicodeString 9223372036854775807"},
        {u"UIntToStr(-1)", InvalidParameter},   // a negative UInt64 is refused
        {u"StrToInt('$FF')", "Int32 255"},
        {u"StrToInt(' -12')", "Int32 -12"},
        {u"StrToInt('0x1F')", "Int32 31"},
        {u"StrToInt64('-9223372036854775808')", "Int64 -9223372036854775808"},
        {u"StrToUInt('4294967295')", "UInt32 4294967295"},
        {u"StrToUInt64('18446744073709551615')", "UInt64 18446744073709551615"},
        {u"StrToFloat(' 1.5 ')", "Extended 1.5"},
        {u"StrToCurr('1.23456')", "Currency 1.2346"},
        {u"StrToBool('true')", "Boolean True"},
        {u"StrToBool('FALSE')", "Boolean False"},
        {u"StrToBool('0')", "Boolean False"},
        {u"StrToBool('-0.5')", "Boolean True"},
        {u"Round(2.5)", "Int64 2"},
        {u"Round(3.5)", "Int64 4"},
        {u"Round(-2.5)", "Int64 -2"},
        {u"Round(0.5)", "Int64 0"},
        {u"Round(1.5)", "Int64 2"},
        {u"Round(-9.2233720368547758E18)", "Int64 -9223372036854775808"},
        {u"Trunc(-1.7)", "Int64 -1"},
        {u"Trunc(9.2233720368547748E18)", "Int64 9223372036854774784"},
        {u"HResultFromWin32(0)", "Int32 0"},
        {u"HResultFromWin32(2)", "Int32 -2147024894"},
        {u"HResultFromWin32(5)", "Int32 -2147024891"},
        {u"HResultFromWin32(-1)", "Int32 -2146959361"},   // low 16 bits, also of a negative code
        {u"TypeName(12)", "UnicodeString bxUnicodeString"},
        {u"TypeName(256)", "UnicodeString bxNoValue"},
        {u"TypeName(19)", "UnicodeString type(19)"},
        {u"TypeName(255)", "UnicodeString type(-1)"},
        {u"TypeDescription(18)", "UnicodeString GUID"},
        {u"TypeDescription(5)", "UnicodeString Int32"},
    });
}

TEST_F(UtilFunctions, ConversionErrorsPassThrough)
{
    const struct {
        const char16_t* Code;
        const char* Message;
    } cases[] = {
        {u"StrToInt('12a')", "'12a' is not a valid integer value"},
        {u"StrToInt('2147483648')", "'2147483648' is not a valid integer value"},
        {u"StrToInt('')", "'' is not a valid integer value"},
        {u"StrToUInt('4294967296')", "'4294967296' is not a valid integer value"},
        {u"StrToUInt('-1')", "'-1' is not a valid integer value"},
        {u"StrToInt64('9223372036854775808')", "'9223372036854775808' is not a valid integer value"},
        {u"StrToFloat('1,5')", "'1,5' is not a valid floating point value"},
        {u"StrToCurr('1e300')", "'1e300' is not a valid floating point value"},
        {u"StrToBool('yes')", "'yes' is not a valid boolean value"},
    };
    for (const auto& c : cases) EXPECT_EQ(RaisedBy<Rtl::EConvertError>(L, c.Code), c.Message) << U8(c.Code);
    for (const char16_t* code : {u"Round(1e300)", u"Trunc(-1e19)", u"Round(9.2233720368547758E18)"})
        EXPECT_EQ(RaisedBy<Rtl::EInvalidOp>(L, code), "Invalid floating point operation") << U8(code);
}

TEST_F(UtilFunctions, GUIDs)
{
    ExpectShown(L, {
        {u"GUIDToString(StringToGUID('{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5d}'))",
         "UnicodeString {0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}"},
        {u"GUIDToString('{0A1B2C3D-4E5F-6A7B-8C9D-0E1F2A3B4C5D}')", InvalidParameter},   // text is not a GUID
        {u"GUIDToString(12)", InvalidParameter},
    });
    const Rtl::TGUID clsid = Rtl::MakeGUID("{D5A0C5E1-7F3B-4C2A-9E11-3B5C7A9D1F20}");
    Com::TComFactoryTable::Instance().Register(clsid, u"Tessaloom.UtilTest", [] { return IPtr<Rtl::IInterface>(); });
    EXPECT_EQ(L.Show(u"GUIDToString(StringToGUID('tessaloom.utiltest'))"), "UnicodeString " + U8(clsid.ToString()));
    Com::TComFactoryTable::Instance().Unregister(clsid);
    for (const char16_t* code : {u"StringToGUID('x')", u"StringToGUID('{0a1b2c3d-4e5f-6a7b-8c9d-0e1f2a3b4c5}')",
                                 u"StringToGUID('tessaloom.utiltest')"})
        EXPECT_EQ(RaisedBy<Com::EOleSysError>(L, code), "Invalid class string") << U8(code);
}

TEST_F(UtilFunctions, CreateGUIDWritesANewVersion4GUID)
{
    auto created = [&] {
        EXPECT_EQ(Ask<int32_t>(L.Compile(u"CreateGUID(G)")).Value, 0);
        EXPECT_EQ(G.RecValueStatus, sOk);
        EXPECT_EQ(G.RecValue.VType, bxGUID);
        return G.RecValue.VGUID;
    };
    const Rtl::TGUID a = created(), b = created();
    EXPECT_NE(a, b);
    for (const Rtl::TGUID& g : {a, b}) {
        EXPECT_EQ(g.D3 >> 12, 4);
        EXPECT_EQ(g.D4[0] & 0xC0, 0x80);
    }
    EXPECT_FALSE(IsFolded(L.Compile(u"CreateGUID(G)", true)));
}

TEST_F(UtilFunctions, Numbers)
{
    ExpectShown(L, {
        {u"GreatestCommonDivisor(12, 18)", "Int64 6"},
        {u"GreatestCommonDivisor(0, 0)", "Int64 0"},
        {u"GreatestCommonDivisor(7, 0)", "Int64 7"},
        {u"GreatestCommonDivisor(0, 7)", "Int64 7"},
        {u"GreatestCommonDivisor(1, 1000000)", "Int64 1"},
        {u"GreatestCommonDivisor(-4, 6)", InvalidParameter},
        {u"GreatestCommonDivisor(4, -9223372036854775807 - 1)", InvalidParameter},
        {u"Combinations(2, 5)", "Int64 10"},
        {u"Combinations(0, 7)", "Int64 1"},
        {u"Combinations(5, 5)", "Int64 1"},
        {u"Combinations(-3, 2)", "Int64 1"},
        {u"Combinations(6, 5)", NoValue},
        {u"Combinations(30, 60)", "Int64 118264581564861424"},
        {u"Combinations(33, 66)", "Int64 7219428434016265740"},
        {u"Combinations(34, 67)", NoValue},
        {u"Combinations(23, 68)", "Int64 801957983888792640"},
        {u"Combinations(2, 4294967296)", "Int64 9223372034707292160"},
        {u"Combinations(2147483647, 2147483647)", "Int64 1"},
        {u"Combinations(2147483646, 2147483647)", "Int64 2147483647"},
        {u"Combinations(2147483648, 2147483648)", NoValue},
        {u"Combinations(3, 9223372036854775807)", NoValue},
    });
}

TEST_F(UtilFunctions, RandomFollowsItsGeneratorFromTheSeed)
{
    CodeUnits::SetRandomSeed(0);
    EXPECT_EQ(L.Show(u"Random(100)"), "Int32 0");
    EXPECT_EQ(L.Show(u"Random(100)"), "Int32 3");
    EXPECT_EQ(L.Show(u"Random(100)"), "Int32 86");
    CodeUnits::SetRandomSeed(0);
    EXPECT_EQ(Ask<double>(L.Compile(u"Random")).Value, 2.3283064365386963E-10);
    CodeUnits::SetRandomSeed(0xFFFFFFFF);
    // A negative range keeps the unsigned product: (seed * 0xFFFFFFFF) >> 32 is seed - 1.
    EXPECT_EQ(Ask<int32_t>(L.Compile(u"Random(-1)")).Value, static_cast<int32_t>(0xFFFFFFFFu * 134775813u + 1u - 1u));
    EXPECT_FALSE(IsFolded(L.Compile(u"Random(100)", true)));

    CodeUnits::SetRandomSeed(0);
    RunStatement(L, u"Randomize");
    const uint32_t seeded = CodeUnits::RandomSeed();
    const int32_t r = Ask<int32_t>(L.Compile(u"Random(10)")).Value;
    EXPECT_TRUE(r >= 0 && r < 10);
    EXPECT_EQ(CodeUnits::RandomSeed(), seeded * 134775813u + 1u);
}

TEST_F(UtilFunctions, PureFunctionsFoldAndTheRecordOrderHolds)
{
    EXPECT_TRUE(IsFolded(L.Compile(u"ReplaceStr('a', 'a', 'b')", true)));
    EXPECT_TRUE(IsFolded(L.Compile(u"StrToInt('1')", true)));
    EXPECT_FALSE(IsFolded(L.Compile(u"Random", true)));
    // Each row's place in the record, and the record in the filler.
    CodeUnits::UtilFunctionWrappers::TRegInfo names;
    CodeUnits::FillUtilFunctionWrappersRegInfo(names);
    EXPECT_EQ(U8(names.Names[0]), "ReplaceStr");
    EXPECT_EQ(U8(names.Names[217]), "Random");
    EXPECT_EQ(U8(names.Names[218]), "Random");
    EXPECT_EQ(U8(names.Names[224]), "LocaleNameToLCID");
    const auto group = CodeUnits::UtilFunctionWrappers::StringFunctionGroup();
    EXPECT_EQ(group.Positions[42], 217u);
    EXPECT_EQ(group.Positions[43], 218u);
    ASSERT_NE(L.Overload(u"Random", 0), nullptr);
    EXPECT_EQ(U8(L.Overload(u"Random", 0)->RecClass->ClassInfo->Name), "TRandomFunction01");
    EXPECT_EQ(U8(L.Overload(u"random", 1)->RecClass->ClassInfo->Name), "TRandomFunction");
}
