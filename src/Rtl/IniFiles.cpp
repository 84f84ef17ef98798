// TCustomIniFile's typed values over strings, TMemIniFile (sections as a
// list of names whose objects are the sections' key=value lists) and
// TIniFile (the file's own lines, edited in place). A write reads the file,
// changes it and saves it whole under the writers' lock of the file
// (TWriterLock: a lock file beside it, made once and left there, or the
// file itself where none can be made), so that writers in other processes
// (and threads) take turns instead of losing each other's keys; a read
// takes a shared lock of the file, which waits only for a write in place.
#include "Rtl/IniFiles.h"

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "Rtl/DateFormat.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/NameWalk.h"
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

// The words for a character a name or value cannot hold.
UnicodeString CharacterName(Char C)
{
    switch (C) {
    case u'\0': return u"a null character (#0)";
    case u'\n': return u"a line feed (#10)";
    case u'\r': return u"a carriage return (#13)";
    default: return u"'" + UnicodeString(1, C) + u"'";
    }
}

void CheckCharacters(UnicodeStringView What, UnicodeStringView Text, UnicodeStringView Refused)
{
    const size_t at = Text.find_first_of(Refused);
    if (at != UnicodeStringView::npos) Raise<EIniFileException>(Format(SIniCannotHold, {What, CharacterName(Text[at])}));
}

}  // namespace

void TCustomIniFile::CheckWriteText(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value)
{
    using namespace std::string_view_literals;
    CheckCharacters(u"section name", Section, u"\r\n\0]"sv);
    CheckCharacters(u"key name", Ident, u"\r\n\0="sv);
    CheckCharacters(u"value", Value, u"\r\n\0"sv);
    // The key's line reads as a section when its first and last non-blank
    // characters are '[' and ']'.
    const auto blank = [](Char C) { return C <= u' '; };
    const auto keyStart = std::find_if_not(Ident.begin(), Ident.end(), blank);
    const auto valueEnd = std::find_if_not(Value.rbegin(), Value.rend(), blank);
    if (keyStart != Ident.end() && *keyStart == u'[' && valueEnd != Value.rend() && *valueEnd == u']')
        Raise<EIniFileException>(SIniKeyLikeSection);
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
    TStringList keys;
    ReadSection(Section, keys);
    return keys.IndexOf(Ident) >= 0;
}

// --- TMemIniFile ------------------------------------------------------------------------

namespace {

// Strings gets Lines in place of its content, as one change.
void ReplaceContent(TStrings& Strings, const TStringList& Lines)
{
    Strings.BeginUpdate();
    try {
        Strings.Clear();
        Strings.AddStrings(Lines);
    } catch (...) {
        try {
            Strings.EndUpdate();
        } catch (...) {
        }
        throw;
    }
    Strings.EndUpdate();
}

}  // namespace

// How long a write waits for another writer of the file, and a read for a
// write in place.
constexpr int64_t IniLockWaitMs = 30000;
// How often a write reads the file again when another program changed it.
constexpr int MaxIniAttempts = 8;
constexpr uint32_t ERROR_ACCESS_DENIED = 5;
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

bool TIniWriteLock::Save(const TStrings& Lines)
{
    const std::string bytes = Lines.TextBytes(FFileName);
    TFileSave save;
    ClearOSErrorDetail();
    uint32_t code = FLock.Holds() ? save.BeginLocked(FLock) : save.Begin(FFileName);
    if (code == 0) {
        save.SetFill(Lines.LineBreakBytes());
        code = save.Write(bytes);
        if (code == 0) code = save.Commit();
    }
    // The file at the name is no longer the one read: it is read again.
    if (code == ERROR_FILE_INVALID && FLock.Holds()) return false;
    if (code != 0) RaiseCreateError(FFileName, code);
    return true;
}

bool LoadIniLines(UnicodeStringView FileName, TStringList& Lines)
{
    std::string path;
    if (ToSystemName(FileName, path) != 0) return false;
    // A link the walk refuses hides no missing file: the open says what it is.
    if (const uint32_t walked = WalkName(path); walked != ERROR_ACCESS_DENIED) {
        struct stat st {};
        if (walked != 0 || ::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
    }
    // The open waits for a write in place.
    TFileHandle file;
    ClearOSErrorDetail();
    if (const uint32_t code = CreateFile(FileName, GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, 0, file, FILE_FLAG_WHOLE_CONTENT))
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
// was a file), answering whether to save them.
template <class TChange>
void ChangeIniFile(UnicodeStringView FileName, TChange&& Change)
{
    std::unique_ptr<TStringList> lines;
    WriteIniFile(FileName, [&](TIniWriteLock& Lock) -> const TStrings* {
        lines = std::make_unique<TStringList>();
        const bool exists = Lock.Load(*lines);
        return Change(*lines, exists) ? lines.get() : nullptr;
    });
}

}  // namespace

int TIniNameList::CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const
{
    return CaseSensitive() ? CompareStr(S1, S2) : InvariantCompareText(S1, S2);
}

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

struct TMemIniFile::TIndex {
    TNameIndex Sections;
    std::vector<TNameIndex> Keys;   // per section, in the order of the sections
};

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
    if (LoadIniLines(FFileName, FFileText)) {
        SetStrings(FFileText);
        FFileText.Clear();
    } else {
        Clear();
    }
}

void TMemIniFile::SetCaseSensitive(bool Value)
{
    if (Value == FSections.CaseSensitive()) return;
    TStringList text;
    GetStrings(text);
    FSections.SetCaseSensitive(Value);
    SetStrings(text);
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
    FIndex->Keys.emplace_back();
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
        FIndex->Keys.pop_back();
        throw;
    }
    return at;
}

TStringList& TMemIniFile::Lines(int32_t Section) const { return *static_cast<TStringList*>(FSections.Objects(Section)); }

int32_t TMemIniFile::FindKey(int32_t Section, UnicodeStringView Ident, uint32_t Hash) const
{
    const TStringList& lines = Lines(Section);
    return FIndex->Keys[static_cast<size_t>(Section)].Find(Ident, Hash, FSections.CaseSensitive(),
                                                           [&](int32_t At) { return KeyNameAt(lines, At); });
}

int32_t TMemIniFile::FindKey(int32_t Section, UnicodeStringView Ident) const
{
    return FindKey(Section, Ident, NameHash(Ident, FSections.CaseSensitive()));
}

void TMemIniFile::AddLine(int32_t Section, UnicodeStringView Line)
{
    TStringList& lines = Lines(Section);
    TNameIndex& keys = FIndex->Keys[static_cast<size_t>(Section)];
    UnicodeStringView name;
    if (!KeyName(Line, name)) {
        lines.Add(Line);
        return;
    }
    const uint32_t hash = NameHash(name, FSections.CaseSensitive());
    if (FindKey(Section, name, hash) >= 0) {
        // Only the first line of a key counts while it is there.
        keys.Repeats = true;
        lines.Add(Line);
        return;
    }
    const int32_t at = lines.Count();
    keys.Add(hash, at);
    try {
        lines.Add(Line);
    } catch (...) {
        keys.Remove(hash, at);
        throw;
    }
}

void TMemIniFile::Clear()
{
    FSections.Clear();
    FIndex->Sections.Clear();
    FIndex->Keys.clear();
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
    const TStrings& lines = *source;
    Clear();
    const bool caseSensitive = FSections.CaseSensitive();
    int32_t section = -1;
    for (int32_t i = 0, n = lines.Count(); i < n; ++i) {
        UnicodeString s = Trim(lines.Strings(i));
        if (s.empty() || s.front() == u';') continue;
        if (s.front() == u'[' && s.back() == u']') {
            const UnicodeString name = Trim(UnicodeStringView(s).substr(1, s.size() - 2));
            const uint32_t hash = NameHash(name, caseSensitive);
            section = FindSection(name, hash);
            if (section < 0) section = AddSection(name, hash);
        } else if (section >= 0) {
            const size_t j = s.find(u'=');
            if (j != UnicodeString::npos)
                AddLine(section, TrimRight(UnicodeStringView(s).substr(0, j)) + u'=' + TrimLeft(UnicodeStringView(s).substr(j + 1)));
            else
                AddLine(section, s);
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
    FIndex->Keys.erase(FIndex->Keys.begin() + i);
}

void TMemIniFile::DeleteKey(UnicodeStringView Section, UnicodeStringView Ident)
{
    const int32_t section = FindSection(Section);
    if (section < 0) return;
    const int32_t i = FindKey(section, Ident);
    if (i < 0) return;
    TStringList& lines = Lines(section);
    TNameIndex& keys = FIndex->Keys[static_cast<size_t>(section)];
    const bool caseSensitive = FSections.CaseSensitive();
    UnicodeStringView found;
    KeyName(lines.StringRef(i), found);
    const UnicodeString name(found);
    const uint32_t hash = NameHash(name, caseSensitive);
    lines.Delete(i);
    keys.Remove(hash, i);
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

void TMemIniFile::UpdateFile()
{
    FFileText.Clear();
    GetStrings(FFileText);
    try {
        WriteIniFile(FFileName, [&](TIniWriteLock&) { return &FFileText; });
    } catch (...) {
        FFileText.Clear();
        throw;
    }
    FFileText.Clear();
}

// --- TIniFile --------------------------------------------------------------------------

namespace {

enum class TIniLine : uint8_t { ilOther, ilSection, ilKey };
using enum TIniLine;

bool SameIniName(UnicodeStringView Name, UnicodeStringView Wanted) { return InvariantCompareText(Name, Wanted) == 0; }

// What a line of an INI file is, read as TMemIniFile::SetStrings reads it;
// Name receives the section's or the key's name.
TIniLine ParseIniLine(UnicodeStringView Line, UnicodeString& Name)
{
    const UnicodeString s = Trim(Line);
    if (s.empty() || s.front() == u';') return ilOther;
    if (s.front() == u'[' && s.back() == u']') {
        Name = Trim(UnicodeStringView(s).substr(1, s.size() - 2));
        return ilSection;
    }
    const size_t j = s.find(u'=');
    if (j == UnicodeString::npos) return ilOther;
    Name = TrimRight(UnicodeStringView(s).substr(0, j));
    return ilKey;
}

}  // namespace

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
    ChangeIniFile(FFileName, [&](TStringList& Lines, bool) {
        int32_t last = -1;   // the section's last header or key line
        bool inSection = false;
        UnicodeString name;
        for (int32_t i = 0, n = Lines.Count(); i < n; ++i) {
            const TIniLine kind = ParseIniLine(Lines.Strings(i), name);
            if (kind == ilSection) inSection = SameIniName(name, Section);
            if (!inSection || kind == ilOther) continue;
            if (kind == ilKey && SameIniName(name, Ident)) {
                Lines.SetStrings(i, line);
                return true;
            }
            last = i;
        }
        if (last >= 0) {
            Lines.Insert(last + 1, line);
        } else {
            if (Lines.Count() > 0 && !Trim(Lines.Strings(Lines.Count() - 1)).empty()) Lines.Add(u"");
            Lines.Add(u"[" + UnicodeString(Section) + u"]");
            Lines.Add(line);
        }
        return true;
    });
}

void TIniFile::EraseSection(UnicodeStringView Section)
{
    ChangeIniFile(FFileName, [&](TStringList& Lines, bool Exists) {
        if (!Exists) return false;
        std::vector<UnicodeString> kept;
        bool inSection = false;
        UnicodeString name;
        for (int32_t i = 0, n = Lines.Count(); i < n; ++i) {
            UnicodeString s = Lines.Strings(i);
            if (ParseIniLine(s, name) == ilSection) inSection = SameIniName(name, Section);
            if (!inSection) kept.push_back(std::move(s));
        }
        if (kept.size() == static_cast<size_t>(Lines.Count())) return false;
        Lines.Clear();   // keeps the encoding the file was read in
        for (const UnicodeString& s : kept) Lines.Add(s);
        return true;
    });
}

void TIniFile::DeleteKey(UnicodeStringView Section, UnicodeStringView Ident)
{
    ChangeIniFile(FFileName, [&](TStringList& Lines, bool Exists) {
        if (!Exists) return false;
        bool inSection = false;
        UnicodeString name;
        for (int32_t i = 0, n = Lines.Count(); i < n; ++i) {
            const TIniLine kind = ParseIniLine(Lines.Strings(i), name);
            if (kind == ilSection) inSection = SameIniName(name, Section);
            if (inSection && kind == ilKey && SameIniName(name, Ident)) {
                Lines.Delete(i);
                return true;
            }
        }
        return false;
    });
}

}  // namespace Rtl
