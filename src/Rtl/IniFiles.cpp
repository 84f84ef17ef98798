// TCustomIniFile's typed values over strings, TMemIniFile (sections as a
// list of names whose objects are the sections' key=value lists) and
// TIniFile (the file's own lines, edited in place). A write reads the file,
// changes it and saves it whole under the writers' lock of the file
// (TWriterLock: a lock file beside it, made once and left there, or the
// file itself where none can be made), so that writers in other processes
// (and threads) take turns instead of losing each other's keys; a read
// takes a shared lock of the file, which waits only for a write in place.
#include "Rtl/IniFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Rtl/DateFormat.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Streams.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"
#include "Rtl/TextHash.h"

namespace Rtl {

// --- TCustomIniFile ---------------------------------------------------------------------

namespace {

// Ident's text converted by TryConvert; Default when absent, empty or not convertible.
template <class T>
T ReadConverted(TCustomIniFile& Ini, UnicodeStringView Section, UnicodeStringView Ident, T Default,
                bool (*TryConvert)(UnicodeStringView, T&))
{
    T value;
    const UnicodeString s = Ini.ReadString(Section, Ident, u"");
    return !s.empty() && TryConvert(s, value) ? value : Default;
}

[[noreturn]] void AbstractError() { Raise<EAbstractError>(SAbstractError); }

inline constexpr UnicodeStringView SInvalidBinary = u"Invalid binary value";

int HexDigit(Char C) noexcept
{
    if (C >= u'0' && C <= u'9') return C - u'0';
    if (C >= u'a' && C <= u'f') return C - u'a' + 10;
    if (C >= u'A' && C <= u'F') return C - u'A' + 10;
    return -1;
}

// Text without the blanks and controls Trim drops at either end.
UnicodeStringView TrimmedView(UnicodeStringView Text) noexcept
{
    size_t b = 0, e = Text.size();
    while (b < e && Text[b] <= u' ') ++b;
    while (e > b && Text[e - 1] <= u' ') --e;
    return Text.substr(b, e - b);
}

enum class TIniLine : uint8_t { ilOther, ilSection, ilKey };
using enum TIniLine;

// What a line of an INI file is, the one rule of both classes: blank, or
// a comment (its first character that is no blank is ';' or '#'); a
// section's header ("[name]", blanks allowed around it and its name, and
// after it blanks and a ';' or '#' comment: "[b] # the b settings"); a key
// (a line with '=': the name before the first, the value after it, each
// without blanks at its ends); any other line is no key. Name and Value
// are parts of Line.
TIniLine ParseIniLine(UnicodeStringView Line, UnicodeStringView& Name, UnicodeStringView& Value) noexcept
{
    const UnicodeStringView s = TrimmedView(Line);
    if (s.empty() || s.front() == u';' || s.front() == u'#') return ilOther;
    if (s.front() == u'[') {
        const size_t close = s.find(u']');
        const UnicodeStringView after = close == UnicodeStringView::npos ? UnicodeStringView() : TrimmedView(s.substr(close + 1));
        if (!after.empty() && (after.front() == u';' || after.front() == u'#')) {
            Name = TrimmedView(s.substr(1, close - 1));
            return ilSection;
        }
        if (s.back() == u']') {
            Name = TrimmedView(s.substr(1, s.size() - 2));
            return ilSection;
        }
    }
    const size_t j = s.find(u'=');
    if (j == UnicodeStringView::npos) return ilOther;
    Name = TrimmedView(s.substr(0, j));
    Value = TrimmedView(s.substr(j + 1));
    return ilKey;
}

// The words for a character a name or value cannot hold.
UnicodeString CharacterName(Char C)
{
    switch (C) {
    case u'\0': return u"a null character (#0)";
    case u'\t': return u"a tab (#9)";
    case u'\n': return u"a line feed (#10)";
    case u'\r': return u"a carriage return (#13)";
    case u' ': return u"a blank (#32)";
    default:
        if (C < u' ') return u"a control character (#" + IntToStr(C) + u")";
        if (C >= 0xD800 && C <= 0xDFFF) return u"a lone surrogate (#" + IntToStr(C) + u")";
        return u"'" + UnicodeString(1, C) + u"'";
    }
}

void CheckCharacters(UnicodeStringView What, UnicodeStringView Text, UnicodeStringView Refused)
{
    const size_t at = Text.find_first_of(Refused);
    if (at != UnicodeStringView::npos) Raise<EIniFileException>(Format(SIniCannotHold, {What, CharacterName(Text[at])}));
    // A half without its partner has no encoding: the file would hold another character.
    for (size_t i = 0; i < Text.size(); ++i) {
        const Char c = Text[i];
        if (c < 0xD800 || c > 0xDFFF) continue;
        if (c <= 0xDBFF && i + 1 < Text.size() && Text[i + 1] >= 0xDC00 && Text[i + 1] <= 0xDFFF) {
            ++i;
            continue;
        }
        Raise<EIniFileException>(Format(SIniCannotHold, {What, CharacterName(c)}));
    }
}

// Part, a part of Line, with the blanks and controls beside it in Line.
UnicodeStringView WithBlanksAround(UnicodeStringView Line, UnicodeStringView Part) noexcept
{
    size_t b = static_cast<size_t>(Part.data() - Line.data()), e = b + Part.size();
    while (b > 0 && Line[b - 1] <= u' ') --b;
    while (e < Line.size() && Line[e] <= u' ') ++e;
    return Line.substr(b, e - b);
}

// What a reading drops beside a part of a line SetStrings takes: blanks
// and tabs go as the lines are trimmed; a line break, NUL or other control
// character would be lost unseen.
void CheckDropped(UnicodeStringView What, UnicodeStringView Dropped)
{
    using namespace std::string_view_literals;
    CheckCharacters(What, Dropped, u"\r\n\0"sv);
    for (const Char c : Dropped)
        if (c < u' ' && c != u'\t') Raise<EIniFileException>(Format(SIniCannotStartOrEnd, {What, CharacterName(c)}));
}

// A reader drops the blanks and controls at the ends of names and values.
void CheckEnds(UnicodeStringView What, UnicodeStringView Text)
{
    if (Text.empty()) return;
    const Char c = Text.front() <= u' ' ? Text.front() : Text.back();
    if (c <= u' ') Raise<EIniFileException>(Format(SIniCannotStartOrEnd, {What, CharacterName(c)}));
}

}  // namespace

void TCustomIniFile::CheckWriteText(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value)
{
    using namespace std::string_view_literals;
    CheckCharacters(u"section name", Section, u"\r\n\0]"sv);
    CheckCharacters(u"key name", Ident, u"\r\n\0="sv);
    CheckCharacters(u"value", Value, u"\r\n\0"sv);
    CheckEnds(u"section name", Section);
    CheckEnds(u"key name", Ident);
    CheckEnds(u"value", Value);
    if (!Ident.empty() && (Ident.front() == u';' || Ident.front() == u'#'))
        Raise<EIniFileException>(Format(SIniKeyLikeComment, {CharacterName(Ident.front())}));
    // The key's line would read as a section.
    if (!Ident.starts_with(u'[')) return;
    if (Value.ends_with(u']')) Raise<EIniFileException>(SIniKeyLikeSection);
    UnicodeString line(Ident);
    line.append(1, u'=').append(Value);
    UnicodeStringView name, value;
    if (ParseIniLine(line, name, value) == ilSection) Raise<EIniFileException>(SIniKeyLikeCommentedSection);
}

UnicodeString TCustomIniFile::ReadString(UnicodeStringView, UnicodeStringView, UnicodeStringView) { AbstractError(); }
void TCustomIniFile::WriteString(UnicodeStringView, UnicodeStringView, UnicodeStringView) { AbstractError(); }
void TCustomIniFile::ReadSection(UnicodeStringView, TStrings&) { AbstractError(); }
void TCustomIniFile::ReadSections(TStrings&) { AbstractError(); }
void TCustomIniFile::ReadSectionValues(UnicodeStringView, TStrings&) { AbstractError(); }
void TCustomIniFile::EraseSection(UnicodeStringView) { AbstractError(); }
void TCustomIniFile::DeleteKey(UnicodeStringView, UnicodeStringView) { AbstractError(); }
void TCustomIniFile::UpdateFile() { AbstractError(); }

void TCustomIniFile::WriteBinaryStream(UnicodeStringView Section, UnicodeStringView Name, TStream* Value)
{
    TStream& stream = AssignedStream(Value);
    const int64_t start = stream.Position();
    const int64_t count = std::max<int64_t>(stream.GetSize() - start, 0);
    // Four bytes of text per byte of data.
    if (count > MaxMemoryStreamSize / 4) Raise<EOutOfMemory>(SOutOfMemory);
    std::string bytes(static_cast<size_t>(count), '\0');
    stream.ReadBuffer(bytes.data(), count);
    if (stream.InheritsFrom(TMemoryStream::StaticClass())) stream.SetPosition(start);
    static constexpr char16_t digits[] = u"0123456789ABCDEF";
    UnicodeString text;
    text.reserve(bytes.size() * 2);
    for (const char b : bytes) {
        text += digits[static_cast<uint8_t>(b) >> 4];
        text += digits[static_cast<uint8_t>(b) & 15];
    }
    WriteString(Section, Name, text);
}

int32_t TCustomIniFile::ReadBinaryStream(UnicodeStringView Section, UnicodeStringView Name, TStream* Value)
{
    TStream& stream = AssignedStream(Value);
    const UnicodeString text = ReadString(Section, Name, u"");
    if (text.size() % 2 != 0) Raise<EConvertError>(SInvalidBinary);
    std::string bytes(text.size() / 2, '\0');
    for (size_t i = 0; i < bytes.size(); ++i) {
        const int high = HexDigit(text[2 * i]), low = HexDigit(text[2 * i + 1]);
        if (high < 0 || low < 0) Raise<EConvertError>(SInvalidBinary);
        bytes[i] = static_cast<char>(high << 4 | low);
    }
    if (bytes.empty()) return 0;
    const int64_t start = stream.Position();
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    if (stream.InheritsFrom(TMemoryStream::StaticClass())) stream.SetPosition(start);
    return static_cast<int32_t>(bytes.size());
}

int32_t TCustomIniFile::ReadInteger(UnicodeStringView Section, UnicodeStringView Ident, int32_t Default)
{
    int32_t value;
    return TryStrToInt(ReadString(Section, Ident, u""), value) ? value : Default;
}

void TCustomIniFile::WriteInteger(UnicodeStringView Section, UnicodeStringView Ident, int32_t Value)
{
    WriteString(Section, Ident, IntToStr(Value));
}

bool TCustomIniFile::ReadBool(UnicodeStringView Section, UnicodeStringView Ident, bool Default)
{
    return ReadInteger(Section, Ident, Default ? 1 : 0) != 0;
}

void TCustomIniFile::WriteBool(UnicodeStringView Section, UnicodeStringView Ident, bool Value)
{
    WriteString(Section, Ident, Value ? u"1" : u"0");
}

double TCustomIniFile::ReadFloat(UnicodeStringView Section, UnicodeStringView Ident, double Default)
{
    return ReadConverted(*this, Section, Ident, Default, TryStrToFloat);
}

void TCustomIniFile::WriteFloat(UnicodeStringView Section, UnicodeStringView Ident, double Value)
{
    WriteString(Section, Ident, FloatToStr(Value));
}

TDateTime TCustomIniFile::ReadDate(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Default)
{
    return ReadConverted(*this, Section, Ident, Default, TryStrToDate);
}

void TCustomIniFile::WriteDate(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Value)
{
    WriteString(Section, Ident, DateToStr(Value));
}

TDateTime TCustomIniFile::ReadDateTime(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Default)
{
    return ReadConverted(*this, Section, Ident, Default, TryStrToDateTime);
}

void TCustomIniFile::WriteDateTime(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Value)
{
    WriteString(Section, Ident, DateTimeToStr(Value));
}

TDateTime TCustomIniFile::ReadTime(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Default)
{
    return ReadConverted(*this, Section, Ident, Default, TryStrToTime);
}

void TCustomIniFile::WriteTime(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Value)
{
    WriteString(Section, Ident, TimeToStr(Value));
}

bool TCustomIniFile::SectionExists(UnicodeStringView Section)
{
    TStringList keys;
    ReadSection(Section, keys);
    return keys.Count() > 0;
}

bool TCustomIniFile::ValueExists(UnicodeStringView Section, UnicodeStringView Ident)
{
    TIniNameList keys;   // names compare as INI names, not as a list's strings
    ReadSection(Section, keys);
    return keys.IndexOf(Ident) >= 0;
}

// --- TMemIniFile ------------------------------------------------------------------------

namespace {

// Body's changes of Strings as one change; a failing EndUpdate never
// replaces Body's exception.
template <class F> void AsOneChange(TStrings& Strings, F&& Body)
{
    Strings.BeginUpdate();
    try {
        Body();
    } catch (...) {
        try {
            Strings.EndUpdate();
        } catch (...) {
        }
        throw;
    }
    Strings.EndUpdate();
}

// Strings gets Lines in place of its content, as one change.
void ReplaceContent(TStrings& Strings, const TStringList& Lines)
{
    AsOneChange(Strings, [&] {
        Strings.Clear();
        Strings.AddStrings(Lines);
    });
}

// Lines holds Kept in place of its lines, as one change. Clear would
// forget the form of the file read (a missing last line break): the lines
// go from the last, each at no cost.
void ReplaceLines(TStringList& Lines, const std::vector<UnicodeString>& Kept)
{
    AsOneChange(Lines, [&] {
        for (int32_t k = Lines.Count(); k > 0; --k) Lines.Delete(k - 1);
        for (const UnicodeString& line : Kept) Lines.Add(line);
    });
}

}  // namespace

// How long a write waits for another writer of the file, and a read for a
// write in place.
constexpr int64_t IniLockWaitMs = 30000;
// How often a write reads the file again when another program changed it.
constexpr int MaxIniAttempts = 8;
constexpr uint32_t ERROR_FILE_NOT_FOUND = 2;
constexpr uint32_t ERROR_PATH_NOT_FOUND = 3;
constexpr uint32_t ERROR_FILE_INVALID = 1006;
constexpr UnicodeStringView SIniKeptChanging = u"the file kept changing under the lock: a program that takes no lock is writing it";

namespace {

[[noreturn]] void RaiseCreateError(UnicodeStringView FileName, uint32_t Code)
{
    RaiseWithCause<EFCreateError>(TakeOSErrorDetail(Code), Format(SFCreateErrorEx, {UnicodeString(FileName), SysErrorMessage(Code)}));
}

}  // namespace

TIniWriteLock::TIniWriteLock(UnicodeStringView FileName) : FFileName(FileName)
{
    if (FileName.empty()) return;   // the write raises its own error
    ClearOSErrorDetail();
    const uint32_t code = FLock.Acquire(FileName, IniLockWaitMs);
    // A program that is ending makes the write fail on its own.
    if (code != 0 && code != 995) RaiseCreateError(FileName, code);
}

bool TIniWriteLock::Load(TStringList& Lines)
{
    if (!FLock.Holds()) return LoadIniLines(FFileName, Lines);
    const struct stat* found = FLock.Examined();
    if (!found || S_ISDIR(found->st_mode)) return false;
    // Under the lock already: read, not locked again.
    if (FLock.ReadableFd() < 0) {
        Lines.LoadFromFile(FFileName);
        return true;
    }
    Lines.LoadFromBytes(LoadFileContent(FFileName, FLock.ReadableFd()), FFileName);
    return true;
}

// What a TIniFile knows of its file between its writes: the lines it last
// read or wrote, the bytes they stand for, and the file's stamp then (its
// device, inode, size, and times to the nanosecond). A write takes the
// lines again without reading the file only where the stamp is the same
// and was seen to stand for those bytes once the clock had passed its
// times by more than a file system's granularity (a change within the same
// tick keeps the times); else it reads the bytes, and parses them only
// where they differ from those held.
struct TIniFileCache {
    std::mutex Guard;                     // one write of the object at a time, even where the file has no lock
    std::unique_ptr<TStringList> Lines;   // nil: nothing known
    std::string Bytes;
    struct stat Stamp {};
    bool Trusted = false;
    bool Read = false;   // Stamp and Bytes are the file's as this write's lock found it
    // Where each line starts in Bytes, and Bytes' end, while Bytes are the
    // lines as a save writes them; empty: not known.
    std::vector<size_t> Starts;
    // The one line a change set, inserted or deleted (-1: another change),
    // which a save splices into Bytes instead of encoding every line.
    enum TEdit : uint8_t { edSet, edInsert, edDelete };
    int32_t Edited = -1;
    TEdit Edit = edSet;

    void Forget() noexcept
    {
        Lines.reset();
        std::string().swap(Bytes);
        Trusted = Read = false;
        std::vector<size_t>().swap(Starts);
        Edited = -1;
    }

    void Note(TEdit What, int32_t Line) noexcept
    {
        Edit = What;
        Edited = Line;
    }

    // Out made the lines' save, Bytes with the edited line's bytes alone
    // replaced, and Starts made Out's; false, nothing changed, where that
    // cannot be done.
    bool Splice(const TStringList& Lines, std::string& Out);
    // Starts found for Bytes, which a save of Lines just wrote.
    void Map(const TStringList& Lines);
};

namespace {

// The bytes a save writes for Line, without its line break: false where
// Encoding cannot hold it (the whole save then raises, naming the line).
bool LineBytes(const TEncoding& Encoding, UnicodeStringView Line, std::string& Bytes)
{
    if (Encoding.Codec() == TCodec::cdUtf8) {
        Bytes = ToUtf8(Line);
        return true;
    }
    TBytes bytes;
    size_t failAt = 0;
    if (!Encoding.TryGetBytes(Line, bytes, failAt)) return false;
    Bytes.assign(bytes.begin(), bytes.end());
    return true;
}

const TEncoding& SaveEncoding(const TStringList& Lines) noexcept
{
    return Lines.Encoding() ? *Lines.Encoding() : *Lines.DefaultEncoding();
}

// Whether Lines were read in the ANSI code page for not being UTF-8 (no
// encoding chosen for them) and Bytes, which a save of them wrote, are
// UTF-8: a load of the file then reads another encoding.
bool LeftUtf8(const TStringList& Lines, std::string_view Bytes)
{
    if (Lines.Encoding() != TEncoding::ANSI() || Lines.DefaultEncoding() != TEncoding::Default()) return false;
    bool invalid = false;
    return TEncoding::Default()->ValidPrefix(Bytes, invalid) == Bytes.size();
}

}  // namespace

bool TIniFileCache::Splice(const TStringList& Lines, std::string& Out)
{
    const int32_t count = Lines.Count();
    const size_t before = static_cast<size_t>(count) + (Edit == edInsert ? 0 : Edit == edDelete ? 2 : 1);
    // The last line's break depends on how the text was read: not spliced.
    const int32_t last = Edit == edDelete ? count : count - 1;
    if (Edited < 0 || Edited >= last || Starts.size() != before || Starts.back() != Bytes.size()) return false;
    const TEncoding& encoding = SaveEncoding(Lines);
    if (encoding.Codec() == TCodec::cdIconv) return false;   // may carry a state from line to line
    const size_t at = static_cast<size_t>(Edited);
    std::string piece;
    if (Edit != edDelete) {
        if (!LineBytes(encoding, Lines.StringRef(Edited), piece)) return false;
        piece += Lines.LineBreakBytes();
    }
    const size_t from = Starts[at];
    const size_t removed = Edit == edInsert ? 0 : Starts[at + 1] - from;
    Out.clear();
    Out.reserve(Bytes.size() - removed + piece.size());
    Out.append(Bytes, 0, from).append(piece).append(Bytes, from + removed);
    if (Edit == edInsert) Starts.insert(Starts.begin() + static_cast<ptrdiff_t>(at) + 1, from);
    if (Edit == edDelete) Starts.erase(Starts.begin() + static_cast<ptrdiff_t>(at) + 1);
    for (size_t i = at + 1; i < Starts.size(); ++i) Starts[i] = Starts[i] - removed + piece.size();
    return true;
}

void TIniFileCache::Map(const TStringList& Lines)
{
    Starts.clear();
    const TEncoding& encoding = SaveEncoding(Lines);
    if (encoding.Codec() == TCodec::cdIconv) return;
    const std::string lineBreak = Lines.LineBreakBytes();
    const int32_t count = Lines.Count();
    std::vector<size_t> starts;
    starts.reserve(static_cast<size_t>(count) + 1);
    size_t at = encoding.GetPreamble().size();
    std::string line;
    for (int32_t i = 0; i < count; ++i) {
        starts.push_back(at);
        if (!LineBytes(encoding, Lines.StringRef(i), line) || Bytes.compare(at, line.size(), line) != 0) return;
        at += line.size();
        if (i + 1 == count) break;
        if (Bytes.compare(at, lineBreak.size(), lineBreak) != 0) return;
        at += lineBreak.size();
    }
    if (count == 0 || Bytes.size() - at > lineBreak.size()) return;
    starts.push_back(Bytes.size());
    Starts = std::move(starts);
}

namespace {

// The coarsest granularity of a file system's times (FAT's two seconds).
constexpr time_t IniStampGrain = 2;

bool Before(const timespec& A, const timespec& B) noexcept
{
    return A.tv_sec < B.tv_sec || (A.tv_sec == B.tv_sec && A.tv_nsec < B.tv_nsec);
}

bool SameStamp(const struct stat& A, const struct stat& B) noexcept
{
    return A.st_dev == B.st_dev && A.st_ino == B.st_ino && A.st_size == B.st_size && A.st_mtim.tv_sec == B.st_mtim.tv_sec &&
           A.st_mtim.tv_nsec == B.st_mtim.tv_nsec && A.st_ctim.tv_sec == B.st_ctim.tv_sec && A.st_ctim.tv_nsec == B.st_ctim.tv_nsec;
}

// Whether every change after Now gives the file other times than St's.
bool Settled(const struct stat& St, timespec Now) noexcept
{
    Now.tv_sec -= IniStampGrain;
    return Before(St.st_mtim, Now) && Before(St.st_ctim, Now);
}

}  // namespace

TStringList& TIniWriteLock::Load(TIniFileCache& Cache, bool& Exists)
{
    const int fd = FLock.ReadableFd();
    timespec before {};
    struct stat st {};
    if (!FLock.Holds() || FLock.Magic() || FLock.FolderFd() < 0 || fd < 0 || ::clock_gettime(CLOCK_REALTIME, &before) != 0 ||
        ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        Cache.Forget();
        Cache.Lines = std::make_unique<TStringList>();
        Exists = Load(*Cache.Lines);
        return *Cache.Lines;
    }
    Exists = true;
    Cache.Read = true;
    if (Cache.Lines && Cache.Trusted && SameStamp(st, Cache.Stamp)) return *Cache.Lines;
    std::string bytes = LoadFileContent(FFileName, fd);
    if (!Cache.Lines || bytes != Cache.Bytes) {
        Cache.Forget();
        auto lines = std::make_unique<TStringList>();
        lines->LoadFromBytes(bytes, FFileName);
        Cache.Lines = std::move(lines);
        Cache.Bytes = std::move(bytes);
        Cache.Read = true;   // Forget dropped it
    }
    struct stat after {};
    Cache.Stamp = st;
    Cache.Trusted = ::fstat(fd, &after) == 0 && SameStamp(st, after) && Settled(st, before);
    return *Cache.Lines;
}

bool TIniWriteLock::Save(TIniFileCache& Cache)
{
    const TStringList& lines = *Cache.Lines;
    std::string written;
    const bool spliced = Cache.Splice(lines, written);
    if (!spliced) written = lines.TextBytes(FFileName);
    // What the file held when read stays for the save's check that no
    // program changed it since.
    if (!WriteBytes(written, lines.LineBreakBytes(), Cache.Read ? &Cache : nullptr)) return false;
    Cache.Bytes = std::move(written);
    if (!spliced) Cache.Starts.clear();
    const std::string& bytes = Cache.Bytes;
    struct stat st {};
    // Kept only where a read of the bytes written gives these very lines in
    // the same form (text read in the ANSI code page for not being UTF-8 may
    // be UTF-8 now; an empty last line without its break, or text without
    // any line break, reads otherwise).
    if (FLock.FolderFd() < 0 || lines.Count() == 0 || LeftUtf8(lines, bytes) || Cache.Lines->SettleTextForm() ||
        ::fstatat(FLock.FolderFd(), FLock.FileName().c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        Cache.Forget();
        return true;
    }
    if (!spliced) Cache.Map(lines);
    Cache.Stamp = st;
    Cache.Trusted = Cache.Read = false;   // times of now: a change within the same tick would keep them
    return true;
}

bool TIniWriteLock::Save(const TStrings& Lines)
{
    return WriteBytes(Lines.TextBytes(FFileName), Lines.LineBreakBytes(), nullptr);
}

bool TIniWriteLock::WriteBytes(std::string_view Bytes, const std::string& Fill, const TIniFileCache* Read)
{
    TFileSave save;
    ClearOSErrorDetail();
    uint32_t code = FLock.Holds() ? save.BeginLocked(FLock) : save.Begin(FFileName);
    if (code == 0) {
        save.SetFill(Fill);
        // A change another program makes to the file meanwhile (an append
        // in place) is kept: the file is read anew.
        if (Read && FLock.ReadableFd() >= 0) save.KeepChangesSince(FLock.ReadableFd(), Read->Stamp, Read->Bytes, Read->Trusted);
        code = save.Write(Bytes);
        if (code == 0) code = save.Commit();
    }
    // The file at the name is no longer the one read: it is read again
    // (unless another program's file had to be kept aside: that is told).
    if (code == ERROR_FILE_INVALID && FLock.Holds() && save.KeptAside().empty()) return false;
    if (code != 0) RaiseCreateError(FFileName, code);
    return true;
}

bool LoadIniLines(UnicodeStringView FileName, TStringList& Lines)
{
    // A name the system cannot be given, or no file there (nor its
    // folder), reads as no lines; a file that is there but cannot be read
    // (a folder, a socket, one this user may not read, one another
    // program's lease keeps) is an error, never an empty file. The open
    // waits for a write in place and for a lease to be given up.
    std::string path;
    if (ToSystemName(FileName, path) != 0) return false;
    TFileHandle file;
    ClearOSErrorDetail();
    const uint32_t code = CreateFile(FileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, file, FILE_FLAG_WHOLE_CONTENT);
    if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return false;
    if (code != 0)
        RaiseWithCause<EFOpenError>(TakeOSErrorDetail(code), Format(SFOpenErrorEx, {UnicodeString(FileName), SysErrorMessage(code)}));
    Lines.LoadFromBytes(LoadFileContent(FileName, file.Fd()), FileName);
    return true;
}

namespace {

// Writes the INI file FileName under its writers' lock: Lines answers the
// lines to save (it may read them with the lock), or nil for no change. A
// file that a program taking no lock changed meanwhile is done again.
template <class TLines>
void WriteIniFile(UnicodeStringView FileName, TLines&& Lines)
{
    for (int attempt = 1;; ++attempt) {
        TIniWriteLock lock(FileName);
        const TStrings* lines = Lines(lock);
        if (!lines || lock.Save(*lines)) return;
        if (attempt == MaxIniAttempts)
            RaiseWithCause<EFCreateError>(UnicodeString(SIniKeptChanging), Format(SFCreateErrorEx, {UnicodeString(FileName), SysErrorMessage(ERROR_FILE_INVALID)}));
    }
}

// WriteIniFile of the file's own lines, which Change edits (Exists: there
// was a file), answering whether to save them; Cache keeps them for the
// next write.
template <class TChange>
void ChangeIniFile(UnicodeStringView FileName, TIniFileCache& Cache, TChange&& Change)
{
    const std::lock_guard<std::mutex> guard(Cache.Guard);
    for (int attempt = 1;; ++attempt) {
        TIniWriteLock lock(FileName);
        bool exists = false;
        TStringList& lines = lock.Load(Cache, exists);
        Cache.Edited = -1;
        try {
            if (!Change(lines, exists) || lock.Save(Cache)) return;   // unchanged, or written
        } catch (...) {
            Cache.Forget();
            throw;
        }
        Cache.Forget();
        if (attempt == MaxIniAttempts)
            RaiseWithCause<EFCreateError>(UnicodeString(SIniKeptChanging), Format(SFCreateErrorEx, {UnicodeString(FileName), SysErrorMessage(ERROR_FILE_INVALID)}));
    }
}

}  // namespace

int TIniNameList::CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const
{
    return CaseSensitive() ? CompareStr(S1, S2) : InvariantCompareText(S1, S2);
}

bool TIniNameList::SameStrings(UnicodeStringView S1, UnicodeStringView S2) const { return CompareStrings(S1, S2) == 0; }

namespace {

// Names as TIniNameList compares them, and a hash that agrees.
bool SameName(UnicodeStringView A, UnicodeStringView B, bool CaseSensitive)
{
    return CaseSensitive ? A == B : InvariantCompareText(A, B) == 0;
}

uint32_t NameHash(UnicodeStringView Name, bool CaseSensitive)
{
    if (CaseSensitive) return HashText(Name);
    // Names equal without case are equal in InvariantUpperCase, which for
    // ASCII text is what the folded hash folds.
    if (std::all_of(Name.begin(), Name.end(), [](Char C) { return C < 0x80; })) return HashTextFolded(Name);
    return HashText(InvariantUpperCase(Name));
}

// The name of a key line, as IndexOfName reads it: the text before the
// first '='; a line without one names no key.
bool KeyName(UnicodeStringView Line, UnicodeStringView& Name)
{
    const size_t p = Line.find(u'=');
    if (p == UnicodeStringView::npos) return false;
    Name = Line.substr(0, p);
    return true;
}

UnicodeStringView KeyNameAt(const TStringList& Lines, int32_t At)
{
    UnicodeStringView name;
    KeyName(Lines.StringRef(At), name);
    return name;
}

}  // namespace

// The first entry bearing each name in a list (the sections, or the key
// lines of one section) by the hash of the name: open addressing over a
// power-of-two table of entry positions with their hashes, at most half
// full, so that a name is found in constant time whatever the list's length.
class TMemIniFile::TNameIndex {
public:
    // NameAt(Position) is the name of the entry at Position.
    template <class TNameAt>
    int32_t Find(UnicodeStringView Name, uint32_t Hash, bool CaseSensitive, TNameAt&& NameAt) const
    {
        if (FSlots.empty()) return -1;
        const size_t mask = FSlots.size() - 1;
        for (size_t i = Hash & mask; FSlots[i].Position >= 0; i = (i + 1) & mask)
            if (FSlots[i].Hash == Hash && SameName(NameAt(FSlots[i].Position), Name, CaseSensitive))
                return FSlots[i].Position;
        return -1;
    }

    // Grows first: a failure leaves the index as it was.
    void Add(uint32_t Hash, int32_t Position)
    {
        if ((FCount + 1) * 2 > FSlots.size()) Rehash(std::max<size_t>(8, FSlots.size() * 2));
        Place({Hash, Position});
        ++FCount;
    }

    // The entry at Position, indexed under Hash, left its list: the
    // entries after it move down one place.
    void Remove(uint32_t Hash, int32_t Position) noexcept
    {
        const size_t mask = FSlots.size() - 1;
        size_t gap = Hash & mask;
        while (FSlots[gap].Position != Position) gap = (gap + 1) & mask;
        // Entries later in the run move into the gap unless it lies before their own slot.
        for (size_t j = (gap + 1) & mask; FSlots[j].Position >= 0; j = (j + 1) & mask) {
            const size_t home = FSlots[j].Hash & mask;
            if (gap <= j ? home <= gap || home > j : home <= gap && home > j) {
                FSlots[gap] = FSlots[j];
                gap = j;
            }
        }
        FSlots[gap].Position = -1;
        --FCount;
        for (TSlot& slot : FSlots)
            if (slot.Position > Position) --slot.Position;
    }

    void Clear() noexcept
    {
        FSlots.clear();
        FCount = 0;
    }

    // Set when a key came twice: deleting the first makes the next one count.
    bool Repeats = false;

private:
    struct TSlot {
        uint32_t Hash;
        int32_t Position;   // -1: empty
    };

    void Place(TSlot Slot) noexcept
    {
        const size_t mask = FSlots.size() - 1;
        size_t i = Slot.Hash & mask;
        while (FSlots[i].Position >= 0) i = (i + 1) & mask;
        FSlots[i] = Slot;
    }

    void Rehash(size_t Size)
    {
        std::vector<TSlot> old = std::exchange(FSlots, std::vector<TSlot>(Size, TSlot{0, -1}));
        for (const TSlot& slot : old)
            if (slot.Position >= 0) Place(slot);
    }

    std::vector<TSlot> FSlots;
    size_t FCount = 0;
};

// A section's keys, and where its header and lines stand in the base text
// (FFileText): the lines UpdateFile writes back with their bytes.
struct TMemIniFile::TSectionIndex {
    TNameIndex Keys;
    std::vector<int32_t> Headers;   // the base lines that head the section (a repeated one: several)
    std::vector<int32_t> Origins;   // per line of the section: its base line, or -1 (new)
};

struct TMemIniFile::TIndex {
    TNameIndex Sections;
    std::vector<TSectionIndex> Section;   // in the order of the sections
};

namespace {

// What SetStrings makes of a line (ParseIniLine): nothing, a section whose
// name Text receives, or a key line of a section, whose text as the
// section keeps it (no blanks at its ends or around the first '=') Text
// receives.
TIniLine ReadBaseLine(UnicodeStringView Line, UnicodeString& Text)
{
    UnicodeStringView name, value;
    const TIniLine kind = ParseIniLine(Line, name, value);
    if (kind == ilSection) Text = name;
    if (kind == ilKey) Text.assign(name).append(1, u'=').append(value);
    return kind;
}

}  // namespace

TMemIniFile::TMemIniFile(UnicodeStringView FileName, TEncoding* Encoding, bool CaseSensitive)
    : TCustomIniFile(FileName), FEncoding(Encoding), FHold(Encoding), FIndex(std::make_unique<TIndex>())
{
    FSections.SetCaseSensitive(CaseSensitive);
    if (Encoding) FFileText.SetDefaultEncoding(Encoding);
    LoadValues();
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::LoadValues()
{
    Clear();
    FFileText.Clear();
    if (!LoadIniLines(FFileName, FFileText)) return;
    Parse(FFileText, true);
    FBased = true;
}

void TMemIniFile::SetCaseSensitive(bool Value)
{
    if (Value == FSections.CaseSensitive()) return;
    // Each section and line again under the new rule, keeping where it
    // stands in the base text.
    struct TOldSection {
        UnicodeString Name;
        std::vector<int32_t> Headers, Origins;
        std::vector<UnicodeString> Lines;
    };
    std::vector<TOldSection> old(static_cast<size_t>(FSections.Count()));
    for (int32_t s = 0; s < FSections.Count(); ++s) {
        TOldSection& o = old[static_cast<size_t>(s)];
        TSectionIndex& index = FIndex->Section[static_cast<size_t>(s)];
        o.Name = FSections.Strings(s);
        o.Headers = index.Headers;
        o.Origins = index.Origins;
        const TStringList& lines = Lines(s);
        for (int32_t i = 0; i < lines.Count(); ++i) o.Lines.push_back(lines.StringRef(i));
    }
    ClearContent();
    FSections.SetCaseSensitive(Value);
    for (const TOldSection& o : old) {
        const uint32_t hash = NameHash(o.Name, Value);
        int32_t section = FindSection(o.Name, hash);
        if (section < 0) section = AddSection(o.Name, hash);
        std::vector<int32_t>& headers = FIndex->Section[static_cast<size_t>(section)].Headers;
        headers.insert(headers.end(), o.Headers.begin(), o.Headers.end());
        for (size_t i = 0; i < o.Lines.size(); ++i) AddLine(section, o.Lines[i], o.Origins[i]);
    }
}

int32_t TMemIniFile::FindSection(UnicodeStringView Section, uint32_t Hash) const
{
    return FIndex->Sections.Find(Section, Hash, FSections.CaseSensitive(),
                                 [this](int32_t At) { return UnicodeStringView(FSections.StringRef(At)); });
}

int32_t TMemIniFile::FindSection(UnicodeStringView Section) const
{
    return FindSection(Section, NameHash(Section, FSections.CaseSensitive()));
}

int32_t TMemIniFile::AddSection(UnicodeStringView Section, uint32_t Hash)
{
    const int32_t at = FSections.Count();
    FIndex->Section.emplace_back();
    bool indexed = false;
    try {
        FIndex->Sections.Add(Hash, at);
        indexed = true;
        auto strings = std::make_unique<TIniNameList>();
        strings->SetCaseSensitive(FSections.CaseSensitive());
        FSections.AddObject(Section, strings.get());
        strings.release();
    } catch (...) {
        if (indexed) FIndex->Sections.Remove(Hash, at);
        FIndex->Section.pop_back();
        throw;
    }
    return at;
}

TStringList& TMemIniFile::Lines(int32_t Section) const { return *static_cast<TStringList*>(FSections.Objects(Section)); }

int32_t TMemIniFile::FindKey(int32_t Section, UnicodeStringView Ident, uint32_t Hash) const
{
    const TStringList& lines = Lines(Section);
    return FIndex->Section[static_cast<size_t>(Section)].Keys.Find(Ident, Hash, FSections.CaseSensitive(),
                                                           [&](int32_t At) { return KeyNameAt(lines, At); });
}

int32_t TMemIniFile::FindKey(int32_t Section, UnicodeStringView Ident) const
{
    return FindKey(Section, Ident, NameHash(Ident, FSections.CaseSensitive()));
}

void TMemIniFile::AddLine(int32_t Section, UnicodeStringView Line, int32_t Origin)
{
    TStringList& lines = Lines(Section);
    TSectionIndex& index = FIndex->Section[static_cast<size_t>(Section)];
    index.Origins.push_back(Origin);
    uint32_t hash = 0;
    bool indexed = false;
    try {
        UnicodeStringView name;
        if (KeyName(Line, name)) {
            hash = NameHash(name, FSections.CaseSensitive());
            // Only the first line of a key counts while it is there.
            if (FindKey(Section, name, hash) >= 0) {
                index.Keys.Repeats = true;
            } else {
                index.Keys.Add(hash, lines.Count());
                indexed = true;
            }
        }
        lines.Add(Line);
    } catch (...) {
        if (indexed) index.Keys.Remove(hash, lines.Count());
        index.Origins.pop_back();
        throw;
    }
}

void TMemIniFile::ClearContent()
{
    FSections.Clear();
    FIndex->Sections.Clear();
    FIndex->Section.clear();
}

void TMemIniFile::Clear()
{
    ClearContent();
    FBased = false;
}

void TMemIniFile::SetStrings(const TStrings& List)
{
    // List may be one of this file's own sections, which Clear frees: then
    // its text is taken first.
    TStringList copy;
    const TStrings* source = &List;
    if (FSections.IndexOfObject(const_cast<TStrings*>(&List)) >= 0) {
        copy.AddStrings(List);
        source = &copy;
    }
    // What the file could not hold as given is refused before anything
    // changes; a part is checked with the blanks and controls around it,
    // which the reading drops, so that none of these goes unseen.
    using namespace std::string_view_literals;
    for (int32_t i = 0, n = source->Count(); i < n; ++i) {
        const UnicodeString line = source->Strings(i);
        UnicodeStringView name, value;
        const auto check = [&](UnicodeStringView What, UnicodeStringView Part) {
            const UnicodeStringView around = WithBlanksAround(line, Part);
            const size_t before = static_cast<size_t>(Part.data() - around.data());
            CheckCharacters(What, around, u"\r\n\0"sv);
            CheckDropped(What, around.substr(0, before));
            CheckDropped(What, around.substr(before + Part.size()));
        };
        switch (ParseIniLine(line, name, value)) {
        case ilSection: {
            check(u"section name", name);
            // And before the '[' and after the ']' (or its comment).
            const UnicodeStringView kept = TrimmedView(line);
            const size_t before = static_cast<size_t>(kept.data() - line.data());
            CheckDropped(u"section name", UnicodeStringView(line).substr(0, before));
            CheckDropped(u"section name", UnicodeStringView(line).substr(before + kept.size()));
            break;
        }
        case ilKey:
            check(u"key name", name);
            check(u"value", value);
            break;
        case ilOther: break;
        }
    }
    Clear();
    Parse(*source, false);
}

void TMemIniFile::Parse(const TStrings& List, bool Based)
{
    const bool caseSensitive = FSections.CaseSensitive();
    int32_t section = -1;
    UnicodeString text;
    for (int32_t i = 0, n = List.Count(); i < n; ++i) {
        switch (ReadBaseLine(List.Strings(i), text)) {
        case ilSection: {
            const uint32_t hash = NameHash(text, caseSensitive);
            section = FindSection(text, hash);
            if (section < 0) section = AddSection(text, hash);
            if (Based) FIndex->Section[static_cast<size_t>(section)].Headers.push_back(i);
            break;
        }
        case ilKey:
            if (section >= 0) AddLine(section, text, Based ? i : -1);
            break;
        case ilOther: break;
        }
    }
}

void TMemIniFile::GetStrings(TStrings& List)
{
    // Snapshot first: List may be one of this file's own sections.
    TStringList text;
    for (int32_t i = 0, n = FSections.Count(); i < n; ++i) {
        UnicodeString header = u"[";
        text.Add(header.append(FSections.Strings(i)).append(u"]"));
        text.AddStrings(*static_cast<TStringList*>(FSections.Objects(i)));
        text.Add(u"");
    }
    List.AddStrings(text);
}

void TMemIniFile::Rename(UnicodeStringView FileName, bool Reload)
{
    FFileName = FileName;
    if (Reload) LoadValues();
}

UnicodeString TMemIniFile::ReadString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Default)
{
    if (const int32_t section = FindSection(Section); section >= 0) {
        const int32_t i = FindKey(section, Ident);
        if (i >= 0) return Lines(section).ValueFromIndex(i);
    }
    return UnicodeString(Default);
}

void TMemIniFile::WriteString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value)
{
    CheckWriteText(Section, Ident, Value);
    const uint32_t hash = NameHash(Section, FSections.CaseSensitive());
    int32_t section = FindSection(Section, hash);
    if (section < 0) section = AddSection(Section, hash);
    UnicodeString s(Ident);
    s += u'=';
    s += Value;
    const int32_t i = FindKey(section, Ident);
    if (i >= 0)
        Lines(section).SetStrings(i, s);
    else
        AddLine(section, s);
}

void TMemIniFile::ReadSection(UnicodeStringView Section, TStrings& Strings)
{
    TStringList names;
    if (const int32_t section = FindSection(Section); section >= 0) {
        const TStringList& strings = Lines(section);
        for (int32_t i = 0, n = strings.Count(); i < n; ++i) names.Add(strings.Names(i));
    }
    ReplaceContent(Strings, names);
}

bool TMemIniFile::ValueExists(UnicodeStringView Section, UnicodeStringView Ident)
{
    const int32_t section = FindSection(Section);
    return section >= 0 && FindKey(section, Ident) >= 0;
}

void TMemIniFile::ReadSections(TStrings& Strings)
{
    TStringList names;
    for (int32_t i = 0, n = FSections.Count(); i < n; ++i) names.Add(FSections.Strings(i));
    ReplaceContent(Strings, names);
}

void TMemIniFile::ReadSectionValues(UnicodeStringView Section, TStrings& Strings)
{
    TStringList values;
    if (const int32_t section = FindSection(Section); section >= 0) values.AddStrings(Lines(section));
    ReplaceContent(Strings, values);
}

void TMemIniFile::EraseSection(UnicodeStringView Section)
{
    const uint32_t hash = NameHash(Section, FSections.CaseSensitive());
    const int32_t i = FindSection(Section, hash);
    if (i < 0) return;
    FSections.Delete(i);
    FIndex->Sections.Remove(hash, i);
    FIndex->Section.erase(FIndex->Section.begin() + i);
}

void TMemIniFile::DeleteKey(UnicodeStringView Section, UnicodeStringView Ident)
{
    const int32_t section = FindSection(Section);
    if (section < 0) return;
    const int32_t i = FindKey(section, Ident);
    if (i < 0) return;
    TStringList& lines = Lines(section);
    TSectionIndex& index = FIndex->Section[static_cast<size_t>(section)];
    TNameIndex& keys = index.Keys;
    const bool caseSensitive = FSections.CaseSensitive();
    UnicodeStringView found;
    KeyName(lines.StringRef(i), found);
    const UnicodeString name(found);
    const uint32_t hash = NameHash(name, caseSensitive);
    lines.Delete(i);
    keys.Remove(hash, i);
    index.Origins.erase(index.Origins.begin() + i);
    if (!keys.Repeats) return;
    // The key's next line, if it came twice, is the one that counts now.
    for (int32_t j = i, n = lines.Count(); j < n; ++j) {
        UnicodeStringView other;
        if (KeyName(lines.StringRef(j), other) && SameName(other, name, caseSensitive)) {
            keys.Add(hash, j);   // room is there: one entry just left
            return;
        }
    }
}

bool TMemIniFile::MergeBase()
{
    const bool based = FBased;
    if (!based) FFileText.Clear();   // also forgets the last line break's absence
    const int32_t n = FFileText.Count();
    const int32_t sections = FSections.Count();
    // What each base line now stands for: the section it heads (+1; 0 for
    // none, so its part of the file went with EraseSection), the section
    // line it holds.
    std::vector<int32_t> heads(static_cast<size_t>(n), 0);
    struct TPlace {
        int32_t Section = -1, Line = -1;
    };
    std::vector<TPlace> holds(static_cast<size_t>(n));
    // Lines new since the base, after the base line that precedes them in
    // their section; sections new since the base.
    struct TAdded {
        int32_t After;
        TPlace Place;
    };
    std::vector<TAdded> added;
    std::vector<int32_t> newSections;
    int32_t total = 0;
    for (int32_t s = 0; s < sections; ++s) {
        const TSectionIndex& index = FIndex->Section[static_cast<size_t>(s)];
        const int32_t count = Lines(s).Count();
        total += count;
        if (!based || index.Headers.empty()) {
            newSections.push_back(s);
            continue;
        }
        int32_t after = 0;
        for (const int32_t h : index.Headers) {
            heads[static_cast<size_t>(h)] = s + 1;
            after = std::max(after, h);
        }
        for (int32_t i = 0; i < count; ++i) {
            const int32_t origin = index.Origins[static_cast<size_t>(i)];
            if (origin >= 0) {
                holds[static_cast<size_t>(origin)] = {s, i};
                after = origin;
            } else {
                added.push_back({after, {s, i}});
            }
        }
    }
    std::stable_sort(added.begin(), added.end(), [](const TAdded& A, const TAdded& B) { return A.After < B.After; });

    std::vector<UnicodeString> out;
    out.reserve(static_cast<size_t>(n) + added.size());
    std::vector<std::vector<int32_t>> headers(static_cast<size_t>(sections)), origins(static_cast<size_t>(sections));
    for (int32_t s = 0; s < sections; ++s) origins[static_cast<size_t>(s)].assign(static_cast<size_t>(Lines(s).Count()), -1);
    int32_t written = 0;
    const auto put = [&](TPlace Place, const UnicodeString* Base) {
        const UnicodeString& line = Lines(Place.Section).StringRef(Place.Line);
        origins[static_cast<size_t>(Place.Section)][static_cast<size_t>(Place.Line)] = static_cast<int32_t>(out.size());
        out.push_back(Base ? *Base : line);
        ++written;
    };
    size_t next = 0;
    const auto putAdded = [&](int32_t After) {
        for (; next < added.size() && added[next].After == After; ++next) put(added[next].Place, nullptr);
    };
    bool inSection = false, alive = true;
    UnicodeString text;
    size_t lastAt = 0;   // where the base's last line goes
    for (int32_t k = 0; k < n; ++k) {
        const UnicodeString& line = FFileText.StringRef(k);
        if (k == n - 1) lastAt = out.size();
        switch (ReadBaseLine(line, text)) {
        case ilSection:
            inSection = true;
            alive = heads[static_cast<size_t>(k)] > 0;
            if (!alive) break;
            headers[static_cast<size_t>(heads[static_cast<size_t>(k)] - 1)].push_back(static_cast<int32_t>(out.size()));
            out.push_back(line);
            putAdded(k);
            break;
        case ilKey:
            if (!inSection) {
                out.push_back(line);   // before the first section: no key of the content
            } else if (alive && holds[static_cast<size_t>(k)].Section >= 0) {
                const TPlace place = holds[static_cast<size_t>(k)];
                // Unchanged, it keeps its bytes.
                put(place, Lines(place.Section).StringRef(place.Line) == text ? &line : nullptr);
                putAdded(k);
            }
            break;
        case ilOther:
            if (alive) out.push_back(line);
            break;
        }
    }
    // A line put after a last line without a line break, which may be
    // still being written, ends the text with one.
    const bool lastKept = n > 0 && out.size() > lastAt;
    const bool endLastLine = lastKept && (out.size() > lastAt + 1 || !newSections.empty());
    for (const int32_t s : newSections) {
        if (based && !out.empty() && !Trim(out.back()).empty()) out.emplace_back();
        headers[static_cast<size_t>(s)].push_back(static_cast<int32_t>(out.size()));
        out.push_back(u"[" + FSections.Strings(s) + u"]");
        for (int32_t i = 0, count = Lines(s).Count(); i < count; ++i) put({s, i}, nullptr);
        if (!based) out.emplace_back();
    }
    // Every line of the content is written, or the base is not used.
    if (written != total) return false;

    try {
        ReplaceLines(FFileText, out);
    } catch (...) {
        FBased = false;
        throw;
    }
    if (endLastLine) FFileText.EndLastLine();
    for (int32_t s = 0; s < sections; ++s) {
        TSectionIndex& index = FIndex->Section[static_cast<size_t>(s)];
        index.Headers.swap(headers[static_cast<size_t>(s)]);
        index.Origins.swap(origins[static_cast<size_t>(s)]);
    }
    FBased = true;
    return true;
}

void TMemIniFile::UpdateFile()
{
    if (!MergeBase()) {
        FBased = false;
        MergeBase();   // every section new: nothing is left out
    }
    WriteIniFile(FFileName, [&](TIniWriteLock&) { return &FFileText; });
    // The next update writes what a new object reading this file would:
    // text read in the ANSI code page that is UTF-8 now is read again.
    if (FFileText.Encoding() == TEncoding::ANSI())
        if (const std::string bytes = FFileText.TextBytes(FFileName); LeftUtf8(FFileText, bytes)) {
            Clear();
            FFileText.LoadFromBytes(bytes, FFileName);
            Parse(FFileText, true);
            FBased = true;
            return;
        }
    FFileText.SettleTextForm();
}

// --- TIniFile --------------------------------------------------------------------------

namespace {

bool SameIniName(UnicodeStringView Name, UnicodeStringView Wanted) { return InvariantCompareText(Name, Wanted) == 0; }

// Whether Line may be a section's header: its first character that is no
// blank is '['. Lines outside the section sought need no more reading.
bool MayBeSection(UnicodeStringView Line) noexcept
{
    for (const char16_t c : Line)
        if (c > u' ') return c == u'[';
    return false;
}

}  // namespace

TIniFile::TIniFile(UnicodeStringView FileName) : TCustomIniFile(FileName), FCache(std::make_unique<TIniFileCache>()) {}

TIniFile::~TIniFile() = default;

UnicodeString TIniFile::ReadString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Default)
{
    return TMemIniFile(FFileName).ReadString(Section, Ident, Default);
}

void TIniFile::ReadSection(UnicodeStringView Section, TStrings& Strings)
{
    TMemIniFile(FFileName).ReadSection(Section, Strings);
}

void TIniFile::ReadSections(TStrings& Strings) { TMemIniFile(FFileName).ReadSections(Strings); }

void TIniFile::ReadSectionValues(UnicodeStringView Section, TStrings& Strings)
{
    TMemIniFile(FFileName).ReadSectionValues(Section, Strings);
}

void TIniFile::WriteString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value)
{
    CheckWriteText(Section, Ident, Value);
    UnicodeString line(Ident);
    line += u'=';
    line += Value;
    ChangeIniFile(FFileName, *FCache, [&](TStringList& Lines, bool) {
        // The section's last key line, else its last header (its parts all count).
        int32_t lastKey = -1, lastHeader = -1;
        bool inSection = false;
        UnicodeStringView name, value;
        for (int32_t i = 0, n = Lines.Count(); i < n; ++i) {
            const UnicodeStringView text = Lines.StringRef(i);
            if (!inSection && !MayBeSection(text)) continue;
            const TIniLine kind = ParseIniLine(text, name, value);
            if (kind == ilSection) {
                inSection = SameIniName(name, Section);
                if (inSection) lastHeader = i;
            }
            if (!inSection || kind != ilKey) continue;
            if (SameIniName(name, Ident)) {
                // A line that says this already stays as it stands.
                if (name.size() + 1 + value.size() == line.size() && UnicodeStringView(line).starts_with(name) &&
                    line[name.size()] == u'=' && UnicodeStringView(line).ends_with(value))
                    return false;
                Lines.SetStrings(i, line);
                FCache->Note(TIniFileCache::edSet, i);
                return true;
            }
            lastKey = i;
        }
        if (const int32_t after = lastKey >= 0 ? lastKey : lastHeader; after >= 0) {
            Lines.Insert(after + 1, line);
            FCache->Note(TIniFileCache::edInsert, after + 1);
            if (after + 2 == Lines.Count()) Lines.EndLastLine();
        } else {
            if (Lines.Count() > 0 && !Trim(Lines.Strings(Lines.Count() - 1)).empty()) Lines.Add(u"");
            Lines.Add(u"[" + UnicodeString(Section) + u"]");
            Lines.Add(line);
            Lines.EndLastLine();
        }
        return true;
    });
}

void TIniFile::EraseSection(UnicodeStringView Section)
{
    ChangeIniFile(FFileName, *FCache, [&](TStringList& Lines, bool Exists) {
        if (!Exists) return false;
        std::vector<UnicodeString> kept;
        bool inSection = false;
        UnicodeStringView name, value;
        for (int32_t i = 0, n = Lines.Count(); i < n; ++i) {
            UnicodeString s = Lines.Strings(i);
            if (ParseIniLine(s, name, value) == ilSection) inSection = SameIniName(name, Section);
            if (!inSection) kept.push_back(std::move(s));
        }
        if (kept.size() == static_cast<size_t>(Lines.Count())) return false;
        ReplaceLines(Lines, kept);
        return true;
    });
}

void TIniFile::DeleteKey(UnicodeStringView Section, UnicodeStringView Ident)
{
    ChangeIniFile(FFileName, *FCache, [&](TStringList& Lines, bool Exists) {
        if (!Exists) return false;
        bool inSection = false;
        UnicodeStringView name, value;
        for (int32_t i = 0, n = Lines.Count(); i < n; ++i) {
            const UnicodeStringView text = Lines.StringRef(i);
            if (!inSection && !MayBeSection(text)) continue;
            const TIniLine kind = ParseIniLine(text, name, value);
            if (kind == ilSection) inSection = SameIniName(name, Section);
            if (inSection && kind == ilKey && SameIniName(name, Ident)) {
                Lines.Delete(i);
                FCache->Note(TIniFileCache::edDelete, i);
                return true;
            }
        }
        return false;
    });
}

}  // namespace Rtl
