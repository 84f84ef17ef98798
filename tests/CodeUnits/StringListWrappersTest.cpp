// String lists, the dictionary and the column manager as scripts reach
// them: text forms, character setters, sorted lists, objects, encodings and
// files (in a folder of the test's own), and the dictionary and column
// manager sequences.
#include "CodeUnits/StringListWrappers.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "Utils/StringHashIndex.h"
#include "Utils/StringUtils.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;
namespace fs = std::filesystem;

namespace {

// Script variables are slots of the base's Caches array, and the references give them their script
// names. SL is created in the constructor, so every test starts with an empty list; the other
// variables start without a value.
struct StringListWrappers : TScriptVariables<8> {
    TResultCache &SL = Caches[0], &SL2 = Caches[1], &I = Caches[2], &E = Caches[3], &D = Caches[4], &C = Caches[5],
                 &M = Caches[6], &V = Caches[7];
    fs::path Dir;

    StringListWrappers()
    {
        auto& t = L.Cache;
        // The names, the types and the slot references above have to keep one common order, since
        // they are matched by position.
        Declare({u"SL", u"SL2", u"I", u"E", u"D", u"C", u"M", u"V"},
                {Type(t.GetTStringList(Rtl::TStringList::StaticClass())),
                 Type(t.GetTStringList(Rtl::TStringList::StaticClass())), L.Register.STR()->GetBaseTypeType(bxInt32),
                 Type(t.GetTEncoding(Rtl::TEncoding::StaticClass())),
                 Type(t.GetTStringDictionary(Utils::TStringDictionary::StaticClass())),
                 Type(t.GetTTextColumnManager(Utils::TTextColumnManager::StaticClass())),
                 Type(t.GetTMemoryStream(Rtl::TMemoryStream::StaticClass())),
                 L.Register.STR()->GetBaseTypeType(bxUnicodeString)});
        // A writable array, because mkdtemp puts the final name in place of the X characters.
        char tmpl[] = "/tmp/tl-listw-XXXXXX";
        Dir = ::mkdtemp(tmpl);
        Run(u"SL := TStringList.Create");
    }
    ~StringListWrappers() override { fs::remove_all(Dir); }
    UnicodeString Lit(const std::string& Name) const { return u"'" + Rtl::FromUtf8((Dir / Name).string()) + u"'"; }
    // Runs the statement and returns the message it raised, so refusals can be compared as plain
    // text.
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
};

TEST_F(StringListWrappers, TextFormsReadBackWhatWasSet)
{
    // The rows are one sequence, not separate cases: each starts from the list and the settings
    // the previous one left. The delimiter row, for example, reads 'one;two;three' from the lines
    // set two rows earlier, so rows cannot be moved or removed alone.
    const struct {
        const char16_t* Setup;
        const char16_t* Read;
        const char* Text;
        // In the last row the list already holds a, b and c, so setting the value for 'k' appends
        // a fourth line at index 3. Value, name and value then join to 'vkv'.
        int32_t Count;
    } cases[] = {
        {u"SL.CommaText := 'a,\"b c\",,d'", u"SL.CommaText", "a,\"b c\",,d", 4},
        {u"SL.CommaText := ' x , y '", u"SL.CommaText", "x,y", 2},
        {u"SL.Text := 'one'#13#10'two'#13'three'#10", u"SL.Text", "one\ntwo\nthree\n", 3},
        {u"SL.QuoteChar := ''''", u"SL.DelimitedText", "one,two,three", 3},
        {u"SL.Delimiter := ';'", u"SL.DelimitedText", "one;two;three", 3},
        {u"SL.DelimitedText := '''p q'';r'", u"SL.DelimitedText", "'p q';r", 2},
        {u"SL.LineBreak := '<>'", u"SL.Text", "p q<>r<>", 2},
        {u"SL.Text := 'a<>b'#10'c<>'", u"SL.Text", "a<>b<>c<>", 3},   // a line break ends a line all the same
        {u"SL.Values['k'] := 'v'", u"SL.Values['k'] + SL.Names[3] + SL.ValueFromIndex[3]", "vkv", 4},
    };
    for (const auto& c : cases) {
        Run(c.Setup);
        EXPECT_EQ(Text(c.Read), c.Text) << U8(c.Setup);
        EXPECT_EQ(Eval<int32_t>(u"SL.Count").Value, c.Count) << U8(c.Setup);
    }
}

TEST_F(StringListWrappers, CharacterSettersTakeOneCharacterOnly)
{
    Run(u"SL.Delimiter := 'x'");
    EXPECT_EQ(Text(u"SL.Delimiter"), "x");
    Run(u"SL.NameValueSeparator := ':'");
    EXPECT_EQ(Text(u"SL.NameValueSeparator"), ":");
    // An empty text, two characters and a number are all refused before the setter runs, so the
    // delimiter still reads 'x' afterwards.
    for (const char16_t* bad : {u"SL.Delimiter := ''", u"SL.Delimiter := 'ab'", u"SL.Delimiter := 5"})
        EXPECT_EQ(Error(bad), "TStringsSetDelimiterProcedure: invalid value for parameter 2 (Value: Char)") << U8(bad);
    EXPECT_EQ(Text(u"SL.Delimiter"), "x");
}

TEST_F(StringListWrappers, SortedListsFindRefuseAndKeepTheirOrder)
{
    Run(u"SL.Add('c')");
    Run(u"SL.Add('a')");
    // Turning sorting on orders the lines already present, so 'c', 'a' becomes 'a', 'c'.
    Run(u"SL.Sorted := True");
    EXPECT_EQ(Text(u"SL.CommaText"), "a,c");
    // When nothing is found, the index variable receives the place where the text would be
    // inserted: 'b' belongs between 'a' and 'c', at 1. The next search finds 'c' at the same
    // index, ignoring case.
    EXPECT_FALSE(Eval<bool>(u"SL.Find('b', I)").Value);
    EXPECT_EQ(I.RecValue.VInt32, 1);
    EXPECT_TRUE(Eval<bool>(u"SL.Find('C', I)").Value);
    EXPECT_EQ(I.RecValue.VInt32, 1);
    // A refused call leaves the index variable as it was.
    EXPECT_EQ(Eval<bool>(u"SL.Find(V, I)").Status, eInvalidParameter);   // V has no value
    EXPECT_EQ(I.RecValue.VInt32, 1);

    Run(u"SL.Duplicates := TDuplicates.dupError");
    EXPECT_EQ(Eval<int32_t>(u"SL.Duplicates").Value, 2);
    EXPECT_EQ(Error(u"SL.Add('a')"), "String list does not allow duplicates");
    // 7 is none of the named values. It is stored as given, and the list then lets the duplicate
    // 'a' in, which makes three lines.
    Run(u"SL.Duplicates := 7");
    EXPECT_EQ(Eval<int32_t>(u"SL.Duplicates").Value, 7) << "kept as written";
    Run(u"SL.Add('a')");   // and accepting
    // Each of these could break the order, so all are refused while the list is sorted.
    for (const char16_t* sorted : {u"SL.Insert(0, 'z')", u"SL.Move(0, 1)", u"SL.Exchange(0, 2)", u"SL[0] := 'z'"})
        EXPECT_EQ(Error(sorted), "Operation not allowed on sorted list") << U8(sorted);
    // The capacity can neither drop below the three lines held nor rise to the largest 32-bit
    // number.
    EXPECT_EQ(Error(u"SL.Capacity := 1"), "List capacity out of bounds (1)");
    EXPECT_EQ(Error(u"SL.Capacity := 2147483647"), "List capacity out of bounds (2147483647)");
    EXPECT_EQ(Text(u"SL.CommaText"), "a,a,c");

    Run(u"SL.Sorted := False");
    // Switching sorting off keeps the order a, a, c. Moving index 2 to 0 gives c, a, a, and the
    // exchange then swaps two equal lines.
    Run(u"SL.Move(2, 0)");
    Run(u"SL.Exchange(1, 2)");
    EXPECT_EQ(Text(u"SL.CommaText"), "c,a,a");
    // With three lines the last valid index is 2, so 3 is the first one refused.
    EXPECT_EQ(Error(u"SL.Move(0, 3)"), "List index out of bounds (3)");
    Run(u"SL.Capacity := 100");
    // The list may reserve more than was asked for, so only the lower bound is checked.
    EXPECT_GE(Eval<int32_t>(u"SL.Capacity").Value, 100);
}

TEST_F(StringListWrappers, ObjectsListsAndTheirArguments)
{
    Run(u"SL.AddObject('s', ObjNil)");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"SL.Objects[0]").Value, nullptr);
    // Nil is searched for like any other object and is found on the line that was added with it.
    EXPECT_EQ(Eval<int32_t>(u"SL.IndexOfObject(ObjNil)").Value, 0);
    Run(u"M := TMemoryStream.Create");
    Run(u"SL.Objects[0] := M");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"SL.Objects[0]").Value, M.RecValue.VObject.Instance);
    // The list only refers to the object and does not own it, so the script may free it while it
    // is still listed.
    Run(u"M.Free");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"SL.Objects[0]").Status, eprConvertError) << "a freed object reads as unusable";
    Run(u"M := TMemoryStream.Create");
    // A wrong class is refused by the parameter check, which names the parameter. Nil passes that
    // check and meets the list's own message, as the three lines after the next show.
    EXPECT_EQ(Error(u"SL.Assign(M)"), "TStringsAssignProcedure: invalid value for parameter 2 (Source: TPersistent)");
    EXPECT_EQ(Error(u"SL.AddStrings(M)"), "TStringsAddStringsProcedure: invalid value for parameter 2 (Strings: TStrings)");
    EXPECT_EQ(Error(u"SL.AddStrings(ObjNil)"), "Strings is not assigned");
    EXPECT_EQ(Error(u"SL.Assign(ObjNil)"), "Cannot assign a nil to a TStringList");
    EXPECT_EQ(Error(u"SL.SaveToStream(ObjNil)"), "Stream is not assigned");

    Run(u"SL2 := TStringList.Create");
    Run(u"SL2.Add('S')");
    EXPECT_FALSE(Eval<bool>(u"SL.Equals(SL2)").Value) << "compared exactly";
    Run(u"SL[0] := 'S'");
    EXPECT_EQ(Text(u"SL.Strings[0]"), "S");
    EXPECT_TRUE(Eval<bool>(u"SL.Equals(SL2)").Value);
    Run(u"SL.Append('t')");
    Run(u"SL2.Assign(SL)");
    EXPECT_EQ(Text(u"SL2.CommaText"), "S,t");
    Run(u"SL.SaveToStream(M)");
    // Saving leaves the stream at its end, so it has to be rewound or the load would find nothing.
    Run(u"M.Position := 0");
    Run(u"SL2.Clear");
    Run(u"SL2.LoadFromStream(M)");
    EXPECT_EQ(Text(u"SL2.Text"), "S\nt\n");
}

TEST_F(StringListWrappers, FilesAndTheEncodingsTheListKeeps)
{
    // The length 8 is given because the text contains zero bytes: a two-byte mark and three
    // two-byte units. The literal is split after \xFE since the following 'a' would otherwise be
    // read as part of the hex escape.
    std::ofstream(Dir / "le.txt", std::ios::binary) << std::string("\xFF\xFE" "a\0\xE9\0\n\0", 8);
    Run(u"SL.LoadFromFile(" + Lit("le.txt") + u")");
    EXPECT_EQ(Text(u"SL[0]"), "a\xC3\xA9");
    EXPECT_EQ(Eval<uint32_t>(u"SL.Encoding.CodePage").Value, 1200u);
    // The byte FF cannot occur in UTF-8, so that one byte on the second line decides how the first
    // is read too: its two bytes C3 A9 become two characters instead of one.
    std::ofstream(Dir / "plain.txt", std::ios::binary) << "x\xC3\xA9\ny\xFF\n";
    Run(u"SL.LoadFromFile(" + Lit("plain.txt") + u")");
    // Not UTF-8 throughout: every byte is read as a character of code page 1252.
    EXPECT_EQ(Text(u"SL.CommaText"), "x\xC3\x83\xC2\xA9,y\xC3\xBF");
    EXPECT_EQ(Eval<uint32_t>(u"SL.Encoding.CodePage").Value, 1252u);
    Run(u"SL2 := TStringList.Create");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"SL2.Encoding").Value, nullptr) << "no load yet";
    Run(u"SL2.Add('\u00E9')");
    Run(u"SL2.SaveToFile(" + Lit("out.txt") + u")");
    EXPECT_EQ(TestSupport::ReadFile(Dir / "out.txt"), "\xC3\xA9\n") << "no byte-order mark";

    Run(u"E := TEncoding.GetEncoding(1252)");
    // With this default the same character is saved as the single byte E9, where it took two bytes
    // before.
    Run(u"SL2.DefaultEncoding := E");
    Run(u"E.Free");   // the list keeps a clone of its own
    Run(u"SL2.SaveToFile(" + Lit("out.txt") + u")");
    EXPECT_EQ(TestSupport::ReadFile(Dir / "out.txt"), "\xE9\n");
    EXPECT_NE(Error(u"SL2.DefaultEncoding.Free").find("is not owned by the script"), std::string::npos);
    // Nil does not leave the list without a default; it goes back to UTF-8.
    Run(u"SL2.DefaultEncoding := ObjNil");
    EXPECT_EQ(Eval<uint32_t>(u"SL2.DefaultEncoding.CodePage").Value, 65001u);
    EXPECT_NE(Error(u"SL2.LoadFromFile(" + Lit("none.txt") + u")").find("The system cannot find the file specified."),
              std::string::npos);
}

TEST_F(StringListWrappers, DictionaryAndColumnManagerSequences)
{
    Run(u"D := TStringDictionary.Create");
    // The result tells whether the name was already there, and the last argument whether an
    // existing value is to be kept. Names match regardless of case, so 'PATH' finds 'Path': the
    // first attempt keeps 'a' and the second stores 'b'.
    EXPECT_FALSE(Eval<bool>(u"D.SetValue('Path', 'a', False)").Value);
    EXPECT_TRUE(Eval<bool>(u"D.SetValue('PATH', 'b', True)").Value);
    EXPECT_EQ(Text(u"D.NameValue['path']"), "a");
    EXPECT_TRUE(Eval<bool>(u"D.SetValue('PATH', 'b', False)").Value);
    EXPECT_EQ(Text(u"D['path']"), "b") << "NameValue is the default property";
    EXPECT_EQ(Eval<int32_t>(u"D.Count").Value, 1);
    // Overwriting the value keeps the name in its first spelling, hence 'Path' and not 'PATH'.
    EXPECT_EQ(Text(u"D.Names[0] + D.Values[0]"), "Pathb");
    TBoxedValue old;
    SetUnicodeString(old, u"old");
    // V is filled by hand with 'old' and marked as having a value, so that the check below can
    // tell a variable set to empty from one that was never touched.
    ClearResultCache(V);
    V.RecValue = old;
    V.RecValueStatus = sOk;
    EXPECT_FALSE(Eval<bool>(u"D.GetValue('none', V)").Value);
    EXPECT_EQ(V.RecValueStatus, sOk);
    EXPECT_EQ(U8(BoxedUnicodeString(V.RecValue)), "");
    EXPECT_EQ(Error(u"V := D.Names[5]"), "List index out of bounds (5)");

    Run(u"C := TTextColumnManager.Create");
    Run(u"C.RequestColumnWidth(0, 1, 10)");
    Run(u"C.RequestColumnWidth(1, 1, 5)");
    // The arguments are first column, number of columns and width. Columns 0 and 1 ask for 10 and
    // 5, together 15, but the request across both needs 20, so the missing 5 go to the last column
    // and it becomes 10 wide.
    Run(u"C.RequestColumnWidth(0, 2, 20)");
    EXPECT_EQ(Eval<int32_t>(u"C.ColumnCount").Value, 2);
    const struct {
        const char16_t* Call;
        // A span running past the last column counts only the columns that exist, so (0, 5) gives
        // 20, and one starting beyond them gives 0.
        int32_t Width;
    } widths[] = {{u"C.GetColumnWidth(0, 1)", 10}, {u"C.GetColumnWidth(1, 1)", 10}, {u"C.GetColumnWidth(0, 2)", 20},
                  {u"C.GetColumnWidth(0, 5)", 20}, {u"C.GetColumnWidth(2, 1)", 0}};
    for (const auto& w : widths) EXPECT_EQ(Eval<int32_t>(w.Call).Value, w.Width) << U8(w.Call);
    // The reads above fixed the layout, so a later request is refused. All requests have to come
    // before the first read.
    EXPECT_EQ(Error(u"C.RequestColumnWidth(0, 1, 1)"), "Cannot alter columns after a read operation");
}

}  // namespace
