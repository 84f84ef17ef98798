// The rows of the string lists: TStrings (the input lines of a run among
// them) and TStringList. Strings is the default property; Objects answers
// the object with the serial the list kept, so one freed meanwhile reads as
// unusable.
#include "CodeUnits/StringListWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Rtl/Exceptions.h"
#include "Rtl/StringList.h"

namespace CodeUnits::UtilClassWrappers {

using namespace Utils;
using Rtl::TStringList;
using Rtl::TStrings;
using Rtl::UnicodeString;

namespace {

// Name is used twice, as the script's text and as the end of the getter's name: TStrings gives
// u"TStrings" and R.GetTStrings. The register must therefore have a getter of exactly that name,
// or the lambda does not compile when it is used.
#define UCW_CLASS_TYPE(Name, Class) \
    {u"" #Name, &Class::ClassInfo, [](auto& R) { return R.Get##Name(Class::StaticClass()); }}

// The members below are bound to the first two classes. The other four are listed because members
// take or answer them: TObject for the objects kept beside the lines, TPersistent for the source
// of Assign, TStream for loading and saving, and TEncoding for the encoding properties. A row with
// a new class in its parameters or result needs its class here as well.
constexpr TWrappedType StringListTypes[] = {
    UCW_CLASS_TYPE(TStrings, Rtl::TStrings),
    UCW_CLASS_TYPE(TStringList, Rtl::TStringList),
    UCW_CLASS_TYPE(TObject, Rtl::TObject),
    UCW_CLASS_TYPE(TPersistent, Rtl::TPersistent),
    UCW_CLASS_TYPE(TStream, Rtl::TStream),
    UCW_CLASS_TYPE(TEncoding, Rtl::TEncoding),
};
#undef UCW_CLASS_TYPE

// The list argument of AddStrings and Equals, which must be given.
const TStrings& ListArg(TFrame& F, size_t Row)
{
    // Tested before the pointer is followed, because a reference made from a null pointer is
    // undefined behaviour. A script that passes nil thus gets an exception it can catch. Assign,
    // the stream calls and SetDefaultEncoding do not come through here; they hand a null pointer
    // on to the list.
    if (!F.Rows[Row].O) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SStringsNotAssigned);
    // Const, as AddStrings and Equals just read the other list. The cast is unchecked and relies
    // on the parameter row declaring TStrings. The argument may be the same object as Self, since
    // nothing here compares the two.
    return static_cast<const TStrings&>(*F.Rows[Row].O);
}
// Self as the base class, which also serves a TStringList. Members that TStringList adds, such as
// Find and Sort, take F.Self<TStringList>() instead.
TStrings& List(TFrame& F) { return F.Self<TStrings>(); }
// A null pointer passes through unchanged, unlike in ListArg, so the list's own method meets the
// nil stream.
Rtl::TStream* StreamArg(TFrame& F, size_t Row) { return static_cast<Rtl::TStream*>(F.Rows[Row].O); }

// Self always fills row 0, which is why the calls below start reading at F.Rows[1].
constexpr TParameterInfo SelfStrings = SelfRow(bxObject, u"TStrings");
// For the members bound to TStringList: Find, Sort, Duplicates, Sorted and CaseSensitive. A
// TStrings that is no TStringList does not have them. Create uses a class reference instead, as
// there is no instance yet.
constexpr TParameterInfo SelfList = SelfRow(bxObject, u"TStringList");
// Its place depends on the member: Add reads it from row 1, while Insert has the index first and
// reads it from row 2.
constexpr TParameterInfo SRow = In(u"S", bxUnicodeString, u"string");
// Comes directly after Self wherever it is used, so the index is F.Rows[1].I32 for methods and
// indexed properties alike. It is passed on as given; the range is a matter for the list's method.
constexpr TParameterInfo IndexRow = In(u"Index", bxInt32, u"Integer");
// The object stored beside a line, or the one looked for by IndexOfObject. It goes on as a plain
// pointer, and nil is passed as null. It is row 2 in AddObject, row 3 in InsertObject and row 1 in
// IndexOfObject.
constexpr TParameterInfo ObjectRow = In(u"AObject", bxObject, u"TObject");
// The new value stands last in a setter, behind any index or name. So Text reads it from row 1,
// while Strings, Values and ValueFromIndex read it from row 2.
constexpr TParameterInfo TextValue = In(u"Value", bxUnicodeString, u"string");
// A single wide character, read through the C field of the row rather than through Str().
constexpr TParameterInfo CharValue = In(u"Value", bxWideChar, u"Char");
// Shared by LoadFromFile and SaveToFile. Neither has a row for an encoding, so the list is called
// with the name alone.
constexpr TParameterInfo FileNameRow = In(u"FileName", bxUnicodeString, u"string");
// Shared by LoadFromStream and SaveToStream, which fetch it through StreamArg(F, 1).
constexpr TParameterInfo StreamRow = In(u"Stream", bxObject, u"TStream");

// A read-write property of TStrings: the getter row and the setter row.
#define UCW_TEXT_PROPERTY(Name, Get, Set)                                                                  \
    {mkObjectProperty, u"" #Name, u"TStringsGet" #Name "Function", bxUnicodeString, u"TStrings", {},         \
     {SelfStrings}, [](TFrame& F) { F.Result.S = List(F).Get(); }},                                         \
    {mkSetter, {}, u"TStringsSet" #Name "Procedure", bxNoValue, u"TStrings", {}, {SelfStrings, TextValue},   \
     [](TFrame& F) { List(F).Set(F.Rows[1].Str()); }}
// The same pair for a single character. Here the accessors follow from the name, so no further
// arguments are needed: Delimiter calls Delimiter() and SetDelimiter(), under the binding names
// TStringsGetDelimiterFunction and TStringsSetDelimiterProcedure. One use makes two rows, the
// getter first. The setter row has no script name and belongs to the property before it, so no
// other row may come between them.
#define UCW_CHAR_PROPERTY(Name)                                                                            \
    {mkObjectProperty, u"" #Name, u"TStringsGet" #Name "Function", bxWideChar, u"TStrings", {}, {SelfStrings}, \
     [](TFrame& F) { F.Result.C = List(F).Name(); }},                                                       \
    {mkSetter, {}, u"TStringsSet" #Name "Procedure", bxNoValue, u"TStrings", {}, {SelfStrings, CharValue},   \
     [](TFrame& F) { List(F).Set##Name(F.Rows[1].C); }}

// kind            name         binding class                  result    type   result type
constexpr TMemberRow StringListMembers[] = {
    {mkObjectFunction, u"Add", u"TStringsAddFunction", bxInt32, u"TStrings", {}, {SelfStrings, SRow},
     [](TFrame& F) { F.Result.I32 = List(F).Add(F.Rows[1].Str()); }},
    {mkObjectFunction, u"AddObject", u"TStringsAddObjectFunction", bxInt32, u"TStrings", {},
     {SelfStrings, SRow, ObjectRow}, [](TFrame& F) { F.Result.I32 = List(F).AddObject(F.Rows[1].Str(), F.Rows[2].O); }},
    {mkObjectProcedure, u"Append", u"TStringsAppendProcedure", bxNoValue, u"TStrings", {}, {SelfStrings, SRow},
     [](TFrame& F) { List(F).Append(F.Rows[1].Str()); }},
    {mkObjectProcedure, u"AddStrings", u"TStringsAddStringsProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, In(u"Strings", bxObject, u"TStrings")}, [](TFrame& F) { List(F).AddStrings(ListArg(F, 1)); }},
    {mkObjectProcedure, u"Assign", u"TStringsAssignProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, In(u"Source", bxObject, u"TPersistent")},
     [](TFrame& F) { List(F).Assign(static_cast<Rtl::TPersistent*>(F.Rows[1].O)); }},
    {mkObjectProcedure, u"BeginUpdate", u"TStringsBeginUpdateProcedure", bxNoValue, u"TStrings", {}, {SelfStrings},
     [](TFrame& F) { List(F).BeginUpdate(); }},
    {mkObjectProcedure, u"Clear", u"TStringsClearProcedure", bxNoValue, u"TStrings", {}, {SelfStrings},
     [](TFrame& F) { List(F).Clear(); }},
    {mkObjectProcedure, u"Delete", u"TStringsDeleteProcedure", bxNoValue, u"TStrings", {}, {SelfStrings, IndexRow},
     [](TFrame& F) { List(F).Delete(F.Rows[1].I32); }},
    {mkObjectProcedure, u"EndUpdate", u"TStringsEndUpdateProcedure", bxNoValue, u"TStrings", {}, {SelfStrings},
     [](TFrame& F) { List(F).EndUpdate(); }},
    {mkObjectFunction, u"Equals", u"TStringsEqualsFunction", bxBoolean, u"TStrings", {},
     {SelfStrings, In(u"Strings", bxObject, u"TStrings")},
     [](TFrame& F) { F.Result.B = List(F).Equals(ListArg(F, 1)); }},
    {mkObjectProcedure, u"Exchange", u"TStringsExchangeProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, In(u"Index1", bxInt32, u"Integer"), In(u"Index2", bxInt32, u"Integer")},
     [](TFrame& F) { List(F).Exchange(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkObjectFunction, u"IndexOf", u"TStringsIndexOfFunction", bxInt32, u"TStrings", {}, {SelfStrings, SRow},
     [](TFrame& F) { F.Result.I32 = List(F).IndexOf(F.Rows[1].Str()); }},
    {mkObjectFunction, u"IndexOfName", u"TStringsIndexOfNameFunction", bxInt32, u"TStrings", {},
     {SelfStrings, In(u"Name", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.I32 = List(F).IndexOfName(F.Rows[1].Str()); }},
    {mkObjectFunction, u"IndexOfObject", u"TStringsIndexOfObjectFunction", bxInt32, u"TStrings", {},
     {SelfStrings, ObjectRow}, [](TFrame& F) { F.Result.I32 = List(F).IndexOfObject(F.Rows[1].O); }},
    {mkObjectProcedure, u"Insert", u"TStringsInsertProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, IndexRow, SRow}, [](TFrame& F) { List(F).Insert(F.Rows[1].I32, F.Rows[2].Str()); }},
    {mkObjectProcedure, u"InsertObject", u"TStringsInsertObjectProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, IndexRow, SRow, ObjectRow},
     [](TFrame& F) { List(F).InsertObject(F.Rows[1].I32, F.Rows[2].Str(), F.Rows[3].O); }},
    {mkObjectProcedure, u"LoadFromFile", u"TStringsLoadFromFileProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, FileNameRow}, [](TFrame& F) { List(F).LoadFromFile(F.Rows[1].Str()); }},
    {mkObjectProcedure, u"LoadFromStream", u"TStringsLoadFromStreamProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, StreamRow}, [](TFrame& F) { List(F).LoadFromStream(StreamArg(F, 1)); }},
    {mkObjectProcedure, u"Move", u"TStringsMoveProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, In(u"CurIndex", bxInt32, u"Integer"), In(u"NewIndex", bxInt32, u"Integer")},
     [](TFrame& F) { List(F).Move(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkObjectProcedure, u"SaveToFile", u"TStringsSaveToFileProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, FileNameRow}, [](TFrame& F) { List(F).SaveToFile(F.Rows[1].Str()); }},
    {mkObjectProcedure, u"SaveToStream", u"TStringsSaveToStreamProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, StreamRow}, [](TFrame& F) { List(F).SaveToStream(StreamArg(F, 1)); }},
    {mkObjectProperty, u"Capacity", u"TStringsGetCapacityFunction", bxInt32, u"TStrings", {}, {SelfStrings},
     [](TFrame& F) { F.Result.I32 = List(F).GetCapacity(); }},
    {mkSetter, {}, u"TStringsSetCapacityProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, In(u"Value", bxInt32, u"Integer")}, [](TFrame& F) { List(F).SetCapacity(F.Rows[1].I32); }},
    UCW_TEXT_PROPERTY(CommaText, CommaText, SetCommaText),
    {mkObjectProperty, u"Count", u"TStringsGetCountFunction", bxInt32, u"TStrings", {}, {SelfStrings},
     [](TFrame& F) { F.Result.I32 = List(F).Count(); }},
    UCW_CHAR_PROPERTY(Delimiter),
    UCW_TEXT_PROPERTY(DelimitedText, DelimitedText, SetDelimitedText),
    {mkObjectProperty, u"Names", u"TStringsGetNamesFunction", bxUnicodeString, u"TStrings", {}, {SelfStrings, IndexRow},
     [](TFrame& F) { F.Result.S = List(F).Names(F.Rows[1].I32); }},
    {mkObjectProperty, u"Objects", u"TStringsGetObjectsFunction", bxObject, u"TStrings", u"TObject",
     {SelfStrings, IndexRow},
     [](TFrame& F) {
         // The list may hold a pointer to an object that has been freed since, so the pointer is
         // handed on without being followed.
         F.Result.O = List(F).Objects(F.Rows[1].I32);
         // The serial is asked of the list, with the same index as the pointer, so that the two
         // describe the same entry. Asking the object would mean reading memory that may be gone.
         // If Objects raises, this line is not reached and no serial is set.
         F.ResultSerial = List(F).ObjectSerial(F.Rows[1].I32);
     }},
    {mkSetter, {}, u"TStringsSetObjectsProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, IndexRow, In(u"Value", bxObject, u"TObject")},
     [](TFrame& F) { List(F).SetObjects(F.Rows[1].I32, F.Rows[2].O); }},
    UCW_CHAR_PROPERTY(QuoteChar),
    {mkObjectProperty, u"Values", u"TStringsGetValuesFunction", bxUnicodeString, u"TStrings", {},
     {SelfStrings, In(u"Name", bxUnicodeString, u"string")}, [](TFrame& F) { F.Result.S = List(F).Values(F.Rows[1].Str()); }},
    {mkSetter, {}, u"TStringsSetValuesProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, In(u"Name", bxUnicodeString, u"string"), TextValue},
     [](TFrame& F) { List(F).SetValues(F.Rows[1].Str(), F.Rows[2].Str()); }},
    {mkObjectProperty, u"ValueFromIndex", u"TStringsGetValueFromIndexFunction", bxUnicodeString, u"TStrings", {},
     {SelfStrings, IndexRow}, [](TFrame& F) { F.Result.S = List(F).ValueFromIndex(F.Rows[1].I32); }},
    {mkSetter, {}, u"TStringsSetValueFromIndexProcedure", bxNoValue, u"TStrings", {}, {SelfStrings, IndexRow, TextValue},
     [](TFrame& F) { List(F).SetValueFromIndex(F.Rows[1].I32, F.Rows[2].Str()); }},
    UCW_CHAR_PROPERTY(NameValueSeparator),
    {mkObjectProperty, u"Strings", u"TStringsGetStringsFunction", bxUnicodeString, u"TStrings", {},
     {SelfStrings, IndexRow}, [](TFrame& F) { F.Result.S = List(F).Strings(F.Rows[1].I32); }, true},
    {mkSetter, {}, u"TStringsSetStringsProcedure", bxNoValue, u"TStrings", {}, {SelfStrings, IndexRow, TextValue},
     [](TFrame& F) { List(F).SetStrings(F.Rows[1].I32, F.Rows[2].Str()); }},
    UCW_TEXT_PROPERTY(Text, Text, SetText),
    {mkObjectProperty, u"DefaultEncoding", u"TStringsGetDefaultEncodingFunction", bxObject, u"TStrings", u"TEncoding",
     {SelfStrings}, [](TFrame& F) { F.Result.O = List(F).DefaultEncoding(); }},
    {mkSetter, {}, u"TStringsSetDefaultEncodingProcedure", bxNoValue, u"TStrings", {},
     {SelfStrings, In(u"Value", bxObject, u"TEncoding")},
     [](TFrame& F) { List(F).SetDefaultEncoding(static_cast<Rtl::TEncoding*>(F.Rows[1].O)); }},
    {mkObjectProperty, u"Encoding", u"TStringsGetEncodingFunction", bxObject, u"TStrings", u"TEncoding", {SelfStrings},
     [](TFrame& F) { F.Result.O = List(F).Encoding(); }},
    UCW_TEXT_PROPERTY(LineBreak, LineBreak, SetLineBreak),

    {mkConstructor, u"Create", u"TStringListCreateFunction", bxObject, u"TStringList", {},
     {SelfRow(bxClass, u"TStringList")}, [](TFrame& F) { F.Result.O = F.Construct<>(); }},
    {mkObjectFunction, u"Find", u"TStringListFindFunction", bxBoolean, u"TStringList", {},
     {SelfList, SRow, Out(u"Index", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.B = F.Self<TStringList>().Find(F.Rows[1].Str(), F.Rows[2].I32); }},
    {mkObjectProcedure, u"Sort", u"TStringListSortProcedure", bxNoValue, u"TStringList", {}, {SelfList},
     [](TFrame& F) { F.Self<TStringList>().Sort(); }},
    {mkObjectProperty, u"Duplicates", u"TStringListGetDuplicatesFunction", bxInt32, u"TStringList", {}, {SelfList},
     [](TFrame& F) { F.Result.I32 = static_cast<int32_t>(F.Self<TStringList>().Duplicates()); }},
    {mkSetter, {}, u"TStringListSetDuplicatesProcedure", bxNoValue, u"TStringList", {},
     {SelfList, In(u"Value", bxInt32, u"TDuplicates")},
     [](TFrame& F) { F.Self<TStringList>().SetDuplicates(static_cast<Rtl::TDuplicates>(F.Rows[1].I32 & 0xFF)); }},
    {mkObjectProperty, u"Sorted", u"TStringListGetSortedFunction", bxBoolean, u"TStringList", {}, {SelfList},
     [](TFrame& F) { F.Result.B = F.Self<TStringList>().Sorted(); }},
    {mkSetter, {}, u"TStringListSetSortedProcedure", bxNoValue, u"TStringList", {},
     {SelfList, In(u"Value", bxBoolean, u"Boolean")}, [](TFrame& F) { F.Self<TStringList>().SetSorted(F.Rows[1].B); }},
    {mkObjectProperty, u"CaseSensitive", u"TStringListGetCaseSensitiveFunction", bxBoolean, u"TStringList", {},
     {SelfList}, [](TFrame& F) { F.Result.B = F.Self<TStringList>().CaseSensitive(); }},
    {mkSetter, {}, u"TStringListSetCaseSensitiveProcedure", bxNoValue, u"TStringList", {},
     {SelfList, In(u"Value", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Self<TStringList>().SetCaseSensitive(F.Rows[1].B); }},
};

#undef UCW_TEXT_PROPERTY
#undef UCW_CHAR_PROPERTY

// Joins the types and the rows for the kernel. The order of the rows matters beyond the setter
// pairs, since registration goes by position. The Strings row is the one that ends in an extra
// true, which marks the default property: List[0] in a script then means List.Strings[0]. Moving
// that mark to another row would change the meaning of every script that indexes a list directly.
constexpr TUnitTables StringListUnit{StringListTypes, StringListMembers};

}  // namespace

// Stands outside the unnamed namespace so that other sources can link to it, while the tables and
// helpers above stay private to this one. The count comes from the array itself and covers the
// rows made by the property macros, two for each use, so it follows when a row is added or
// removed.
const TUnitPart StringListPart = PartOf<StringListUnit, std::size(StringListMembers)>;

}  // namespace CodeUnits::UtilClassWrappers
