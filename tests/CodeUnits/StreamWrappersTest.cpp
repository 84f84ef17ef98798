// The streams, encodings, adapters, the sequential file stream and the
// exceptions as scripts reach them: statements and expressions over typed
// script variables, real files in a folder of the test's own, and a pipe
// the test enters into the handle table.
#include "CodeUnits/StreamWrappers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "IdentReg/TypeIdentifierRegistration.h"
#include "LibrarySupport.h"
#include "Platform/Os/Handles.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/Streams.h"
#include "Rtl/StringList.h"
#include "support/Raised.h"
#include "support/ReadFile.h"
#include "Xml/XMLUtils.h"

using namespace CodeUnitsTest;
using TestSupport::Raised;
using TestSupport::RaisedMessage;
using TestSupport::U8;
namespace fs = std::filesystem;

namespace {

// Each script variable is a result cache in the base's Caches array, and the references below give
// the slots their script names. Tests can therefore assign through a statement and look at the raw
// slot afterwards. Adding a variable means changing the template count, the references, and both
// lists passed to Declare.
struct StreamWrappers : TScriptVariables<12> {
    TResultCache &S = Caches[0], &M = Caches[1], &F = Caches[2], &H = Caches[3], &E = Caches[4], &A = Caches[5],
                 &W = Caches[6], &X = Caches[7], &O = Caches[8], &I = Caches[9], &I2 = Caches[10], &Z = Caches[11];
    fs::path Dir;

    StreamWrappers()
    {
        auto& t = L.Cache;
        // Names and types pair up by position, and that order has to match the slots bound above,
        // or a reference would look at another variable's cache. O is a plain TObject, so it can
        // take an encoding or a stream where a test needs a value of the wrong class.
        Declare({u"S", u"M", u"F", u"H", u"E", u"A", u"W", u"X", u"O", u"I", u"I2", u"Z"},
                {Type(t.GetTStringStream(Rtl::TStringStream::StaticClass())),
                 Type(t.GetTMemoryStream(Rtl::TMemoryStream::StaticClass())),
                 Type(t.GetTFileStream(Rtl::TFileStream::StaticClass())),
                 Type(t.GetTHandleStream(Rtl::THandleStream::StaticClass())),
                 Type(t.GetTEncoding(Rtl::TEncoding::StaticClass())),
                 Type(t.GetTStreamAdapter(Rtl::TStreamAdapter::StaticClass())),
                 Type(t.GetTSequentialFileWriteStream(Xml::TSequentialFileWriteStream::StaticClass())),
                 Type(t.GetException(Rtl::Exception::StaticClass())), Type(t.GetTObject(Rtl::TObject::StaticClass())),
                 Type(t.GetIStream(&IdentReg::TypeInfoIStream)), Type(t.GetIStream(&IdentReg::TypeInfoIStream)),
                 Type(t.GetEOSError(Rtl::EOSError::StaticClass()))});
        // mkdtemp writes the chosen name over the X characters, so the template has to be a
        // writable array and not a pointer to a literal.
        char tmpl[] = "/tmp/tl-streamw-XXXXXX";
        Dir = ::mkdtemp(tmpl);
    }
    // This body runs before the base destructor, so script variables may still hold files open
    // here. POSIX allows an open file to be unlinked, so the folder can go first.
    ~StreamWrappers() override { fs::remove_all(Dir); }
    UnicodeString Path(const std::string& Name) const { return Rtl::FromUtf8((Dir / Name).string()); }
    // A path as a script string literal.
    UnicodeString Lit(const std::string& Name) const { return u"'" + Path(Name) + u"'"; }
    // Takes the instance pointer straight out of the slot without evaluating a script expression,
    // so it can be compared with what an expression answers.
    Rtl::TObject* Object(const TResultCache& C) const { return C.RecValue.VObject.Instance; }
    // The OS error a statement raises.
    uint32_t OSErrorOf(const UnicodeString& Statement)
    {
        auto e = Raised([&] { Run(Statement); });
        EXPECT_TRUE(e && e->Is<Rtl::EOSError>()) << U8(Statement);
        // 0 stands for "nothing raised, or another class", and the expectation above has already
        // recorded the failure by then. Callers should compare with a non-zero code.
        return e && e->Is<Rtl::EOSError>() ? static_cast<Rtl::EOSError*>(e.get())->ErrorCode : 0;
    }
};

// Covers three stages of opening: arguments refused by range, creation with and without rights,
// and opens refused by sharing or by file permissions.
TEST_F(StreamWrappers, FileStreamConstructorsCheckModeAndRightsBeforeTouchingAFile)
{
    // The first number is the mode and the second the rights. 65536 is one past 16 bits and
    // 4294967296 one past 32 bits, so plain truncation would turn either into 0 and let it pass.
    // The refusal shows as a status, not as an exception.
    for (const char16_t* args : {u", 65536)", u", -1)", u", 0, 4294967296)", u", 0, -1)"})
        EXPECT_EQ(Eval<Rtl::TObject*>(u"TFileStream.Create(" + Lit("new.bin") + args).Status, eInvalidParameter) << U8(args);
    // The last two rows use mode 0 and the first two a bad mode; in none of them may a file have
    // been left behind.
    EXPECT_FALSE(fs::exists(Dir / "new.bin"));

    Run(u"F := TFileStream.Create(" + Lit("new.bin") + u", fmCreate)");
    EXPECT_TRUE(fs::exists(Dir / "new.bin"));
    EXPECT_EQ(Text(u"F.FileName"), (Dir / "new.bin").string());
    EXPECT_EQ(Eval<int64_t>(u"F.Size").Value, 0);
    Run(u"F.Free");

    // The process mask can only be read by setting it, so it is replaced for a moment and put back
    // at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    Run(u"F := TFileStream.Create(" + Lit("rights.bin") + u", fmCreate, 384)");   // 0600: the overload with Rights
    struct stat st {};
    ASSERT_EQ(::stat((Dir / "rights.bin").c_str(), &st), 0);
    // The system removes the mask's bits from the rights asked for. With a mask of 022, 0600 stays
    // 0600, but a stricter mask would change the result, so the expected value is computed.
    EXPECT_EQ(st.st_mode & 0777, 0600u & ~mask);
    // fmCreate shares nothing: the program's own second open fails with 32.
    EXPECT_NE(U8(RaisedMessage<Rtl::EFOpenError>([&] { Run(u"H := TFileStream.Create(" + Lit("rights.bin") + u", 64)"); }))
                  .find("being used by another process"),
              std::string::npos);
    Run(u"F.Free");

    std::ofstream(Dir / "ro.txt") << "keep";
    // Without a write bit even for the owner, the open with mode 2 below is refused by the system.
    fs::permissions(Dir / "ro.txt", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(U8(RaisedMessage<Rtl::EFOpenError>([&] { Run(u"F := TFileStream.Create(" + Lit("ro.txt") + u", 2)"); })),
              "Cannot open file \"" + (Dir / "ro.txt").string() + "\". Access is denied.");
    // The content is still there, so the refused open did not truncate the file.
    EXPECT_EQ(TestSupport::ReadFile(Dir / "ro.txt"), "keep");
}

TEST_F(StreamWrappers, SeekPositionSizeAndCopyFromReachTheStream)
{
    Run(u"S := TStringStream.Create('abc')");
    // 258 is 0x102, whose low byte is 2, so the seek counts from the end: 3 + 0 = 3. The next one
    // counts from the current position: 3 - 1 = 2.
    EXPECT_EQ(Eval<int64_t>(u"S.Seek(0, 258)").Value, 3) << "the low byte of the origin: soEnd";
    EXPECT_EQ(Eval<int64_t>(u"S.Seek(-1, 1)").Value, 2);
    // The negative position is stored as written and only shows its effect in the read that
    // follows.
    Run(u"S.Position := -1");
    EXPECT_EQ(Eval<int64_t>(u"S.Position").Value, -1);
    EXPECT_EQ(Text(u"S.ReadString(1)"), "") << "a read at a negative position moves nothing";
    // A negative size raises and leaves the three bytes alone, while the valid size 2 below cuts
    // the text to 'ab'.
    EXPECT_EQ(U8(RaisedMessage<Rtl::EWriteError>([&] { Run(u"S.Size := -1"); })), "Stream write error");
    EXPECT_EQ(Eval<int64_t>(u"S.Size").Value, 3);
    Run(u"S.Size := 2");
    EXPECT_EQ(Text(u"S.DataString"), "ab");

    Run(u"M := TMemoryStream.Create");
    Run(u"O := TEncoding.UTF8");
    // O is declared as TObject, so the statement compiles and the class is checked only when the
    // call is evaluated.
    EXPECT_EQ(Eval<int64_t>(u"M.CopyFrom(O, 0)").Status, eInvalidParameter) << "an encoding is no stream";
    // A count of 0 copies the whole source from its start, wherever its position stands.
    EXPECT_EQ(Eval<int64_t>(u"M.CopyFrom(S, 0)").Value, 2);
    // The copy left S at its end, so this appends and S becomes 'abxyz'. The second copy then adds
    // 5 bytes to the 2 already in M, which gives 'ababxyz'.
    Run(u"S.WriteString('xyz')");
    EXPECT_EQ(Eval<int64_t>(u"M.CopyFrom(S, 0)").Value, 5);
    EXPECT_EQ(Eval<int64_t>(u"M.Size").Value, 7);
    // Nil passes the class check and is refused by the method itself, whereas an object of the
    // wrong class is refused before the call. That message says parameter 2 because the object the
    // method is called on counts as the first.
    EXPECT_EQ(U8(RaisedMessage<Rtl::EArgumentNilException>([&] { Run(u"M.LoadFromStream(ObjNil)"); })),
              "Stream is not assigned");
    EXPECT_EQ(U8(RaisedMessage<CodeEval::EInvalidParameterValue>([&] { Run(u"M.SaveToStream(O)"); })),
              "TCustomMemoryStreamSaveToStreamProcedure: invalid value for parameter 2 (Stream: TStream)");
    Run(u"M.SaveToFile(" + Lit("m.bin") + u")");
    EXPECT_EQ(TestSupport::ReadFile(Dir / "m.bin"), "ababxyz");
    // Emptied first, so that the 7 bytes below can only have come from the file.
    Run(u"M.Clear");
    Run(u"M.LoadFromFile(" + Lit("m.bin") + u")");
    EXPECT_EQ(Eval<int64_t>(u"M.Size").Value, 7);
}

// A lone trail surrogate after a character the UTF-8 count took for a lead
// surrogate ('\u20AC' has bit 0x400 clear) is 3 + 3 bytes: the count once
// said 4, and a long text so made wrote past its buffer.
TEST_F(StreamWrappers, ALoneSurrogateTakesThreeBytesInAStringStream)
{
    // 56832 is 0xDE00, a trail surrogate with no lead before it. Each repeat is two UTF-16 units
    // and 3 + 3 bytes, so 20000 repeats make 40000 units and 120000 bytes.
    for (const int64_t n : {1, 6, 20000}) {
        // This is script source for the text, not the text itself, so it can be placed inside both
        // statements below.
        const UnicodeString text = u"DupeString(#$20AC + ToChar(56832), " + Rtl::IntToStr(n) + u")";
        Run(u"S := TStringStream.Create(" + text + u")");
        EXPECT_EQ(Eval<int64_t>(u"S.Size").Value, 6 * n);
        EXPECT_EQ(Eval<int64_t>(u"Length(S.DataString)").Value, 2 * n);
        Run(u"S.Free");
        // The same text goes through the string conversion without a stream, and the count has to
        // agree there too.
        EXPECT_EQ(Eval<int64_t>(u"Length(Utf8String(" + text + u"))").Value, 6 * n);
    }
}

TEST_F(StreamWrappers, HandleStreamsTakeOnlyNumbersOfTheHandleTable)
{
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    // Only the read end goes into the handle table, and from here on the table's object is
    // responsible for it. The write end stays a plain descriptor that the test closes itself.
    const Rtl::THandle handle = Platform::Os::AddDescriptor(fds[0]);
    // The bytes are in the pipe before anything reads, so the copy below cannot block.
    ASSERT_EQ(::write(fds[1], "hi", 2), 2);
    Run(u"H := THandleStream.Create(" + Rtl::IntToStr(handle) + u")");
    EXPECT_EQ(Eval<uint64_t>(u"H.Handle").Value, static_cast<uint64_t>(handle));
    Platform::Os::CloseHandle(handle);   // the stream keeps the table's object
    Run(u"S := TStringStream.Create");
    // A pipe has no size and cannot seek, so the copy names its two bytes instead of passing 0 for
    // the whole source.
    EXPECT_EQ(Eval<int64_t>(u"S.CopyFrom(H, 2)").Value, 2);
    EXPECT_EQ(Text(u"S.DataString"), "hi");
    ::close(fds[1]);
    // 6 is the Windows code for an invalid handle. A number not in the table, one already closed
    // and 0 all give it.
    EXPECT_EQ(OSErrorOf(u"O := THandleStream.Create(12345)"), 6u);
    EXPECT_EQ(OSErrorOf(u"O := THandleStream.Create(" + Rtl::IntToStr(handle) + u")"), 6u) << "a closed handle";
    EXPECT_EQ(OSErrorOf(u"O := THandleStream.Create(0)"), 6u);
    // A constructor that raises assigns nothing, so O is still without a value after three
    // attempts.
    EXPECT_EQ(O.RecValueStatus, sNoValue);

    // A file stream's Handle makes a working handle stream, and goes with it.
    Run(u"F := TFileStream.Create(" + Lit("h.txt") + u", fmCreate)");
    Run(u"S.Position := 0");
    EXPECT_EQ(Eval<int64_t>(u"F.CopyFrom(S, 0)").Value, 2);
    // The number is kept now because F can no longer be asked once it is freed.
    const uint64_t fileHandle = Eval<uint64_t>(u"F.Handle").Value;
    Run(u"H.Free");
    Run(u"H := THandleStream.Create(F.Handle)");
    Run(u"F.Free");
    // The number left the table with F, yet H goes on working because it holds the underlying
    // object and not the number.
    EXPECT_EQ(OSErrorOf(u"O := THandleStream.Create(" + Rtl::IntToStr(static_cast<int64_t>(fileHandle)) + u")"), 6u);
    // Writing 'hi' left the file position at 2, so it has to go back to the start before the copy
    // can read anything.
    EXPECT_EQ(Eval<int64_t>(u"H.Seek(0, 0)").Value, 0);
    Run(u"S.Clear");
    EXPECT_EQ(Eval<int64_t>(u"S.CopyFrom(H, 2)").Value, 2);
    EXPECT_EQ(Text(u"S.DataString"), "hi");
}

TEST_F(StreamWrappers, SharedEncodingsAndTheOnesTheScriptOwns)
{
    // The named encodings are shared objects, so two reads answer the same instance. GetEncoding
    // makes a new one on each call, which is why E and O differ and the script may free O.
    EXPECT_EQ(Eval<Rtl::TObject*>(u"TEncoding.UTF8").Value, Eval<Rtl::TObject*>(u"TEncoding.UTF8").Value);
    Run(u"E := TEncoding.GetEncoding(65001)");
    Run(u"O := TEncoding.GetEncoding(65001)");
    EXPECT_NE(Object(E), Object(O));
    Run(u"O.Free");
    EXPECT_EQ(Eval<Rtl::TObject*>(u"E.ANSI").Value, Rtl::TEncoding::ANSI()) << "a class property read on an object";
    EXPECT_EQ(Text(u"E.EncodingName"), "65001 (UTF-8)");
    EXPECT_EQ(Eval<uint32_t>(u"TEncoding.UTF8.CodePage").Value, 65001u);
    EXPECT_FALSE(Eval<bool>(u"E.IsSingleByte").Value);
    EXPECT_TRUE(Eval<bool>(u"TEncoding.ANSI.IsSingleByte").Value);
    EXPECT_EQ(U8(RaisedMessage<Rtl::EEncodingError>([&] { Run(u"O := TEncoding.GetEncoding(12345)"); })),
              "Invalid code page");

    // Neither a shared encoding nor one that a stream is using may be freed by the script. The
    // second case needs S to be built over E first, which the loop does just before that
    // statement.
    for (const char16_t* refused : {u"TEncoding.UTF8.Free", u"E.Free"}) {
        if (U8(refused) == "E.Free") Run(u"S := TStringStream.Create('x', E, False)");
        EXPECT_NE(U8(RaisedMessage<CodeEval::EInvalidOperation>([&] { Run(refused); })).find("is not owned by the script"),
                  std::string::npos)
            << U8(refused);
    }
    EXPECT_EQ(Eval<Rtl::TObject*>(u"S.Encoding").Value, Object(E)) << "the very encoding it was given";
    EXPECT_THROW(Run(u"S.Encoding.Free"), Rtl::ERaise);
    // The order matters: once the stream is gone the script may free E again, which was refused
    // while S lived.
    Run(u"S.Free");
    Run(u"E.Free");

    // Without an encoding the stream falls back to UTF-8, where this character takes two bytes.
    // Code page 1252 below needs only one.
    Run(u"S := TStringStream.Create('\u00E9', ObjNil, True)");
    EXPECT_EQ(Eval<uint32_t>(u"S.Encoding.CodePage").Value, 65001u);
    EXPECT_EQ(Eval<int64_t>(u"S.Size").Value, 2);
    Run(u"S.Free");
    Run(u"S := TStringStream.Create('\u00E9', 1252)");
    EXPECT_EQ(Eval<int64_t>(u"S.Size").Value, 1);
    // The clone has the same code page but is a separate object that does not belong to the
    // stream.
    Run(u"E := S.Encoding.Clone");
    EXPECT_EQ(Eval<uint32_t>(u"E.CodePage").Value, 1252u);
    EXPECT_NE(Object(E), Eval<Rtl::TObject*>(u"S.Encoding").Value);
}

TEST_F(StreamWrappers, AdaptersOwnTheirStreamAsTheOwnershipByteSays)
{
    Run(u"M := TMemoryStream.Create");
    Run(u"A := TStreamAdapter.Create(M, TStreamOwnership.soReference)");
    // Only the low byte counts: 257 is 0x101, so the ownership reads back as 1 and the adapter,
    // created as a mere reference, now owns M.
    Run(u"A.StreamOwnership := 257");
    EXPECT_EQ(Eval<int32_t>(u"A.StreamOwnership").Value, 1);
    Run(u"I := A.GetIStream");
    Run(u"I2 := A.GetIStream");
    EXPECT_EQ(I.RecValue.VInterface, I2.RecValue.VInterface);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"A.Stream").Value, Object(M));
    EXPECT_THROW(Run(u"M.Free"), Rtl::ERaise) << "the owning adapter holds it";
    EXPECT_THROW(Run(u"A.Free"), Rtl::ERaise) << "interface references keep it";
    // The pointer is saved while M is alive, since the checks below ask about the object after its
    // release.
    Rtl::TObject* stream = Object(M);
    ClearResultCache(I);
    EXPECT_TRUE(Rtl::TObject::IsAlive(stream));
    // The adapter lives as long as its interface references. Dropping the first changed nothing,
    // and dropping this one frees the adapter and, through ownership, the stream.
    ClearResultCache(I2);
    EXPECT_FALSE(Rtl::TObject::IsAlive(stream)) << "the stream went with the last reference";
    EXPECT_THROW(Eval<int32_t>(u"A.StreamOwnership"), Rtl::ERaise) << "the adapter reads as freed";

    Run(u"M := TMemoryStream.Create");
    // 2 is kept as written but does not count as owning, so M outlives the adapter here.
    Run(u"A := TStreamAdapter.Create(M, 2)");
    EXPECT_EQ(Eval<int32_t>(u"A.StreamOwnership").Value, 2);
    Run(u"I := A.GetIStream");
    ClearResultCache(I);
    EXPECT_TRUE(Rtl::TObject::IsAlive(Object(M), M.RecValue.VObject.Serial));

    // An adapter over a stream the script freed answers E_FAIL and reads its stream as unusable.
    Run(u"A := TStreamAdapter.Create(M, 0)");
    Run(u"I := A.GetIStream");
    Run(u"M.Free");
    auto stream2 = Rtl::Supports<Rtl::IStream>(I.RecValue.VInterface);
    ASSERT_TRUE(stream2);
    uint32_t n = 0;
    // The interface reports the dead stream as a result code instead of letting an exception out
    // to its caller.
    EXPECT_EQ(stream2->Write("x", 1, &n), Rtl::E_FAIL);
    EXPECT_EQ(Eval<Rtl::TObject*>(u"A.Stream").Status, eprConvertError);

    // A nil stream is a valid answer and differs from the freed one above, which gave a conversion
    // error. No interface was taken from this adapter, so the script may free it.
    Run(u"A := TStreamAdapter.Create(ObjNil, TStreamOwnership.soOwned)");
    auto none = Eval<Rtl::TObject*>(u"A.Stream");
    EXPECT_EQ(none.Status, sOk);
    EXPECT_EQ(none.Value, nullptr);
    Run(u"A.Free");
}

TEST_F(StreamWrappers, SequentialFileWriteStreamsOwnTheirFileWhileTheyLive)
{
    // Existing content shows that the constructor truncates the file at once, before anything is
    // written.
    std::ofstream(Dir / "seq.txt") << "old content";
    Run(u"W := TSequentialFileWriteStream.Create(" + Lit("seq.txt") + u")");
    EXPECT_EQ(TestSupport::ReadFile(Dir / "seq.txt"), "");
    EXPECT_NE(U8(RaisedMessage<Rtl::EFOpenError>([&] { Run(u"F := TFileStream.Create(" + Lit("seq.txt") + u", 64)"); }))
                  .find("being used by another process"),
              std::string::npos);
    Run(u"I := W.GetIStream");
    auto stream = Rtl::Supports<Rtl::IStream>(I.RecValue.VInterface);
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->Write("new", 3, nullptr), Rtl::S_OK);
    stream = nullptr;
    ClearResultCache(I);
    EXPECT_EQ(TestSupport::ReadFile(Dir / "seq.txt"), "new");
    Run(u"F := TFileStream.Create(" + Lit("seq.txt") + u", 64)");   // closed with the object

    // The folder 'none' does not exist, and 3 is the Windows code for a path that was not found.
    EXPECT_EQ(OSErrorOf(u"W := TSequentialFileWriteStream.Create(" + Lit("none/seq.txt") + u")"), 3u);
}

TEST_F(StreamWrappers, ExceptionsAreCreatedThroughTheirMessageFactory)
{
    // The message constructor sets no error code, so ErrorCode reads 0 below.
    Run(u"Z := EOSError.Create('boom')");
    EXPECT_EQ(Text(u"Z.ClassName"), "EOSError");
    EXPECT_EQ(Text(u"Z.Message"), "boom");
    EXPECT_EQ(Eval<uint32_t>(u"Z.ErrorCode").Value, 0u);
    // X is declared as Exception, yet ClassName answers the class that was actually created.
    Run(u"X := EVariantError.Create('v')");
    EXPECT_EQ(Text(u"X.ClassName"), "EVariantError");
    Run(u"X.Free");

    // The class comes from the script only as a typed request; here from a constant provider.
    auto* qualifier = static_cast<IdentReg::PRegistrationBaseRecord>(L.Cache.GetException(Rtl::Exception::StaticClass()));
    IdentReg::PRegistrationBaseRecord r = nullptr;
    // The lookup takes the name together with its hash, so both have to be made from the same
    // spelling.
    ASSERT_TRUE(L.Register.HashedFindDeep(qualifier, u"Create", IdentReg::TIdentifierRegister::IdentifierHash(u"Create"), r));
    CodeEval::TAbstractFunctionClass create = nullptr;
    // Walks the overloads of Create and takes the one with two parameters, the class and the
    // message. The loop does not stop at a match, so a second such overload would replace the
    // first.
    for (auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(r)->RecFirstProcedure; p; p = p->RecNext)
        if (p->RecParameterCount == 2) create = p->RecClass;
    ASSERT_NE(create, nullptr);
    TBoxedValue cls;
    // A string list is a real class but no exception, which is what the factory has to refuse.
    SetClass(cls, Rtl::TStringList::StaticClass());
    CodeEval::TCodeElementServicesArray args{TArg(cls, sOk, true).Provider.Query<ICodeElementServices>(),
                                             Str(u"m").Provider.Query<ICodeElementServices>()};
    const IPtr<IValueProvider> call = create->CreateBound(nullptr, nullptr, args)->GetValueProvider(false, bxVariant);
    // Counted after the call is built and before it is evaluated, so the comparison below shows
    // that the refusal left no object behind.
    const size_t live = Rtl::TObject::LiveCount();
    EXPECT_EQ(U8(RaisedMessage<CodeEval::ESelfReference>([&] { Ask<Rtl::TObject*>(call); })),
              "ExceptionCreateFunction: class is \"TStringList\" instead of subclass of a \"Exception\"");
    EXPECT_EQ(Rtl::TObject::LiveCount(), live);
}

TEST_F(StreamWrappers, GetIStreamAnswersNilForNil)
{
    EXPECT_FALSE(CodeUnits::UtilClassWrappers::GetIStream(nullptr));
    // Lives on the stack and is never handed to a script; the query has to answer empty instead of
    // raising.
    Rtl::TMemoryStream plain;
    EXPECT_FALSE(CodeUnits::UtilClassWrappers::GetIStream(&plain)) << "no IStream on a plain stream";
}

}  // namespace
