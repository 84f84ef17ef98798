// TCustomIniFile's typed values over strings, and TMemIniFile: sections as
// a list of names whose objects are the sections' key=value lists.
#include "Rtl/IniFiles.h"

#include <sys/stat.h>

#include "Rtl/DateFormat.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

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

}  // namespace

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

TMemIniFile::TMemIniFile(UnicodeStringView FileName) : TCustomIniFile(FileName)
{
    LoadValues();
}

TMemIniFile::~TMemIniFile() = default;

void TMemIniFile::LoadValues()
{
    // A name the mapping refuses reads as a file that does not exist.
    struct stat st {};
    UnicodeString path;
    if (!FFileName.empty() && ToCheckedSystemPath(FFileName, path) == 0 && ::stat(ToUtf8(path).c_str(), &st) == 0 &&
        !S_ISDIR(st.st_mode)) {
        FFileText.LoadFromFile(FFileName);
        SetStrings(FFileText);
        FFileText.Clear();
    } else {
        Clear();
    }
}

TStringList* TMemIniFile::FindSection(UnicodeStringView Section) const
{
    const int32_t i = FSections.IndexOf(Section);
    return i >= 0 ? static_cast<TStringList*>(FSections.Objects(i)) : nullptr;
}

TStringList* TMemIniFile::AddSection(UnicodeStringView Section)
{
    auto* strings = new TStringList;
    try {
        FSections.AddObject(Section, strings);
    } catch (...) {
        delete strings;
        throw;
    }
    return strings;
}

void TMemIniFile::Clear() { FSections.Clear(); }

void TMemIniFile::SetStrings(const TStrings& List)
{
    // Read the text first: List may be this file's own output.
    TStringList lines;
    lines.AddStrings(List);
    Clear();
    TStringList* strings = nullptr;
    for (int32_t i = 0, n = lines.Count(); i < n; ++i) {
        UnicodeString s = Trim(lines.Strings(i));
        if (s.empty() || s.front() == u';') continue;
        if (s.front() == u'[' && s.back() == u']') {
            const UnicodeString name = Trim(UnicodeStringView(s).substr(1, s.size() - 2));
            strings = FindSection(name);
            if (!strings) strings = AddSection(name);
        } else if (strings) {
            const size_t j = s.find(u'=');
            if (j != UnicodeString::npos)
                strings->Add(TrimRight(UnicodeStringView(s).substr(0, j)) + u'=' + TrimLeft(UnicodeStringView(s).substr(j + 1)));
            else
                strings->Add(s);
        }
    }
}

void TMemIniFile::GetStrings(TStrings& List)
{
    // Snapshot first: List may be one of this file's own sections.
    TStringList text;
    for (int32_t i = 0, n = FSections.Count(); i < n; ++i) {
        text.Add(u"[" + FSections.Strings(i) + u"]");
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
    if (TStringList* strings = FindSection(Section)) {
        const int32_t i = strings->IndexOfName(Ident);
        if (i >= 0) return strings->ValueFromIndex(i);
    }
    return UnicodeString(Default);
}

void TMemIniFile::WriteString(UnicodeStringView Section, UnicodeStringView Ident, UnicodeStringView Value)
{
    TStringList* strings = FindSection(Section);
    if (!strings) strings = AddSection(Section);
    UnicodeString s(Ident);
    s += u'=';
    s += Value;
    const int32_t i = strings->IndexOfName(Ident);
    if (i >= 0)
        strings->SetStrings(i, s);
    else
        strings->Add(s);
}

void TMemIniFile::ReadSection(UnicodeStringView Section, TStrings& Strings)
{
    TStringList names;
    if (const TStringList* strings = FindSection(Section))
        for (int32_t i = 0, n = strings->Count(); i < n; ++i) names.Add(strings->Names(i));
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
    if (const TStringList* strings = FindSection(Section)) values.AddStrings(*strings);
    ReplaceContent(Strings, values);
}

void TMemIniFile::EraseSection(UnicodeStringView Section)
{
    const int32_t i = FSections.IndexOf(Section);
    if (i >= 0) FSections.Delete(i);
}

void TMemIniFile::DeleteKey(UnicodeStringView Section, UnicodeStringView Ident)
{
    if (TStringList* strings = FindSection(Section)) {
        const int32_t i = strings->IndexOfName(Ident);
        if (i >= 0) strings->Delete(i);
    }
}

void TMemIniFile::UpdateFile()
{
    FFileText.Clear();
    GetStrings(FFileText);
    try {
        FFileText.SaveToFile(FFileName);
    } catch (...) {
        FFileText.Clear();
        throw;
    }
    FFileText.Clear();
}

}  // namespace Rtl
