// The typed view of the database objects: the connection, command,
// recordset, field and collection interfaces with their identifiers and
// declared parents, the class identifiers of the five creatable classes, the
// numeric constants the commands use, and the creators. Every member reports
// a failure by raising EOleException. Only the members the program calls are
// declared; Platform/Ado implements them over ODBC.
#pragma once
#include <cstdint>

#include "Com/ComTypes.h"
#include "Com/OleVariant.h"
#include "Com/TypeLibs/MsXml.h"   // the creator steps (TCoClassCreator)

namespace Com::TypeLibs {

using Rtl::IPtr;
using Rtl::TGUID;
using Rtl::UnicodeString;

// Command types (CommandTypeEnum) and execute options.
inline constexpr int32_t adCmdUnspecified = -1;
inline constexpr int32_t adCmdText = 1;
inline constexpr int32_t adCmdTable = 2;
inline constexpr int32_t adCmdStoredProc = 4;
inline constexpr int32_t adCmdUnknown = 8;
inline constexpr int32_t adCmdFile = 256;
inline constexpr int32_t adCmdTableDirect = 512;
inline constexpr int32_t adExecuteNoRecords = 128;
// Object states, edit modes, the affect value of Delete, option and cursor defaults.
inline constexpr int32_t adStateClosed = 0;
inline constexpr int32_t adStateOpen = 1;
inline constexpr int32_t adEditNone = 0;
inline constexpr int32_t adEditInProgress = 1;
inline constexpr int32_t adEditAdd = 2;
inline constexpr int32_t adEditDelete = 4;
inline constexpr int32_t adAffectCurrent = 1;
inline constexpr int32_t adOpenUnspecified = -1;
inline constexpr int32_t adOpenForwardOnly = 0;
inline constexpr int32_t adOpenKeyset = 1;
inline constexpr int32_t adOpenDynamic = 2;
inline constexpr int32_t adOpenStatic = 3;
inline constexpr int32_t adLockUnspecified = -1;
inline constexpr int32_t adLockReadOnly = 1;
inline constexpr int32_t adLockPessimistic = 2;
inline constexpr int32_t adLockOptimistic = 3;
inline constexpr int32_t adLockBatchOptimistic = 4;
inline constexpr int32_t adUseClient = 3;
inline constexpr int32_t adUseServer = 2;
inline constexpr int32_t adConnectUnspecified = -1;

struct Properties;
struct Errors;
struct Fields;
struct Field;
struct _Connection;
struct _Recordset;
struct Parameters;
struct _Parameter;

struct _Collection : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000512-0000-0010-8000-00AA006D2EA4}");
    virtual int32_t Get_Count() = 0;
    virtual void Refresh() = 0;
};

struct _DynaCollection : virtual _Collection {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000513-0000-0010-8000-00AA006D2EA4}");
    // Object must answer the collection's element interface (3001 otherwise).
    virtual void Append(Rtl::IInterface* Object) = 0;
    // Index: a name or an ordinal from 0; 3265 when there is none.
    virtual void Delete(const OleVariant& Index) = 0;
};

// The holder of dynamic properties: the root of the objects. Objects
// without properties of their own answer an empty collection.
struct _ADO : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000534-0000-0010-8000-00AA006D2EA4}");
    virtual IPtr<Properties> Get_Properties();
};

struct Property_ : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000503-0000-0010-8000-00AA006D2EA4}");
    virtual OleVariant Get_Value() = 0;
    virtual void Set_Value(const OleVariant& Value) = 0;
    virtual UnicodeString Get_Name() = 0;
    virtual int32_t Get_Type() = 0;
    virtual int32_t Get_Attributes() = 0;
    virtual void Set_Attributes(int32_t Value) = 0;
};

struct Properties : virtual _Collection {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000504-0000-0010-8000-00AA006D2EA4}");
    // Index: a name (ASCII case ignored) or an ordinal from 0; 3265 when there is none.
    virtual IPtr<Property_> Get_Item(const OleVariant& Index) = 0;
};

struct Error : virtual IDispatch {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000500-0000-0010-8000-00AA006D2EA4}");
    virtual int32_t Get_Number() = 0;
    virtual UnicodeString Get_Source() = 0;
    virtual UnicodeString Get_Description() = 0;
    virtual UnicodeString Get_HelpFile() = 0;
    virtual int32_t Get_HelpContext() = 0;
    virtual UnicodeString Get_SQLState() = 0;
    virtual int32_t Get_NativeError() = 0;
};

struct Errors : virtual _Collection {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000501-0000-0010-8000-00AA006D2EA4}");
    // Index: an ordinal from 0; 3265 when there is none.
    virtual IPtr<Error> Get_Item(const OleVariant& Index) = 0;
    virtual void Clear() = 0;
};

struct Connection15 : virtual _ADO {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000515-0000-0010-8000-00AA006D2EA4}");
    // ConnectionString in ODBC syntax; a non-empty user or password is added to it.
    virtual void Open(const UnicodeString& ConnectionString, const UnicodeString& UserID, const UnicodeString& Password,
                      int32_t Options) = 0;
    virtual void Close() = 0;
    virtual int32_t Get_State() = 0;
    virtual int32_t Get_CommandTimeout() = 0;
    virtual void Set_CommandTimeout(int32_t Value) = 0;
    // Options: a command type (0 as unknown) and execute options; the answer
    // is nil with adExecuteNoRecords, else a recordset (closed without rows).
    virtual IPtr<_Recordset> Execute(const UnicodeString& CommandText, OleVariant& RecordsAffected, int32_t Options) = 0;
    // Answers the nesting level (1); a transaction already open raises 3251.
    virtual int32_t BeginTrans() = 0;
    virtual void CommitTrans() = 0;
    virtual void RollbackTrans() = 0;
    // Restrictions: Empty or a variant array whose entries narrow the
    // catalog function's arguments; a schema without one raises 3251.
    virtual IPtr<_Recordset> OpenSchema(int32_t Schema, const OleVariant& Restrictions, const OleVariant& SchemaID) = 0;
    virtual UnicodeString Get_ConnectionString() = 0;
    virtual void Set_ConnectionString(const UnicodeString& Value) = 0;
    virtual int32_t Get_ConnectionTimeout() = 0;
    virtual void Set_ConnectionTimeout(int32_t Value) = 0;
    virtual UnicodeString Get_Version() = 0;
    virtual IPtr<Errors> Get_Errors() = 0;
    virtual UnicodeString Get_DefaultDatabase() = 0;
    virtual void Set_DefaultDatabase(const UnicodeString& Value) = 0;
    virtual int32_t Get_IsolationLevel() = 0;
    virtual void Set_IsolationLevel(int32_t Value) = 0;
    virtual int32_t Get_Attributes() = 0;
    virtual void Set_Attributes(int32_t Value) = 0;
    virtual int32_t Get_CursorLocation() = 0;
    virtual void Set_CursorLocation(int32_t Value) = 0;
    virtual int32_t Get_Mode() = 0;
    virtual void Set_Mode(int32_t Value) = 0;
    virtual UnicodeString Get_Provider() = 0;
    virtual void Set_Provider(const UnicodeString& Value) = 0;
};

struct _Connection : virtual Connection15 {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000550-0000-0010-8000-00AA006D2EA4}");
    virtual void Cancel() = 0;
};

struct Field20 : virtual _ADO {
    static constexpr TGUID IID = Rtl::MakeGUID("{0000054C-0000-0010-8000-00AA006D2EA4}");
    virtual UnicodeString Get_Name() = 0;
    virtual OleVariant Get_Value() = 0;
    virtual void Set_Value(const OleVariant& Value) = 0;
    // Long values in pieces: GetChunk goes on where the last read of this
    // field on this row stopped (Null at the end); AppendChunk adds to the
    // pending value, the first call after a move replacing it.
    virtual void AppendChunk(const OleVariant& Data) = 0;
    virtual OleVariant GetChunk(int32_t Length) = 0;
    virtual int64_t Get_ActualSize() = 0;
    virtual int32_t Get_Attributes() = 0;
    virtual void Set_Attributes(int32_t Value) = 0;
    virtual int64_t Get_DefinedSize() = 0;
    virtual void Set_DefinedSize(int64_t Value) = 0;
    virtual int32_t Get_Type() = 0;   // DataTypeEnum
    virtual void Set_Type(int32_t Value) = 0;
    virtual uint8_t Get_Precision() = 0;
    virtual void Set_Precision(uint8_t Value) = 0;
    virtual uint8_t Get_NumericScale() = 0;
    virtual void Set_NumericScale(uint8_t Value) = 0;
    virtual OleVariant Get_OriginalValue() = 0;
    virtual OleVariant Get_UnderlyingValue() = 0;
    virtual IPtr<Rtl::IInterface> Get_DataFormat() = 0;
    virtual void _Set_DataFormat(Rtl::IInterface* Value) = 0;
};

struct Field : virtual Field20 {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000569-0000-0010-8000-00AA006D2EA4}");
    virtual int32_t Get_Status() = 0;
};

struct Fields : virtual _Collection {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000564-0000-0010-8000-00AA006D2EA4}");
    // Index: an ordinal from 0 or a name (ASCII case ignored); 3265 when there is none.
    virtual IPtr<Field> Get_Item(const OleVariant& Index) = 0;
    // Defining fields: only on a recordset that is not open (3705 otherwise).
    virtual void _Append(const UnicodeString& Name, int32_t Type, int64_t DefinedSize, int32_t Attrib) = 0;
    virtual void Delete(const OleVariant& Index) = 0;
    virtual void Append(const UnicodeString& Name, int32_t Type, int64_t DefinedSize, int32_t Attrib,
                        const OleVariant& FieldValue) = 0;
    virtual void Update() = 0;
    virtual void Resync(int32_t ResyncValues) = 0;
    virtual void CancelUpdate() = 0;
};

struct Recordset15 : virtual _ADO {
    static constexpr TGUID IID = Rtl::MakeGUID("{0000050E-0000-0010-8000-00AA006D2EA4}");
    virtual bool Get_BOF() = 0;
    virtual bool Get_EOF() = 0;
    virtual int32_t Get_EditMode() = 0;
    virtual int32_t Get_State() = 0;
    virtual int32_t Get_CursorLocation() = 0;
    virtual void Set_CursorLocation(int32_t Value) = 0;
    virtual IPtr<Fields> Get_Fields() = 0;
    // Source holds a command (a dispatch value) or an SQL text; ActiveConnection
    // is a connection or the empty parameter marker. A forward-only read-only
    // recordset reads its rows as it moves; any other holds them in memory.
    virtual void Open(const OleVariant& Source, const OleVariant& ActiveConnection, int32_t CursorType, int32_t LockType,
                      int32_t Options) = 0;
    virtual void Close() = 0;
    virtual void MoveNext() = 0;
    virtual void MovePrevious() = 0;
    virtual void AddNew(const OleVariant& FieldList, const OleVariant& Values) = 0;
    virtual void Update(const OleVariant& Fields, const OleVariant& Values) = 0;
    virtual void CancelUpdate() = 0;
    virtual void Delete(int32_t AffectRecords) = 0;
    // Positions count from 1; adPosBOF, adPosEOF and adPosUnknown at the ends.
    virtual int64_t Get_AbsolutePosition() = 0;
    virtual void Set_AbsolutePosition(int64_t Value) = 0;
    // A bookmark is a double naming a row of the rowset.
    virtual OleVariant Get_Bookmark() = 0;
    virtual void Set_Bookmark(const OleVariant& Value) = 0;
    virtual int32_t Get_CacheSize() = 0;
    virtual void Set_CacheSize(int32_t Value) = 0;
    virtual int32_t Get_CursorType() = 0;
    virtual void Set_CursorType(int32_t Value) = 0;
    virtual int32_t Get_LockType() = 0;
    virtual void Set_LockType(int32_t Value) = 0;
    virtual int64_t Get_MaxRecords() = 0;
    virtual void Set_MaxRecords(int64_t Value) = 0;
    virtual int64_t Get_RecordCount() = 0;
    // A two-dimensional array (field, row); the cursor stands after the last row read.
    virtual OleVariant GetRows(int32_t Rows, const OleVariant& Start, const OleVariant& Fields) = 0;
    virtual void Move(int64_t NumRecords, const OleVariant& Start) = 0;
    virtual void MoveFirst() = 0;
    virtual void MoveLast() = 0;
    virtual void Requery(int32_t Options) = 0;
    virtual void _xResync(int32_t AffectRecords) = 0;
    virtual IPtr<_Recordset> _xClone() = 0;
    virtual void UpdateBatch(int32_t AffectRecords) = 0;
    virtual void CancelBatch(int32_t AffectRecords) = 0;
    virtual int64_t Get_AbsolutePage() = 0;
    virtual void Set_AbsolutePage(int64_t Value) = 0;
    // Criteria text, a FilterGroupEnum value or an array of bookmarks.
    virtual OleVariant Get_Filter() = 0;
    virtual void Set_Filter(const OleVariant& Value) = 0;
    virtual int64_t Get_PageCount() = 0;
    virtual int32_t Get_PageSize() = 0;
    virtual void Set_PageSize(int32_t Value) = 0;
    virtual UnicodeString Get_Sort() = 0;
    virtual void Set_Sort(const UnicodeString& Value) = 0;
    virtual int32_t Get_Status() = 0;
    // The next result of the statement, nil when there is none.
    virtual IPtr<_Recordset> NextRecordset(OleVariant& RecordsAffected) = 0;
    virtual bool Supports(int32_t CursorOptions) = 0;
    virtual OleVariant Get_Collect(const OleVariant& Index) = 0;
    virtual void Set_Collect(const OleVariant& Index, const OleVariant& Value) = 0;
    virtual int32_t Get_MarshalOptions() = 0;
    virtual void Set_MarshalOptions(int32_t Value) = 0;
    virtual void Find(const UnicodeString& Criteria, int64_t SkipRecords, int32_t SearchDirection,
                      const OleVariant& Start) = 0;
};

struct Recordset20 : virtual Recordset15 {
    static constexpr TGUID IID = Rtl::MakeGUID("{0000054F-0000-0010-8000-00AA006D2EA4}");
    virtual void Cancel() = 0;
    virtual IPtr<Rtl::IInterface> Get_DataSource() = 0;
    virtual void _Set_DataSource(Rtl::IInterface* Value) = 0;
    virtual void _xSave(const UnicodeString& FileName, int32_t PersistFormat) = 0;
    virtual IPtr<IDispatch> Get_ActiveCommand() = 0;
    virtual bool Get_StayInSync() = 0;
    virtual void Set_StayInSync(int16_t Value) = 0;   // WordBool
    virtual UnicodeString Get_DataMember() = 0;
    virtual void Set_DataMember(const UnicodeString& Value) = 0;
    virtual int32_t CompareBookmarks(const OleVariant& Bookmark1, const OleVariant& Bookmark2) = 0;
    virtual IPtr<_Recordset> Clone(int32_t LockType) = 0;
    virtual void Resync(int32_t AffectRecords, int32_t ResyncValues) = 0;
};

struct Recordset21 : virtual Recordset20 {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000555-0000-0010-8000-00AA006D2EA4}");
    virtual void Seek(const OleVariant& KeyValues, int32_t SeekOption) = 0;
    virtual UnicodeString Get_Index() = 0;
    virtual void Set_Index(const UnicodeString& Value) = 0;
};

struct _Recordset : virtual Recordset21 {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000556-0000-0010-8000-00AA006D2EA4}");
    // Destination: a file name or an IStream; adPersistXML only.
    virtual void Save(const OleVariant& Destination, int32_t PersistFormat) = 0;
};

struct _Parameter : virtual _ADO {
    static constexpr TGUID IID = Rtl::MakeGUID("{0000050C-0000-0010-8000-00AA006D2EA4}");
    virtual UnicodeString Get_Name() = 0;
    virtual void Set_Name(const UnicodeString& Value) = 0;
    virtual OleVariant Get_Value() = 0;
    virtual void Set_Value(const OleVariant& Value) = 0;
    virtual int32_t Get_Type() = 0;
    virtual void Set_Type(int32_t Value) = 0;
    virtual int32_t Get_Direction() = 0;
    virtual void Set_Direction(int32_t Value) = 0;
    virtual uint8_t Get_Precision() = 0;
    virtual void Set_Precision(uint8_t Value) = 0;
    virtual uint8_t Get_NumericScale() = 0;
    virtual void Set_NumericScale(uint8_t Value) = 0;
    virtual int64_t Get_Size() = 0;
    virtual void Set_Size(int64_t Value) = 0;
    virtual int32_t Get_Attributes() = 0;
    virtual void Set_Attributes(int32_t Value) = 0;
};

struct Parameters : virtual _DynaCollection {
    static constexpr TGUID IID = Rtl::MakeGUID("{0000050D-0000-0010-8000-00AA006D2EA4}");
    // Index: a name (ASCII case ignored) or an ordinal from 0; 3265 when there is none.
    virtual IPtr<_Parameter> Get_Item(const OleVariant& Index) = 0;
};

struct Command15 : virtual _ADO {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000508-0000-0010-8000-00AA006D2EA4}");
    // Nil while no connection is attached.
    virtual IPtr<_Connection> Get_ActiveConnection() = 0;
    // By reference: the command keeps Connection (nil detaches).
    virtual void _Set_ActiveConnection(_Connection* Connection) = 0;
    virtual UnicodeString Get_CommandText() = 0;
    virtual void Set_CommandText(const UnicodeString& Value) = 0;
    virtual int32_t Get_CommandTimeout() = 0;
    virtual void Set_CommandTimeout(int32_t Value) = 0;
    // A value that is no command type raises 3001.
    virtual int32_t Get_CommandType() = 0;
    virtual void Set_CommandType(int32_t Value) = 0;
    virtual UnicodeString Get_Name() = 0;
    virtual void Set_Name(const UnicodeString& Value) = 0;
    virtual int32_t Get_State() = 0;
    // RecordsAffected receives the count; the answer is an open recordset,
    // or nil with adExecuteNoRecords.
    // Parameters: Empty or the empty parameter marker keep the values of
    // the collection; a value or a variant array replaces them for this call.
    virtual IPtr<_Recordset> Execute(OleVariant& RecordsAffected, const OleVariant& Parameters, int32_t Options) = 0;
    virtual IPtr<_Parameter> CreateParameter(const UnicodeString& Name, int32_t Type, int32_t Direction, int64_t Size,
                                             const OleVariant& Value) = 0;
    virtual IPtr<Parameters> Get_Parameters() = 0;
    // WordBool: -1 or 0 on the way in; any non-zero reads as set.
    virtual int16_t Get_Prepared() = 0;
    virtual void Set_Prepared(int16_t Value) = 0;
};

struct Command25 : virtual Command15 {
    static constexpr TGUID IID = Rtl::MakeGUID("{0000054E-0000-0010-8000-00AA006D2EA4}");
    virtual void Cancel() = 0;
};

struct _Command : virtual Command25 {
    static constexpr TGUID IID = Rtl::MakeGUID("{B08400BD-F9D1-4D02-B856-71D5DBA123E9}");
    // By reference: the command keeps Stream (nil clears it).
    virtual void _Set_CommandStream(Rtl::IInterface* Stream) = 0;
    // The stream as a variant holding it, or Empty.
    virtual OleVariant Get_CommandStream() = 0;
    virtual UnicodeString Get_Dialect() = 0;
    virtual void Set_Dialect(const UnicodeString& Value) = 0;
    virtual int16_t Get_NamedParameters() = 0;
    virtual void Set_NamedParameters(int16_t Value) = 0;
};

struct _Record : virtual _ADO {
    static constexpr TGUID IID = Rtl::MakeGUID("{00000562-0000-0010-8000-00AA006D2EA4}");
    // Texts may come as null pointers (empty WideString); Async is a WordBool.
    virtual UnicodeString MoveRecord(const Rtl::Char* Source, const Rtl::Char* Destination, const Rtl::Char* UserName,
                                     const Rtl::Char* Password, int32_t Options, int16_t Async) = 0;
    virtual UnicodeString CopyRecord(const Rtl::Char* Source, const Rtl::Char* Destination, const Rtl::Char* UserName,
                                     const Rtl::Char* Password, int32_t Options, int16_t Async) = 0;
    virtual void DeleteRecord(const Rtl::Char* Source, int16_t Async) = 0;
    virtual void Open(const OleVariant& Source, const OleVariant& ActiveConnection, int32_t Mode, int32_t CreateOptions,
                      int32_t Options, const Rtl::Char* UserName, const Rtl::Char* Password) = 0;
    virtual void Close() = 0;
    virtual void Cancel() = 0;
    virtual int32_t Get_State() = 0;
    virtual int32_t Get_Mode() = 0;
    virtual void Set_Mode(int32_t Value) = 0;
    virtual UnicodeString Get_ParentURL() = 0;
    virtual IPtr<Fields> Get_Fields() = 0;
    virtual int32_t Get_RecordType() = 0;
};

// Class identifiers.
inline constexpr TGUID CLASS_Connection = Rtl::MakeGUID("{00000514-0000-0010-8000-00AA006D2EA4}");
inline constexpr TGUID CLASS_Record = Rtl::MakeGUID("{00000560-0000-0010-8000-00AA006D2EA4}");
inline constexpr TGUID CLASS_Command = Rtl::MakeGUID("{00000507-0000-0010-8000-00AA006D2EA4}");
inline constexpr TGUID CLASS_Recordset = Rtl::MakeGUID("{00000535-0000-0010-8000-00AA006D2EA4}");
inline constexpr TGUID CLASS_Parameter = Rtl::MakeGUID("{0000050B-0000-0010-8000-00AA006D2EA4}");


// The creators are also run-time classes without fields, never
// instantiated, so that scripts name them and call Create and CreateRemote.
#define ADO_CO_CLASS(Name, ClassID, Intf) \
    struct Name : Rtl::TObject, TCoClassCreator<ClassID, Intf> { RTL_CLASS(Name, Rtl::TObject) };
ADO_CO_CLASS(CoConnection, CLASS_Connection, _Connection)
ADO_CO_CLASS(CoRecord_, CLASS_Record, _Record)
ADO_CO_CLASS(CoCommand, CLASS_Command, _Command)
ADO_CO_CLASS(CoRecordset, CLASS_Recordset, _Recordset)
ADO_CO_CLASS(CoParameter, CLASS_Parameter, _Parameter)
#undef ADO_CO_CLASS

}  // namespace Com::TypeLibs
