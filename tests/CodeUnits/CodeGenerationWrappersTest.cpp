// The slicer as scripts reach it: constructing with and without an
// encoding, the default property Fragment, the refused arguments, the
// marker-style constants, and fragments that the script cannot free.
#include "CodeUnits/CodeGenerationWrappers.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "CodeGen/CodeGeneration.h"
#include "CodeGen/Exceptions.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "Utils/StringHashIndex.h"

using namespace CodeUnitsTest;
using TestSupport::RaisedMessage;
using TestSupport::U8;
namespace fs = std::filesystem;

namespace {

// A script variable may hold a value or nothing yet, so both statuses are declared for each of the
// three locals.
const TProviderResults AnyStatus{sOk, sNoValue};

// Holds three script variables that live in C++ caches, so a test can set or inspect them directly
// between statements. S is declared as a slicer, F as a fragment and O as a plain object. Each
// fixture also gets its own directory with a small file that has one marked region, Body.
struct CodeGenerationWrappers : ::testing::Test {
    TLibrary L;
    TResultCache Caches[3]{};
    // Aliases into the array: their order must stay that of the names and types in the
    // constructor, which fills the locals by index.
    TResultCache &S = Caches[0], &F = Caches[1], &O = Caches[2];
    // AddLocal is given the address of a slot, which in turn points to the cache. As members, the
    // slots keep these addresses valid while the scripts run.
    PResultCache Slots[3];
    fs::path Dir;
    fs::path File;

    CodeGenerationWrappers()
    {
        auto type = [](void* T) { return static_cast<IdentReg::PRegistrationBaseRecord>(T); };
        IdentReg::PRegistrationBaseRecord typeIDs[] = {
            type(L.Cache.GetTTextFileSlicer(CodeGen::TTextFileSlicer::StaticClass())),
            type(L.Cache.GetTNamedTextFragment(CodeGen::TNamedTextFragment::StaticClass())),
            type(L.Cache.GetTObject(Rtl::TObject::StaticClass()))};
        // Parallel to typeIDs and Caches: the same index k joins name, type and storage.
        const char16_t* names[] = {u"S", u"F", u"O"};
        for (size_t k = 0; k < 3; ++k) {
            Slots[k] = &Caches[k];
            L.Register.AddLocal(names[k], &Slots[k], typeIDs[k], AnyStatus);
        }
        // mkdtemp writes the unique name over the six X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char tmpl[] = "/tmp/tl-codegenw-XXXXXX";
        Dir = ::mkdtemp(tmpl);
        File = Dir / "gen.cs";
        // Binary mode keeps the line feeds as written. The temporary stream is closed at the end
        // of this statement, so the file is complete before a test opens it.
        std::ofstream(File, std::ios::binary) << "class C {\n/*--<Body*/\n  int x;\n/*>--*/\n}\n";
    }
    // Deletes what the scripts left in S and O. F is left out, because a fragment belongs to its
    // slicer.
    ~CodeGenerationWrappers() override
    {
        // A variable keeps its old pointer after the script frees the object, so IsAlive has to be
        // asked before the delete. It also prevents a second delete if S and O hold the same
        // object.
        for (auto* c : {&S, &O})
            if (c->RecValueStatus == sOk && c->RecValue.VType == bxObject && Rtl::TObject::IsAlive(c->RecValue.VObject.Instance))
                delete c->RecValue.VObject.Instance;
        for (auto& c : Caches) ClearResultCache(c);
        fs::remove_all(Dir);
    }
    UnicodeString Path() const { return Rtl::FromUtf8(File.string()); }
    // Compiles and executes in one go, so an error from either step reaches the caller as an
    // exception.
    void Run(const UnicodeString& Text)
    {
        L.Register.GetEvaluatedCode(Text, CodeEval::grStatement, CodeEval::esExecute)->GetProcessItem(false)->Execute();
    }
    // Reads an expression through a Variant provider. The answer carries a status beside the
    // value, so a refused argument can be checked without an exception.
    template <class T>
    TAnswer<T> Eval(const UnicodeString& Text)
    {
        return Ask<T>(L.Register.GetEvaluatedCode(Text, CodeEval::grExpression, CodeEval::esGetValue)->GetValueProvider(false, bxVariant));
    }
    std::string Error(const UnicodeString& Statement) { return U8(RaisedMessage([&] { Run(Statement); })); }
};

}  // namespace

TEST_F(CodeGenerationWrappers, ARegionIsRegeneratedInPlace)
{
    Run(u"S := TTextFileSlicer.Create('" + Path() + u"', ObjNil, etCSharp)");
    // The region is called Body, so names are matched without regard to case. Its text runs from
    // the end of the opening marker line to the start of the closing one, both line breaks
    // included.
    EXPECT_EQ(U8(Eval<UnicodeString>(u"S.Fragment['body']").Value), "\n  int x;\n");
    // With False as the second argument a missing name yields nil. The same argument as True makes
    // SetFragment raise further down.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"S.FindFragment('none', False)").Value, nullptr);
    // F points at the slicer's own fragment and not at a copy: the text written through F is what
    // S['Body'] answers next, and what UpdateFile stores.
    Run(u"F := S.FindFragment('Body', True)");
    Run(u"F.Text := #10'  int y;'#10");
    EXPECT_EQ(U8(Eval<UnicodeString>(u"S['Body']").Value), "\n  int y;\n");   // the default property
    // Neither raises nor adds a fragment, as the comparison with the whole file shows.
    Run(u"S.SetFragment('none', 'x', False)");
    Run(u"S.UpdateFile");
    EXPECT_EQ(TestSupport::ReadFile(File), "class C {\n/*--<Body*/\n  int y;\n/*>--*/\n}\n");
    Run(u"S.SaveToFile('" + Path() + u".copy')");
    EXPECT_EQ(TestSupport::ReadFile(Dir / "gen.cs.copy"), TestSupport::ReadFile(File));

    // Three routes to a missing fragment that end in the same message: the method told to raise, a
    // write through the default property, and a read.
    for (const char16_t* statement : {u"S.SetFragment('X', '', True)", u"S['X'] := ''", u"O := S.Fragment['X']"})
        EXPECT_EQ(Error(statement), "Fragment not found: X") << U8(statement);
    EXPECT_EQ(Error(u"F.Free"),
              "TObjectFreeProcedure: object of class TNamedTextFragment is not owned by the script and cannot be freed");
    // The refused Free left the fragment usable.
    EXPECT_EQ(U8(Eval<UnicodeString>(u"F.Text").Value), "\n  int y;\n");
}

TEST_F(CodeGenerationWrappers, CreateRefusesWhatIsNotAnEncodingOrAMarkerStyle)
{
    const UnicodeString missing = Rtl::FromUtf8((Dir / "missing.cs").string());
    O.RecValueStatus = sOk;
    // An object that is not an encoding. The status has to be set with the value, or the variable
    // would still count as empty. The fixture's destructor deletes the dictionary.
    SetObject(O.RecValue, new Utils::TStringDictionary());
    // Refused before any file is read: the missing file would raise.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"TTextFileSlicer.Create('" + missing + u"', O, 0)").Status, eInvalidParameter);
    // Only the low byte counts and the styles end at 2: 3 stays 3, and -1 becomes 255, so each is
    // refused.
    for (const char16_t* type : {u"3", u"-1", u"255"})
        EXPECT_EQ(Eval<Rtl::TObject*>(u"TTextFileSlicer.Create('" + missing + u"', ObjNil, " + type + u")").Status,
                  eInvalidParameter);
    // 256 has the low byte 0, a valid style, so the call gets as far as opening the file. The
    // message about the missing file is the proof.
    EXPECT_EQ(Error(u"S := TTextFileSlicer.Create('" + missing + u"', ObjNil, 256)"),   // the low byte: etDelphi
              "Cannot open file \"" + U8(missing) + "\". The system cannot find the file specified.");
    Run(u"S := TTextFileSlicer.Create('" + Path() + u"', ObjNil, 257)");   // etCSharp
    EXPECT_EQ(U8(Eval<UnicodeString>(u"S.Fragment['Body']").Value), "\n  int x;\n");
    // A freed slicer, and a slicer variable holding an object of another class.
    Run(u"S.Free");
    // S still holds the old pointer after Free. The call notices that before using it, and the
    // cause tells this case from the wrong class below, which has the same message.
    EXPECT_EQ(Error(u"S.UpdateFile"), "TTextFileSlicerUpdateFileProcedure: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object that was freed");
    ClearResultCache(S);
    // Hands the dictionary from O to S behind the script's back. O is then emptied, so that one
    // variable holds the object and the destructor deletes it through S.
    S.RecValue = O.RecValue;
    S.RecValueStatus = sOk;
    O.RecValue = TBoxedValue{};
    O.RecValueStatus = sNoValue;
    EXPECT_EQ(Error(u"S.UpdateFile"), "TTextFileSlicerUpdateFileProcedure: could not acquire instance");
    EXPECT_EQ(TestSupport::LastCause(), "an object of class TStringDictionary, not of the variable's class");
}

TEST_F(CodeGenerationWrappers, MarkerStylesAreConstants)
{
    // Both the bare and the qualified name answer a plain Int32, which is why Create has to check
    // the number it gets.
    EXPECT_EQ(L.Show(u"etDelphi"), "Int32 0");
    EXPECT_EQ(L.Show(u"etCSharp"), "Int32 1");
    EXPECT_EQ(L.Show(u"etXml"), "Int32 2");
    EXPECT_EQ(L.Show(u"TEncapsulationType.etXml"), "Int32 2");
}
