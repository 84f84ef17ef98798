// TCustomIniFile and TMemIniFile: configuration text in [sections] of
// key=value lines, as a run's configuration reaches its script. The custom
// class reads and writes typed values through ReadString and WriteString;
// the in-memory class keeps the whole file in string lists, finds sections
// and keys without regard to case and writes the file only in UpdateFile.
#pragma once
#include "Rtl/StringList.h"

namespace Rtl {

class TCustomIniFile : public TObject {
    RTL_CLASS_DEF(TCustomIniFile, TObject, u"System.IniFiles")
public:
    explicit TCustomIniFile(UnicodeStringView FileName) : FFileName(FileName) {}

    const UnicodeString& FileName() const noexcept { return FFileName; }

    virtual UnicodeString ReadString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Default) = 0;
    virtual void WriteString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value) = 0;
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

    // A section without keys does not count as existing.
    virtual bool SectionExists(UnicodeStringView Section);
    virtual bool ValueExists(UnicodeStringView Section, UnicodeStringView Ident);
    // Strings is cleared first, then receives the key names, the section
    // names or the key=value lines.
    virtual void ReadSection(UnicodeStringView Section, TStrings& Strings) = 0;
    virtual void ReadSections(TStrings& Strings) = 0;
    virtual void ReadSectionValues(UnicodeStringView Section, TStrings& Strings) = 0;
    virtual void EraseSection(UnicodeStringView Section) = 0;
    virtual void DeleteKey(UnicodeStringView Section, UnicodeStringView Ident) = 0;
    virtual void UpdateFile() = 0;

protected:
    UnicodeString FFileName;
};

class TMemIniFile : public TCustomIniFile {
    RTL_CLASS_DEF(TMemIniFile, TCustomIniFile, u"System.IniFiles", TCtor<UnicodeString>)
public:
    // Loads FileName when it names an existing file; an empty name or a
    // missing file gives an empty INI file.
    explicit TMemIniFile(UnicodeStringView FileName);
    ~TMemIniFile() override;

    UnicodeString ReadString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Default) override;
    void WriteString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value) override;
    void ReadSection(UnicodeStringView Section, TStrings& Strings) override;
    void ReadSections(TStrings& Strings) override;
    void ReadSectionValues(UnicodeStringView Section, TStrings& Strings) override;
    void EraseSection(UnicodeStringView Section) override;
    void DeleteKey(UnicodeStringView Section, UnicodeStringView Ident) override;
    // Writes GetStrings to FileName, in the encoding the file was read in.
    void UpdateFile() override;

    void Clear();
    // Appends every section as "[name]", its lines and one empty line.
    void GetStrings(TStrings& List);
    // Replaces the content with the INI text in List: lines are trimmed;
    // empty lines, lines starting with ';' and lines before the first
    // section are skipped; blanks around the first '=' are dropped; a
    // section that comes again continues the first one.
    void SetStrings(const TStrings& List);
    // Takes a new file name and, when Reload, the content of that file.
    void Rename(UnicodeStringView FileName, bool Reload);

private:
    void LoadValues();
    TStringList* AddSection(UnicodeStringView Section);
    TStringList* FindSection(UnicodeStringView Section) const;

    TStringList FSections{true};   // section names, each with its key=value lines
    TStringList FFileText;         // the file's lines while loading or saving; keeps its encoding
};

}  // namespace Rtl
