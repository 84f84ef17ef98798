// TCustomIniFile, TMemIniFile and TIniFile: configuration text in
// [sections] of key=value lines, as a run's configuration reaches its
// script and as scripts keep their own. The custom class reads and writes
// typed values through ReadString and WriteString; built on its own, its
// abstract members raise EAbstractError. The in-memory class keeps the
// whole file in string lists and writes it only in UpdateFile; TIniFile
// reads its file at every read and writes it through at every write, as
// the profile functions do, keeping the lines it does not change; each
// write reads and replaces the very same file under a lock (TIniWriteLock),
// and each read takes a shared lock that waits for a write in place. Names
// compare alike in every locale, as InvariantCompareText does (case
// ignored letter by letter), exactly in a case-sensitive TMemIniFile, so a
// file reads the same whichever locale wrote it. Both classes read a line
// alike: ';' and '#' start comments, "[name]" heads a section (a comment
// may follow it), a line with '=' is a key, any other line is no key.
// Files are read and written as string lists read and write them:
// byte-order-mark detection, else the given encoding, else UTF-8 or, for
// text that is not UTF-8, the ANSI code page; a save keeps the encoding
// and the line breaks the file was read with.
#pragma once
#include <memory>

#include "Rtl/StringList.h"
#include "Rtl/WriterLock.h"

namespace Rtl {

RTL_EXCEPTION(EIniFileException, Exception)

inline constexpr UnicodeStringView SIniCannotHold = u"The INI %s cannot hold %s";
inline constexpr UnicodeStringView SIniCannotStartOrEnd = u"The INI %s cannot start or end with %s";
inline constexpr UnicodeStringView SIniKeyLikeComment = u"The INI key name cannot start with %s, which starts a comment";
inline constexpr UnicodeStringView SIniKeyLikeSection = u"The INI key name cannot start with '[' when the value ends with ']'";
inline constexpr UnicodeStringView SIniKeyLikeCommentedSection =
    u"The INI key name cannot start with '[' when a ']' followed by a comment comes after it";

class TCustomIniFile : public TObject {
    RTL_CLASS_DEF(TCustomIniFile, TObject, u"System.IniFiles", TCtor<UnicodeString>)
public:
    explicit TCustomIniFile(UnicodeStringView FileName) : FFileName(FileName) {}

    const UnicodeString& FileName() const noexcept { return FFileName; }

    // The abstract members: EAbstractError "Abstract Error" here.
    virtual UnicodeString ReadString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Default);
    virtual void WriteString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value);
    // Decimal or hexadecimal ("$1F", "0x1F"); Default when absent or not a number.
    virtual int32_t ReadInteger(UnicodeStringView Section, UnicodeStringView Ident, int32_t Default);
    virtual void WriteInteger(UnicodeStringView Section, UnicodeStringView Ident, int32_t Value);
    // Any non-zero integer is true; written as "0" or "1".
    virtual bool ReadBool(UnicodeStringView Section, UnicodeStringView Ident, bool Default);
    virtual void WriteBool(UnicodeStringView Section, UnicodeStringView Ident, bool Value);
    // Floats, dates and times in the text of the program's format settings;
    // Default when absent or not convertible.
    virtual double ReadFloat(UnicodeStringView Section, UnicodeStringView Ident, double Default);
    virtual void WriteFloat(UnicodeStringView Section, UnicodeStringView Ident, double Value);
    virtual TDateTime ReadDate(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Default);
    virtual void WriteDate(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Value);
    virtual TDateTime ReadDateTime(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Default);
    virtual void WriteDateTime(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Value);
    virtual TDateTime ReadTime(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Default);
    virtual void WriteTime(UnicodeStringView Section, UnicodeStringView Ident, TDateTime Value);
    // The bytes of Value from its position to its end as hexadecimal text
    // (upper case). A memory stream keeps its position; another is read on.
    virtual void WriteBinaryStream(UnicodeStringView Section, UnicodeStringView Name, TStream* Value);
    // The value's hexadecimal text decoded and written into Value at its
    // position; answers the number of bytes (0 for an absent or empty
    // value). A memory stream is left at the first byte written. Text that
    // is not pairs of hexadecimal digits raises EConvertError and writes
    // nothing. A nil stream raises EArgumentNilException.
    virtual int32_t ReadBinaryStream(UnicodeStringView Section, UnicodeStringView Name, TStream* Value);

    // A section without keys does not count as existing.
    virtual bool SectionExists(UnicodeStringView Section);
    virtual bool ValueExists(UnicodeStringView Section, UnicodeStringView Ident);
    // Strings is cleared first, then receives the key names, the section
    // names or the key=value lines.
    virtual void ReadSection(UnicodeStringView Section, TStrings& Strings);
    virtual void ReadSections(TStrings& Strings);
    virtual void ReadSectionValues(UnicodeStringView Section, TStrings& Strings);
    virtual void EraseSection(UnicodeStringView Section);
    virtual void DeleteKey(UnicodeStringView Section, UnicodeStringView Ident);
    virtual void UpdateFile();

protected:
    // Raises EIniFileException, naming the character, for a write whose
    // text would not read back as written (a line break, NUL or half of a
    // surrogate pair alone anywhere, '=' in the key, ']' in the section, a
    // blank or control character at either end of the section, the key or
    // the value, a key line that reads as a comment or a section), before
    // anything is written.
    static void CheckWriteText(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value);

    UnicodeString FFileName;
};

// The lists of a TMemIniFile: names compare as INI names do, exactly when
// CaseSensitive.
class TIniNameList : public TStringList {
    RTL_CLASS(TIniNameList, TStringList)
public:
    using TStringList::TStringList;

protected:
    int CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const override;
    bool SameStrings(UnicodeStringView S1, UnicodeStringView S2) const override;
};

class TMemIniFile : public TCustomIniFile {
    RTL_CLASS_DEF(TMemIniFile, TCustomIniFile, u"System.IniFiles", TCtor<UnicodeString>,
                  TCtor<UnicodeString, TEncoding*>, TCtor<UnicodeString, TEncoding*, bool>)
public:
    // Loads FileName when it names an existing file; an empty name or a
    // missing file gives an empty INI file. A file without a byte-order
    // mark is read in Encoding (nil: as TStrings reads it); the file keeps
    // that very encoding object and holds it (TObject::Hold) while it lives.
    explicit TMemIniFile(UnicodeStringView FileName) : TMemIniFile(FileName, nullptr, false) {}
    TMemIniFile(UnicodeStringView FileName, TEncoding* Encoding) : TMemIniFile(FileName, Encoding, false) {}
    TMemIniFile(UnicodeStringView FileName, TEncoding* Encoding, bool CaseSensitive);
    ~TMemIniFile() override;

    UnicodeString ReadString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Default) override;
    void WriteString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value) override;
    void ReadSection(UnicodeStringView Section, TStrings& Strings) override;
    void ReadSections(TStrings& Strings) override;
    void ReadSectionValues(UnicodeStringView Section, TStrings& Strings) override;
    // Names compare as CaseSensitive says.
    bool ValueExists(UnicodeStringView Section, UnicodeStringView Ident) override;
    void EraseSection(UnicodeStringView Section) override;
    void DeleteKey(UnicodeStringView Section, UnicodeStringView Ident) override;
    // Writes the content to FileName, in the encoding and with the line
    // breaks the file was read with. Every line of the file read that the
    // script did not change keeps its bytes and its place (comments, blank
    // lines, lines before the first section, a section that comes twice);
    // a changed key's line is written as Ident=Value in its place, a new
    // key right after its section's last key (in any of its parts; without
    // keys, after its last header), a new section at the end (after a
    // blank line), and an erased section goes with its comments. A line
    // put after a last line without a line break (which another program
    // may still be writing) ends the text with one.
    // The file written is the base of the next UpdateFile. Without a file
    // read (none, or after Clear or SetStrings) it writes GetStrings.
    void UpdateFile() override;

    // Empties the content; UpdateFile then writes no line of the file read.
    void Clear();
    // Appends every section as "[name]", its lines and one empty line.
    void GetStrings(TStrings& List);
    // Replaces the content with the INI text in List: lines are trimmed;
    // empty lines, comments, lines without '=' and lines before the first
    // section are skipped; blanks around the first '=' are dropped; a
    // section that comes again continues the first one. A name or value
    // the file could not hold, or a control other than a blank or tab
    // that the trimming would drop, is refused before anything changes. Like Clear, it
    // replaces the file read as the base of UpdateFile.
    void SetStrings(const TStrings& List);
    // Takes a new file name and, when Reload, the content of that file.
    void Rename(UnicodeStringView FileName, bool Reload);
    // The encoding given at construction, or nil.
    TEncoding* Encoding() const noexcept { return FEncoding; }
    bool CaseSensitive() const noexcept { return FSections.CaseSensitive(); }
    // A change reads the content again under the new rule, so sections and
    // keys that now compare equal merge (the first key wins).
    void SetCaseSensitive(bool Value);

private:
    class TNameIndex;
    struct TSectionIndex;
    struct TIndex;

    void LoadValues();
    void ClearContent();
    // Reads List as INI text into the (empty) content; Based: List is the
    // file read, where each section and line is remembered to stand.
    void Parse(const TStrings& List, bool Based);
    // FFileText made what UpdateFile writes, and the new base; false, nothing
    // changed, when the base misses a line of the content.
    bool MergeBase();
    // The section's position in FSections, or -1.
    int32_t FindSection(UnicodeStringView Section, uint32_t Hash) const;
    int32_t FindSection(UnicodeStringView Section) const;
    int32_t AddSection(UnicodeStringView Section, uint32_t Hash);
    TStringList& Lines(int32_t Section) const;
    // The line of the section's first key named Ident, or -1.
    int32_t FindKey(int32_t Section, UnicodeStringView Ident, uint32_t Hash) const;
    int32_t FindKey(int32_t Section, UnicodeStringView Ident) const;
    // Appends a line to the section, indexing the key it names; Origin is
    // its line in the base text, or -1.
    void AddLine(int32_t Section, UnicodeStringView Line, int32_t Origin = -1);

    TIniNameList FSections{true};   // section names, each with its key=value lines
    TStringList FFileText;         // the base: the file's lines as last read or written; keeps their form
    bool FBased = false;           // the content was read from FFileText (else it is not its base)
    TEncoding* FEncoding;
    TObjectHold FHold;             // on FEncoding
    std::unique_ptr<TIndex> FIndex;   // sections and their keys by name
};

// What a TIniFile knows of its file between its writes.
struct TIniFileCache;

class TIniFile : public TCustomIniFile {
    RTL_CLASS_DEF(TIniFile, TCustomIniFile, u"System.IniFiles", TCtor<UnicodeString>)
public:
    // Only records the name: a missing file reads as empty, the first write
    // creates it.
    explicit TIniFile(UnicodeStringView FileName);
    ~TIniFile() override;

    UnicodeString ReadString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Default) override;
    // Replaces the first line of the key in place (a line that says this
    // already is left alone), else adds the key right after the section's
    // last key (in any of its parts; without keys, after its last header),
    // else a new section at the end; either, put after a last line without
    // a line break, ends the file with one.
    void WriteString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value) override;
    void ReadSection(UnicodeStringView Section, TStrings& Strings) override;
    void ReadSections(TStrings& Strings) override;
    void ReadSectionValues(UnicodeStringView Section, TStrings& Strings) override;
    // Every occurrence of the section, with its lines.
    void EraseSection(UnicodeStringView Section) override;
    // The key's first line.
    void DeleteKey(UnicodeStringView Section, UnicodeStringView Ident) override;
    // Nothing to do: every write went through.
    void UpdateFile() override {}

private:
    // The lines a write last read or wrote, kept for the next write, which
    // reads the file again only if it changed since (TIniFileCache).
    std::unique_ptr<TIniFileCache> FCache;
};

// The writers' lock of the INI file FileName (TWriterLock), held while it
// lives: a TIniFile write and TMemIniFile.UpdateFile read, change and
// replace the file under it, the very file its name led to when the lock
// was taken. Waits for another holder up to 30 s, then raises
// EFCreateError naming the file, with a cause naming the lock file or the
// file (so too for a lock file no writer may use); where no lock file can
// be had, the lock is the kernel's on the file itself.
class TIniWriteLock {
public:
    explicit TIniWriteLock(UnicodeStringView FileName);
    TIniWriteLock(const TIniWriteLock&) = delete;
    TIniWriteLock& operator=(const TIniWriteLock&) = delete;

    // LoadIniLines of the file the lock was taken for.
    bool Load(TStringList& Lines);
    // Load through Cache: the lines it holds where the file is the one it
    // last read or wrote, else the file's, which it then holds.
    TStringList& Load(TIniFileCache& Cache, bool& Exists);
    // Lines saved as that file's whole content (written in place where it
    // cannot be replaced, padded with its line breaks): false, nothing
    // written, when a program that takes no lock changed the file at its
    // name since (read it again under a new lock); a failure raises
    // EFCreateError naming the file.
    bool Save(const TStrings& Lines);
    // Save of Lines that Cache holds: it then knows the file written. False
    // also where another program changed the file Cache read (an append in
    // place) while the save ran: the save leaves that change where it was
    // (TFileSave::KeepChangesSince).
    bool Save(TIniFileCache& Cache);

private:
    // Bytes saved as the file's content, Fill padding a write in place;
    // Read: what the lock's read found in the file, which no other program
    // may have changed since.
    bool WriteBytes(std::string_view Bytes, const std::string& Fill, const TIniFileCache* Read);

    UnicodeString FFileName;
    TWriterLock FLock;
};

// The file's lines with byte-order-mark detection (Lines' DefaultEncoding
// reads a file without one), read under a shared lock of the file (which
// waits up to 30 s for a writer that writes it in place; then
// EFOpenError naming it); false, Lines untouched, when FileName names no
// file (nor a folder on its way). A name the mapping refuses reads as a
// file that does not exist. Anything else that cannot be read (a folder, a
// socket, a file this user may not read, a lease another program keeps
// for 30 s) raises EFOpenError naming the file, the cause beside it.
bool LoadIniLines(UnicodeStringView FileName, TStringList& Lines);

}  // namespace Rtl
