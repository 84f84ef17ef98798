// The INI files as scripts reach them: constructors through the base class,
// typed reads and writes, lists, binary streams and the encoding a
// TMemIniFile keeps, over files in a folder of the test's own.
#include "CodeUnits/IniFileWrappers.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Rtl/IniFiles.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"
#include "support/ReadFile.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;
namespace fs = std::filesystem;

namespace {

// Cases drive the bindings as a script would: Run executes statements over the seven variables,
// Eval and Text answer typed results, Read looks at the bytes on disk, and Error returns the
// message a statement raises. Member and Bind go round the script compiler, for calls that a
// script could not write or whose result C++ must own.
struct IniFileWrappers : TScriptVariables<7> {
    // These aliases, the names and the types passed to Declare pair up by position alone: entry k
    // of each belongs to Caches[k], so all three lists must change together.
    TResultCache &C = Caches[0], &M = Caches[1], &T = Caches[2], &T2 = Caches[3], &SL = Caches[4], &MS = Caches[5],
                 &E = Caches[6];
    fs::path Dir;

    IniFileWrappers()
    {
        auto& t = L.Cache;
        Declare({u"C", u"M", u"T", u"T2", u"SL", u"MS", u"E"},
                {Type(t.GetTCustomIniFile(Rtl::TCustomIniFile::StaticClass())),
                 Type(t.GetTMemIniFile(Rtl::TMemIniFile::StaticClass())),
                 Type(t.GetTIniFile(Rtl::TIniFile::StaticClass())), Type(t.GetTIniFile(Rtl::TIniFile::StaticClass())),
                 Type(t.GetTStringList(Rtl::TStringList::StaticClass())),
                 Type(t.GetTMemoryStream(Rtl::TMemoryStream::StaticClass())),
                 Type(t.GetTEncoding(Rtl::TEncoding::StaticClass()))});
        // mkdtemp writes the unique suffix into this buffer, so it has to be a writable array and
        // not a pointer to a literal.
        char tmpl[] = "/tmp/tl-iniw-XXXXXX";
        Dir = ::mkdtemp(tmpl);
    }
    // Runs before the base destructor frees the objects left in the variables, so the folder is
    // already gone when those objects die.
    ~IniFileWrappers() override { fs::remove_all(Dir); }
    // Writes Name with Bytes; answers its path as a script string literal.
    UnicodeString File(const std::string& Name, const std::string& Bytes)
    {
        // Binary mode keeps line ends as given. The temporary stream closes at the end of the
        // statement, so the file is complete before a script opens it.
        std::ofstream(Dir / Name, std::ios::binary) << Bytes;
        return Lit(Name);
    }
    // The path goes between the quotes without escaping, so Name must hold no apostrophe. The file
    // need not exist, which the Rename calls rely on.
    UnicodeString Lit(const std::string& Name) const { return u"'" + Rtl::FromUtf8((Dir / Name).string()) + u"'"; }
    std::string Read(const std::string& Name) const { return TestSupport::ReadFile(Dir / Name); }
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
    // Reads the stored pointer without looking at the status, so the variable must have been
    // assigned. After a Free it may still answer the old address.
    Rtl::TObject* Object(const TResultCache& Cache) const { return Cache.RecValue.VObject.Instance; }

    // The binding class registered under Type for Name with Count rows (found on ancestors too).
    CodeEval::TAbstractFunctionClass Member(void* Type, UnicodeStringView Name, int32_t Count)
    {
        // Walks the overloads of the container found and wants the exact count, in which the class
        // or instance is the first parameter: Create with a file name has 2, Clear has 1. Bind
        // dereferences the result, so null must not reach it.
        IdentReg::PRegistrationBaseRecord r = nullptr;
        if (L.Register.HashedFindDeep(static_cast<IdentReg::PRegistrationBaseRecord>(Type), Name,
                                      IdentReg::TIdentifierRegister::IdentifierHash(Name), r))
            for (auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure; p; p = p->RecNext)
                if (p->RecParameterCount == Count) return p->RecClass;
        ADD_FAILURE() << U8(Name) << " is not registered";
        return nullptr;
    }
    // A constant argument: an object or a class.
    static TArg Value(Rtl::TObject* O)
    {
        TBoxedValue v;
        SetObject(v, O);
        return TArg(v, sOk, true);
    }
    static TArg Value(Rtl::TClass K)
    {
        TBoxedValue v;
        SetClass(v, K);
        return TArg(v, sOk, true);
    }
    static IPtr<ICodeElementServices> Bind(CodeEval::TAbstractFunctionClass Class, const std::vector<TArg>& Args)
    {
        // Passes null context and data and checks no counts: Args must be as many as the Count
        // given to Member, with the class or instance first.
        CodeEval::TCodeElementServicesArray services;
        for (const TArg& a : Args) services.push_back(a.Provider.Query<ICodeElementServices>());
        return Class->CreateBound(nullptr, nullptr, services);
    }
};

TEST_F(IniFileWrappers, UnreadableArgumentsCallNothing)
{
    const UnicodeString file = File("a.ini", "[s]\nk=5\n");
    Run(u"T := TIniFile.Create(" + file + u")");
    // The key holds 5, yet a default that is no integer makes the whole read fail; with the
    // default 0 the same read answers 5.
    EXPECT_EQ(Eval<int32_t>(u"T.ReadInteger('s', 'k', 'abc')").Status, eInvalidParameter);
    EXPECT_EQ(Eval<int32_t>(u"T.ReadInteger('s', 'k', 0)").Value, 5);
    // Value is parameter 4 because the instance counts as the first. The file is compared
    // afterwards to show that the refusal came before the write.
    EXPECT_EQ(Error(u"T.WriteInteger('s', 'k', 'abc')"),
              "TCustomIniFileWriteIntegerProcedure: invalid value for parameter 4 (Value: Longint)");
    EXPECT_EQ(Read("a.ini"), "[s]\nk=5\n");

    Run(u"MS := TMemoryStream.Create");
    EXPECT_EQ(Error(u"T.ReadSection('s', MS)"),
              "TCustomIniFileReadSectionProcedure: invalid value for parameter 3 (Strings: TStrings)");
    Run(u"SL := TStringList.Create");
    // A function reports an unusable argument through its status, where the procedures above
    // raise.
    EXPECT_EQ(Eval<int32_t>(u"T.ReadBinaryStream('s', 'k', SL)").Status, eInvalidParameter) << "a list is no stream";
    // Nil passes the argument check that stopped the memory stream, and is refused with an
    // exception class of its own.
    for (const char16_t* nil : {u"T.ReadSections(ObjNil)", u"T.ReadSectionValues('s', ObjNil)"})
        EXPECT_EQ(U8(RaisedMessage<Rtl::EArgumentNilException>([&] { Run(nil); })), "Strings is not assigned");
    EXPECT_EQ(U8(RaisedMessage<Rtl::EArgumentNilException>([&] { Run(u"T.WriteBinaryStream('s', 'b', ObjNil)"); })),
              "Stream is not assigned");
}

TEST_F(IniFileWrappers, TheBaseConstructorBuildsTheClassGiven)
{
    const UnicodeString file = File("c.ini", "[s]\nk=v\n");
    auto& t = L.Cache;
    // TIniFile finds the very same binding as its base, so the class to build can come only from
    // the first argument.
    const auto create = Member(t.GetTCustomIniFile(Rtl::TCustomIniFile::StaticClass()), u"Create", 2);
    EXPECT_EQ(Member(t.GetTIniFile(Rtl::TIniFile::StaticClass()), u"Create", 2), create);

    Run(u"T := TIniFile.Create(" + file + u")");
    Run(u"T2 := TIniFile.Create(" + file + u")");
    EXPECT_EQ(Text(u"T.ClassName"), "TIniFile");
    // T2 was created before this write and still sees the value, under a section and key in other
    // case.
    Run(u"T.WriteString('s', 'new', 'x')");
    EXPECT_EQ(Text(u"T2.ReadString('S', 'NEW', '')"), "x") << "a write reaches the file at once";

    const auto loaded = Ask<Rtl::TObject*>(
        Bind(create, {Value(Rtl::TMemIniFile::StaticClass()), Str(Rtl::FromUtf8((Dir / "c.ini").string()))})
            ->GetValueProvider(false, bxVariant));
    // Takes ownership before the ASSERT, which leaves the test on failure and would otherwise leak
    // the object.
    const std::unique_ptr<Rtl::TObject> owned(loaded.Value);
    ASSERT_TRUE(loaded.Value && loaded.Value->Is<Rtl::TMemIniFile>());
    EXPECT_EQ(static_cast<Rtl::TMemIniFile*>(loaded.Value)->ReadString(u"s", u"new", u""), u"x") << "the file was read";

    // The base class itself can be built and knows its file name, but its ReadString is abstract
    // and raises when called.
    Run(u"C := TCustomIniFile.Create(" + file + u")");
    EXPECT_EQ(Text(u"C.FileName"), (Dir / "c.ini").string());
    EXPECT_EQ(U8(RaisedMessage<Rtl::EAbstractError>([&] { Eval<UnicodeString>(u"C.ReadString('s', 'k', '')"); })),
              "Abstract Error");

    // A TIniFile finds no member of TMemIniFile; the binding refuses it as Self.
    EXPECT_FALSE(L.Compiles(u"T.Clear"));
    // Since the compiler rejects T.Clear, the binding is fetched directly and handed an instance
    // of the wrong class.
    Rtl::TIniFile plain(u"");
    const auto clear = Member(t.GetTMemIniFile(Rtl::TMemIniFile::StaticClass()), u"Clear", 1);
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Bind(clear, {Value(&plain)})->GetProcessItem(false)->Execute(); })),
              "TMemIniFileClearProcedure: instance is of class \"TIniFile\" instead of a subclass of \"TMemIniFile\"");
}

TEST_F(IniFileWrappers, MemIniFilesInMemoryAndOnDisk)
{
    Run(u"M := TMemIniFile.Create('')");
    Run(u"M.WriteBool('s', 'yes', True)");
    // Text that is no date, so ReadDate below falls back to its default 12.5.
    Run(u"M.WriteString('s', 'when', 'garbage')");
    EXPECT_EQ(Text(u"M.ReadString('s', 'yes', '')"), "1");
    EXPECT_TRUE(Eval<bool>(u"M.ReadBool('S', 'YES', False)").Value);
    EXPECT_EQ(Eval<double>(u"M.ReadDate('s', 'when', 12.5)").Value, 12.5);
    Run(u"M.WriteFloat('s', 'f', 0.5)");
    EXPECT_EQ(Eval<double>(u"M.ReadFloat('s', 'f', 0)").Value, 0.5);

    Run(u"SL := TStringList.Create");
    // GetStrings appends: this line survives in front of the sections, whose keys follow in the
    // order written, with a blank line after the section.
    Run(u"SL.Add('kept')");
    Run(u"M.GetStrings(SL)");
    EXPECT_EQ(Text(u"SL.Text"), "kept\n[s]\nyes=1\nwhen=garbage\nf=0.5\n\n");
    Run(u"SL.Text := '[t]' + #10 + 'k=v'");
    Run(u"M.SetStrings(SL)");
    EXPECT_FALSE(Eval<bool>(u"M.SectionExists('s')").Value) << "SetStrings replaces the content";
    EXPECT_TRUE(Eval<bool>(u"M.ValueExists('T', 'K')").Value);
    // The switch applies to content already loaded: T and K were found a line earlier and are not
    // any more.
    Run(u"M.CaseSensitive := True");
    EXPECT_FALSE(Eval<bool>(u"M.ValueExists('T', 'K')").Value);

    Run(u"MS := TMemoryStream.Create");
    // Three zero bytes, which are stored as two hex digits each: 000000.
    Run(u"MS.Size := 3");
    Run(u"M.WriteBinaryStream('t', 'b', MS)");
    EXPECT_EQ(Text(u"M.ReadString('t', 'b', '')"), "000000");
    EXPECT_EQ(Eval<int64_t>(u"MS.Position").Value, 0) << "a memory stream keeps its position";
    Run(u"M.WriteString('t', 'b', 'C0FFEE')");
    // Reading goes in at the current position, here the end, so three decoded bytes after the
    // three zeros make a size of 6.
    Run(u"MS.Position := 3");
    EXPECT_EQ(Eval<int32_t>(u"M.ReadBinaryStream('t', 'b', MS)").Value, 3);
    ASSERT_EQ(Eval<int64_t>(u"MS.Size").Value, 6);
    // The explicit length is needed because the data starts with zero bytes, at which a plain C
    // string would end.
    EXPECT_EQ(std::string(static_cast<const char*>(static_cast<Rtl::TMemoryStream*>(Object(MS))->Memory()), 6),
              std::string("\0\0\0\xC0\xFF\xEE", 6));
    Run(u"M.WriteString('t', 'b', '0g')");
    EXPECT_EQ(U8(RaisedMessage<Rtl::EConvertError>([&] { Eval<int32_t>(u"M.ReadBinaryStream('t', 'b', MS)"); })),
              "Invalid binary value");

    // With False the content in memory stays and nothing is loaded; m.ini appears only with
    // UpdateFile. After Clear, Rename with True loads it back, so the v read then can come only
    // from disk.
    Run(u"M.Rename(" + Lit("m.ini") + u", False)");
    Run(u"M.UpdateFile");
    EXPECT_EQ(Read("m.ini"), "[t]\nk=v\nb=0g\n\n");
    Run(u"M.Clear");
    Run(u"M.Rename(" + Lit("m.ini") + u", True)");
    EXPECT_EQ(Text(u"M.ReadString('t', 'k', '')"), "v");
    Run(u"M.EraseSection('t')");
    // SL was last filled with two lines, so a count of 0 also shows that ReadSections empties the
    // list first, unlike GetStrings.
    Run(u"M.ReadSections(SL)");
    EXPECT_EQ(Eval<int32_t>(u"SL.Count").Value, 0);
}

TEST_F(IniFileWrappers, MemIniFileConstructorsAndTheEncodingTheyKeep)
{
    // The lone byte E9 is é in code page 1252 and, before a line end, invalid as UTF-8. Text
    // answers UTF-8, hence the expected C3 A9.
    const UnicodeString file = File("e.ini", "[S]\nk=\xE9\n");
    const struct {
        // The rest of the constructor call after the file name, closing parenthesis included.
        const char16_t* Args;
        const char* Value;
        bool CaseSensitive;
    } cases[] = {
        {u")", "\xC3\xA9", false},   // not UTF-8: read in the ANSI code page
        {u", TEncoding.ANSI)", "\xC3\xA9", false},
        {u", ObjNil, True)", "\xC3\xA9", true},
    };
    for (const auto& c : cases) {
        Run(u"M := TMemIniFile.Create(" + file + c.Args);
        EXPECT_EQ(Text(u"M.ReadString('S', 'k', '')"), c.Value) << U8(c.Args);
        EXPECT_EQ(Eval<bool>(u"M.CaseSensitive").Value, c.CaseSensitive) << U8(c.Args);
        // The fixture frees only what a variable holds at the end, so each round frees its object
        // before M is assigned again.
        Run(u"M.Free");
    }

    Run(u"E := TEncoding.GetEncoding(1252)");
    Run(u"M := TMemIniFile.Create(" + file + u", E)");
    EXPECT_EQ(Text(u"M.ReadString('s', 'K', '')"), "\xC3\xA9");
    // While M keeps the encoding, the script may not free it. Once M is gone the same statement
    // succeeds, so the order of the two Free calls below matters.
    EXPECT_NE(Error(u"E.Free").find("is not owned by the script"), std::string::npos);
    Run(u"M.WriteString('S', 'k', 'x')");
    Run(u"M.UpdateFile");
    EXPECT_EQ(Read("e.ini"), "[S]\nk=x\n") << "the lines of the file read, one changed";
    Run(u"M.Free");
    Run(u"E.Free");
    EXPECT_FALSE(Rtl::TObject::IsAlive(Object(E)));
}

}  // namespace
