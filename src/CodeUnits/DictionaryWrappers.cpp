// The rows of the program's own dictionary and column manager: the
// name-value dictionary of the command-line variables and of scripts, and
// the width requests and answers of text columns.
#include "CodeUnits/DictionaryWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Utils/StringHashIndex.h"
#include "Utils/StringUtils.h"

namespace CodeUnits::UtilClassWrappers {

using namespace Utils;
using Rtl::UnicodeString;

namespace {

// Each row ties a script name to the class info and to the registration getter that requests the
// type. The names recur as the qualifier and Self type of the member rows, so a change here must
// be repeated there.
constexpr TWrappedType DictionaryTypes[] = {
    {u"TStringDictionary", &TStringDictionary::ClassInfo,
     [](auto& R) { return R.GetTStringDictionary(TStringDictionary::StaticClass()); }},
    {u"TTextColumnManager", &TTextColumnManager::ClassInfo,
     [](auto& R) { return R.GetTTextColumnManager(TTextColumnManager::StaticClass()); }},
};

// Self is row 0, so script arguments start at row 1. In GetValue the name is row 1 and the output
// is row 2: the dictionary receives F.Rows[2].S itself, the row's own string, and writes the found
// value there, while the Boolean answer goes to the result. Inputs are read with Str() instead.
constexpr TParameterInfo SelfDictionary = SelfRow(bxObject, u"TStringDictionary");
// Used by the column manager's members. RequestColumnWidth reads column, span and width from rows
// 1, 2 and 3, and GetColumnWidth reads column and span from rows 1 and 2. All are Int32 and are
// passed on in that order, so swapping two parameter entries would still compile but mix up the
// values.
constexpr TParameterInfo SelfColumns = SelfRow(bxObject, u"TTextColumnManager");
// Shared by Names and Values, which look up by position at row 1; NameValue takes a string at that
// row instead. The rows do no range test, so an index outside the Count entries reaches the
// dictionary unchanged.
constexpr TParameterInfo IndexRow = In(u"Index", bxInt32, u"Integer");

// kind            name          binding class                        result   type   result type
constexpr TMemberRow DictionaryMembers[] = {
    {mkObjectFunction, u"SetValue", u"TStringDictionarySetValueFunction", bxBoolean, u"TStringDictionary", {},
     {SelfDictionary, In(u"Name", bxUnicodeString, u"string"), In(u"Value", bxUnicodeString, u"string"),
      In(u"DiscardOnExist", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Result.B = F.Self<TStringDictionary>().SetValue(F.Rows[1].Str(), F.Rows[2].Str(), F.Rows[3].B); }},
    {mkObjectFunction, u"GetValue", u"TStringDictionaryGetValueFunction", bxBoolean, u"TStringDictionary", {},
     {SelfDictionary, In(u"Name", bxUnicodeString, u"string"), Out(u"Value", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.B = F.Self<TStringDictionary>().GetValue(F.Rows[1].Str(), F.Rows[2].S); }},
    {mkObjectProperty, u"Names", u"TStringDictionaryGetNamesFunction", bxUnicodeString, u"TStringDictionary", {},
     {SelfDictionary, IndexRow}, [](TFrame& F) { F.Result.S = F.Self<TStringDictionary>().Names(F.Rows[1].I32); }},
    {mkObjectProperty, u"Values", u"TStringDictionaryGetValuesFunction", bxUnicodeString, u"TStringDictionary", {},
     {SelfDictionary, IndexRow}, [](TFrame& F) { F.Result.S = F.Self<TStringDictionary>().Values(F.Rows[1].I32); }},
    {mkObjectProperty, u"Count", u"TStringDictionaryGetCountFunction", bxInt32, u"TStringDictionary", {},
     {SelfDictionary}, [](TFrame& F) { F.Result.I32 = F.Self<TStringDictionary>().Count(); }},
    {mkObjectProperty, u"NameValue", u"TStringDictionaryGetNameValueFunction", bxUnicodeString, u"TStringDictionary",
     {}, {SelfDictionary, In(u"Name", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.S = F.Self<TStringDictionary>().GetNameValue(F.Rows[1].Str()); }, true},
    {mkConstructor, u"Create", u"TStringDictionaryCreateFunction", bxObject, u"TStringDictionary", {},
     {SelfRow(bxClass, u"TStringDictionary")}, [](TFrame& F) { F.Result.O = F.Construct<>(); }},

    {mkObjectProcedure, u"RequestColumnWidth", u"TTextColumnManagerRequestColumnWidthProcedure", bxNoValue,
     u"TTextColumnManager", {},
     {SelfColumns, In(u"ColumIndex", bxInt32, u"Integer"), In(u"Span", bxInt32, u"Integer"),
      In(u"Width", bxInt32, u"Integer")},
     [](TFrame& F) { F.Self<TTextColumnManager>().RequestColumnWidth(F.Rows[1].I32, F.Rows[2].I32, F.Rows[3].I32); }},
    {mkObjectFunction, u"GetColumnWidth", u"TTextColumnManagerGetColumnWidthFunction", bxInt32, u"TTextColumnManager",
     {}, {SelfColumns, In(u"ColumIndex", bxInt32, u"Integer"), In(u"Span", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.I32 = F.Self<TTextColumnManager>().GetColumnWidth(F.Rows[1].I32, F.Rows[2].I32); }},
    {mkObjectProperty, u"ColumnCount", u"TTextColumnManagerGetColumnCountFunction", bxInt32, u"TTextColumnManager", {},
     {SelfColumns}, [](TFrame& F) { F.Result.I32 = F.Self<TTextColumnManager>().ColumnCount(); }},
    {mkConstructor, u"Create", u"TTextColumnManagerCreateFunction", bxObject, u"TTextColumnManager", {},
     {SelfRow(bxClass, u"TTextColumnManager")}, [](TFrame& F) { F.Result.O = F.Construct<>(); }},
};

// Holds both classes in one unit. Neither has setter rows: a script changes a dictionary through
// SetValue and a column manager through RequestColumnWidth, while their properties are read-only.
constexpr TUnitTables DictionaryUnit{DictionaryTypes, DictionaryMembers};

}  // namespace

// The extern declaration in the header makes this constant visible to other source files, which a
// namespace-scope const would not be by itself. The count is computed from the table, so a new
// member needs no second edit here.
const TUnitPart DictionaryPart = PartOf<DictionaryUnit, std::size(DictionaryMembers)>;

}  // namespace CodeUnits::UtilClassWrappers
