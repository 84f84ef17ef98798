// The rows of the INI files: TCustomIniFile (ConfigInifile among its
// objects), TMemIniFile and the member-less TIniFile. A nil list raises
// EArgumentNilException, as a nil stream does in the INI classes.
#include "CodeUnits/IniFileWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Rtl/IniFiles.h"

namespace CodeUnits::UtilClassWrappers {

using namespace Utils;
using Rtl::TCustomIniFile;
using Rtl::TMemIniFile;
using Rtl::UnicodeString;

namespace {

// Builds one type entry from a bare name and a class. Name is both quoted and pasted behind Get,
// so it has to be a single unqualified token, while Class may carry its namespace. For TStream and
// Rtl::TStream the entry holds the text TStream, the address of Rtl::TStream::ClassInfo and a
// lambda that calls R.GetTStream with the static class. The object passed as R therefore needs a
// getter of exactly that name, or the build fails.
#define UCW_CLASS_TYPE(Name, Class) \
    {u"" #Name, &Class::ClassInfo, [](auto& R) { return R.Get##Name(Class::StaticClass()); }}

// The first three entries are the classes that member rows below name as their qualifier. The last
// three own no row here and appear as the types of arguments: TStream for the binary stream
// values, TStrings for the lists, TEncoding for two of the TMemIniFile constructors. The rows
// refer to these types by text, so the spelling here and in the rows has to stay the same.
constexpr TWrappedType IniFileTypes[] = {
    UCW_CLASS_TYPE(TCustomIniFile, Rtl::TCustomIniFile),
    UCW_CLASS_TYPE(TMemIniFile, Rtl::TMemIniFile),
    UCW_CLASS_TYPE(TIniFile, Rtl::TIniFile),
    UCW_CLASS_TYPE(TStream, Rtl::TStream),
    UCW_CLASS_TYPE(TStrings, Rtl::TStrings),
    UCW_CLASS_TYPE(TEncoding, Rtl::TEncoding),
};
#undef UCW_CLASS_TYPE

// Self for the rows that begin with SelfIni. Self takes place 0 in every parameter list, which is
// why the script's own arguments are read from row 1 on.
TCustomIniFile& Ini(TFrame& F) { return F.Self<TCustomIniFile>(); }
// Self for the rows that begin with SelfMem. A row must pair Mem with SelfMem and Ini with
// SelfIni, because the declared receiver and the type asked of the frame are written separately
// and nothing here compares them.
TMemIniFile& Mem(TFrame& F) { return F.Self<TMemIniFile>(); }
// Answers a pointer so that nil can pass through: a nil stream reaches the INI method as a null
// pointer and is dealt with there. The static cast makes no run-time test, so Row has to be a row
// declared with StreamValue, which is row 3 in both stream members.
Rtl::TStream* StreamArg(TFrame& F, size_t Row) { return static_cast<Rtl::TStream*>(F.Rows[Row].O); }
// Nil passes through here too, so a constructor called without an encoding object receives a null
// pointer. Row is 2 in both constructors that take an encoding.
Rtl::TEncoding* EncodingArg(TFrame& F, size_t Row) { return static_cast<Rtl::TEncoding*>(F.Rows[Row].O); }
// Answers a reference, which cannot stand for nil, so the nil test has to happen here and not in
// the INI class. It runs while the arguments of the call are being evaluated, so with a nil list
// the INI method is never entered and the object stays unchanged. The list is row 1 for
// ReadSections, GetStrings and SetStrings, and row 2 where a section name comes first.
Rtl::TStrings& StringsArg(TFrame& F, size_t Row)
{
    // Must stay ahead of the cast below, since forming a reference from a null pointer is
    // undefined behaviour.
    if (!F.Rows[Row].O) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SStringsNotAssigned);
    return static_cast<Rtl::TStrings&>(*F.Rows[Row].O);
}
// Section, Ident or Name: row 1 and row 2.
const UnicodeString& S1(TFrame& F) { return F.Rows[1].Str(); }
// Valid only for rows whose second argument is a string: DeleteKey has Section in row 1 and Ident
// in row 2, but ReadSection has its list in row 2 and must use StringsArg there. S1 also fetches
// the file name in Rename and in the TMemIniFile constructors, where that is the first argument.
const UnicodeString& S2(TFrame& F) { return F.Rows[2].Str(); }

// The receiver of an instance member is declared bxObject; a constructor's receiver is bxClass
// instead.
constexpr TParameterInfo SelfIni = SelfRow(bxObject, u"TCustomIniFile");
constexpr TParameterInfo SelfMem = SelfRow(bxObject, u"TMemIniFile");
// Shared by the three TMemIniFile constructors, which are called on the class and not on an
// instance. The single TCustomIniFile constructor writes the same kind of row in place.
constexpr TParameterInfo MemClass = SelfRow(bxClass, u"TMemIniFile");
// The type text is the lower-case string. WriteString and DeleteKey declare their rows in place
// because their text is String with a capital, so replacing those with this row would change the
// declared text.
constexpr TParameterInfo SectionRow = In(u"Section", bxUnicodeString, u"string");
constexpr TParameterInfo IdentRow = In(u"Ident", bxUnicodeString, u"string");
// Differs from IdentRow in the parameter name alone; S2 reads either one.
constexpr TParameterInfo NameRow = In(u"Name", bxUnicodeString, u"string");
// Differs from ListRow in the parameter name alone. Both are read through StringsArg, so nil is
// refused for either.
constexpr TParameterInfo StringsRow = In(u"Strings", bxObject, u"TStrings");
constexpr TParameterInfo ListRow = In(u"List", bxObject, u"TStrings");
constexpr TParameterInfo StreamValue = In(u"Value", bxObject, u"TStream");
constexpr TParameterInfo FileNameRow = In(u"FileName", bxUnicodeString, u"string");
constexpr TParameterInfo EncodingRow = In(u"Encoding", bxObject, u"TEncoding");

// A reader of a date, time or float: Section, Name, Default.
#define UCW_READ_EXTENDED(Name, Type)                                                                        \
    {mkObjectFunction, u"" #Name, u"TCustomIniFile" #Name "Function", bxExtended, u"TCustomIniFile", {},        \
     {SelfIni, SectionRow, NameRow, In(u"Default", bxExtended, Type)},                                         \
     [](TFrame& F) { F.Result.E = Ini(F).Name(S1(F), S2(F), F.Rows[3].E); }}
// Its writer: Section, Name, Value.
#define UCW_WRITE_EXTENDED(Name, Type)                                                                       \
    {mkObjectProcedure, u"" #Name, u"TCustomIniFile" #Name "Procedure", bxNoValue, u"TCustomIniFile", {},       \
     {SelfIni, SectionRow, NameRow, In(u"Value", bxExtended, Type)},                                           \
     [](TFrame& F) { Ini(F).Name(S1(F), S2(F), F.Rows[3].E); }}

// kind            name              binding class                          result   type   result type
constexpr TMemberRow IniFileMembers[] = {
    {mkObjectFunction, u"SectionExists", u"TCustomIniFileSectionExistsFunction", bxBoolean, u"TCustomIniFile", {},
     {SelfIni, SectionRow}, [](TFrame& F) { F.Result.B = Ini(F).SectionExists(S1(F)); }},
    {mkObjectFunction, u"ReadString", u"TCustomIniFileReadStringFunction", bxUnicodeString, u"TCustomIniFile", {},
     {SelfIni, SectionRow, IdentRow, In(u"Default", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.S = Ini(F).ReadString(S1(F), S2(F), F.Rows[3].Str()); }},
    {mkObjectProcedure, u"WriteString", u"TCustomIniFileWriteStringProcedure", bxNoValue, u"TCustomIniFile", {},
     {SelfIni, In(u"Section", bxUnicodeString, u"String"), In(u"Ident", bxUnicodeString, u"String"),
      In(u"Value", bxUnicodeString, u"String")},
     [](TFrame& F) { Ini(F).WriteString(S1(F), S2(F), F.Rows[3].Str()); }},
    {mkObjectFunction, u"ReadInteger", u"TCustomIniFileReadIntegerFunction", bxInt32, u"TCustomIniFile", {},
     {SelfIni, SectionRow, IdentRow, In(u"Default", bxInt32, u"Longint")},
     [](TFrame& F) { F.Result.I32 = Ini(F).ReadInteger(S1(F), S2(F), F.Rows[3].I32); }},
    {mkObjectProcedure, u"WriteInteger", u"TCustomIniFileWriteIntegerProcedure", bxNoValue, u"TCustomIniFile", {},
     {SelfIni, SectionRow, IdentRow, In(u"Value", bxInt32, u"Longint")},
     [](TFrame& F) { Ini(F).WriteInteger(S1(F), S2(F), F.Rows[3].I32); }},
    {mkObjectFunction, u"ReadBool", u"TCustomIniFileReadBoolFunction", bxBoolean, u"TCustomIniFile", {},
     {SelfIni, SectionRow, IdentRow, In(u"Default", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Result.B = Ini(F).ReadBool(S1(F), S2(F), F.Rows[3].B); }},
    {mkObjectProcedure, u"WriteBool", u"TCustomIniFileWriteBoolProcedure", bxNoValue, u"TCustomIniFile", {},
     {SelfIni, SectionRow, IdentRow, In(u"Value", bxBoolean, u"Boolean")},
     [](TFrame& F) { Ini(F).WriteBool(S1(F), S2(F), F.Rows[3].B); }},
    {mkObjectFunction, u"ReadBinaryStream", u"TCustomIniFileReadBinaryStreamFunction", bxInt32, u"TCustomIniFile", {},
     {SelfIni, SectionRow, NameRow, StreamValue},
     [](TFrame& F) { F.Result.I32 = Ini(F).ReadBinaryStream(S1(F), S2(F), StreamArg(F, 3)); }},
    UCW_READ_EXTENDED(ReadDate, u"TDateTime"),
    UCW_READ_EXTENDED(ReadDateTime, u"TDateTime"),
    UCW_READ_EXTENDED(ReadFloat, u"Double"),
    UCW_READ_EXTENDED(ReadTime, u"TDateTime"),
    {mkObjectProcedure, u"WriteBinaryStream", u"TCustomIniFileWriteBinaryStreamProcedure", bxNoValue,
     u"TCustomIniFile", {}, {SelfIni, SectionRow, NameRow, StreamValue},
     [](TFrame& F) { Ini(F).WriteBinaryStream(S1(F), S2(F), StreamArg(F, 3)); }},
    UCW_WRITE_EXTENDED(WriteDate, u"TDateTime"),
    UCW_WRITE_EXTENDED(WriteDateTime, u"TDateTime"),
    UCW_WRITE_EXTENDED(WriteFloat, u"Double"),
    UCW_WRITE_EXTENDED(WriteTime, u"TDateTime"),
    {mkObjectProcedure, u"ReadSection", u"TCustomIniFileReadSectionProcedure", bxNoValue, u"TCustomIniFile", {},
     {SelfIni, SectionRow, StringsRow}, [](TFrame& F) { Ini(F).ReadSection(S1(F), StringsArg(F, 2)); }},
    {mkObjectProcedure, u"ReadSections", u"TCustomIniFileReadSectionsProcedure", bxNoValue, u"TCustomIniFile", {},
     {SelfIni, StringsRow}, [](TFrame& F) { Ini(F).ReadSections(StringsArg(F, 1)); }},
    {mkObjectProcedure, u"ReadSectionValues", u"TCustomIniFileReadSectionValuesProcedure", bxNoValue,
     u"TCustomIniFile", {}, {SelfIni, SectionRow, StringsRow},
     [](TFrame& F) { Ini(F).ReadSectionValues(S1(F), StringsArg(F, 2)); }},
    {mkObjectProcedure, u"EraseSection", u"TCustomIniFileEraseSectionProcedure", bxNoValue, u"TCustomIniFile", {},
     {SelfIni, SectionRow}, [](TFrame& F) { Ini(F).EraseSection(S1(F)); }},
    {mkObjectProcedure, u"DeleteKey", u"TCustomIniFileDeleteKeyProcedure", bxNoValue, u"TCustomIniFile", {},
     {SelfIni, In(u"Section", bxUnicodeString, u"String"), In(u"Ident", bxUnicodeString, u"String")},
     [](TFrame& F) { Ini(F).DeleteKey(S1(F), S2(F)); }},
    {mkObjectProcedure, u"UpdateFile", u"TCustomIniFileUpdateFileProcedure", bxNoValue, u"TCustomIniFile", {},
     {SelfIni}, [](TFrame& F) { Ini(F).UpdateFile(); }},
    {mkObjectFunction, u"ValueExists", u"TCustomIniFileValueExistsFunction", bxBoolean, u"TCustomIniFile", {},
     {SelfIni, SectionRow, IdentRow}, [](TFrame& F) { F.Result.B = Ini(F).ValueExists(S1(F), S2(F)); }},
    {mkObjectProperty, u"FileName", u"TCustomIniFileGetFileNameFunction", bxUnicodeString, u"TCustomIniFile", {},
     {SelfIni}, [](TFrame& F) { F.Result.S = Ini(F).FileName(); }},
    {mkConstructor, u"Create", u"TCustomIniFileCreateFunction", bxObject, u"TCustomIniFile", {},
     {SelfRow(bxClass, u"TCustomIniFile"), FileNameRow},
     [](TFrame& F) { F.Result.O = F.Construct<UnicodeString>(F.Rows[1].Str()); }},

    {mkObjectProcedure, u"Clear", u"TMemIniFileClearProcedure", bxNoValue, u"TMemIniFile", {}, {SelfMem},
     [](TFrame& F) { Mem(F).Clear(); }},
    {mkObjectProcedure, u"GetStrings", u"TMemIniFileGetStringsProcedure", bxNoValue, u"TMemIniFile", {},
     {SelfMem, ListRow}, [](TFrame& F) { Mem(F).GetStrings(StringsArg(F, 1)); }},
    {mkObjectProcedure, u"Rename", u"TMemIniFileRenameProcedure", bxNoValue, u"TMemIniFile", {},
     {SelfMem, FileNameRow, In(u"Reload", bxBoolean, u"Boolean")},
     [](TFrame& F) { Mem(F).Rename(S1(F), F.Rows[2].B); }},
    {mkObjectProcedure, u"SetStrings", u"TMemIniFileSetStringsProcedure", bxNoValue, u"TMemIniFile", {},
     {SelfMem, ListRow}, [](TFrame& F) { Mem(F).SetStrings(StringsArg(F, 1)); }},
    {mkObjectProperty, u"CaseSensitive", u"TMemIniFileGetCaseSensitiveFunction", bxBoolean, u"TMemIniFile", {},
     {SelfMem}, [](TFrame& F) { F.Result.B = Mem(F).CaseSensitive(); }},
    {mkSetter, {}, u"TMemIniFileSetCaseSensitiveProcedure", bxNoValue, u"TMemIniFile", {},
     {SelfMem, In(u"Value", bxBoolean, u"Boolean")}, [](TFrame& F) { Mem(F).SetCaseSensitive(F.Rows[1].B); }},
    {mkConstructor, u"Create", u"TMemIniFileCreateFunction", bxObject, u"TMemIniFile", {}, {MemClass, FileNameRow},
     [](TFrame& F) { F.Result.O = F.Construct<UnicodeString>(S1(F)); }},
    {mkConstructor, u"Create", u"TMemIniFileCreateFunction01", bxObject, u"TMemIniFile", {},
     {MemClass, FileNameRow, EncodingRow},
     [](TFrame& F) { F.Result.O = F.Construct<UnicodeString, Rtl::TEncoding*>(S1(F), EncodingArg(F, 2)); }},
    {mkConstructor, u"Create", u"TMemIniFileCreateFunction02", bxObject, u"TMemIniFile", {},
     {MemClass, FileNameRow, EncodingRow, In(u"CaseSensitive", bxBoolean, u"Boolean")},
     [](TFrame& F) {
         // The template arguments spell out the constructor's parameter types, and the values
         // follow in the same order: file name from row 1, encoding from row 2, case sensitivity
         // from row 3. Row 0 is the class itself and is not passed. A change to the parameter list
         // must be made in both the row and this call.
         F.Result.O = F.Construct<UnicodeString, Rtl::TEncoding*, bool>(S1(F), EncodingArg(F, 2), F.Rows[3].B);
     }},
    {mkQualifier, {}, {}, bxNoValue, u"TIniFile", {}, {}, nullptr},
};

#undef UCW_READ_EXTENDED
#undef UCW_WRITE_EXTENDED

// Row order inside IniFileMembers matters: a mkSetter row has no name of its own and belongs to
// the property just before it, so the CaseSensitive setter must stay directly behind its getter.
// The pair is constexpr because PartOf takes it as a template argument, which has to be a constant
// expression.
constexpr TUnitTables IniFileUnit{IniFileTypes, IniFileMembers};

}  // namespace

// The row count is taken from the array at compile time, so adding a row needs no number changed;
// setter and qualifier rows count as well. A const object at namespace scope is normally private
// to its source file. The extern declaration in the header, seen before this line, is what lets
// other files link to it.
const TUnitPart IniFilePart = PartOf<IniFileUnit, std::size(IniFileMembers)>;

}  // namespace CodeUnits::UtilClassWrappers
