// Tests of the one open call (codes, the read-only rule, share modes before
// truncation, FIFOs, opens for a whole content), the file, memory and string streams at their edges,
// the encodings' lenient decoding and names, and the stream adapter's
// ownership of its stream.
#include "Rtl/Streams.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>

#include "Rtl/Exceptions.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"
#include "Rtl/Strings.h"
#include "StringsTestSupport.h"
#include "support/Raised.h"
#include "support/ReadFile.h"

using namespace Rtl;
using TestSupport::RaisedMessage;
using TestSupport::U8;

namespace {

// Gives each test a temporary folder, Dir, to work in, and one short way to call the open
// function.
class Streams : public TestSupport::TempDirFixture {
protected:
    Streams() : TempDirFixture("streams") {}
    // Takes the handle before the rights, the reverse of CreateFile, so that the rights can
    // default to 0 for the many opens that create nothing. No flags are passed on.
    uint32_t Open(const UnicodeString& Name, uint32_t Access, uint32_t Share, uint32_t Disposition, TFileHandle& H,
                  uint32_t Rights = 0)
    {
        return CreateFile(Name, Access, Share, Disposition, Rights, H);
    }
};

TEST_F(Streams, CreateFileAnswersTheCodesOfTheFileLayer)
{
    const UnicodeString file = Write("f.txt", "content");
    ASSERT_EQ(::mkdir((Dir + "/sub").c_str(), 0755), 0);
    // A missing file answers 2 but a missing folder on the way 3, and a folder opened as a file 5.
    // An unknown disposition, an unknown access bit and a truncation without write access are all
    // bad parameters, 87. A drive path has no counterpart here and answers 3.
    const struct {
        UnicodeString Name;
        uint32_t Access, Share, Disposition;
        uint32_t Code;
    } cases[] = {
        {file, GENERIC_READ, FILE_SHARE_READ, CREATE_NEW, 80},
        {Path("none.txt"), GENERIC_READ, 0, OPEN_EXISTING, 2},
        {Path("nodir/none.txt"), GENERIC_WRITE, 0, CREATE_ALWAYS, 3},
        {Path("sub"), GENERIC_READ, 0, OPEN_EXISTING, 5},
        {file, GENERIC_READ, 0, 9, 87},
        {file, 1, 0, OPEN_EXISTING, 87},
        {file, GENERIC_READ, 0, TRUNCATE_EXISTING, 87},
        {u"C:\\x.txt", GENERIC_READ, 0, OPEN_EXISTING, 3},
    };
    for (const auto& c : cases) {
        TFileHandle h;
        EXPECT_EQ(Open(c.Name, c.Access, c.Share, c.Disposition, h), c.Code) << U8(c.Name);
        // A failed open must leave the handle closed, whatever stage it reached.
        EXPECT_FALSE(h.IsOpen());
    }
    // The refused truncation and the refused CREATE_NEW must not have touched the content.
    EXPECT_EQ(Read("f.txt"), "content");
    EXPECT_FALSE(std::filesystem::exists(Dir + "/none.txt"));
}

// The kernel lets root write in spite of the permission bits, so the refusal cannot rest on the
// system call alone: the mode itself has to be looked at.
TEST_F(Streams, AReadOnlyFileRefusesWritingAlsoToRoot)
{
    const UnicodeString file = Write("ro.txt", "keep");
    ASSERT_EQ(::chmod((Dir + "/ro.txt").c_str(), 0444), 0);
    // Two of these dispositions empty an existing file, so the refusal has to come before the
    // content is lost, which the read after the loop confirms.
    for (uint32_t disposition : {OPEN_EXISTING, CREATE_ALWAYS, TRUNCATE_EXISTING, OPEN_ALWAYS}) {
        TFileHandle h;
        EXPECT_EQ(Open(file, GENERIC_WRITE, FILE_SHARE_READ, disposition, h), 5u) << disposition;
    }
    EXPECT_EQ(Read("ro.txt"), "keep");
    TFileHandle reader;
    EXPECT_EQ(Open(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, reader), 0u);
}

TEST_F(Streams, ShareModesOfTheProgramsOwnOpensAreCheckedBeforeTruncation)
{
    const UnicodeString file = Write("s.txt", "data");
    {
        TFileHandle exclusive;
        ASSERT_EQ(Open(file, GENERIC_READ, 0, OPEN_EXISTING, exclusive), 0u);
        TFileHandle other;
        // What the newcomer is willing to share does not help: the first handle shares nothing, so
        // even a reader is refused.
        EXPECT_EQ(Open(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, other), ERROR_SHARING_VIOLATION);
        // CREATE_ALWAYS would empty the file. The share check must come first, or a refused caller
        // would still destroy the data.
        EXPECT_EQ(Open(file, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, CREATE_ALWAYS, other), ERROR_SHARING_VIOLATION);
        EXPECT_EQ(Read("s.txt"), "data") << "a refused open truncates nothing";
    }
    TFileHandle reader;
    // Succeeds because the exclusive handle closed at the end of the block above.
    ASSERT_EQ(Open(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, reader), 0u);
    TFileHandle second, writer;
    EXPECT_EQ(Open(file, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, second), 0u);
    // Both readers share reading only, so a writer conflicts with them although it would itself
    // let them read.
    EXPECT_EQ(Open(file, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING, writer), ERROR_SHARING_VIOLATION);
    reader.Close();
    second.Close();
    // This open shares nothing, so it would fail if a single entry of the closed readers were
    // left.
    EXPECT_EQ(Open(file, GENERIC_WRITE, 0, OPEN_EXISTING, writer), 0u) << "the entries left with their handles";
}

TEST_F(Streams, AFifoIsRefusedWithoutWaitingAndRightsMakeTheMode)
{
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    // A plain blocking open of a FIFO waits for the other end, which nobody opens here. The time
    // limit is generous, to allow for a slow machine.
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t access : {GENERIC_READ, GENERIC_WRITE}) {
        TFileHandle h;
        EXPECT_EQ(Open(Path("fifo"), access, 0, OPEN_EXISTING, h), 5u);
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

    // The mask can be read only by setting it, so it is changed and put back at once.
    const mode_t mask = ::umask(022);
    ::umask(mask);
    // Rights of 0 mean the default 0666, and the file type bits in 0100755 are dropped. The
    // process mask still applies: under 022 the default becomes 0644.
    for (const auto& [rights, mode] : {std::pair<uint32_t, mode_t>{0, 0666}, {0640, 0640}, {0100755, 0755}}) {
        // Each name carries its rights value, so CREATE_NEW meets no file from an earlier round.
        const UnicodeString name = Path("r" + std::to_string(rights));
        TFileHandle h;
        ASSERT_EQ(Open(name, GENERIC_WRITE, 0, CREATE_NEW, h, rights), 0u);
        struct stat st {};
        ASSERT_EQ(::stat(ToUtf8(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, mode & ~mask) << rights;
    }
}

// A FIFO, a socket or a folder given to a load or a file stream is refused
// with "Access is denied", the cause saying what it is.
TEST_F(Streams, WhatIsNoFileIsRefusedSayingWhatItIs)
{
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    ASSERT_EQ(::mkdir((Dir + "/sub").c_str(), 0755), 0);
    const UnicodeString fifo = Path("fifo"), sub = Path("sub");
    const struct {
        const char* Case;
        UnicodeString Name;
        // The call is stored and runs later, inside RaisedMessage. It captures the names by
        // reference, which works because they outlive the table.
        std::function<void()> Open;
        std::string Cause;
    } cases[] = {
        {"a list's load", fifo, [&] { TStringList().LoadFromFile(fifo); }, " is a FIFO: a load reads regular files only"},
        {"a file stream", fifo, [&] { TFileStream(fifo, fmOpenRead); }, " is a FIFO: a file stream opens regular files and devices only"},
        {"a file stream writing", fifo, [&] { TFileStream(fifo, fmOpenWrite); }, " is a FIFO: a file stream opens regular files and devices only"},
        {"a folder's load", sub, [&] { TStringList().LoadFromFile(sub); }, " is a folder: a load reads regular files only"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        // The message stays the general one for a refused open; the kind of thing found is told in
        // the cause alone, read right after the raise it belongs to.
        EXPECT_EQ(RaisedMessage(c.Open), u"Cannot open file \"" + c.Name + u"\". Access is denied.");
        EXPECT_EQ(TestSupport::LastCause(), U8(c.Name) + c.Cause);
    }
}

TEST_F(Streams, WholeContentOpensTakeRegularFilesOnlyAndReadToTheirEnd)
{
    // A data-folder entry may link to an endless device.
    ASSERT_EQ(::symlink("/dev/zero", (Dir + "/zero").c_str()), 0);
    ASSERT_EQ(::mkfifo((Dir + "/fifo").c_str(), 0600), 0);
    const UnicodeString file = Write("f.txt", "first");
    // The link is followed and its target judged, so a harmless-looking entry that leads to a
    // device is refused like the device itself. Reading one to its end would never finish.
    for (const UnicodeString& name : {Path("zero"), Path("fifo"), UnicodeString(u"/dev/urandom")}) {
        TFileHandle h;
        EXPECT_EQ(CreateFile(name, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, h, FILE_FLAG_WHOLE_CONTENT), 5u)
            << U8(name);
        EXPECT_FALSE(h.IsOpen());
    }
    TFileHandle h;
    EXPECT_EQ(CreateFile(file, GENERIC_READ, 0, OPEN_EXISTING, 0, h, 2), 87u) << "an unknown flag";
    // Without the whole-content flag the same device opens. It has no size to report, hence -1.
    EXPECT_EQ(CreateFile(Path("zero"), GENERIC_READ, 0, OPEN_EXISTING, 0, h), 0u) << "a stream may read a device";
    EXPECT_EQ(h.ContentSize(), -1);
    h.Close();

    // The content is read to its end, whatever size the open found.
    ASSERT_EQ(CreateFile(file, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING, 0, h,
                         FILE_FLAG_WHOLE_CONTENT),
              0u);
    EXPECT_EQ(h.ContentSize(), 5);
    EXPECT_TRUE(h.ContentSizeKnown());
    // The temporary stream closes at the end of the statement, so the 9 added bytes are in the
    // file before the read. Stopping at the 5 bytes found on opening would lose them.
    std::ofstream(Dir + "/f.txt", std::ios::app) << " and more";
    // Starts with old text to show that ReadContent replaces the string rather than adding to it.
    std::string bytes = "old";
    EXPECT_EQ(ReadContent(h, bytes), 0u);
    EXPECT_EQ(bytes, "first and more");
    h.Close();
    // The kernel's pseudo-files claim no size at all.
    const std::string version = TestSupport::ReadFile("/proc/version");
    ASSERT_FALSE(version.empty());
    ASSERT_EQ(CreateFile(u"/proc/version", GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, h, FILE_FLAG_WHOLE_CONTENT), 0u);
    // A size of 0 reported for such a file does not mean that it is empty, so the handle says the
    // size is unknown and the loaders below must read until the end.
    EXPECT_FALSE(h.ContentSizeKnown());
    EXPECT_EQ(ReadContent(h, bytes), 0u);
    EXPECT_EQ(bytes, version);
    h.Close();
    TMemoryStream fromProc;
    fromProc.LoadFromFile(u"/proc/version");
    EXPECT_EQ(std::string(static_cast<const char*>(fromProc.Memory()), static_cast<size_t>(fromProc.DataSize())), version);
    TStringList lines;
    lines.LoadFromFile(u"/proc/version");
    ASSERT_EQ(lines.Count(), 1);
    // The list strips the line break, so it is added back before comparing with the raw text.
    EXPECT_EQ(U8(lines.Strings(0)) + "\n", version);
    TFileStream stream(u"/proc/version", fmOpenRead, 0, FILE_FLAG_WHOLE_CONTENT);
    char buffer[4096] = {};
    // The buffer is larger than the text, so one Read is expected to deliver all of it.
    EXPECT_EQ(stream.Read(buffer, sizeof buffer), static_cast<int64_t>(version.size()));

    // The loaders of whole files answer the file layer's error.
    const UnicodeString denied = u"Cannot open file \"" + Path("zero") + u"\". Access is denied.";
    TMemoryStream memory;
    EXPECT_EQ(RaisedMessage<EFOpenError>([&] { memory.LoadFromFile(Path("zero")); }), denied);
    TStringList list;
    EXPECT_EQ(RaisedMessage<EFOpenError>([&] { list.LoadFromFile(Path("zero")); }), denied);
    // A sparse file larger than a load may take is refused before anything
    // is allocated; the cause names the file, its size and the bound.
    const UnicodeString huge = Write("huge", "");
    // Growing an empty file this way makes a sparse one, so the test needs neither a gigabyte of
    // disk nor the time to write it.
    ASSERT_EQ(::truncate((Dir + "/huge").c_str(), MaxContentSize + 1), 0);
    // The open itself succeeds; the size is refused when the content is asked for, with code 8,
    // which the loaders turn into EOutOfMemory.
    ASSERT_EQ(CreateFile(huge, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, h, FILE_FLAG_WHOLE_CONTENT), 0u);
    EXPECT_EQ(ReadContent(h, bytes), 8u);
    h.Close();
    EXPECT_EQ(RaisedMessage<EOutOfMemory>([&] { list.LoadFromFile(huge); }), u"Out of memory");
    EXPECT_EQ(TestSupport::LastCause(),
              "The file \"" + U8(huge) + "\" holds 1073741825 bytes, more than the 1 GiB a load takes into memory.");
    // The 64-bit type is needed, as 3 shifted by 30 overflows an int. An even 3 GiB is reported in
    // that unit, while one byte above the bound was given in bytes, since rounding would have made
    // it look equal to the bound.
    ASSERT_EQ(::truncate((Dir + "/huge").c_str(), int64_t{3} << 30), 0);
    EXPECT_EQ(RaisedMessage<EOutOfMemory>([&] { memory.LoadFromFile(huge); }), u"Out of memory");
    EXPECT_EQ(TestSupport::LastCause(), "The file \"" + U8(huge) + "\" holds 3 GiB, more than the 1 GiB a load takes into memory.");
    // Neither refused load may leave lines in the list.
    EXPECT_EQ(list.Count(), 0);
    // A name cut short by a NUL would open another file.
    EXPECT_EQ(CreateFile(Path(std::string("f.txt\0x", 7)), GENERIC_READ, 0, OPEN_EXISTING, 0, h), 87u);
}

TEST_F(Streams, FileStreamsOpenAsTheirModeSays)
{
    const UnicodeString name = Path("fs.bin");
    {
        TFileStream created(name, fmCreate);
        created.WriteBuffer("hello", 5);
        EXPECT_EQ(created.GetSize(), 5);
        EXPECT_EQ(created.FileName(), name);
        // fmCreate shares nothing.
        EXPECT_EQ(RaisedMessage<EFOpenError>([&] { TFileStream again(name, fmOpenRead | fmShareDenyNone); }),
                  u"Cannot open file \"" + name +
                      u"\". The process cannot access the file because it is being used by another process.");
    }
    TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
    char buf[8] = {};
    reader.ReadBuffer(buf, 5);
    EXPECT_STREQ(buf, "hello");
    // All 5 bytes are read, so even one more is short. ReadBuffer raises in that case instead of
    // returning a smaller count.
    EXPECT_EQ(RaisedMessage<EReadError>([&] { reader.ReadBuffer(buf, 1); }), u"Stream read error");
    // The refused seek must also leave the position where it was, at 5.
    EXPECT_EQ(reader.Seek(0, static_cast<TSeekOrigin>(3)), -1) << "no origin beyond soEnd reaches the system";
    EXPECT_EQ(reader.Position(), 5);
    TFileStream second(name, fmOpenRead | fmShareDenyWrite);   // two readers that deny writing
    // The writer denies nothing itself, but both open readers deny writing.
    EXPECT_EQ(RaisedMessage<EFOpenError>([&] { TFileStream w(name, fmOpenWrite | fmShareDenyNone); }),
              u"Cannot open file \"" + name +
                  u"\". The process cannot access the file because it is being used by another process.");
    // 3 names no access mode, so this fails as a bad parameter although the file exists.
    EXPECT_EQ(RaisedMessage<EFOpenError>([&] { TFileStream bad(name, 3); }),
              u"Cannot open file \"" + name + u"\". The parameter is incorrect.");
    // A failed creation raises a class of its own with its own wording, unlike a failed open.
    EXPECT_EQ(RaisedMessage<EFCreateError>([&] { TFileStream bad(Path("no/x"), fmCreate); }),
              u"Cannot create file \"" + Path("no/x") + u"\". The system cannot find the path specified.");
}

TEST_F(Streams, FileStreamSizesAndNegativeValues)
{
    TFileStream f(Path("size.bin"), fmCreate);
    f.WriteBuffer("abcdef", 6);
    // The refused size must leave the 6 bytes in place.
    EXPECT_EQ(RaisedMessage<EWriteError>([&] { f.SetSize(-1); }), u"Stream write error");
    EXPECT_EQ(f.GetSize(), 6);
    // The position stood at 6, after the last byte written; shrinking the file to 2 brings it back
    // to the new end.
    f.SetSize(2);
    EXPECT_EQ(f.GetSize(), 2);
    EXPECT_EQ(f.Position(), 2);
    f.SetPosition(-1);
    EXPECT_EQ(f.Position(), 2) << "the system refuses a negative position";
}

TEST(MemoryStream, NegativePositionsGapsAndLimits)
{
    TMemoryStream m;
    // Unlike a file stream, the memory stream stores a negative position. Reading and writing
    // there transfer nothing, and no buffer may be indexed with it.
    m.SetPosition(-1);
    EXPECT_EQ(m.Position(), -1);
    EXPECT_EQ(m.Write("x", 1), 0);
    char c = 0;
    EXPECT_EQ(m.Read(&c, 1), 0);
    EXPECT_EQ(m.GetSize(), 0);

    // Writing one byte at position 3 of an empty stream makes the size 4. The bytes 0 to 2 were
    // never written and must be cleared, not left as the allocator gave them.
    m.SetPosition(3);
    m.WriteBuffer("z", 1);
    ASSERT_EQ(m.GetSize(), 4);
    EXPECT_EQ(std::memcmp(m.Memory(), "\0\0\0z", 4), 0) << "a gap reads as zeros";

    EXPECT_EQ(RaisedMessage<EWriteError>([&] { m.SetSize(-1); }), u"Stream write error");
    EXPECT_EQ(RaisedMessage<EOutOfMemory>([&] { m.SetSize(MaxMemoryStreamSize + 1); }), u"Out of memory");
    // Position plus length would overflow a signed 64-bit value here, so the limit has to be
    // tested without forming that sum.
    m.SetPosition(INT64_MAX);
    EXPECT_EQ(RaisedMessage<EOutOfMemory>([&] { m.Write("x", 1); }), u"Out of memory");
    // The position is at the maximum already; adding the offset plainly would wrap to a negative
    // number.
    EXPECT_EQ(m.Seek(INT64_MAX, soCurrent), INT64_MAX) << "a position past the limit saturates";
    EXPECT_EQ(m.GetSize(), 4);
    // The position lay far beyond the end, and shrinking pulls it back to 2.
    m.SetSize(2);
    EXPECT_EQ(m.Position(), 2);
    m.Clear();
    EXPECT_EQ(m.GetSize(), 0);
    // Clear gives the buffer up altogether, not just its content.
    EXPECT_EQ(m.Memory(), nullptr);
}

TEST(MemoryStream, CopiesBetweenStreamsAndIntoItself)
{
    TMemoryStream a, b;
    a.WriteBuffer("abc", 3);
    // The source stands at its end after the write, so copying from the current position would
    // give nothing.
    EXPECT_EQ(b.CopyFrom(&a, 0), 3) << "0 copies all of the source from its start";
    // A negative count means the whole source, just as 0 does.
    EXPECT_EQ(b.CopyFrom(&a, -5), 3);
    a.SetPosition(1);
    // A positive count starts at the source's position instead: from 1, two bytes give "bc". The
    // target then holds 3 + 3 + 2 = 8 bytes.
    EXPECT_EQ(b.CopyFrom(&a, 2), 2);
    ASSERT_EQ(b.GetSize(), 8);
    EXPECT_EQ(std::memcmp(b.Memory(), "abcabcbc", 8), 0);
    a.SetPosition(2);
    // One byte is left after position 2, so a request for 5 fails instead of copying less.
    EXPECT_EQ(RaisedMessage<EReadError>([&] { b.CopyFrom(&a, 5); }), u"Stream read error");
    EXPECT_EQ(RaisedMessage<EArgumentNilException>([&] { b.CopyFrom(nullptr, 0); }), u"Stream is not assigned");
    EXPECT_EQ(RaisedMessage<EArgumentNilException>([&] { b.SaveToStream(nullptr); }), u"Stream is not assigned");
    EXPECT_EQ(RaisedMessage<EArgumentNilException>([&] { b.LoadFromStream(nullptr); }), u"Stream is not assigned");

    a.SetPosition(3);
    // Standing at its end, the stream appends its own content. Growth may move the buffer, so an
    // address taken before it would point to released memory.
    a.SaveToStream(&a);   // its buffer moves while it grows
    ASSERT_EQ(a.GetSize(), 6);
    EXPECT_EQ(std::memcmp(a.Memory(), "abcabc", 6), 0);
    // Emptying the target before reading would lose the source, as they are one object.
    a.LoadFromStream(&a);
    EXPECT_EQ(a.GetSize(), 6);
    a.SetPosition(0);
    // Source and target share one position as well; copying everything from the start over itself
    // must leave the bytes unchanged.
    a.CopyFrom(&a, 0);
    EXPECT_EQ(std::memcmp(a.Memory(), "abcabc", 6), 0);
}

TEST_F(Streams, MemoryStreamFilesGoThroughTheOpenCall)
{
    TMemoryStream m;
    m.WriteBuffer("saved", 5);
    m.SaveToFile(Path("m.bin"));
    EXPECT_EQ(Read("m.bin"), "saved");
    TMemoryStream back;
    back.LoadFromFile(Path("m.bin"));
    EXPECT_EQ(back.GetSize(), 5);
    EXPECT_EQ(back.Position(), 0);
    // Saving replaces the file, so the read-only rule has to stop it before the old content is
    // cut.
    ASSERT_EQ(::chmod((Dir + "/m.bin").c_str(), 0444), 0);
    EXPECT_EQ(RaisedMessage<EFCreateError>([&] { m.SaveToFile(Path("m.bin")); }),
              u"Cannot create file \"" + Path("m.bin") + u"\". Access is denied.");
    EXPECT_EQ(Read("m.bin"), "saved");
}

TEST(StringStream, TextInItsEncoding)
{
    TStringStream plain(u"\u00E9t\u00E9");
    EXPECT_EQ(plain.Encoding(), TEncoding::Default());
    EXPECT_EQ(plain.GetSize(), 5) << "UTF-8 without a byte-order mark";
    EXPECT_EQ(plain.Position(), 0);
    // A negative count reads nothing and leaves the position at 0, as the next read shows.
    EXPECT_EQ(plain.ReadString(-1), u"");
    // The count is in bytes, not characters, so 1 splits the first letter.
    EXPECT_EQ(plain.ReadString(1), u"\uFFFD") << "half a character decodes leniently";
    // Starts at the left-over second byte, which decodes to one replacement character. The count
    // of 100 is cut to what remains.
    EXPECT_EQ(plain.ReadString(100), u"\uFFFDt\u00E9");
    EXPECT_EQ(plain.ReadString(1), u"");
    // The reads ended at the last byte, so the text is appended. DataString takes the content from
    // the start, wherever the position is.
    plain.WriteString(u"!");
    EXPECT_EQ(plain.DataString(), u"\u00E9t\u00E9!");

    TStringStream ansi(u"\u00E9", 1252);
    EXPECT_EQ(ansi.Encoding()->CodePage(), 1252u);
    // In this code page the letter is a single byte, against two in UTF-8.
    EXPECT_EQ(ansi.GetSize(), 1);
    EXPECT_EQ(RaisedMessage<EEncodingError>([&] { TStringStream bad(u"x", 12345); }), u"Invalid code page");
    TStringStream empty;
    EXPECT_EQ(empty.DataString(), u"");
}

TEST(StringStream, HoldsTheEncodingItKeepsAndFreesAnOwnedOne)
{
    TEncoding* e = TEncoding::GetEncoding(1252);
    auto* kept = new TStringStream(u"x", e, false);
    EXPECT_EQ(kept->Encoding(), e);
    // The stream does not own the encoding but uses it as long as it lives, so a script must not
    // free it meanwhile.
    EXPECT_EQ(CheckScriptFree(e), sfcOwned);
    delete kept;
    EXPECT_EQ(CheckScriptFree(e), sfcFree);

    // Address and serial together name this very object, so a later one at the same address would
    // not pass for it.
    const uint64_t serial = e->Serial();
    auto* owning = new TStringStream(u"x", e, true);
    auto* sharing = new TStringStream(u"y", e, false);
    // The owner's end alone must not free the encoding, or the second stream would be left with a
    // dangling pointer.
    delete owning;
    EXPECT_TRUE(TObject::IsAlive(e, serial)) << "another stream still holds it";
    // This stream never owned the encoding, so the last hold goes without freeing it.
    delete sharing;
    ASSERT_TRUE(TObject::IsAlive(e, serial));
    // Takes ownership so that the encoding is freed at the end of the test.
    TStringStream last(u"z", e, true);
    (void)last;
    TStringStream shared(u"x", TEncoding::UTF8(), true);   // owning a shared encoding is ignored
    // One byte for one letter: the encoding has a preamble, but the stream does not write it.
    EXPECT_EQ(shared.GetSize(), 1);
}

TEST(StringStream, OwnedEncodingGoesWithTheStream)
{
    TEncoding* e = TEncoding::GetEncoding(65001);
    const uint64_t serial = e->Serial();
    { TStringStream s(u"x", e, true); }
    EXPECT_FALSE(TObject::IsAlive(e, serial));
    { TStringStream s(u"x", TEncoding::UTF8(), true); }
    // The built-in encoding serves the whole program, so a stream claiming to own it must leave it
    // alive.
    EXPECT_TRUE(TObject::IsAlive(TEncoding::UTF8()));
}

TEST(EncodingObjects, NamesWidthsClonesAndTheDefault)
{
    const struct {
        uint32_t CodePage;
        const char* Name;
        bool SingleByte;
    } cases[] = {
        {65001, "65001 (UTF-8)", false}, {1252, "1252 (windows-1252)", true}, {20127, "20127 (US-ASCII)", true},
        {1200, "1200 (UTF-16LE)", false}, {28591, "28591 (ISO-8859-1)", true}, {936, "936 (GBK)", false},
    };
    for (const auto& c : cases) {
        // The caller owns what GetEncoding returns, and Clone's result too, hence the smart
        // pointers.
        std::unique_ptr<TEncoding> e(TEncoding::GetEncoding(c.CodePage));
        EXPECT_EQ(U8(e->EncodingName()), c.Name);
        EXPECT_EQ(e->IsSingleByte(), c.SingleByte) << c.CodePage;
        std::unique_ptr<TEncoding> copy(e->Clone());
        EXPECT_NE(copy.get(), e.get());
        EXPECT_EQ(copy->CodePage(), c.CodePage);
        EXPECT_EQ(copy->GetPreamble(), e->GetPreamble());
    }
    TEncoding* def = TEncoding::Default();
    EXPECT_EQ(def->CodePage(), 65001u);
    // The default differs from UTF8() in this alone: same code page, but no byte-order mark.
    EXPECT_TRUE(def->GetPreamble().empty());
    EXPECT_TRUE(TEncoding::IsStandardEncoding(def));
    EXPECT_EQ(CheckScriptFree(def), sfcHostObject);
    std::unique_ptr<TEncoding> clone(def->Clone());
    // The copy keeps the missing preamble, which its code page alone would not tell, but it is an
    // ordinary object and not one of the standard ones.
    EXPECT_TRUE(clone->GetPreamble().empty());
    EXPECT_FALSE(TEncoding::IsStandardEncoding(clone.get()));
    EXPECT_EQ(TEncoding::UTF8()->GetPreamble(), "\xEF\xBB\xBF");
}

TEST(EncodingObjects, LenientDecodingReplacesWhatDoesNotDecode)
{
    // The literal after \xFF is split because b would otherwise be read as a further hex digit. A
    // sequence cut off at the end yields one replacement character, the two bytes of an overlong
    // form one each. In the UTF-16 case a lone low surrogate and the odd last byte are replaced
    // separately.
    const struct {
        TEncoding* Encoding;
        std::string Bytes;
        UnicodeString Text;
    } cases[] = {
        {TEncoding::UTF8(), "a\xFF" "b", u"a\uFFFDb"},
        {TEncoding::UTF8(), "a\xE2\x82", u"a\uFFFD"},
        {TEncoding::UTF8(), "\xC0\xAF", u"\uFFFD\uFFFD"},
        {TEncoding::Unicode(), std::string("a\0\x00\xDC" "b", 5), u"a\uFFFD\uFFFD"},
        {TEncoding::ASCII(), "a\x80", u"a\uFFFD"},
        {TEncoding::ANSI(), "\x80", u"\u20AC"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.Encoding->GetString(c.Bytes), c.Text) << c.Bytes;
}

TEST(StreamAdapter, ReadsAndWritesItsStreamAsAnIStream)
{
    TMemoryStream m;
    // The adapter is freed by its reference count, while the stream lives on the stack; ownership
    // 0 keeps the adapter from deleting it.
    IPtr<IStream> s(new TStreamAdapter(&m, 0));
    uint32_t n = 0;
    EXPECT_EQ(s->Write("abcd", 4, &n), S_OK);
    EXPECT_EQ(n, 4u);
    // Preset to a value the seek cannot give, so that the result is known to have been written.
    uint64_t pos = 9;
    EXPECT_EQ(s->Seek(1, STREAM_SEEK_SET, &pos), S_OK);
    EXPECT_EQ(pos, 1u);
    char buf[4] = {};
    // From position 1 exactly three bytes remain, so the read is complete.
    EXPECT_EQ(s->Read(buf, 3, &n), S_OK);
    EXPECT_EQ(std::string(buf, n), "bcd");
    EXPECT_NE(s->Seek(0, 7, nullptr), S_OK);
    STATSTG st;
    EXPECT_EQ(s->Stat(&st, 0), S_OK);
    EXPECT_EQ(st.cbSize, 4u);
    EXPECT_EQ(s->SetSize(2), S_OK);
    // The adapter keeps no copy: the new size shows in the stream itself.
    EXPECT_EQ(m.GetSize(), 2);
}

TEST(StreamAdapter, OwnershipHoldsTheStreamAndAGoneStreamAnswersFail)
{
    auto* owned = new TMemoryStream();
    const uint64_t serial = owned->Serial();
    {
        // Ownership 1 frees the stream when the last reference to the adapter goes.
        IPtr<IStream> s(new TStreamAdapter(owned, 1));
        EXPECT_EQ(CheckScriptFree(owned), sfcOwned) << "the script cannot free it under the adapter";
    }
    EXPECT_FALSE(TObject::IsAlive(owned, serial));

    auto* kept = new TMemoryStream();
    {
        // The value 2 does not count as owning: the stream stays free for the script to delete.
        auto* adapter = new TStreamAdapter(kept, 2);
        IPtr<IStream> s(adapter);
        EXPECT_EQ(CheckScriptFree(kept), sfcFree);
        // Ownership can change while the adapter lives, and the hold on the stream has to follow
        // each change at once.
        adapter->SetStreamOwnership(1);
        EXPECT_EQ(CheckScriptFree(kept), sfcOwned);
        adapter->SetStreamOwnership(0);
        EXPECT_EQ(CheckScriptFree(kept), sfcFree);
    }
    // Ownership was 0 when the adapter went, so the stream must have survived it.
    ASSERT_TRUE(TObject::IsAlive(kept));
    IPtr<IStream> s(new TStreamAdapter(kept, 0));
    // Without ownership nothing stops this delete. The adapter must then notice that its stream is
    // gone and answer an error instead of touching released memory.
    delete kept;
    // Preset so that the check below proves the count is set to 0 on failure too.
    uint32_t n = 7;
    char c;
    EXPECT_EQ(s->Read(&c, 1, &n), E_FAIL);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(s->Write("x", 1, nullptr), E_FAIL);
    EXPECT_EQ(s->Seek(0, STREAM_SEEK_SET, nullptr), E_FAIL);
    // Owning a null stream must neither hold nor free anything; the calls answer as for a stream
    // that is gone.
    IPtr<IStream> none(new TStreamAdapter(nullptr, 1));
    EXPECT_EQ(none->Commit(0), E_FAIL);
}

}  // namespace
