// The runtime class binding unit as a whole: every name of its record in
// call order, each registered under its type with its registration kind,
// binding classes, row count and result type; the default properties; and
// the types it names without members of their own.
#include "CodeUnits/UtilClassWrappers.h"

#include "IdentReg/RegistrationRecords.h"
#include "LibrarySupport.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::U8;
using namespace IdentReg;

namespace {

// A property row (object or class property).
constexpr auto Prop = static_cast<TProcedureType>(255);

// Expected registration of one name, matched by position with the entry of the same index in the
// unit's name list. The table fills it as an aggregate without field names, so a field added or
// moved here shifts the meaning of every row. The text fields must never be null: an absent value
// is the empty literal, because the test reads the first character of ResultType and converts
// Setter without checking either pointer.
struct TUnitRow {
    // Looked up with no qualifier, so it has to be a name the register knows at the outermost
    // level. The record found then serves as the qualifier when the member itself is looked up.
    const char16_t* Type;         // the qualifier
    // Overloads repeat the name in separate rows, because the unit's name list has one entry for
    // each registration. TStringStream.Create, for instance, takes four rows that differ in
    // Binding and Rows.
    const char16_t* Name;
    // Selects which half of the test a row goes through. Prop is a marker used only to choose the
    // property branch; every other value is compared directly with the overload's
    // RecProcedureType.
    TProcedureType Kind;
    // For a method this is the class bound to that one overload, so rows sharing a Name still have
    // different bindings: TFileStream.Create with 3 rows expects TFileStreamCreateFunction and
    // with 4 rows TFileStreamCreateFunction01.
    const char16_t* Binding;      // a property's getter
    // Read only for property rows. Method rows leave it empty, since the method branch never looks
    // at it.
    const char16_t* Setter;       // empty: none
    // Besides being checked for properties, this is the key that picks an overload, so two rows
    // with the same Type and Name need different counts. IPersistFile.IsDirty has 1 (Self alone)
    // and IPersistFile.Load has 3 (Self and two parameters). For a property the value being
    // written is not counted: TStream.Position has a setter and still has 1, while
    // TStrings.Strings has 2 because of its index.
    int32_t Rows;                 // Self included; a property's index rows too
    // Used only to derive the expected type when ResultType is empty and the row is not a
    // constructor. In a row that names a ResultType, and in constructor rows, the test does not
    // read this field, so a wrong value there would go unnoticed.
    TBoxedValueKind Result;       // of the (getter's) binding base; bxNoValue: a procedure
    // Names another registered type that the member's RecTypeID must point to. It matters where
    // the kind alone says too little: TObject.ClassType and TCollection.ItemClass are both
    // bxClass, but the first expects the TObject record and the second the base type of bxClass.
    const char16_t* ResultType;   // empty: none passed
    // Checked in both directions for each property row, so at most one property of a type can
    // carry true. An index alone does not make a property the default: TCollection.Items has an
    // index row and is false here, while TList.Items is true.
    bool IsDefault;
};

// clang-format off
constexpr TUnitRow UnitRows[] = {
    {u"IInterface", u"QueryInterface", ptInterfaceFunction, u"IInterfaceQueryInterfaceFunction", u"", 3, bxInt32, u"", false},
    {u"IPersist", u"GetClassID", ptInterfaceFunction, u"IPersistGetClassIDFunction", u"", 2, bxInt32, u"", false},
    {u"IPersistFile", u"IsDirty", ptInterfaceFunction, u"IPersistFileIsDirtyFunction", u"", 1, bxInt32, u"", false},
    {u"IPersistFile", u"Load", ptInterfaceFunction, u"IPersistFileLoadFunction", u"", 3, bxInt32, u"", false},
    {u"IPersistFile", u"Save", ptInterfaceFunction, u"IPersistFileSaveFunction", u"", 3, bxInt32, u"", false},
    {u"IPersistFile", u"SaveCompleted", ptInterfaceFunction, u"IPersistFileSaveCompletedFunction", u"", 2, bxInt32, u"", false},
    {u"IPersistFile", u"GetCurFile", ptInterfaceFunction, u"IPersistFileGetCurFileFunction", u"", 2, bxInt32, u"", false},
    {u"TObject", u"Create", ptConstructor, u"TObjectCreateFunction", u"", 1, bxObject, u"", false},
    {u"TObject", u"Free", ptObjectProcedure, u"TObjectFreeProcedure", u"", 1, bxNoValue, u"", false},
    {u"TObject", u"ClassType", ptObjectFunction, u"TObjectClassTypeFunction", u"", 1, bxClass, u"TObject", false},
    {u"TObject", u"ClassName", ptClassFunction, u"TObjectClassNameFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TObject", u"ClassNameIs", ptClassFunction, u"TObjectClassNameIsFunction", u"", 2, bxBoolean, u"", false},
    {u"TObject", u"ClassParent", ptClassFunction, u"TObjectClassParentFunction", u"", 1, bxClass, u"TObject", false},
    {u"TObject", u"ClassInfo", ptClassFunction, u"TObjectClassInfoFunction", u"", 1, bxPointer, u"", false},
    {u"TObject", u"InstanceSize", ptClassFunction, u"TObjectInstanceSizeFunction", u"", 1, bxInt32, u"", false},
    {u"TObject", u"InheritsFrom", ptClassFunction, u"TObjectInheritsFromFunction", u"", 2, bxBoolean, u"", false},
    {u"TObject", u"QualifiedClassName", ptClassFunction, u"TObjectQualifiedClassNameFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TObject", u"UnitName", ptClassFunction, u"TObjectUnitNameFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TObject", u"UnitScope", ptClassFunction, u"TObjectUnitScopeFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TObject", u"Equals", ptObjectFunction, u"TObjectEqualsFunction", u"", 2, bxBoolean, u"", false},
    {u"TObject", u"GetHashCode", ptObjectFunction, u"TObjectGetHashCodeFunction", u"", 1, bxInt32, u"", false},
    {u"TObject", u"ToString", ptObjectFunction, u"TObjectToStringFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TStream", u"Seek", ptObjectFunction, u"TStreamSeekFunction", u"", 3, bxInt64, u"", false},
    {u"TStream", u"CopyFrom", ptObjectFunction, u"TStreamCopyFromFunction", u"", 3, bxInt64, u"", false},
    {u"TStream", u"Position", Prop, u"TStreamGetPositionFunction", u"TStreamSetPositionProcedure", 1, bxInt64, u"", false},
    {u"TStream", u"Size", Prop, u"TStreamGetSizeFunction", u"TStreamSetSizeProcedure", 1, bxInt64, u"", false},
    {u"THandleStream", u"Create", ptConstructor, u"THandleStreamCreateFunction", u"", 2, bxObject, u"", false},
    {u"THandleStream", u"Handle", Prop, u"THandleStreamGetHandleFunction", u"", 1, bxUInt64, u"", false},
    {u"TFileStream", u"Create", ptConstructor, u"TFileStreamCreateFunction", u"", 3, bxObject, u"", false},
    {u"TFileStream", u"Create", ptConstructor, u"TFileStreamCreateFunction01", u"", 4, bxObject, u"", false},
    {u"TFileStream", u"FileName", Prop, u"TFileStreamGetFileNameFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TCustomMemoryStream", u"SaveToStream", ptObjectProcedure, u"TCustomMemoryStreamSaveToStreamProcedure", u"", 2, bxNoValue, u"", false},
    {u"TCustomMemoryStream", u"SaveToFile", ptObjectProcedure, u"TCustomMemoryStreamSaveToFileProcedure", u"", 2, bxNoValue, u"", false},
    {u"TCustomMemoryStream", u"Memory", Prop, u"TCustomMemoryStreamGetMemoryFunction", u"", 1, bxPointer, u"", false},
    {u"TMemoryStream", u"Clear", ptObjectProcedure, u"TMemoryStreamClearProcedure", u"", 1, bxNoValue, u"", false},
    {u"TMemoryStream", u"LoadFromStream", ptObjectProcedure, u"TMemoryStreamLoadFromStreamProcedure", u"", 2, bxNoValue, u"", false},
    {u"TMemoryStream", u"LoadFromFile", ptObjectProcedure, u"TMemoryStreamLoadFromFileProcedure", u"", 2, bxNoValue, u"", false},
    {u"TEncoding", u"Clone", ptObjectFunction, u"TEncodingCloneFunction", u"", 1, bxObject, u"TEncoding", false},
    {u"TEncoding", u"GetEncoding", ptClassFunction, u"TEncodingGetEncodingFunction", u"", 2, bxObject, u"TEncoding", false},
    {u"TEncoding", u"ANSI", Prop, u"TEncodingANSIFunction", u"", 1, bxObject, u"TEncoding", false},
    {u"TEncoding", u"ASCII", Prop, u"TEncodingASCIIFunction", u"", 1, bxObject, u"TEncoding", false},
    {u"TEncoding", u"BigEndianUnicode", Prop, u"TEncodingBigEndianUnicodeFunction", u"", 1, bxObject, u"TEncoding", false},
    {u"TEncoding", u"CodePage", Prop, u"TEncodingGetCodePageFunction", u"", 1, bxUInt32, u"", false},
    {u"TEncoding", u"EncodingName", Prop, u"TEncodingGetEncodingNameFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TEncoding", u"IsSingleByte", Prop, u"TEncodingGetIsSingleByteFunction", u"", 1, bxBoolean, u"", false},
    {u"TEncoding", u"Unicode", Prop, u"TEncodingUnicodeFunction", u"", 1, bxObject, u"TEncoding", false},
    {u"TEncoding", u"UTF7", Prop, u"TEncodingUTF7Function", u"", 1, bxObject, u"TEncoding", false},
    {u"TEncoding", u"UTF8", Prop, u"TEncodingUTF8Function", u"", 1, bxObject, u"TEncoding", false},
    {u"TStringStream", u"Create", ptConstructor, u"TStringStreamCreateFunction", u"", 1, bxObject, u"", false},
    {u"TStringStream", u"Create", ptConstructor, u"TStringStreamCreateFunction01", u"", 2, bxObject, u"", false},
    {u"TStringStream", u"Create", ptConstructor, u"TStringStreamCreateFunction02", u"", 4, bxObject, u"", false},
    {u"TStringStream", u"Create", ptConstructor, u"TStringStreamCreateFunction03", u"", 3, bxObject, u"", false},
    {u"TStringStream", u"ReadString", ptObjectFunction, u"TStringStreamReadStringFunction", u"", 2, bxUnicodeString, u"", false},
    {u"TStringStream", u"WriteString", ptObjectProcedure, u"TStringStreamWriteStringProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStringStream", u"DataString", Prop, u"TStringStreamGetDataStringFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TStringStream", u"Encoding", Prop, u"TStringStreamGetEncodingFunction", u"", 1, bxObject, u"TEncoding", false},
    {u"TStrings", u"Add", ptObjectFunction, u"TStringsAddFunction", u"", 2, bxInt32, u"", false},
    {u"TStrings", u"AddObject", ptObjectFunction, u"TStringsAddObjectFunction", u"", 3, bxInt32, u"", false},
    {u"TStrings", u"Append", ptObjectProcedure, u"TStringsAppendProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStrings", u"AddStrings", ptObjectProcedure, u"TStringsAddStringsProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStrings", u"Assign", ptObjectProcedure, u"TStringsAssignProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStrings", u"BeginUpdate", ptObjectProcedure, u"TStringsBeginUpdateProcedure", u"", 1, bxNoValue, u"", false},
    {u"TStrings", u"Clear", ptObjectProcedure, u"TStringsClearProcedure", u"", 1, bxNoValue, u"", false},
    {u"TStrings", u"Delete", ptObjectProcedure, u"TStringsDeleteProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStrings", u"EndUpdate", ptObjectProcedure, u"TStringsEndUpdateProcedure", u"", 1, bxNoValue, u"", false},
    {u"TStrings", u"Equals", ptObjectFunction, u"TStringsEqualsFunction", u"", 2, bxBoolean, u"", false},
    {u"TStrings", u"Exchange", ptObjectProcedure, u"TStringsExchangeProcedure", u"", 3, bxNoValue, u"", false},
    {u"TStrings", u"IndexOf", ptObjectFunction, u"TStringsIndexOfFunction", u"", 2, bxInt32, u"", false},
    {u"TStrings", u"IndexOfName", ptObjectFunction, u"TStringsIndexOfNameFunction", u"", 2, bxInt32, u"", false},
    {u"TStrings", u"IndexOfObject", ptObjectFunction, u"TStringsIndexOfObjectFunction", u"", 2, bxInt32, u"", false},
    {u"TStrings", u"Insert", ptObjectProcedure, u"TStringsInsertProcedure", u"", 3, bxNoValue, u"", false},
    {u"TStrings", u"InsertObject", ptObjectProcedure, u"TStringsInsertObjectProcedure", u"", 4, bxNoValue, u"", false},
    {u"TStrings", u"LoadFromFile", ptObjectProcedure, u"TStringsLoadFromFileProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStrings", u"LoadFromStream", ptObjectProcedure, u"TStringsLoadFromStreamProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStrings", u"Move", ptObjectProcedure, u"TStringsMoveProcedure", u"", 3, bxNoValue, u"", false},
    {u"TStrings", u"SaveToFile", ptObjectProcedure, u"TStringsSaveToFileProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStrings", u"SaveToStream", ptObjectProcedure, u"TStringsSaveToStreamProcedure", u"", 2, bxNoValue, u"", false},
    {u"TStrings", u"Capacity", Prop, u"TStringsGetCapacityFunction", u"TStringsSetCapacityProcedure", 1, bxInt32, u"", false},
    {u"TStrings", u"CommaText", Prop, u"TStringsGetCommaTextFunction", u"TStringsSetCommaTextProcedure", 1, bxUnicodeString, u"", false},
    {u"TStrings", u"Count", Prop, u"TStringsGetCountFunction", u"", 1, bxInt32, u"", false},
    {u"TStrings", u"Delimiter", Prop, u"TStringsGetDelimiterFunction", u"TStringsSetDelimiterProcedure", 1, bxWideChar, u"", false},
    {u"TStrings", u"DelimitedText", Prop, u"TStringsGetDelimitedTextFunction", u"TStringsSetDelimitedTextProcedure", 1, bxUnicodeString, u"", false},
    {u"TStrings", u"Names", Prop, u"TStringsGetNamesFunction", u"", 2, bxUnicodeString, u"", false},
    {u"TStrings", u"Objects", Prop, u"TStringsGetObjectsFunction", u"TStringsSetObjectsProcedure", 2, bxObject, u"TObject", false},
    {u"TStrings", u"QuoteChar", Prop, u"TStringsGetQuoteCharFunction", u"TStringsSetQuoteCharProcedure", 1, bxWideChar, u"", false},
    {u"TStrings", u"Values", Prop, u"TStringsGetValuesFunction", u"TStringsSetValuesProcedure", 2, bxUnicodeString, u"", false},
    {u"TStrings", u"ValueFromIndex", Prop, u"TStringsGetValueFromIndexFunction", u"TStringsSetValueFromIndexProcedure", 2, bxUnicodeString, u"", false},
    {u"TStrings", u"NameValueSeparator", Prop, u"TStringsGetNameValueSeparatorFunction", u"TStringsSetNameValueSeparatorProcedure", 1, bxWideChar, u"", false},
    {u"TStrings", u"Strings", Prop, u"TStringsGetStringsFunction", u"TStringsSetStringsProcedure", 2, bxUnicodeString, u"", true},
    {u"TStrings", u"Text", Prop, u"TStringsGetTextFunction", u"TStringsSetTextProcedure", 1, bxUnicodeString, u"", false},
    {u"TStrings", u"DefaultEncoding", Prop, u"TStringsGetDefaultEncodingFunction", u"TStringsSetDefaultEncodingProcedure", 1, bxObject, u"TEncoding", false},
    {u"TStrings", u"Encoding", Prop, u"TStringsGetEncodingFunction", u"", 1, bxObject, u"TEncoding", false},
    {u"TStrings", u"LineBreak", Prop, u"TStringsGetLineBreakFunction", u"TStringsSetLineBreakProcedure", 1, bxUnicodeString, u"", false},
    {u"TStringList", u"Create", ptConstructor, u"TStringListCreateFunction", u"", 1, bxObject, u"", false},
    {u"TStringList", u"Find", ptObjectFunction, u"TStringListFindFunction", u"", 3, bxBoolean, u"", false},
    {u"TStringList", u"Sort", ptObjectProcedure, u"TStringListSortProcedure", u"", 1, bxNoValue, u"", false},
    {u"TStringList", u"Duplicates", Prop, u"TStringListGetDuplicatesFunction", u"TStringListSetDuplicatesProcedure", 1, bxInt32, u"", false},
    {u"TStringList", u"Sorted", Prop, u"TStringListGetSortedFunction", u"TStringListSetSortedProcedure", 1, bxBoolean, u"", false},
    {u"TStringList", u"CaseSensitive", Prop, u"TStringListGetCaseSensitiveFunction", u"TStringListSetCaseSensitiveProcedure", 1, bxBoolean, u"", false},
    {u"TBits", u"Create", ptConstructor, u"TBitsCreateFunction", u"", 1, bxObject, u"", false},
    {u"TBits", u"OpenBit", ptObjectFunction, u"TBitsOpenBitFunction", u"", 1, bxInt32, u"", false},
    {u"TBits", u"Bits", Prop, u"TBitsGetBitsFunction", u"TBitsSetBitsProcedure", 2, bxBoolean, u"", true},
    {u"TBits", u"Size", Prop, u"TBitsGetSizeFunction", u"TBitsSetSizeProcedure", 1, bxInt32, u"", false},
    {u"TInterfaceList", u"Create", ptConstructor, u"TInterfaceListCreateFunction", u"", 1, bxObject, u"", false},
    {u"TInterfaceList", u"Clear", ptObjectProcedure, u"TInterfaceListClearProcedure", u"", 1, bxNoValue, u"", false},
    {u"TInterfaceList", u"Delete", ptObjectProcedure, u"TInterfaceListDeleteProcedure", u"", 2, bxNoValue, u"", false},
    {u"TInterfaceList", u"Exchange", ptObjectProcedure, u"TInterfaceListExchangeProcedure", u"", 3, bxNoValue, u"", false},
    {u"TInterfaceList", u"Expand", ptObjectFunction, u"TInterfaceListExpandFunction", u"", 1, bxObject, u"TInterfaceList", false},
    {u"TInterfaceList", u"First", ptObjectFunction, u"TInterfaceListFirstFunction", u"", 1, bxInterface, u"IInterface", false},
    {u"TInterfaceList", u"IndexOf", ptObjectFunction, u"TInterfaceListIndexOfFunction", u"", 2, bxInt32, u"", false},
    {u"TInterfaceList", u"Add", ptObjectFunction, u"TInterfaceListAddFunction", u"", 2, bxInt32, u"", false},
    {u"TInterfaceList", u"Insert", ptObjectProcedure, u"TInterfaceListInsertProcedure", u"", 3, bxNoValue, u"", false},
    {u"TInterfaceList", u"Last", ptObjectFunction, u"TInterfaceListLastFunction", u"", 1, bxInterface, u"IInterface", false},
    {u"TInterfaceList", u"Remove", ptObjectFunction, u"TInterfaceListRemoveFunction", u"", 2, bxInt32, u"", false},
    {u"TInterfaceList", u"Lock", ptObjectProcedure, u"TInterfaceListLockProcedure", u"", 1, bxNoValue, u"", false},
    {u"TInterfaceList", u"Unlock", ptObjectProcedure, u"TInterfaceListUnlockProcedure", u"", 1, bxNoValue, u"", false},
    {u"TInterfaceList", u"Capacity", Prop, u"TInterfaceListGetCapacityFunction", u"TInterfaceListSetCapacityProcedure", 1, bxInt32, u"", false},
    {u"TInterfaceList", u"Count", Prop, u"TInterfaceListGetCountFunction", u"TInterfaceListSetCountProcedure", 1, bxInt32, u"", false},
    {u"TInterfaceList", u"Items", Prop, u"TInterfaceListGetItemsFunction", u"TInterfaceListSetItemsProcedure", 2, bxInterface, u"IInterface", true},
    {u"TCustomIniFile", u"SectionExists", ptObjectFunction, u"TCustomIniFileSectionExistsFunction", u"", 2, bxBoolean, u"", false},
    {u"TCustomIniFile", u"ReadString", ptObjectFunction, u"TCustomIniFileReadStringFunction", u"", 4, bxUnicodeString, u"", false},
    {u"TCustomIniFile", u"WriteString", ptObjectProcedure, u"TCustomIniFileWriteStringProcedure", u"", 4, bxNoValue, u"", false},
    {u"TCustomIniFile", u"ReadInteger", ptObjectFunction, u"TCustomIniFileReadIntegerFunction", u"", 4, bxInt32, u"", false},
    {u"TCustomIniFile", u"WriteInteger", ptObjectProcedure, u"TCustomIniFileWriteIntegerProcedure", u"", 4, bxNoValue, u"", false},
    {u"TCustomIniFile", u"ReadBool", ptObjectFunction, u"TCustomIniFileReadBoolFunction", u"", 4, bxBoolean, u"", false},
    {u"TCustomIniFile", u"WriteBool", ptObjectProcedure, u"TCustomIniFileWriteBoolProcedure", u"", 4, bxNoValue, u"", false},
    {u"TCustomIniFile", u"ReadBinaryStream", ptObjectFunction, u"TCustomIniFileReadBinaryStreamFunction", u"", 4, bxInt32, u"", false},
    {u"TCustomIniFile", u"ReadDate", ptObjectFunction, u"TCustomIniFileReadDateFunction", u"", 4, bxExtended, u"", false},
    {u"TCustomIniFile", u"ReadDateTime", ptObjectFunction, u"TCustomIniFileReadDateTimeFunction", u"", 4, bxExtended, u"", false},
    {u"TCustomIniFile", u"ReadFloat", ptObjectFunction, u"TCustomIniFileReadFloatFunction", u"", 4, bxExtended, u"", false},
    {u"TCustomIniFile", u"ReadTime", ptObjectFunction, u"TCustomIniFileReadTimeFunction", u"", 4, bxExtended, u"", false},
    {u"TCustomIniFile", u"WriteBinaryStream", ptObjectProcedure, u"TCustomIniFileWriteBinaryStreamProcedure", u"", 4, bxNoValue, u"", false},
    {u"TCustomIniFile", u"WriteDate", ptObjectProcedure, u"TCustomIniFileWriteDateProcedure", u"", 4, bxNoValue, u"", false},
    {u"TCustomIniFile", u"WriteDateTime", ptObjectProcedure, u"TCustomIniFileWriteDateTimeProcedure", u"", 4, bxNoValue, u"", false},
    {u"TCustomIniFile", u"WriteFloat", ptObjectProcedure, u"TCustomIniFileWriteFloatProcedure", u"", 4, bxNoValue, u"", false},
    {u"TCustomIniFile", u"WriteTime", ptObjectProcedure, u"TCustomIniFileWriteTimeProcedure", u"", 4, bxNoValue, u"", false},
    {u"TCustomIniFile", u"ReadSection", ptObjectProcedure, u"TCustomIniFileReadSectionProcedure", u"", 3, bxNoValue, u"", false},
    {u"TCustomIniFile", u"ReadSections", ptObjectProcedure, u"TCustomIniFileReadSectionsProcedure", u"", 2, bxNoValue, u"", false},
    {u"TCustomIniFile", u"ReadSectionValues", ptObjectProcedure, u"TCustomIniFileReadSectionValuesProcedure", u"", 3, bxNoValue, u"", false},
    {u"TCustomIniFile", u"EraseSection", ptObjectProcedure, u"TCustomIniFileEraseSectionProcedure", u"", 2, bxNoValue, u"", false},
    {u"TCustomIniFile", u"DeleteKey", ptObjectProcedure, u"TCustomIniFileDeleteKeyProcedure", u"", 3, bxNoValue, u"", false},
    {u"TCustomIniFile", u"UpdateFile", ptObjectProcedure, u"TCustomIniFileUpdateFileProcedure", u"", 1, bxNoValue, u"", false},
    {u"TCustomIniFile", u"ValueExists", ptObjectFunction, u"TCustomIniFileValueExistsFunction", u"", 3, bxBoolean, u"", false},
    {u"TCustomIniFile", u"FileName", Prop, u"TCustomIniFileGetFileNameFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TCustomIniFile", u"Create", ptConstructor, u"TCustomIniFileCreateFunction", u"", 2, bxObject, u"", false},
    {u"TMemIniFile", u"Clear", ptObjectProcedure, u"TMemIniFileClearProcedure", u"", 1, bxNoValue, u"", false},
    {u"TMemIniFile", u"GetStrings", ptObjectProcedure, u"TMemIniFileGetStringsProcedure", u"", 2, bxNoValue, u"", false},
    {u"TMemIniFile", u"Rename", ptObjectProcedure, u"TMemIniFileRenameProcedure", u"", 3, bxNoValue, u"", false},
    {u"TMemIniFile", u"SetStrings", ptObjectProcedure, u"TMemIniFileSetStringsProcedure", u"", 2, bxNoValue, u"", false},
    {u"TMemIniFile", u"CaseSensitive", Prop, u"TMemIniFileGetCaseSensitiveFunction", u"TMemIniFileSetCaseSensitiveProcedure", 1, bxBoolean, u"", false},
    {u"TMemIniFile", u"Create", ptConstructor, u"TMemIniFileCreateFunction", u"", 2, bxObject, u"", false},
    {u"TMemIniFile", u"Create", ptConstructor, u"TMemIniFileCreateFunction01", u"", 3, bxObject, u"", false},
    {u"TMemIniFile", u"Create", ptConstructor, u"TMemIniFileCreateFunction02", u"", 4, bxObject, u"", false},
    {u"TStreamAdapter", u"Create", ptConstructor, u"TStreamAdapterCreateFunction", u"", 3, bxObject, u"", false},
    {u"TStreamAdapter", u"Stream", Prop, u"TStreamAdapterGetStreamFunction", u"", 1, bxObject, u"TStream", false},
    {u"TStreamAdapter", u"StreamOwnership", Prop, u"TStreamAdapterGetStreamOwnershipFunction", u"TStreamAdapterSetStreamOwnershipProcedure", 1, bxInt32, u"", false},
    {u"TStreamAdapter", u"GetIStream", ptObjectFunction, u"TStreamAdapterGetIStreamFunction", u"", 1, bxInterface, u"IStream", false},
    {u"TSequentialFileWriteStream", u"Create", ptConstructor, u"TSequentialFileWriteStreamCreateFunction", u"", 2, bxObject, u"", false},
    {u"TSequentialFileWriteStream", u"GetIStream", ptObjectFunction, u"TSequentialFileWriteStreamGetIStreamFunction", u"", 1, bxInterface, u"IStream", false},
    {u"Exception", u"Create", ptConstructor, u"ExceptionCreateFunction", u"", 2, bxObject, u"", false},
    {u"Exception", u"Message", Prop, u"ExceptionGetMessageFunction", u"", 1, bxUnicodeString, u"", false},
    {u"EOSError", u"ErrorCode", Prop, u"EOSErrorGetErrorCodeFunction", u"", 1, bxUInt32, u"", false},
    {u"TList", u"Add", ptObjectFunction, u"TListAddFunction", u"", 2, bxInt32, u"", false},
    {u"TList", u"Clear", ptObjectProcedure, u"TListClearProcedure", u"", 1, bxNoValue, u"", false},
    {u"TList", u"Delete", ptObjectProcedure, u"TListDeleteProcedure", u"", 2, bxNoValue, u"", false},
    {u"TList", u"Exchange", ptObjectProcedure, u"TListExchangeProcedure", u"", 3, bxNoValue, u"", false},
    {u"TList", u"Expand", ptObjectFunction, u"TListExpandFunction", u"", 1, bxObject, u"TList", false},
    {u"TList", u"Extract", ptObjectFunction, u"TListExtractFunction", u"", 2, bxPointer, u"", false},
    {u"TList", u"ExtractItem", ptObjectFunction, u"TListExtractItemFunction", u"", 3, bxPointer, u"", false},
    {u"TList", u"First", ptObjectFunction, u"TListFirstFunction", u"", 1, bxPointer, u"", false},
    {u"TList", u"IndexOf", ptObjectFunction, u"TListIndexOfFunction", u"", 2, bxInt32, u"", false},
    {u"TList", u"IndexOfItem", ptObjectFunction, u"TListIndexOfItemFunction", u"", 3, bxInt32, u"", false},
    {u"TList", u"Insert", ptObjectProcedure, u"TListInsertProcedure", u"", 3, bxNoValue, u"", false},
    {u"TList", u"Last", ptObjectFunction, u"TListLastFunction", u"", 1, bxPointer, u"", false},
    {u"TList", u"Move", ptObjectProcedure, u"TListMoveProcedure", u"", 3, bxNoValue, u"", false},
    {u"TList", u"Remove", ptObjectFunction, u"TListRemoveFunction", u"", 2, bxInt32, u"", false},
    {u"TList", u"RemoveItem", ptObjectFunction, u"TListRemoveItemFunction", u"", 3, bxInt32, u"", false},
    {u"TList", u"Pack", ptObjectProcedure, u"TListPackProcedure", u"", 1, bxNoValue, u"", false},
    {u"TList", u"Assign", ptObjectProcedure, u"TListAssignProcedure", u"", 4, bxNoValue, u"", false},
    {u"TList", u"Capacity", Prop, u"TListGetCapacityFunction", u"TListSetCapacityProcedure", 1, bxInt32, u"", false},
    {u"TList", u"Count", Prop, u"TListGetCountFunction", u"TListSetCountProcedure", 1, bxInt32, u"", false},
    {u"TList", u"Items", Prop, u"TListGetItemsFunction", u"TListSetItemsProcedure", 2, bxPointer, u"", true},
    {u"TObjectList", u"Create", ptConstructor, u"TObjectListCreateFunction", u"", 1, bxObject, u"", false},
    {u"TObjectList", u"Create", ptConstructor, u"TObjectListCreateFunction01", u"", 2, bxObject, u"", false},
    {u"TObjectList", u"Add", ptObjectFunction, u"TObjectListAddFunction", u"", 2, bxInt32, u"", false},
    {u"TObjectList", u"Extract", ptObjectFunction, u"TObjectListExtractFunction", u"", 2, bxObject, u"TObject", false},
    {u"TObjectList", u"ExtractItem", ptObjectFunction, u"TObjectListExtractItemFunction", u"", 3, bxObject, u"TObject", false},
    {u"TObjectList", u"Remove", ptObjectFunction, u"TObjectListRemoveFunction", u"", 2, bxInt32, u"", false},
    {u"TObjectList", u"RemoveItem", ptObjectFunction, u"TObjectListRemoveItemFunction", u"", 3, bxInt32, u"", false},
    {u"TObjectList", u"IndexOf", ptObjectFunction, u"TObjectListIndexOfFunction", u"", 2, bxInt32, u"", false},
    {u"TObjectList", u"IndexOfItem", ptObjectFunction, u"TObjectListIndexOfItemFunction", u"", 3, bxInt32, u"", false},
    {u"TObjectList", u"FindInstanceOf", ptObjectFunction, u"TObjectListFindInstanceOfFunction", u"", 4, bxInt32, u"", false},
    {u"TObjectList", u"Insert", ptObjectProcedure, u"TObjectListInsertProcedure", u"", 3, bxNoValue, u"", false},
    {u"TObjectList", u"First", ptObjectFunction, u"TObjectListFirstFunction", u"", 1, bxObject, u"TObject", false},
    {u"TObjectList", u"Last", ptObjectFunction, u"TObjectListLastFunction", u"", 1, bxObject, u"TObject", false},
    {u"TObjectList", u"OwnsObjects", Prop, u"TObjectListGetOwnsObjectsFunction", u"TObjectListSetOwnsObjectsProcedure", 1, bxBoolean, u"", false},
    {u"TObjectList", u"Items", Prop, u"TObjectListGetItemsFunction", u"TObjectListSetItemsProcedure", 2, bxObject, u"TObject", true},
    {u"TOrderedList", u"Create", ptConstructor, u"TOrderedListCreateFunction", u"", 1, bxObject, u"", false},
    {u"TOrderedList", u"Count", ptObjectFunction, u"TOrderedListCountFunction", u"", 1, bxInt32, u"", false},
    {u"TOrderedList", u"AtLeast", ptObjectFunction, u"TOrderedListAtLeastFunction", u"", 2, bxBoolean, u"", false},
    {u"TOrderedList", u"Push", ptObjectFunction, u"TOrderedListPushFunction", u"", 2, bxPointer, u"", false},
    {u"TOrderedList", u"Pop", ptObjectFunction, u"TOrderedListPopFunction", u"", 1, bxPointer, u"", false},
    {u"TOrderedList", u"Peek", ptObjectFunction, u"TOrderedListPeekFunction", u"", 1, bxPointer, u"", false},
    {u"TObjectStack", u"Push", ptObjectFunction, u"TObjectStackPushFunction", u"", 2, bxObject, u"TObject", false},
    {u"TObjectStack", u"Pop", ptObjectFunction, u"TObjectStackPopFunction", u"", 1, bxObject, u"TObject", false},
    {u"TObjectStack", u"Peek", ptObjectFunction, u"TObjectStackPeekFunction", u"", 1, bxObject, u"TObject", false},
    {u"TObjectQueue", u"Push", ptObjectFunction, u"TObjectQueuePushFunction", u"", 2, bxObject, u"TObject", false},
    {u"TObjectQueue", u"Pop", ptObjectFunction, u"TObjectQueuePopFunction", u"", 1, bxObject, u"TObject", false},
    {u"TObjectQueue", u"Peek", ptObjectFunction, u"TObjectQueuePeekFunction", u"", 1, bxObject, u"TObject", false},
    {u"TPersistent", u"Assign", ptObjectProcedure, u"TPersistentAssignProcedure", u"", 2, bxNoValue, u"", false},
    {u"TPersistent", u"GetNamePath", ptObjectFunction, u"TPersistentGetNamePathFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TCollection", u"Create", ptConstructor, u"TCollectionCreateFunction", u"", 2, bxObject, u"", false},
    {u"TCollection", u"Owner", ptObjectFunction, u"TCollectionOwnerFunction", u"", 1, bxObject, u"TPersistent", false},
    {u"TCollection", u"Add", ptObjectFunction, u"TCollectionAddFunction", u"", 1, bxObject, u"TCollectionItem", false},
    {u"TCollection", u"Assign", ptObjectProcedure, u"TCollectionAssignProcedure", u"", 2, bxNoValue, u"", false},
    {u"TCollection", u"BeginUpdate", ptObjectProcedure, u"TCollectionBeginUpdateProcedure", u"", 1, bxNoValue, u"", false},
    {u"TCollection", u"Clear", ptObjectProcedure, u"TCollectionClearProcedure", u"", 1, bxNoValue, u"", false},
    {u"TCollection", u"Delete", ptObjectProcedure, u"TCollectionDeleteProcedure", u"", 2, bxNoValue, u"", false},
    {u"TCollection", u"EndUpdate", ptObjectProcedure, u"TCollectionEndUpdateProcedure", u"", 1, bxNoValue, u"", false},
    {u"TCollection", u"FindItemID", ptObjectFunction, u"TCollectionFindItemIDFunction", u"", 2, bxObject, u"TCollectionItem", false},
    {u"TCollection", u"GetEnumerator", ptObjectFunction, u"TCollectionGetEnumeratorFunction", u"", 1, bxVariant, u"", false},
    {u"TCollection", u"GetNamePath", ptObjectFunction, u"TCollectionGetNamePathFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TCollection", u"Insert", ptObjectFunction, u"TCollectionInsertFunction", u"", 2, bxObject, u"TCollectionItem", false},
    {u"TCollection", u"Capacity", Prop, u"TCollectionGetCapacityFunction", u"TCollectionSetCapacityProcedure", 1, bxInt32, u"", false},
    {u"TCollection", u"Count", Prop, u"TCollectionGetCountFunction", u"", 1, bxInt32, u"", false},
    {u"TCollection", u"ItemClass", Prop, u"TCollectionGetItemClassFunction", u"", 1, bxClass, u"", false},
    {u"TCollection", u"Items", Prop, u"TCollectionGetItemsFunction", u"TCollectionSetItemsProcedure", 2, bxObject, u"TCollectionItem", false},
    {u"TOwnedCollection", u"Create", ptConstructor, u"TOwnedCollectionCreateFunction", u"", 3, bxObject, u"", false},
    {u"TCollectionItem", u"Create", ptConstructor, u"TCollectionItemCreateFunction", u"", 2, bxObject, u"", false},
    {u"TCollectionItem", u"Release", ptObjectProcedure, u"TCollectionItemReleaseProcedure", u"", 1, bxNoValue, u"", false},
    {u"TCollectionItem", u"GetNamePath", ptObjectFunction, u"TCollectionItemGetNamePathFunction", u"", 1, bxUnicodeString, u"", false},
    {u"TCollectionItem", u"Collection", Prop, u"TCollectionItemGetCollectionFunction", u"TCollectionItemSetCollectionProcedure", 1, bxObject, u"TCollection", false},
    {u"TCollectionItem", u"ID", Prop, u"TCollectionItemGetIDFunction", u"", 1, bxInt32, u"", false},
    {u"TCollectionItem", u"Index", Prop, u"TCollectionItemGetIndexFunction", u"TCollectionItemSetIndexProcedure", 1, bxInt32, u"", false},
    {u"TCollectionItem", u"DisplayName", Prop, u"TCollectionItemGetDisplayNameFunction", u"TCollectionItemSetDisplayNameProcedure", 1, bxUnicodeString, u"", false},
    {u"TComponent", u"Create", ptConstructor, u"TComponentCreateFunction", u"", 2, bxObject, u"", false},
    {u"TComponent", u"Name", Prop, u"TComponentGetNameFunction", u"TComponentSetNameProcedure", 1, bxVariant, u"", false},
    {u"TComponent", u"Tag", Prop, u"TComponentGetTagFunction", u"TComponentSetTagProcedure", 1, bxInt64, u"", false},
    {u"TStringDictionary", u"SetValue", ptObjectFunction, u"TStringDictionarySetValueFunction", u"", 4, bxBoolean, u"", false},
    {u"TStringDictionary", u"GetValue", ptObjectFunction, u"TStringDictionaryGetValueFunction", u"", 3, bxBoolean, u"", false},
    {u"TStringDictionary", u"Names", Prop, u"TStringDictionaryGetNamesFunction", u"", 2, bxUnicodeString, u"", false},
    {u"TStringDictionary", u"Values", Prop, u"TStringDictionaryGetValuesFunction", u"", 2, bxUnicodeString, u"", false},
    {u"TStringDictionary", u"Count", Prop, u"TStringDictionaryGetCountFunction", u"", 1, bxInt32, u"", false},
    {u"TStringDictionary", u"NameValue", Prop, u"TStringDictionaryGetNameValueFunction", u"", 2, bxUnicodeString, u"", true},
    {u"TStringDictionary", u"Create", ptConstructor, u"TStringDictionaryCreateFunction", u"", 1, bxObject, u"", false},
    {u"TTextColumnManager", u"RequestColumnWidth", ptObjectProcedure, u"TTextColumnManagerRequestColumnWidthProcedure", u"", 4, bxNoValue, u"", false},
    {u"TTextColumnManager", u"GetColumnWidth", ptObjectFunction, u"TTextColumnManagerGetColumnWidthFunction", u"", 3, bxInt32, u"", false},
    {u"TTextColumnManager", u"ColumnCount", Prop, u"TTextColumnManagerGetColumnCountFunction", u"", 1, bxInt32, u"", false},
    {u"TTextColumnManager", u"Create", ptConstructor, u"TTextColumnManagerCreateFunction", u"", 1, bxObject, u"", false},
};
// clang-format on

PRegistrationBaseRecord Find(TLibrary& L, PRegistrationBaseRecord Qualifier, UnicodeStringView Name)
{
    // Starts as null and is filled by the lookup through its last argument.
    PRegistrationBaseRecord r = nullptr;
    // The hash has to be computed from the same Name that is passed beside it, as the register
    // receives both. A failed lookup becomes a null result here, so callers have one condition to
    // test and never depend on what the output argument holds after a miss.
    if (!L.Register.HashedFindDeep(Qualifier, Name, TIdentifierRegister::IdentifierHash(Name), r)) return nullptr;
    // The caller gets the base record and must establish its registration kind before reading
    // fields of a derived record.
    return r;
}

// Compares two sources with the table. The name list from the registration info shows the order
// and number of registrations, which lookups cannot reveal; the register inside a library shows
// what each name actually resolves to. Each row goes from type to result type to member, then
// takes either the property branch or the overload branch. Mismatches that leave the pointers
// usable are EXPECTs, so one run can report many rows; anything dereferenced afterwards is guarded
// by an ASSERT, which ends the whole test.
TEST(UtilClassWrappersUnit, RegistersEveryMemberUnderItsTypeInRecordOrder)
{
    // The test passes this library to no registration call, so the lookups below depend on the
    // unit's types being reachable through a default-constructed library.
    TLibrary L;
    CodeUnits::UtilClassWrappers::TRegInfo info;
    // Takes only the info record and not the library, so the names collected here are independent
    // of the records found through L.
    CodeUnits::FillUtilClassWrappersRegInfo(info);
    // Has to be an ASSERT, because the loop indexes info.Names with the table's bounds and a
    // shorter list would be read past its end. A registration added to the unit therefore needs a
    // row in the table at the same position, including one for each further overload.
    ASSERT_EQ(info.Names.size(), std::size(UnitRows));
    // Runs by index because table and name list are paired by position. One name inserted early in
    // the unit without its row would shift every later pair, but the size check above stops that
    // case first.
    for (size_t i = 0; i < std::size(UnitRows); ++i) {
        const TUnitRow& row = UnitRows[i];
        // Adds the row to every failure reported in this iteration, for example "0
        // IInterface.QueryInterface". The index is needed as well as the name, since overloads
        // look alike otherwise: rows 28 and 29 both read TFileStream.Create.
        SCOPED_TRACE(std::to_string(i) + " " + U8(row.Type) + "." + U8(row.Name));
        // Checks the call order. A mismatch does not stop the row, since the lookups below use the
        // name from the table and not the one from the list. Two swapped registrations are thus
        // reported here alone, while their records can still match.
        EXPECT_EQ(U8(info.Names[i]), U8(row.Name));
        // A null qualifier asks for a name that belongs to no type. Consecutive rows of one type
        // repeat this lookup, which keeps each row independent of the one before it.
        PRegistrationBaseRecord type = Find(L, nullptr, row.Type);
        // The record is used as a qualifier and dereferenced below, so a missing type ends the
        // test here.
        ASSERT_NE(type, nullptr);
        // The first character is zero exactly when the literal is empty, which is the table's way
        // of saying that no type was passed. TList.Expand looks up "TList" and gets that type's
        // record; TObject.Free has an empty field and keeps null without a lookup.
        PRegistrationBaseRecord resultType = *row.ResultType ? Find(L, nullptr, row.ResultType) : nullptr;
        // Catches a result type that the table names but the register lacks, such as IStream for
        // TStreamAdapter.GetIStream. It must run before the next step, which replaces null by a
        // base type; after that, a failed lookup could no longer be told from a row without a
        // result type.
        EXPECT_EQ(resultType == nullptr, !*row.ResultType);
        // Without a result type a member takes its result kind's base type; a constructor has none.
        if (!resultType && row.Kind != ptConstructor) resultType = L.Register.STR()->GetBaseTypeType(row.Result);
        // The type record found above is the qualifier, so equal names under different types are
        // looked up separately. Rows for overloads of one name make the same lookup and are told
        // apart later, by their row count.
        PRegistrationBaseRecord member = Find(L, type, row.Name);
        // Null would be dereferenced in the next check, so this one ends the test.
        ASSERT_NE(member, nullptr);
        // The record must belong to the row's own type and not merely carry the right name. TList
        // and TObjectList both have an Add row, for example, and a lookup for TObjectList that
        // produced the Add of TList would fail here.
        EXPECT_EQ(member->RecQualifier, type);
        // Properties and methods are held in different record types: a property is one record with
        // a getter and perhaps a setter, while a method name leads to a chain of overloads. The
        // two branches therefore share only the checks above.
        if (row.Kind == Prop) {
            // Settles the record kind before the cast on the next line, so that the getter, setter
            // and count below are read from a real property record. A name registered as a method
            // where the table expects a property ends the test here.
            ASSERT_EQ(member->RecRegistrationType, fcProperty);
            auto* property = As<TPropertyRecord>(member);
            // Each property row names a getter, so the class is read directly; the setter is the
            // part that may be absent.
            EXPECT_EQ(U8(property->RecGetterClass->Name()), U8(row.Binding));
            // A null setter class is turned into empty text, the same form the table uses for a
            // read-only property. One comparison then covers both mistakes: TStrings.Count fails
            // if it gains a setter, and TStrings.Capacity fails if it loses the one it should
            // have.
            EXPECT_EQ(property->RecSetterClass ? U8(property->RecSetterClass->Name()) : "", U8(row.Setter));
            // Shows whether the index was registered: TStrings.Count expects 1, and TStrings.Names
            // expects 2 because it is read by index.
            EXPECT_EQ(property->RecParameterCount, row.Rows);
            // Compares record pointers, so the property must refer to the very record the register
            // returns and not to another with the same name. TStrings.Objects expects the TObject
            // record; TStream.Size names no type and expects the base type for bxInt64.
            EXPECT_EQ(property->RecTypeID, resultType);
            // The default property is stored on the type's record, and classes and interfaces keep
            // it in different record types. The registration kind of the type decides which cast
            // applies; whatever is not ctqClass is read as an interface qualifier.
            const PPropertyRecord defaultProperty = type->RecRegistrationType == ctqClass
                                                        ? As<TClassRecord>(type)->RecDefaultProperty
                                                        : As<TInterfaceQualifierRecord>(type)->RecDefaultProperty;
            // Compares the two truth values, so it fails both when the expected default is missing
            // and when another property has taken its place. For TStringDictionary, NameValue must
            // be the default, and Names and Values, which have an index too, must not be.
            EXPECT_EQ(defaultProperty == property, row.IsDefault);
            // A property has no overload chain, so the row is finished here; what follows casts
            // the member to a procedure container.
            continue;
        }
        // Stays null when no overload has the expected count, which the ASSERT after the loop
        // relies on.
        PProcedureRecord overload = nullptr;
        // Follows the chain from the container's first procedure through RecNext until null; a
        // name with a single form takes the same path. The loop does not stop at a match, so a
        // later overload with the same count would replace an earlier one. TStringStream.Create
        // has counts 1, 2, 4 and 3 in table order, and the row with 4 selects the overload
        // expected to be bound to TStringStreamCreateFunction02.
        for (auto* p = As<TProcedureContainerRecord>(member)->RecFirstProcedure; p; p = p->RecNext)
            if (p->RecParameterCount == row.Rows) overload = p;
        // Fails when the name exists but no overload has this number of rows, as happens when a
        // parameter is added to a binding and the table is not updated. The pointer is
        // dereferenced next, so the test must not go on.
        ASSERT_NE(overload, nullptr);
        // The overload was picked by its count alone, so this confirms that it is the intended
        // one. If two overloads of a constructor had their parameter lists exchanged, each count
        // would still be found, but with the other's binding class.
        EXPECT_EQ(U8(overload->RecClass->Name()), U8(row.Binding));
        // Separates members that are called on an instance from those called on the class.
        // TEncoding.Clone and TEncoding.GetEncoding both return a TEncoding, but the first must be
        // ptObjectFunction and the second ptClassFunction.
        EXPECT_EQ(overload->RecProcedureType, row.Kind);
        // Compares record pointers, as in the property branch. For a constructor the expected
        // value is null even though its row says bxObject, because no result type is named and the
        // base type step leaves constructors out.
        EXPECT_EQ(overload->RecTypeID, resultType);
    }
    // Types scripts may name without members of their own.
    for (const char16_t* type : {u"TCollectionItem", u"TPersistent", u"TBytesStream", u"TIniFile", u"EVariantError",
                                 u"TStack", u"TQueue"}) {
        // TCollectionItem and TPersistent also own rows in the table, so for them this loop adds
        // the check of the record kind. The other five names in the list occur in no row, neither
        // as an owner nor as a result type, and are looked up only here.
        PRegistrationBaseRecord r = Find(L, nullptr, type);
        // The row trace ended with the first loop, so the type name is attached to the message by
        // hand. Null ends the test because the next line reads the record.
        ASSERT_NE(r, nullptr) << U8(type);
        // The name must stand for a class and not for some other kind of record. A mismatch is
        // reported and the loop goes on, so the rest of the list is still checked.
        EXPECT_EQ(r->RecRegistrationType, ctqClass) << U8(type);
    }
}

}  // namespace
