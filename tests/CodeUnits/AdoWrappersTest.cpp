// The database unit after RegisterCodeUnits: its qualifiers with their
// chains and the creator classes, every registration call in order with its
// kind and binding classes, and the 423 constants with their kinds.
#include "CodeUnits/AdoFunctionWrappers.h"
#include "CodeUnits/AdoWrappers.h"
#include "CodeUnits/LibrarySupport.h"
#include "CodeUnits/UtilClassWrappers.h"
#include "Com/TypeLibs/Ado.h"
#include "IdentReg/AdoTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using TestSupport::U8;

namespace {

// Checks the script names, binding classes and constants of the database unit against tables
// written out by hand. Each test gets its own library in L; Find fetches a registered record by
// name, and Chain follows the parent links of such a record and joins the names into one string.
// The first two tests compare interface chains and creator classes, the third walks the unit's
// name record and its own table in step and then inspects each member's record. The last one
// evaluates constants as script code through L.Show and compares the printed kind and value with
// the unit's constant table.
struct AdoWrappers : ::testing::Test {
    TLibrary L;

    // Looks a name up without a qualifier, which is how interfaces and classes are found; members
    // are searched further down with their owner's record instead. The boolean answer of the
    // lookup is dropped, so callers have to test the pointer.
    IdentReg::PRegistrationBaseRecord Find(UnicodeStringView Name)
    {
        // Has to start as null: the tests read a null result as "not registered", both in Chain
        // and where a name is expected to be absent.
        IdentReg::PRegistrationBaseRecord r = nullptr;
        // The hash is computed from the same text that is passed as the name, because the lookup
        // takes both and they have to agree.
        L.Register.HashedFindDeep(nullptr, Name, IdentReg::TIdentifierRegister::IdentifierHash(Name), r);
        return r;
    }
    // The names of an interface qualifier's chain, from Name up to the root.
    std::string Chain(UnicodeStringView Name)
    {
        // The cast checks nothing, so Name has to belong to an interface qualifier. The creator
        // classes have records of another type and are read through PClassRecord in their own
        // test.
        auto* q = reinterpret_cast<IdentReg::PInterfaceQualifierRecord>(Find(Name));
        // A word instead of an empty string makes an unregistered name readable in the failure
        // output, where it stands beside the expected chain.
        if (!q) return "missing";
        std::string s;
        // Starts with the record itself and ends at the one without a parent. The blank is added
        // only once s holds text, so Field grows as "Field", "Field Field20", "Field Field20 _ADO"
        // and so on, with no blank at either end.
        for (; q; q = q->RecParent) s += (s.empty() ? "" : " ") + U8(q->RecBase.Identifier());
        return s;
    }
};

}  // namespace

// Comparing the whole chain as one string makes a missing, additional or misplaced ancestor fail
// alike. It also fixes where inherited members come from, for example that Parameters reaches
// AdoCollection through _DynaCollection.
TEST_F(AdoWrappers, QualifiersStandWithTheirChains)
{
    // Each expected chain begins with the looked-up name, since Chain includes the starting
    // record. Ancestors such as Connection15, Recordset20 or Command25 have no row of their own
    // and are covered only as links in the chains of their descendants.
    const struct {
        const char16_t* Name;
        const char* Chain;
    } chains[] = {
        {u"AdoCollection", "AdoCollection IDispatch IInterface"},
        {u"AdoProperty", "AdoProperty IDispatch IInterface"},
        {u"AdoProperties", "AdoProperties AdoCollection IDispatch IInterface"},
        {u"_ADO", "_ADO IDispatch IInterface"},
        {u"AdoError", "AdoError IDispatch IInterface"},
        {u"AdoErrors", "AdoErrors AdoCollection IDispatch IInterface"},
        {u"Connection", "Connection Connection15 _ADO IDispatch IInterface"},
        {u"Field", "Field Field20 _ADO IDispatch IInterface"},
        {u"Fields", "Fields AdoCollection IDispatch IInterface"},
        {u"Recordset", "Recordset Recordset21 Recordset20 Recordset15 _ADO IDispatch IInterface"},
        {u"Parameter", "Parameter _ADO IDispatch IInterface"},
        {u"_DynaCollection", "_DynaCollection AdoCollection IDispatch IInterface"},
        {u"Parameters", "Parameters _DynaCollection AdoCollection IDispatch IInterface"},
        {u"Command", "Command Command25 Command15 _ADO IDispatch IInterface"},
        {u"AdoRecord", "AdoRecord _ADO IDispatch IInterface"},
    };
    // The name is streamed into the message because the loop would otherwise not show which row
    // failed.
    for (const auto& c : chains) EXPECT_EQ(Chain(c.Name), c.Chain) << U8(c.Name);
    // The interfaces' own names of the renamed ones are not registered.
    for (const char16_t* name : {u"_Collection", u"Property_", u"Error", u"_Connection", u"_Recordset", u"_Record"})
        EXPECT_EQ(Find(name), nullptr) << U8(name);
    // The getters answer the same records afterwards, and the cell of the root is _ADO's.
    EXPECT_EQ(L.Cache.GetAdoObj(&IdentReg::TypeInfo_ADO), Find(u"_ADO"));
    // Compares addresses, not contents: asking the cache again after registration has to give the
    // record the register already holds. A second record for the same interface would lack the
    // members attached to the first.
    EXPECT_EQ(L.Cache.GetCustomAdoParameters(&IdentReg::TypeInfoParameters), Find(u"Parameters"));
}

// Checks the class records behind the creator names and then the failing path of creation. No
// database object is made here, so the test needs no installed database library.
TEST_F(AdoWrappers, CreatorClassesCreateTheirDefaultInterfaces)
{
    // Pairs the script name with the class reference that the record has to carry. The trailing
    // underscore of CoRecord_ belongs to the name on both sides.
    const struct {
        const char16_t* Name;
        Rtl::TClass Class;
    } classes[] = {{u"CoConnection", Com::TypeLibs::CoConnection::StaticClass()},
                   {u"CoRecord_", Com::TypeLibs::CoRecord_::StaticClass()},
                   {u"CoCommand", Com::TypeLibs::CoCommand::StaticClass()},
                   {u"CoRecordset", Com::TypeLibs::CoRecordset::StaticClass()},
                   {u"CoParameter", Com::TypeLibs::CoParameter::StaticClass()}};
    for (const auto& c : classes) {
        auto* q = reinterpret_cast<IdentReg::PClassRecord>(Find(c.Name));
        // An assertion and not an expectation, because the next lines read through q and a null
        // pointer would end the whole test program instead of this test.
        ASSERT_NE(q, nullptr) << U8(c.Name);
        // RecValue is compared with the class reference itself, so a record with the right name
        // but another creator's class fails here.
        EXPECT_EQ(q->RecValue, c.Class);
        // The parent has to be the very record registered as TObject. Both sides are pointers, so
        // an equal but separate record would not do.
        EXPECT_EQ(q->RecParent, reinterpret_cast<IdentReg::PClassRecord>(Find(u"TObject")));
    }
    // The record creator can be reached only with its underscore; the plain name has to stay
    // unknown to scripts.
    EXPECT_EQ(Find(u"CoRecord"), nullptr);
    // Without the database classes in the factory table, creation raises the runtime's error.
    auto raised = TestSupport::Raised([&] { L.Show(u"CoRecord_.Create"); });
    // The cast gives null for an exception of another type, so the assertion after it covers a
    // wrong exception type and has to come before ErrorCode is read.
    auto* sys = dynamic_cast<Com::EOleSysError*>(raised.get());
    ASSERT_NE(sys, nullptr);
    // This is COM's code for a class that is not registered. Checking it, and not just the
    // exception type, tells the expected lookup failure from other system errors raised on the
    // way.
    EXPECT_EQ(sys->ErrorCode, Com::REGDB_E_CLASSNOTREG);
}

// Two things are checked per row: the position of the name in the unit's name record, and the
// record found in the register under the row's qualifier. The order of the rows therefore matters,
// and a member added to the unit needs its row at the same position here.
TEST_F(AdoWrappers, TheUnitRegistersEveryMemberInOrder)
{
    // The values are used as array indexes further down, so their order is fixed: Property is 0,
    // Function 1, Procedure 2 and ClassFunction 3. A new kind has to be added together with its
    // entry in that array.
    enum TKind { Property, Function, Procedure, ClassFunction };
    // Each registration call: its qualifier, script name, kind, getter or
    // method binding class and setter binding class.
    const struct {
        // The registered name of the owner, which is looked up afresh for each row. It is needed
        // because member names repeat: Name, for one, occurs under AdoProperty, Field, Parameter
        // and Command.
        const char16_t* Qualifier;
        // The name as scripts write it, which can differ from the binding class: Fields._Append is
        // bound to FieldsAppendProcedure, while Fields.Append is bound to FieldsAppendProcedure01.
        const char16_t* Name;
        TKind Kind;
        const char* Binding;
        // Empty for methods and for properties without a setter. For a property the empty text is
        // itself an expectation, since the check below turns a null setter class into an empty
        // string.
        const char* Setter;
    } rows[] = {
        {u"AdoCollection", u"Refresh", Procedure, "AdoCollectionRefreshProcedure", ""},
        {u"AdoCollection", u"Count", Property, "AdoCollectionGetCountFunction", ""},
        {u"AdoProperty", u"Value", Property, "AdoPropertyGetValueFunction", "AdoPropertySetValueProcedure"},
        {u"AdoProperty", u"Name", Property, "AdoPropertyGetNameFunction", ""},
        {u"AdoProperty", u"Type_", Property, "AdoPropertyGetTypeFunction", ""},
        {u"AdoProperty", u"Attributes", Property, "AdoPropertyGetAttributesFunction", "AdoPropertySetAttributesProcedure"},
        {u"AdoProperties", u"Item", Property, "AdoPropertiesGetItemFunction", ""},
        {u"_ADO", u"Properties", Property, "AdoObjGetPropertiesFunction", ""},
        {u"AdoError", u"Number", Property, "AdoErrorGetNumberFunction", ""},
        {u"AdoError", u"Source", Property, "AdoErrorGetSourceFunction", ""},
        {u"AdoError", u"Description", Property, "AdoErrorGetDescriptionFunction", ""},
        {u"AdoError", u"HelpFile", Property, "AdoErrorGetHelpFileFunction", ""},
        {u"AdoError", u"HelpContext", Property, "AdoErrorGetHelpContextFunction", ""},
        {u"AdoError", u"SQLState", Property, "AdoErrorGetSQLStateFunction", ""},
        {u"AdoError", u"NativeError", Property, "AdoErrorGetNativeErrorFunction", ""},
        {u"AdoErrors", u"Clear", Procedure, "AdoErrorsClearProcedure", ""},
        {u"AdoErrors", u"Item", Property, "AdoErrorsGetItemFunction", ""},
        {u"Connection", u"Close", Procedure, "ConnectionCloseProcedure", ""},
        {u"Connection", u"Execute", Function, "ConnectionExecuteFunction", ""},
        {u"Connection", u"BeginTrans", Function, "ConnectionBeginTransFunction", ""},
        {u"Connection", u"CommitTrans", Procedure, "ConnectionCommitTransProcedure", ""},
        {u"Connection", u"RollbackTrans", Procedure, "ConnectionRollbackTransProcedure", ""},
        {u"Connection", u"Open", Procedure, "ConnectionOpenProcedure", ""},
        {u"Connection", u"OpenSchema", Function, "ConnectionOpenSchemaFunction", ""},
        {u"Connection", u"ConnectionString", Property, "ConnectionGetConnectionStringFunction", "ConnectionSetConnectionStringProcedure"},
        {u"Connection", u"CommandTimeout", Property, "ConnectionGetCommandTimeoutFunction", "ConnectionSetCommandTimeoutProcedure"},
        {u"Connection", u"ConnectionTimeout", Property, "ConnectionGetConnectionTimeoutFunction", "ConnectionSetConnectionTimeoutProcedure"},
        {u"Connection", u"Version", Property, "ConnectionGetVersionFunction", ""},
        {u"Connection", u"Errors", Property, "ConnectionGetErrorsFunction", ""},
        {u"Connection", u"DefaultDatabase", Property, "ConnectionGetDefaultDatabaseFunction", "ConnectionSetDefaultDatabaseProcedure"},
        {u"Connection", u"IsolationLevel", Property, "ConnectionGetIsolationLevelFunction", "ConnectionSetIsolationLevelProcedure"},
        {u"Connection", u"Attributes", Property, "ConnectionGetAttributesFunction", "ConnectionSetAttributesProcedure"},
        {u"Connection", u"CursorLocation", Property, "ConnectionGetCursorLocationFunction", "ConnectionSetCursorLocationProcedure"},
        {u"Connection", u"Mode", Property, "ConnectionGetModeFunction", "ConnectionSetModeProcedure"},
        {u"Connection", u"Provider", Property, "ConnectionGetProviderFunction", "ConnectionSetProviderProcedure"},
        {u"Connection", u"State", Property, "ConnectionGetStateFunction", ""},
        {u"Connection", u"Cancel", Procedure, "ConnectionCancelProcedure", ""},
        {u"Field", u"AppendChunk", Procedure, "FieldAppendChunkProcedure", ""},
        {u"Field", u"GetChunk", Function, "FieldGetChunkFunction", ""},
        {u"Field", u"ActualSize", Property, "FieldGetActualSizeFunction", ""},
        {u"Field", u"Attributes", Property, "FieldGetAttributesFunction", "FieldSetAttributesProcedure"},
        {u"Field", u"DefinedSize", Property, "FieldGetDefinedSizeFunction", "FieldSetDefinedSizeProcedure"},
        {u"Field", u"Name", Property, "FieldGetNameFunction", ""},
        {u"Field", u"Type_", Property, "FieldGetTypeFunction", "FieldSetTypeProcedure"},
        {u"Field", u"Value", Property, "FieldGetValueFunction", "FieldSetValueProcedure"},
        {u"Field", u"Precision", Property, "FieldGetPrecisionFunction", "FieldSetPrecisionProcedure"},
        {u"Field", u"NumericScale", Property, "FieldGetNumericScaleFunction", "FieldSetNumericScaleProcedure"},
        {u"Field", u"OriginalValue", Property, "FieldGetOriginalValueFunction", ""},
        {u"Field", u"UnderlyingValue", Property, "FieldGetUnderlyingValueFunction", ""},
        {u"Field", u"DataFormat", Property, "FieldGetDataFormatFunction", "FieldSetDataFormatProcedure"},
        {u"Field", u"Status", Property, "FieldGetStatusFunction", ""},
        {u"Fields", u"Item", Property, "FieldsGetItemFunction", ""},
        {u"Fields", u"_Append", Procedure, "FieldsAppendProcedure", ""},
        {u"Fields", u"Delete", Procedure, "FieldsDeleteProcedure", ""},
        {u"Fields", u"Append", Procedure, "FieldsAppendProcedure01", ""},
        {u"Fields", u"Update", Procedure, "FieldsUpdateProcedure", ""},
        {u"Fields", u"Resync", Procedure, "FieldsResyncProcedure", ""},
        {u"Fields", u"CancelUpdate", Procedure, "FieldsCancelUpdateProcedure", ""},
        {u"Recordset", u"AddNew", Procedure, "RecordsetAddNewProcedure", ""},
        {u"Recordset", u"CancelUpdate", Procedure, "RecordsetCancelUpdateProcedure", ""},
        {u"Recordset", u"Close", Procedure, "RecordsetCloseProcedure", ""},
        {u"Recordset", u"Delete", Procedure, "RecordsetDeleteProcedure", ""},
        {u"Recordset", u"GetRows", Function, "RecordsetGetRowsFunction", ""},
        {u"Recordset", u"Move", Procedure, "RecordsetMoveProcedure", ""},
        {u"Recordset", u"MoveNext", Procedure, "RecordsetMoveNextProcedure", ""},
        {u"Recordset", u"MovePrevious", Procedure, "RecordsetMovePreviousProcedure", ""},
        {u"Recordset", u"MoveFirst", Procedure, "RecordsetMoveFirstProcedure", ""},
        {u"Recordset", u"MoveLast", Procedure, "RecordsetMoveLastProcedure", ""},
        {u"Recordset", u"Open", Procedure, "RecordsetOpenProcedure", ""},
        {u"Recordset", u"Requery", Procedure, "RecordsetRequeryProcedure", ""},
        {u"Recordset", u"_xResync", Procedure, "RecordsetXResyncProcedure", ""},
        {u"Recordset", u"Update", Procedure, "RecordsetUpdateProcedure", ""},
        {u"Recordset", u"_xClone", Function, "RecordsetXCloneFunction", ""},
        {u"Recordset", u"UpdateBatch", Procedure, "RecordsetUpdateBatchProcedure", ""},
        {u"Recordset", u"CancelBatch", Procedure, "RecordsetCancelBatchProcedure", ""},
        {u"Recordset", u"NextRecordset", Function, "RecordsetNextRecordsetFunction", ""},
        {u"Recordset", u"Supports", Function, "RecordsetSupportsFunction", ""},
        {u"Recordset", u"Find", Procedure, "RecordsetFindProcedure", ""},
        {u"Recordset", u"AbsolutePosition", Property, "RecordsetGetAbsolutePositionFunction", "RecordsetSetAbsolutePositionProcedure"},
        {u"Recordset", u"BOF", Property, "RecordsetGetBOFFunction", ""},
        {u"Recordset", u"Bookmark", Property, "RecordsetGetBookmarkFunction", "RecordsetSetBookmarkProcedure"},
        {u"Recordset", u"CacheSize", Property, "RecordsetGetCacheSizeFunction", "RecordsetSetCacheSizeProcedure"},
        {u"Recordset", u"CursorType", Property, "RecordsetGetCursorTypeFunction", "RecordsetSetCursorTypeProcedure"},
        {u"Recordset", u"EOF", Property, "RecordsetGetEOFFunction", ""},
        {u"Recordset", u"Fields", Property, "RecordsetGetFieldsFunction", ""},
        {u"Recordset", u"LockType", Property, "RecordsetGetLockTypeFunction", "RecordsetSetLockTypeProcedure"},
        {u"Recordset", u"MaxRecords", Property, "RecordsetGetMaxRecordsFunction", "RecordsetSetMaxRecordsProcedure"},
        {u"Recordset", u"RecordCount", Property, "RecordsetGetRecordCountFunction", ""},
        {u"Recordset", u"AbsolutePage", Property, "RecordsetGetAbsolutePageFunction", "RecordsetSetAbsolutePageProcedure"},
        {u"Recordset", u"EditMode", Property, "RecordsetGetEditModeFunction", ""},
        {u"Recordset", u"Filter", Property, "RecordsetGetFilterFunction", "RecordsetSetFilterProcedure"},
        {u"Recordset", u"PageCount", Property, "RecordsetGetPageCountFunction", ""},
        {u"Recordset", u"PageSize", Property, "RecordsetGetPageSizeFunction", "RecordsetSetPageSizeProcedure"},
        {u"Recordset", u"Sort", Property, "RecordsetGetSortFunction", "RecordsetSetSortProcedure"},
        {u"Recordset", u"Status", Property, "RecordsetGetStatusFunction", ""},
        {u"Recordset", u"State", Property, "RecordsetGetStateFunction", ""},
        {u"Recordset", u"CursorLocation", Property, "RecordsetGetCursorLocationFunction", "RecordsetSetCursorLocationProcedure"},
        {u"Recordset", u"Collect", Property, "RecordsetGetCollectFunction", "RecordsetSetCollectProcedure"},
        {u"Recordset", u"MarshalOptions", Property, "RecordsetGetMarshalOptionsFunction", "RecordsetSetMarshalOptionsProcedure"},
        {u"Recordset", u"Cancel", Procedure, "RecordsetCancelProcedure", ""},
        {u"Recordset", u"_xSave", Procedure, "RecordsetXSaveProcedure", ""},
        {u"Recordset", u"CompareBookmarks", Function, "RecordsetCompareBookmarksFunction", ""},
        {u"Recordset", u"Clone", Function, "RecordsetCloneFunction", ""},
        {u"Recordset", u"Resync", Procedure, "RecordsetResyncProcedure", ""},
        {u"Recordset", u"DataSource", Property, "RecordsetGetDataSourceFunction", "RecordsetSetDataSourceProcedure"},
        {u"Recordset", u"ActiveCommand", Property, "RecordsetGetActiveCommandFunction", ""},
        {u"Recordset", u"StayInSync", Property, "RecordsetGetStayInSyncFunction", "RecordsetSetStayInSyncProcedure"},
        {u"Recordset", u"DataMember", Property, "RecordsetGetDataMemberFunction", "RecordsetSetDataMemberProcedure"},
        {u"Recordset", u"Seek", Procedure, "RecordsetSeekProcedure", ""},
        {u"Recordset", u"Index", Property, "RecordsetGetIndexFunction", "RecordsetSetIndexProcedure"},
        {u"Recordset", u"Save", Procedure, "RecordsetSaveProcedure", ""},
        {u"Parameter", u"Name", Property, "ParameterGetNameFunction", "ParameterSetNameProcedure"},
        {u"Parameter", u"Value", Property, "ParameterGetValueFunction", "ParameterSetValueProcedure"},
        {u"Parameter", u"Type_", Property, "ParameterGetTypeFunction", "ParameterSetTypeProcedure"},
        {u"Parameter", u"Direction", Property, "ParameterGetDirectionFunction", "ParameterSetDirectionProcedure"},
        {u"Parameter", u"Precision", Property, "ParameterGetPrecisionFunction", "ParameterSetPrecisionProcedure"},
        {u"Parameter", u"NumericScale", Property, "ParameterGetNumericScaleFunction", "ParameterSetNumericScaleProcedure"},
        {u"Parameter", u"Size", Property, "ParameterGetSizeFunction", "ParameterSetSizeProcedure"},
        {u"Parameter", u"Attributes", Property, "ParameterGetAttributesFunction", "ParameterSetAttributesProcedure"},
        {u"_DynaCollection", u"Append", Procedure, "AdoDynaCollectionAppendProcedure", ""},
        {u"_DynaCollection", u"Delete", Procedure, "AdoDynaCollectionDeleteProcedure", ""},
        {u"Parameters", u"Item", Property, "AdoParametersGetItemFunction", ""},
        {u"Command", u"Get_ActiveConnection", Function, "CommandGetActiveConnectionFunction", ""},
        {u"Command", u"Set_ActiveConnection", Procedure, "CommandSetActiveConnectionProcedure", ""},
        {u"Command", u"Execute", Function, "CommandExecuteFunction", ""},
        {u"Command", u"CreateParameter", Function, "CommandCreateParameterFunction", ""},
        {u"Command", u"CommandText", Property, "CommandGetCommandTextFunction", "CommandSetCommandTextProcedure"},
        {u"Command", u"CommandTimeout", Property, "CommandGetCommandTimeoutFunction", "CommandSetCommandTimeoutProcedure"},
        {u"Command", u"Prepared", Property, "CommandGetPreparedFunction", "CommandSetPreparedProcedure"},
        {u"Command", u"Parameters", Property, "CommandGetParametersFunction", ""},
        {u"Command", u"CommandType", Property, "CommandGetCommandTypeFunction", "CommandSetCommandTypeProcedure"},
        {u"Command", u"Name", Property, "CommandGetNameFunction", "CommandSetNameProcedure"},
        {u"Command", u"Cancel", Procedure, "CommandCancelProcedure", ""},
        {u"Command", u"State", Property, "CommandGetStateFunction", ""},
        {u"Command", u"_Set_CommandStream", Procedure, "CommandSetCommandStreamProcedure", ""},
        {u"Command", u"Get_CommandStream", Function, "CommandGetCommandStreamFunction", ""},
        {u"Command", u"Dialect", Property, "CommandGetDialectFunction", "CommandSetDialectProcedure"},
        {u"Command", u"NamedParameters", Property, "CommandGetNamedParametersFunction", "CommandSetNamedParametersProcedure"},
        {u"AdoRecord", u"MoveRecord", Function, "AdoRecordMoveRecordFunction", ""},
        {u"AdoRecord", u"CopyRecord", Function, "AdoRecordCopyRecordFunction", ""},
        {u"AdoRecord", u"DeleteRecord", Procedure, "AdoRecordDeleteRecordProcedure", ""},
        {u"AdoRecord", u"Open", Procedure, "AdoRecordOpenProcedure", ""},
        {u"AdoRecord", u"Close", Procedure, "AdoRecordCloseProcedure", ""},
        {u"AdoRecord", u"Cancel", Procedure, "AdoRecordCancelProcedure", ""},
        {u"AdoRecord", u"State", Property, "AdoRecordGetStateFunction", ""},
        {u"AdoRecord", u"Mode", Property, "AdoRecordGetModeFunction", "AdoRecordSetModeProcedure"},
        {u"AdoRecord", u"ParentURL", Property, "AdoRecordGetParentURLFunction", ""},
        {u"AdoRecord", u"Fields", Property, "AdoRecordGetFieldsFunction", ""},
        {u"AdoRecord", u"RecordType", Property, "AdoRecordGetRecordTypeFunction", ""},
        {u"CoConnection", u"Create", ClassFunction, "CoConnectionCreateFunction", ""},
        {u"CoConnection", u"CreateRemote", ClassFunction, "CoConnectionCreateRemoteFunction", ""},
        {u"CoRecord_", u"Create", ClassFunction, "CoRecordCreateFunction", ""},
        {u"CoRecord_", u"CreateRemote", ClassFunction, "CoRecordCreateRemoteFunction", ""},
        {u"CoCommand", u"Create", ClassFunction, "CoCommandCreateFunction", ""},
        {u"CoCommand", u"CreateRemote", ClassFunction, "CoCommandCreateRemoteFunction", ""},
        {u"CoRecordset", u"Create", ClassFunction, "CoRecordsetCreateFunction", ""},
        {u"CoRecordset", u"CreateRemote", ClassFunction, "CoRecordsetCreateRemoteFunction", ""},
        {u"CoParameter", u"Create", ClassFunction, "CoParameterCreateFunction", ""},
        {u"CoParameter", u"CreateRemote", ClassFunction, "CoParameterCreateRemoteFunction", ""},
    };
    // The record is filled separately from the library in L, which has already been registered by
    // then. It supplies the names in their order, while L supplies the records.
    CodeUnits::AdoWrappers::TRegInfo names;
    CodeUnits::FillAdoWrappersRegInfo(names);
    // Has to hold before the loop, which indexes Names once per row; with fewer names than rows it
    // would read past the end.
    ASSERT_EQ(names.Names.size(), std::size(rows));
    // The first counter is the position in the name record, the second adds up the binding classes
    // seen.
    size_t at = 0, classes = 0;
    for (const auto& r : rows) {
        // Adds the qualified name, such as "Connection.Open", to each failure inside this pass, so
        // the checks below need no message of their own.
        SCOPED_TRACE(U8(r.Qualifier) + "." + U8(r.Name));
        // Compares by position, so two swapped registrations fail even though both names exist.
        // The index advances here, once per row whatever the kind.
        EXPECT_EQ(U8(names.Names[at++]), U8(r.Name));
        IdentReg::PRegistrationBaseRecord q = Find(r.Qualifier), m = nullptr;
        ASSERT_NE(q, nullptr);
        // Searches below the owner's record q, unlike Find, which passes no qualifier. A miss
        // stops the test, because the following lines read through m.
        ASSERT_TRUE(L.Register.HashedFindDeep(q, r.Name, IdentReg::TIdentifierRegister::IdentifierHash(r.Name), m));
        // The member has to belong to this qualifier itself. Without this check, a record of the
        // same name that hangs on another qualifier, such as an ancestor, could satisfy the row.
        ASSERT_EQ(m->RecQualifier, q);
        // Takes getter, setter and method classes alike, hence the generic parameter. A null class
        // becomes an empty string, which matches the empty Setter column.
        const auto name = [](auto C) { return C ? U8(UnicodeString(C->ClassInfo->Name)) : std::string(); };
        if (r.Kind == Property) {
            // The kind is asserted before the record is read as a property, since the fields read
            // next exist only in that record type.
            ASSERT_EQ(m->RecRegistrationType, IdentReg::fcProperty);
            auto* p = IdentReg::As<IdentReg::TPropertyRecord>(m);
            EXPECT_EQ(name(p->RecGetterClass), r.Binding);
            // Works in both directions: a missing setter fails where the table names one, and an
            // unexpected setter fails where the table has an empty text.
            EXPECT_EQ(name(p->RecSetterClass), r.Setter);
            // A property with a setter brings two binding classes, one without brings a single
            // class. AdoProperty.Value counts 2 and AdoProperty.Name counts 1.
            classes += p->RecSetterClass ? 2 : 1;
        } else {
            ASSERT_NE(m->RecRegistrationType, IdentReg::fcProperty);
            // Methods sit in a container record that leads to their procedures. Only the first
            // procedure of the container is compared with the row.
            auto* p = IdentReg::As<IdentReg::TProcedureContainerRecord>(m)->RecFirstProcedure;
            // Guards the reads of the class and the procedure type that follow.
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(name(p->RecClass), r.Binding);
            // Indexed by the row's kind. Entry 0 is an unused filler, because Property rows take
            // the other branch; AdoCollection.Refresh has kind 2 and so expects
            // ptInterfaceProcedure.
            const IdentReg::TProcedureType types[] = {{}, IdentReg::ptInterfaceFunction, IdentReg::ptInterfaceProcedure,
                                                      IdentReg::ptClassFunction};
            EXPECT_EQ(p->RecProcedureType, types[r.Kind]);
            // A method has one binding class, whatever its kind.
            ++classes;
        }
    }
    // The 159 rows give one class each, and 51 of them are properties with a setter: 159 + 51 =
    // 210. A new method raises the sum by one, a new property with a setter by two.
    EXPECT_EQ(classes, 210u);
    // Item is the default property of exactly the four collections.
    for (const auto& r : rows) {
        // The owners of class functions are the creator classes, whose records are not interface
        // qualifiers and have no default property to read.
        if (r.Kind == ClassFunction) continue;
        // A qualifier is visited once for each of its rows, so its default property is checked
        // repeatedly with the same outcome.
        auto* d = IdentReg::As<IdentReg::TInterfaceQualifierRecord>(Find(r.Qualifier))->RecDefaultProperty;
        // Wrapped in a view so that the comparisons below look at the characters; comparing the
        // raw pointers would compare addresses.
        const std::u16string_view q = r.Qualifier;
        // AdoCollection and _DynaCollection are left out on purpose of the expectation: they
        // register no Item, so they have to show no default property, although the four
        // collections descend from AdoCollection.
        const bool collection = q == u"AdoProperties" || q == u"AdoErrors" || q == u"Fields" || q == u"Parameters";
        // A null default property becomes an empty text, so the remaining interfaces are checked
        // for having none and not merely skipped.
        EXPECT_EQ(d ? U8(d->RecBase.Identifier()) : std::string(), collection ? "Item" : "") << U8(q);
    }
}

// Values written out by hand come first, then the complete table of the unit is compared with what
// scripts see. The second part alone would not notice a wrong number in the table, because its
// expectation is built from that same table.
TEST_F(AdoWrappers, ConstantsResolveWithTheirKinds)
{
    // The code is any script expression, so a row can also compare constants with each other: the
    // equality rows show that two names share one value. The row in capitals shows that constant
    // names ignore case.
    const struct {
        const char16_t* Code;
        // The printed kind, a blank and the value. Values from 2147483648 upwards print as UInt32:
        // adPosEOF has the 32 bits of -3 and shows as 4294967296 - 3 = 4294967293.
        const char* Shown;
    } cases[] = {
        {u"adOpenUnspecified", "UInt32 4294967295"},
        {u"adCreateStructDoc", "UInt32 2147483648"},
        {u"adPosEOF", "UInt32 4294967293"},
        {u"adStructDoc", "Int32 2"},
        {u"(adUseClientBatch = adUseClient) and (adUseClient = 3)", "Boolean True"},
        {u"(adXactBrowse = adXactReadUncommitted) and (adXactBrowse = 256)", "Boolean True"},
        {u"(adOpenSource = adOpenOutput) and (adOpenSource = 8388608)", "Boolean True"},
        {u"adSchemaReferentialContraints = adSchemaReferentialConstraints", "Boolean True"},
        {u"stWriteChar", "Int32 0"},
        {u"stWriteLine", "Int32 1"},
        {u"adCmdText", "Int32 1"},
        {u"ADOPENSTATIC", "Int32 3"},
        {u"adLockOptimistic", "Int32 3"},
        {u"adVarWChar", "Int32 202"},
        {u"adStateOpen", "Int32 1"},
        {u"adErrCantConvertvalue", "Int32 3724"},
        {u"adAddNew", "Int32 16778240"},
    };
    for (const auto& c : cases) EXPECT_EQ(L.Show(c.Code), c.Shown) << U8(c.Code);

    // These are the rows of the unit itself, each with a name, a value and a kind.
    const CodeUnits::TConstantRows rows = CodeUnits::AdoConstantRows();
    // A row added to or dropped from the unit fails here first, and the number has to be changed
    // along with it.
    ASSERT_EQ(rows.size(), 423u);
    size_t unsignedRows = 0;
    for (const CodeUnits::TConstantRow& r : rows) {
        // Values are stored in their unsigned reading, so a row holds 4294967295 and not -1.
        EXPECT_GE(r.Value, 0) << U8(r.Name());
        // The limit is 2 to the power of 31, the first value an Int32 cannot hold: 2147483647 has
        // to be Int32 and 2147483648 UInt32. Comparing two truth values catches a wrong kind on
        // either side of it.
        EXPECT_EQ(r.Kind == bxUInt32, r.Value >= 0x80000000) << U8(r.Name());
        // The comparison adds 1 or 0.
        unsignedRows += r.Kind == bxUInt32;
        // Evaluates the bare constant name as a script would, so this also proves that the name is
        // registered.
        const std::string shown = L.Show(r.Name());
        // The expected text is put together from the row's kind and value, so a constant
        // registered with the right number but the wrong kind still fails.
        EXPECT_EQ(shown, std::string(r.Kind == bxUInt32 ? "UInt32 " : "Int32 ") + std::to_string(r.Value)) << U8(r.Name());
    }
    // Leaves 423 - 24 = 399 rows of kind Int32. The sum would reveal a row whose value and kind
    // were both changed consistently.
    EXPECT_EQ(unsignedRows, 24u);
}
