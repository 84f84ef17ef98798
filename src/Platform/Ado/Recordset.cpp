// The recordset engine: a rowset (columns, rows with their original values
// and batch state, the source they came from) shared by a recordset and its
// clones, and per recordset a view (the rows that pass the filter, in sort
// order), a position and the edit in progress. Bookmarks are doubles that
// carry the rowset's serial and the row's index, so they survive Sort and
// Filter, serve clones and tell another rowset's bookmarks apart.
#include "Platform/Ado/Recordset.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <unordered_map>

#include "Platform/Ado/Ado.h"
#include "Platform/Ado/AdoParameters.h"
#include "Platform/Ado/RecordsetFilter.h"
#include "Platform/Ado/RecordsetPersist.h"
#include "Rtl/ActiveX.h"
#include "Rtl/Exceptions.h"
#include "Rtl/FileOpen.h"
#include "Rtl/Format.h"
#include "Rtl/Streams.h"

namespace Platform::Ado {

using namespace Com::TypeLibs;
using Com::OleVariant;
using Rtl::IPtr;

namespace {

constexpr std::u16string_view SrcRecordset = u"ADODB.Recordset";
constexpr std::u16string_view SrcFields = u"ADODB.Fields";
constexpr std::u16string_view SrcField = u"ADODB.Field";

// These markers are negative so that they can't be mistaken for a one-based position.
// Get_AbsolutePage relies on this and hands on a value below zero as it is.
constexpr int64_t adPosUnknown = -1, adPosBOF = -2, adPosEOF = -3;
constexpr int32_t adBookmarkCurrent = 0, adBookmarkFirst = 1, adBookmarkLast = 2;
constexpr int32_t adAffectGroup = 2, adAffectAllChapters = 4;
// These are bits, not a plain enumeration. A conflict is added to what the row already holds, so a
// modified row that fails in UpdateBatch carries 2 | 0x800 = 0x802. Code that asks about one state
// must therefore test with & and not with ==.
constexpr int32_t adRecNew = 1, adRecModified = 2, adRecDeleted = 4, adRecUnmodified = 8,
                  adRecConcurrencyViolation = 0x800, adRecDBDeleted = 0x40000;
constexpr int32_t adFilterNone = 0, adFilterPendingRecords = 1, adFilterAffectedRecords = 2,
                  adFilterFetchedRecords = 3, adFilterConflictingRecords = 5;
constexpr int32_t adSearchForward = 1, adSearchBackward = -1;
constexpr int32_t adPersistADTG = 0, adPersistXML = 1;
constexpr int32_t adResyncUnderlyingValues = 1, adResyncAllValues = 2;
constexpr int32_t adCompareLessThan = 0, adCompareEqual = 1, adCompareGreaterThan = 2, adCompareNotComparable = 4;
// The option masks for Supports. Some have more than one bit set and share bits with others, so an
// option counts as supported only when its whole mask is covered.
constexpr int32_t adHoldRecords = 0x100, adMovePrevious = 0x200, adAddNew = 0x1000400, adDelete = 0x1000800,
                  adUpdate = 0x1008000, adBookmark = 0x2000, adApproxPosition = 0x4000, adUpdateBatch = 0x10000,
                  adResync = 0x20000, adFind = 0x80000;
constexpr int32_t adFldUpdatable = 4, adFldIsNullable = 0x20, adFldMayBeNull = 0x40, adFldLong = 0x80;

// An optional argument counts as omitted when it is Empty or holds the "parameter not found"
// error. Null is not missing: it is a value the caller gave, and the callers here either store it
// or refuse it.
bool IsMissing(const OleVariant& V)
{
    const OleVariant& v = V.Deref();
    return v.IsEmpty() || (v.VarType() == Com::VT_ERROR && v.VError() == Com::DISP_E_PARAMNOTFOUND);
}

bool IsText(const OleVariant& V)
{
    const Com::VARTYPE vt = V.Deref().VarType();
    return vt == Com::VT_BSTR || vt == Com::varUString || vt == Com::varString;
}

// A variant argument read as a whole number, or 3001.
int64_t WholeNumber(const OleVariant& V)
{
    try {
        const OleVariant& v = V.Deref();
        if (IsText(v) || v.IsArray() || v.IsNull()) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        const double d = v.AsDouble();
        // The limit of 9.0e15 lies just below 2^53, so each whole number that passes is held
        // exactly by the double and fits the cast. 3.0 gives 3, while 2.5, infinities and NaN
        // raise.
        if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.0e15) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        return static_cast<int64_t>(d);
    } catch (const Rtl::ERaise& e) {
        // An EOleException already carries the error to report and passes through unchanged.
        // Another conversion failure is turned into adErrInvalidArgument, so callers see one kind
        // of error for a bad argument.
        if (e.As<Com::EOleException>()) throw;
        RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    }
}

// The DataTypeEnum values a field may be defined with.
bool IsDataType(int32_t Type)
{
    constexpr int32_t Types[] = {2,   3,   4,   5,   6,   7,   8,   10,  11,  12,  13,  14,  16,  17,  18,  19,  20,
                                 21,  64,  72,  128, 129, 130, 131, 132, 133, 134, 135, 136, 138, 139, 200, 201, 202,
                                 203, 204, 205};
    return std::find(std::begin(Types), std::end(Types), Type) != std::end(Types);
}

// A value of an in-memory field as its type holds it.
OleVariant Coerced(const OleVariant& Value, int32_t Type)
{
    // SetValue uses this only for a rowset without a source, where no database would check or
    // convert the value. Converting here keeps the values of a column in one form, which the
    // comparisons for Sort and Filter depend on.
    const OleVariant& v = Value.Deref();
    // Empty is stored as Null, so an in-memory row has a single representation for "no value".
    if (v.IsNull() || v.IsEmpty()) return OleVariant::Null();
    try {
        switch (Type) {
        case 2: case 16: case 17: case 18: return OleVariant(static_cast<int16_t>(v.ChangeType(Com::VT_I2).VInteger()));
        case 3: case 19: return OleVariant(v.AsInteger());
        case 20: case 21: return OleVariant(v.AsInt64());
        case 4: case 5: return OleVariant(v.AsDouble());
        case 6: return OleVariant(v.AsCurrency());
        case 7: case 133: case 134: case 135: return OleVariant::Date(v.AsDateTime());
        case 11: return OleVariant(v.AsBoolean());
        case 14: case 131: case 139: return v.ChangeType(Com::VT_DECIMAL);
        case 8: case 129: case 130: case 200: case 201: case 202: case 203: return OleVariant(v.AsString());
        default: return v.ToOleCompatible();
        }
    } catch (const Rtl::ERaise&) {
        RaiseAdoError(adErrInvalidArgument, SrcField);
    }
}

// Makes the key for the column name index. Only A to Z are lowered, so "ID" and "Id" both become
// "id", while letters outside ASCII keep their case and stay distinct. Index and Column must both
// go through this function, or a lookup would miss names that were stored folded.
UnicodeString Folded(const UnicodeString& Name)
{
    UnicodeString s = Name;
    for (char16_t& c : s)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
    return s;
}

std::atomic<uint32_t> RowsetSerials{0};

// One row with its batch state. Rows are appended to TRowset::Rows and not erased from it, because
// bookmarks, each recordset's FView and FEditRow hold indexes into that vector. A row that goes
// away is only flagged. An aggregate: the code builds it by position, so the order of the first
// four members matters.
struct TRow {
    std::vector<OleVariant> Values;
    std::vector<OleVariant> Original;   // empty: the same as Values
    std::vector<bool> Changed;          // the columns a pending change touches
    int32_t Status = adRecUnmodified;
    // Pending marks a batch change not yet written. Deleted marks a deletion, written or pending.
    // Dropped marks an added row given up before it reached the database, which is hidden under
    // each filter. Affected marks the rows the last UpdateBatch or CancelBatch worked on, for
    // adFilterAffectedRecords.
    bool Pending = false, Deleted = false, Dropped = false, Affected = false;
    const std::vector<OleVariant>& Orig() const noexcept { return Original.empty() ? Values : Original; }
};

// The rows a recordset and its clones share.
struct TRowset {
    std::vector<TColumnInfo> Columns;
    std::unordered_map<UnicodeString, size_t> Names;
    std::unique_ptr<TRowSource> Source;
    // A streaming rowset keeps one row, in Current, and leaves Rows empty. Code that indexes Rows
    // has to rule out streaming first, which Static does by raising.
    bool Streaming = false;
    std::vector<TRow> Rows;
    std::vector<OleVariant> Current;   // streaming: the row read last
    // Runs from 1 to 0xFFFFF and then starts again at 1, so it is not zero. Twenty bits of serial
    // above 32 bits of row index make 52 bits, which a double holds exactly; a wider serial would
    // make bookmarks lose their low digits.
    uint32_t Serial = (RowsetSerials.fetch_add(1) % 0xFFFFF) + 1;
    // Goes up with each deletion and is not lowered when one is cancelled. Get_RecordCount only
    // compares it with zero, to decide whether it must look at the rows one by one.
    size_t Deletions = 0;

    void Index()
    {
        Names.clear();
        // Emplace keeps the entry that is already there, so where two columns share a name, as a
        // join can produce, the name finds the first one. The others are reached by ordinal.
        for (size_t i = 0; i < Columns.size(); ++i) Names.emplace(Folded(Columns[i].Name), i);
    }
    std::optional<size_t> Column(const UnicodeString& Name) const
    {
        const auto found = Names.find(Folded(Name));
        if (found == Names.end()) return std::nullopt;
        return found->second;
    }
    // A rowset without a source can't be detached, so in-memory and saved recordsets stay open
    // until they are closed.
    bool Detached() const { return Source && Source->Detached(); }
};

// The row index is stored plus one, so the low part of a valid bookmark is not zero. Serial 3 and
// row 0 give 3 * 4294967296 + 1 = 12884901889. BookmarkRow is the inverse, and the two must change
// together.
double BookmarkOf(uint32_t Serial, size_t Row) { return static_cast<double>(Serial) * 4294967296.0 + static_cast<double>(Row + 1); }

class TAdoRecordset;

// A field is a reference to its recordset and a column index, with no value of its own. Each
// access goes back to the recordset, so the object follows the current row and the edit buffer,
// and it keeps the recordset alive. The column is checked on use, since the recordset may have
// been closed and opened with fewer columns since.
class TAdoField : public Rtl::TInterfacedObject, public Field {
    RTL_CLASS(TAdoField, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Field, Field20, _ADO, Com::IDispatch)
public:
    TAdoField(IPtr<TAdoRecordset> Recordset, size_t Column) : FRecordset(std::move(Recordset)), FColumn(Column) {}
    UnicodeString Get_Name() override;
    OleVariant Get_Value() override;
    void Set_Value(const OleVariant& Value) override;
    void AppendChunk(const OleVariant& Data) override;
    OleVariant GetChunk(int32_t Length) override;
    int64_t Get_ActualSize() override;
    int32_t Get_Attributes() override;
    void Set_Attributes(int32_t Value) override;
    int64_t Get_DefinedSize() override;
    void Set_DefinedSize(int64_t Value) override;
    int32_t Get_Type() override;
    void Set_Type(int32_t Value) override;
    uint8_t Get_Precision() override;
    void Set_Precision(uint8_t Value) override;
    uint8_t Get_NumericScale() override;
    void Set_NumericScale(uint8_t Value) override;
    OleVariant Get_OriginalValue() override;
    OleVariant Get_UnderlyingValue() override;
    IPtr<Rtl::IInterface> Get_DataFormat() override { return FDataFormat; }
    void _Set_DataFormat(Rtl::IInterface* Value) override { FDataFormat = IPtr<Rtl::IInterface>(Value); }
    int32_t Get_Status() override { return 0; }   // adFieldOK

private:
    // Info reads a column's description whether the recordset is open or closed. Definition is the
    // way to change one and refuses an open recordset, whose rowset has its own copy of the
    // columns.
    const TColumnInfo& Info() const;
    TColumnInfo& Definition() const;

    IPtr<TAdoRecordset> FRecordset;
    size_t FColumn;
    IPtr<Rtl::IInterface> FDataFormat;
};

// A thin front for the recordset. On a closed recordset it edits the list of defined fields that a
// later Open without a source turns into columns; on an open one it only looks up fields and
// passes record operations on. Get_Fields makes a new object per call, so nothing should be stored
// here that has to last.
class TAdoFields : public Rtl::TInterfacedObject, public Fields {
    RTL_CLASS(TAdoFields, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, Fields, _Collection, Com::IDispatch)
public:
    explicit TAdoFields(IPtr<TAdoRecordset> Recordset) : FRecordset(std::move(Recordset)) {}
    int32_t Get_Count() override;
    void Refresh() override {}
    IPtr<Field> Get_Item(const OleVariant& Index) override;
    void _Append(const UnicodeString& Name, int32_t Type, int64_t DefinedSize, int32_t Attrib) override;
    void Delete(const OleVariant& Index) override;
    void Append(const UnicodeString& Name, int32_t Type, int64_t DefinedSize, int32_t Attrib,
                const OleVariant& FieldValue) override;
    void Update() override;
    void Resync(int32_t ResyncValues) override;
    void CancelUpdate() override;

private:
    IPtr<TAdoRecordset> FRecordset;
};

// In one of three states: closed (FSet is null), streaming (forward only, one row at a time,
// position in FBOF and FEOF) or static (rows in memory, position in FPos over FView). Public
// methods start with Open or Static to check the state, and moves then call FinishEdit so that an
// edit is written before its row is left. FSet is shared with clones, while the view, position,
// filter, sort and edit buffer belong to this object alone.
class TAdoRecordset : public Rtl::TInterfacedObject, public _Recordset {
    RTL_CLASS(TAdoRecordset, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, _Recordset, Recordset21, Recordset20, Recordset15, _ADO, Com::IDispatch)
public:
    // Only the connection the recordset opened itself is closed here. An edit still in progress is
    // not written.
    ~TAdoRecordset() override { CloseOwnConnection(); }

    // ---- opening ----
    void Start(std::unique_ptr<TRowSource> Source, bool Streaming, int32_t LockType)
    {
        // The columns are taken before the source is moved into the rowset, since the pointer is
        // empty afterwards.
        auto set = std::make_shared<TRowset>();
        set->Columns = Source->Columns();
        set->Index();
        set->Streaming = Streaming;
        set->Source = std::move(Source);
        FLockType = LockType;
        FCursorType = Streaming ? adOpenForwardOnly : adOpenStatic;
        if (Streaming) {
            FSet = std::move(set);
            EndEdit();
            FFetched = 0;
            FBOF = false;
            // The first row is read at once, so that EOF is right before any move. A result
            // without rows sets both FBOF and FEOF. FFetched has to be reset before this call,
            // because FetchStreamed compares it with FMaxRecords.
            FEOF = !FetchStreamed();
            FBOF = FEOF;
            FMoved = false;
            return;
        }
        std::vector<OleVariant> row;
        // The limit is tested before Fetch, so no row is read only to be thrown away: with
        // FMaxRecords at 2 the source is asked twice. Zero means no limit.
        while ((FMaxRecords <= 0 || static_cast<int64_t>(set->Rows.size()) < FMaxRecords) && set->Source->Fetch(row))
            set->Rows.push_back(TRow{std::move(row), {}, {}, adRecUnmodified});
        set->Source->Finish();
        Adopt(std::move(set));
    }
    void StartSaved(TSavedRowset Saved)
    {
        auto set = std::make_shared<TRowset>();
        set->Columns = std::move(Saved.Columns);
        set->Index();
        set->Rows.reserve(Saved.Rows.size());
        for (auto& values : Saved.Rows) set->Rows.push_back(TRow{std::move(values), {}, {}, adRecUnmodified});
        // With no source and the batch lock, edits to a saved recordset are kept as pending
        // changes with their original values. UpdateBatch then has nothing to write and simply
        // settles them.
        FLockType = adLockBatchOptimistic;
        FCursorType = adOpenStatic;
        Adopt(std::move(set));
    }
    void StartClone(const TAdoRecordset& Of, int32_t LockType)
    {
        // A clone may be made read-only but can't ask for a stronger lock than the original has.
        // Adopt gives it the same rowset with its own view, unfiltered, unsorted and on the first
        // row.
        FLockType = LockType == adLockReadOnly ? adLockReadOnly : Of.FLockType;
        FCursorType = adOpenStatic;
        FCursorLocation = Of.FCursorLocation;
        FPageSize = Of.FPageSize;
        Adopt(Of.FSet);
    }

    // ---- _Recordset ----
    bool Get_BOF() override
    {
        const TRowset& set = Open();
        if (FEditMode == adEditAdd) return false;
        if (set.Streaming) return FBOF;
        // An empty view is both BOF and EOF, whatever FPos says. A current row just deleted is
        // neither, even when it was the last one: the view is then empty, but the recordset stays
        // on the deleted row until the next move.
        return !FCurrentDeleted && (FPos < 0 || FView.empty());
    }
    bool Get_EOF() override
    {
        const TRowset& set = Open();
        if (FEditMode == adEditAdd) return false;
        if (set.Streaming) return FEOF;
        return !FCurrentDeleted && (FPos >= static_cast<ptrdiff_t>(FView.size()) || FView.empty());
    }
    int32_t Get_EditMode() override
    {
        Open();
        return FEditMode;
    }
    int32_t Get_State() override { return FSet && !FSet->Detached() ? adStateOpen : adStateClosed; }
    int32_t Get_CursorLocation() override { return FCursorLocation; }
    void Set_CursorLocation(int32_t Value) override
    {
        if (FSet) RaiseAdoError(adErrObjectOpen, SrcRecordset);
        if (Value != adUseClient && Value != adUseServer) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FCursorLocation = Value;
    }
    IPtr<Fields> Get_Fields() override { return IPtr<Fields>(new TAdoFields(IPtr<TAdoRecordset>(this))); }
    void Open(const OleVariant& Source, const OleVariant& ActiveConnection, int32_t CursorType, int32_t LockType,
              int32_t Options) override;
    void Close() override
    {
        // The call raises if the recordset is already closed. An edit in progress is discarded by
        // CloseNow and not written.
        Open();
        CloseNow();
    }
    void MoveNext() override
    {
        TRowset& set = Open();
        FinishEdit();
        if (set.Streaming) {
            if (FEOF) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
            FBOF = false;
            // Set before the fetch, so that MoveFirst is refused from here on even if the fetch
            // fails. The source can't be rewound.
            FMoved = true;
            FEOF = !FetchStreamed();
            return;
        }
        if (Get_EOF()) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
        // After a deletion FPos already names the successor, because RemoveInvisible closed the
        // gap. With view rows [4, 7, 9] and FPos 1, deleting 7 leaves [4, 9] with FPos still 1,
        // which is row 9. Stepping by 1 would skip it.
        Step(FCurrentDeleted ? 0 : 1, +1);
    }
    void MovePrevious() override
    {
        Static();
        FinishEdit();
        if (Get_BOF()) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
        // No special case for a deleted current row is needed here: its predecessor is at FPos - 1
        // either way.
        Step(-1, -1);
    }
    void MoveFirst() override
    {
        TRowset& set = Open();
        FinishEdit();
        if (set.Streaming) {
            // A streaming recordset is on its first row until the first move, so MoveFirst has
            // nothing to do then and can't be done later.
            if (FMoved) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
            return;
        }
        FCurrentDeleted = false;
        FPos = 0;
        Step(0, +1);
    }
    void MoveLast() override
    {
        Static();
        FinishEdit();
        FCurrentDeleted = false;
        FPos = static_cast<ptrdiff_t>(FView.size()) - 1;
        Step(0, -1);
        // With no visible row, Step runs off the front to -1. The position is put at the end
        // instead; for an empty view that is 0, which reads as both BOF and EOF.
        if (FPos < 0) FPos = static_cast<ptrdiff_t>(FView.size());
    }
    void Move(int64_t NumRecords, const OleVariant& Start) override
    {
        TRowset& set = Open();
        FinishEdit();
        if (set.Streaming) {
            if (NumRecords < 0 || !IsMissing(Start)) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
            for (int64_t i = 0; i < NumRecords; ++i) MoveNext();
            return;
        }
        ptrdiff_t base;
        if (!IsMissing(Start)) {
            base = StartPosition(Start);
        } else {
            if (NumRecords != 0 && (Get_BOF() || Get_EOF())) {
                // Only a move further outward from an end is refused. From BOF, FPos is -1 and a
                // move by 1 gives 0, the first row; from EOF a move by -1 gives the last row.
                if ((NumRecords < 0 && Get_BOF()) || (NumRecords > 0 && Get_EOF()))
                    RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
            }
            base = FPos;
            // FPos names the successor of a deleted row, so moving forward by 1 must land on FPos
            // itself: (FPos - 1) + 1. Moving backward needs no correction.
            if (FCurrentDeleted && NumRecords > 0) --base;
        }
        FCurrentDeleted = false;
        int64_t target = 0;
        // A huge NumRecords must not wrap round to the other end. On overflow the target goes to
        // the extreme in the direction of travel, and the next statement cuts it to -1 or to the
        // view's size.
        if (__builtin_add_overflow(static_cast<int64_t>(base), NumRecords, &target)) target = NumRecords < 0 ? -1 : INT64_MAX;
        FPos = target < 0 ? -1 : target >= static_cast<int64_t>(FView.size()) ? static_cast<ptrdiff_t>(FView.size())
                                                                              : static_cast<ptrdiff_t>(target);
    }
    void AddNew(const OleVariant& FieldList, const OleVariant& Values) override
    {
        TRowset& set = Open();
        Editable();
        // The previous edit has to be written before the buffer is prepared, because finishing it
        // clears FBuffer and FChanged and may move FPos. For the same reason FAddReturn is taken
        // only afterwards.
        FinishEdit();
        FBuffer.assign(set.Columns.size(), OleVariant::Null());
        FChanged.assign(set.Columns.size(), false);
        FAddReturn = FPos;
        FEditMode = adEditAdd;
        // With a field list the new row is filled and written in one call. Without one the
        // recordset stays in adEditAdd until Update, a move or CancelUpdate.
        if (!IsMissing(FieldList)) {
            Assign(FieldList, Values);
            Update(OleVariant::EmptyParam(), OleVariant::EmptyParam());
        }
    }
    void Update(const OleVariant& FieldList, const OleVariant& Values) override
    {
        TRowset& set = Open();
        ForgetChunks();
        // Assigning outside an edit starts one through SetValue, so Update with a field list can
        // change a row in a single call. Without a list and without an edit there is nothing to
        // do.
        if (!IsMissing(FieldList)) Assign(FieldList, Values);
        if (FEditMode == adEditNone) return;
        if (FEditMode == adEditAdd) {
            TRow row{FBuffer, {}, FChanged, adRecNew};
            if (Batch()) {
                row.Pending = true;
            } else if (set.Source) {
                // The database is written before the row is added to the rowset. If InsertRow
                // raises, no row appears and the edit stays open with its values, so the caller
                // can correct them or call CancelUpdate. Changed must still be set while
                // ReadInserted runs, since that call takes it too.
                InsertRow(Connection(), Table(), row.Values, row.Changed);
                ReadInserted(set, row);
                row.Changed.clear();
            }
            if (!row.Pending) row.Changed.clear();
            set.Rows.push_back(std::move(row));
            // The new row goes to the end of this recordset's view, whatever its filter and sort
            // say, so that it becomes the current row. Rebuild puts it in its place later. A
            // clone's view does not show it until that clone rebuilds its own.
            FView.push_back(set.Rows.size() - 1);
            FPos = static_cast<ptrdiff_t>(FView.size()) - 1;
            FCurrentDeleted = false;
        } else {
            TRow& row = set.Rows[FEditRow];
            if (Batch()) {
                // Saved only on the first pending change. If a value goes from 10 to 20 and then
                // to 30 before UpdateBatch, Original still holds 10, and that is what the row is
                // looked up by in the database. Overwriting it would make the update search for
                // values that were not stored.
                if (row.Original.empty()) row.Original = row.Values;
                if (row.Changed.empty()) row.Changed.assign(set.Columns.size(), false);
                // Columns add up over several edits, because UpdateBatch sends them all in one
                // update.
                for (size_t i = 0; i < FChanged.size(); ++i) row.Changed[i] = row.Changed[i] || FChanged[i];
                row.Values = FBuffer;
                row.Pending = true;
                // An added row that has not been sent stays new after further edits. Marked as
                // modified, UpdateBatch would try to update a row the database doesn't have.
                row.Status = (row.Status & adRecNew) ? adRecNew : adRecModified;
            } else {
                // The write comes first: if it raises, the row keeps its old values and the edit
                // stays open.
                if (set.Source) UpdateRow(Connection(), Table(), row.Orig(), FBuffer, FChanged);
                row.Values = FBuffer;
                row.Original.clear();
                row.Status = adRecModified;
            }
        }
        EndEdit();
    }
    void CancelUpdate() override
    {
        Open();
        // AddNew left FPos where it was, and the recordset goes back to the row that was current
        // when the addition began.
        if (FEditMode == adEditAdd) FPos = FAddReturn;
        EndEdit();
    }
    void Delete(int32_t AffectRecords) override
    {
        TRowset& set = Open();
        Editable();
        if (AffectRecords < adAffectCurrent || AffectRecords > adAffectAllChapters) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        if (FEditMode == adEditAdd) {
            // Never written: deleting it drops the addition.
            CancelUpdate();
            return;
        }
        EndEdit();
        std::vector<size_t> rows;
        // The choice is between the current row, the rows in the view, and all rows of the rowset,
        // including those the filter hides. The indexes are gathered first, because the view is
        // changed at the end.
        if (AffectRecords == adAffectCurrent) rows.push_back(CurrentRow());
        else if (AffectRecords == adAffectGroup) rows = FView;
        else
            for (size_t i = 0; i < set.Rows.size(); ++i) rows.push_back(i);
        for (size_t i : rows) {
            TRow& row = set.Rows[i];
            if (row.Deleted || row.Dropped) continue;
            if (Batch()) {
                // A new row that was not yet sent is dropped outright, since the database has
                // nothing to delete. Any other row stays pending, so that UpdateBatch deletes it
                // and CancelBatch can bring it back.
                if (row.Status & adRecNew) row.Dropped = true;
                row.Pending = !row.Dropped;
                row.Status = adRecDeleted;
            } else {
                if (set.Source) DeleteRow(Connection(), Table(), row.Orig());
                row.Status = adRecDeleted;
            }
            row.Deleted = true;
            ++set.Deletions;
        }
        // Done once after the loop, as it renumbers the view. The deleted current row stays
        // current, so a loop of Delete and MoveNext visits each row once.
        RemoveInvisible(true);
    }

    int64_t Get_AbsolutePosition() override
    {
        const TRowset& set = Open();
        if (set.Streaming || FView.empty()) return adPosUnknown;
        if (FEditMode == adEditAdd) return adPosUnknown;
        if (FPos < 0) return adPosBOF;
        if (FPos >= static_cast<ptrdiff_t>(FView.size())) return FCurrentDeleted ? adPosUnknown : adPosEOF;
        return FPos + 1;
    }
    void Set_AbsolutePosition(int64_t Value) override
    {
        Static();
        FinishEdit();
        // Checked after FinishEdit, so a row being added counts: with 5 rows and an addition in
        // progress, position 6 is valid.
        if (Value < 1 || Value > static_cast<int64_t>(FView.size())) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FCurrentDeleted = false;
        FPos = static_cast<ptrdiff_t>(Value - 1);
    }
    OleVariant Get_Bookmark() override
    {
        const TRowset& set = Static();
        return OleVariant(BookmarkOf(set.Serial, CurrentRow()));
    }
    void Set_Bookmark(const OleVariant& Value) override
    {
        Static();
        FinishEdit();
        // The row must be in this recordset's view. A bookmark to a row that the filter hides is
        // refused even though the row exists.
        const ptrdiff_t at = ViewIndexOf(RowOfBookmark(Value));
        if (at < 0) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FCurrentDeleted = false;
        FPos = at;
    }
    int32_t Get_CacheSize() override { return FCacheSize; }
    void Set_CacheSize(int32_t Value) override
    {
        if (Value < 1) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FCacheSize = Value;
    }
    int32_t Get_CursorType() override { return FCursorType; }
    void Set_CursorType(int32_t Value) override
    {
        if (FSet) RaiseAdoError(adErrObjectOpen, SrcRecordset);
        if (Value < adOpenUnspecified || Value > adOpenStatic) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FCursorType = Value;
    }
    int32_t Get_LockType() override { return FLockType; }
    void Set_LockType(int32_t Value) override
    {
        if (FSet) RaiseAdoError(adErrObjectOpen, SrcRecordset);
        if (Value < adLockUnspecified || Value == 0 || Value > adLockBatchOptimistic) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FLockType = Value;
    }
    int64_t Get_MaxRecords() override { return FMaxRecords; }
    void Set_MaxRecords(int64_t Value) override
    {
        if (FSet) RaiseAdoError(adErrObjectOpen, SrcRecordset);
        if (Value < 0) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FMaxRecords = Value;
    }
    int64_t Get_RecordCount() override
    {
        const TRowset& set = Open();
        if (set.Streaming) return -1;
        // Rows deleted through a clone are still in this view until it is rebuilt, so after any
        // deletion the visible ones are counted, which takes time in proportion to the view.
        if (set.Deletions == 0) return static_cast<int64_t>(FView.size());
        return std::count_if(FView.begin(), FView.end(), [&](size_t i) { return Visible(set.Rows[i]); });
    }
    OleVariant GetRows(int32_t Rows, const OleVariant& Start, const OleVariant& FieldList) override;
    void Requery(int32_t Options) override;
    void _xResync(int32_t AffectRecords) override { Resync(AffectRecords, adResyncAllValues); }
    IPtr<_Recordset> _xClone() override { return Clone(adLockUnspecified); }
    void UpdateBatch(int32_t AffectRecords) override;
    void CancelBatch(int32_t AffectRecords) override;
    int64_t Get_AbsolutePage() override
    {
        const int64_t position = Get_AbsolutePosition();
        if (position < 0) return position;
        // Pages start at 1. With 10 rows a page, position 10 gives 9 / 10 + 1 = 1 and position 11
        // gives 10 / 10 + 1 = 2.
        return (position - 1) / FPageSize + 1;
    }
    void Set_AbsolutePage(int64_t Value) override
    {
        Static();
        if (Value < 1 || Value > Get_PageCount()) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        // The first row of the page: page 3 of 10 rows starts at 2 * 10 + 1 = 21.
        Set_AbsolutePosition((Value - 1) * FPageSize + 1);
    }
    OleVariant Get_Filter() override { return FFilter; }
    void Set_Filter(const OleVariant& Value) override;
    int64_t Get_PageCount() override
    {
        const int64_t count = Get_RecordCount();
        if (count < 0) return -1;
        // Rounds up, so 21 rows at 10 a page make 30 / 10 = 3 pages, and no rows make 9 / 10 = 0.
        return (count + FPageSize - 1) / FPageSize;
    }
    int32_t Get_PageSize() override { return FPageSize; }
    void Set_PageSize(int32_t Value) override
    {
        if (Value < 1) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FPageSize = Value;
    }
    UnicodeString Get_Sort() override { return FSort; }
    void Set_Sort(const UnicodeString& Value) override
    {
        TRowset& set = Static();
        // Parsed before anything changes, so a bad sort string leaves the order, the position and
        // the edit as they were.
        std::vector<TSortKey> keys = ParseSort(Value, Lookup(set));
        FinishEdit();
        FSort = Value;
        FSortKeys = std::move(keys);
        // The current row is remembered by its index in the rowset, because its place in the view
        // changes with the new order. It is looked up again after Rebuild; if it is not there, the
        // first row becomes current.
        const ptrdiff_t current = FPos >= 0 && FPos < static_cast<ptrdiff_t>(FView.size()) ? static_cast<ptrdiff_t>(FView[static_cast<size_t>(FPos)]) : -1;
        Rebuild();
        const ptrdiff_t at = current >= 0 ? ViewIndexOf(static_cast<size_t>(current)) : -1;
        FPos = at >= 0 ? at : 0;
    }
    int32_t Get_Status() override
    {
        const TRowset& set = Open();
        if (set.Streaming) {
            // Called only for its check: it raises when no row is current.
            Current();
            return adRecUnmodified;
        }
        if (FEditMode == adEditAdd) return adRecNew;
        if (FCurrentDeleted) return adRecDeleted;
        return set.Rows[CurrentRow()].Status;
    }
    IPtr<_Recordset> NextRecordset(OleVariant& RecordsAffected) override;
    bool Supports(int32_t CursorOptions) override
    {
        const TRowset& set = Open();
        int32_t supported = adFind;
        if (!set.Streaming) {
            supported |= adHoldRecords | adMovePrevious | adBookmark | adApproxPosition;
            if (set.Source) supported |= adResync;
            if (FLockType != adLockReadOnly && (!set.Source || set.Source->EditTable()))
                supported |= adAddNew | adDelete | adUpdate | adUpdateBatch;
        }
        // True only if no requested bit is left over. A streaming recordset supports just adFind,
        // so asking for adFind | adBookmark leaves 0x2000 and gives false.
        return (CursorOptions & ~supported) == 0;
    }
    OleVariant Get_Collect(const OleVariant& Index) override { return Value(ColumnOf(Index)); }
    void Set_Collect(const OleVariant& Index, const OleVariant& Value) override { SetValue(ColumnOf(Index), Value); }
    int32_t Get_MarshalOptions() override { return FMarshalOptions; }
    void Set_MarshalOptions(int32_t Value) override
    {
        if (Value != 0 && Value != 1) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FMarshalOptions = Value;
    }
    void Find(const UnicodeString& Criteria, int64_t SkipRecords, int32_t SearchDirection, const OleVariant& Start) override;

    void Cancel() override {}
    IPtr<Rtl::IInterface> Get_DataSource() override { return FDataSource; }
    void _Set_DataSource(Rtl::IInterface* Value) override { FDataSource = IPtr<Rtl::IInterface>(Value); }
    void _xSave(const UnicodeString& FileName, int32_t PersistFormat) override
    {
        Save(OleVariant(FileName), PersistFormat);
    }
    IPtr<Com::IDispatch> Get_ActiveCommand() override
    {
        // Set only when Open was given a command object. A recordset opened from text returns null
        // here, although it keeps the command it made for Requery.
        return FActiveCommand ? FActiveCommand.Query<Com::IDispatch>() : IPtr<Com::IDispatch>();
    }
    bool Get_StayInSync() override { return FStayInSync; }
    void Set_StayInSync(int16_t Value) override { FStayInSync = Value != 0; }
    UnicodeString Get_DataMember() override { return FDataMember; }
    void Set_DataMember(const UnicodeString& Value) override { FDataMember = Value; }
    int32_t CompareBookmarks(const OleVariant& Bookmark1, const OleVariant& Bookmark2) override
    {
        Static();
        const std::optional<size_t> a = BookmarkRow(Bookmark1), b = BookmarkRow(Bookmark2);
        if (!a || !b) return adCompareNotComparable;
        if (*a == *b) return adCompareEqual;
        const ptrdiff_t pa = ViewIndexOf(*a), pb = ViewIndexOf(*b);
        // When both rows are in the view, their order under the current sort counts. If the filter
        // hides one of them, the order in which the rowset holds them is used instead. Bookmarks
        // of another rowset can't be compared at all.
        const bool less = pa >= 0 && pb >= 0 ? pa < pb : *a < *b;
        return less ? adCompareLessThan : adCompareGreaterThan;
    }
    IPtr<_Recordset> Clone(int32_t LockType) override
    {
        Static();
        if (LockType != adLockUnspecified && LockType != adLockReadOnly) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        IPtr<TAdoRecordset> clone(new TAdoRecordset);
        clone->StartClone(*this, LockType);
        return IPtr<_Recordset>(clone);
    }
    void Resync(int32_t AffectRecords, int32_t ResyncValues) override;
    void Seek(const OleVariant&, int32_t) override
    {
        Open();
        RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
    }
    UnicodeString Get_Index() override { return {}; }
    void Set_Index(const UnicodeString&) override { RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset); }
    void Save(const OleVariant& Destination, int32_t PersistFormat) override;

    // ---- for fields ----
    TRowset& Open() const
    {
        // A rowset whose source reports itself detached counts as closed here, in the same way as
        // in Get_State, although FSet is still set.
        if (!FSet || FSet->Detached()) RaiseAdoError(adErrObjectClosed, SrcRecordset);
        return *FSet;
    }
    bool IsOpen() const noexcept { return FSet != nullptr; }
    std::vector<TColumnInfo>& Defined() noexcept { return FDefined; }
    const std::vector<TColumnInfo>& Columns() const { return FSet ? FSet->Columns : FDefined; }
    size_t ColumnOf(const OleVariant& Index) const
    {
        const OleVariant& index = Index.Deref();
        const std::vector<TColumnInfo>& columns = Columns();
        // Text is taken as a name, even if it looks like a number: "2" looks for a column called
        // 2. Other values are read as a zero-based ordinal.
        if (IsText(index)) {
            if (FSet) {
                if (const std::optional<size_t> c = FSet->Column(index.AsString())) return *c;
            } else {
                // The defined fields of a closed recordset have no name index, since they may
                // change at any time, so they are searched in order.
                for (size_t i = 0; i < columns.size(); ++i)
                    if (Rtl::SameText(columns[i].Name, index.AsString())) return i;
            }
            RaiseAdoError(adErrItemNotFound, SrcFields);
        }
        int64_t ordinal = -1;
        try {
            if (index.IsArray() || index.IsNull() || index.IsEmpty()) RaiseAdoError(adErrInvalidArgument, SrcFields);
            ordinal = index.AsInt64();
        } catch (const Rtl::ERaise& e) {
            if (e.As<Com::EOleException>()) throw;
            RaiseAdoError(adErrInvalidArgument, SrcFields);
        }
        if (ordinal < 0 || static_cast<uint64_t>(ordinal) >= columns.size()) RaiseAdoError(adErrItemNotFound, SrcFields);
        return static_cast<size_t>(ordinal);
    }
    // A field's column, which a recordset opened again may no longer have.
    void Check(size_t Column) const
    {
        if (Column >= Columns().size()) RaiseAdoError(adErrItemNotFound, SrcFields);
    }
    // The current value of a column, or the pending edit's.
    OleVariant Value(size_t Column) const
    {
        Open();
        Check(Column);
        // During an edit all columns are read from the buffer, which holds a copy of the whole
        // row. Changed and untouched columns are therefore both right without asking FChanged.
        if (FEditMode != adEditNone) return FBuffer[Column];
        return Current()[Column];
    }
    OleVariant OriginalValue(size_t Column) const
    {
        const TRowset& set = Open();
        Check(Column);
        if (FEditMode == adEditAdd) return OleVariant::Null();
        if (set.Streaming) return Current()[Column];
        // The value before pending batch changes. An edit in progress does not show here either,
        // since it lives in FBuffer until Update.
        return set.Rows[CurrentRow()].Orig()[Column];
    }
    OleVariant UnderlyingValue(size_t Column) const
    {
        const TRowset& set = Open();
        Check(Column);
        if (FEditMode == adEditAdd) return OleVariant::Null();
        // Without a table to read back from, the last known original value is the best answer.
        if (set.Streaming || !set.Source || !set.Source->EditTable()) return OriginalValue(Column);
        // Each call rereads the whole row and returns one column, so asking for several fields
        // repeats the read. The row is looked up by its original values; one that has changed or
        // gone since raises the row-not-located error.
        const std::optional<std::vector<OleVariant>> now = set.Source->Reread(set.Rows[CurrentRow()].Orig());
        if (!now) RaiseRowNotLocated();
        return (*now)[Column];
    }
    void SetValue(size_t Column, const OleVariant& Value)
    {
        TRowset& set = Open();
        Check(Column);
        Editable();
        if (!IsStorable(Value)) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        // The value is converted before an edit is started, so a refused value does not leave the
        // recordset in edit mode. A rowset with a source follows the rules for its data type; an
        // in-memory one uses Coerced.
        OleVariant value = set.Source ? ForDataType(set.Columns[Column].Type, Value, SrcRecordset).Deref().ToOleCompatible()
                                      : Coerced(Value, set.Columns[Column].Type);
        if (FEditMode == adEditNone) {
            // The first change to a row copies it to the buffer and notes its index in the rowset.
            // Update writes to FEditRow and not to FPos, so it reaches the right row even if the
            // view is renumbered. During AddNew this block is skipped and the buffer is already
            // there.
            FEditRow = CurrentRow();
            FBuffer = set.Rows[FEditRow].Values;
            FChanged.assign(set.Columns.size(), false);
            FEditMode = adEditInProgress;
        }
        FBuffer[Column] = std::move(value);
        FChanged[Column] = true;
    }
    // Chunks: the read offset per column, and which columns took a chunk, on the current row.
    size_t& ChunkOffset(size_t Column)
    {
        Check(Column);
        SyncChunks();
        // The reference points into FChunkAt and is valid only until the chunks are forgotten.
        // GetChunk must finish with it before anything moves or ends the edit.
        return FChunkAt[Column];
    }
    bool TakeAppend(size_t Column)
    {
        Check(Column);
        SyncChunks();
        // True for the first chunk since the chunks were last forgotten. AppendChunk then replaces
        // the value; later chunks are added to it.
        const bool first = !FAppended[Column];
        FAppended[Column] = true;
        return first;
    }
    int32_t EditMode() const noexcept { return FEditMode; }

private:
    [[noreturn]] static void RaiseRowNotLocated()
    {
        Rtl::Raise<Com::EOleException>(UnicodeString(SRowNotLocated), RowNotLocatedResult, UnicodeString(SrcRecordset),
                                       UnicodeString(), 0);
    }
    TRowset& Static() const
    {
        TRowset& set = Open();
        if (set.Streaming) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
        return set;
    }
    bool Batch() const noexcept { return FLockType == adLockBatchOptimistic; }
    void Editable() const
    {
        const TRowset& set = Open();
        if (FLockType == adLockReadOnly || set.Streaming)
            RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset, SRecordsetReadOnly);
        if (set.Source && !set.Source->EditTable()) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
    }
    // Dereferences without a test, as does Connection. Callers must know that the rowset has a
    // source with an edit table; Editable checks this before any edit can begin.
    const TEditTable& Table() const { return *FSet->Source->EditTable(); }
    TEditConnection Connection() const { return FSet->Source->EditConnection(); }
    // A row just inserted takes what the table stored (a key the database
    // gave, defaults) where the database can tell which row it is. The row
    // is written: a failure to read it back leaves what was given.
    static void ReadInserted(const TRowset& Set, TRow& Row)
    {
        try {
            if (std::optional<std::vector<OleVariant>> stored = Set.Source->ReadInserted(Row.Values, Row.Changed))
                Row.Values = std::move(*stored);
        } catch (const Rtl::ERaise&) {
        }
    }

    static TColumnLookup Lookup(const TRowset& Set)
    {
        // The lookup keeps a reference to the rowset, so it may be used only while that rowset is
        // alive. The callers here use it up while parsing.
        return [&Set](const UnicodeString& Name) { return Set.Column(Name); };
    }
    bool Visible(const TRow& Row) const noexcept
    {
        if (Row.Dropped) return false;
        if (!Row.Deleted) return true;
        // A pending deletion can be seen only under the pending, affected and conflicting filters,
        // so that a caller can inspect what a batch will delete or failed to delete. Once the
        // deletion is written, Pending is false and the row stays hidden. FFilter must hold a
        // 32-bit integer for this to work, which is how Set_Filter stores a group.
        return Row.Pending && FFilter.VarType() == Com::VT_I4 &&
               (FFilter.VInteger() == adFilterPendingRecords || FFilter.VInteger() == adFilterAffectedRecords ||
                FFilter.VInteger() == adFilterConflictingRecords);
    }

    size_t CurrentRow() const
    {
        // Turns the view position into an index in the rowset, and is where the code finds out
        // that no row is current. The view may still list a row that a clone has deleted, hence
        // the second check below.
        if (FCurrentDeleted || FPos < 0 || FPos >= static_cast<ptrdiff_t>(FView.size()))
            RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
        const size_t row = FView[static_cast<size_t>(FPos)];
        if (!Visible(FSet->Rows[row])) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
        return row;
    }
    const std::vector<OleVariant>& Current() const
    {
        if (FSet->Streaming) {
            // A move that failed leaves no row current; the next move reads on.
            if (FBOF || FEOF || FSet->Current.size() != FSet->Columns.size()) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
            return FSet->Current;
        }
        return FSet->Rows[CurrentRow()].Values;
    }
    bool FetchStreamed()
    {
        if (FMaxRecords > 0 && FFetched >= FMaxRecords) return false;
        if (!FSet->Source->Fetch(FSet->Current)) return false;
        ++FFetched;
        return true;
    }

    // Moves by Delta, then on in Direction past rows that clones deleted.
    void Step(ptrdiff_t Delta, int Direction)
    {
        // With view rows [4, 7, 9] and 7 deleted by a clone, MoveNext from position 0 calls
        // Step(1, +1): FPos becomes 1, that row is hidden, and the loop goes on to 2. Afterwards
        // FPos lies between -1 (BOF) and the view's size (EOF).
        FCurrentDeleted = false;
        FPos += Delta;
        const auto size = static_cast<ptrdiff_t>(FView.size());
        while (FPos >= 0 && FPos < size && !Visible(FSet->Rows[FView[static_cast<size_t>(FPos)]])) FPos += Direction;
        if (FPos < 0) FPos = -1;
        if (FPos > size) FPos = size;
    }
    // Takes deleted rows out of the view; a deleted current row stays current until the next move.
    void RemoveInvisible(bool KeepCurrent)
    {
        // Has to be worked out before FView is replaced, since FPos refers to the old view.
        const bool currentGone = FPos >= 0 && FPos < static_cast<ptrdiff_t>(FView.size()) &&
                                 !Visible(FSet->Rows[FView[static_cast<size_t>(FPos)]]);
        ptrdiff_t before = 0;
        std::vector<size_t> kept;
        kept.reserve(FView.size());
        for (size_t i = 0; i < FView.size(); ++i) {
            if (Visible(FSet->Rows[FView[i]])) kept.push_back(FView[i]);
            else if (static_cast<ptrdiff_t>(i) < FPos) ++before;
        }
        FView = std::move(kept);
        // Each row removed in front of the position moves it down by one. From view rows [2, 5, 8,
        // 9] with FPos 2, deleting 2 and 8 leaves [5, 9] and FPos 1. That is row 9, the successor
        // of the deleted current row, as MoveNext and Move expect.
        FPos -= before;
        FCurrentDeleted = KeepCurrent && currentGone;
    }
    // Before a move, or anything that takes the current row elsewhere.
    void FinishEdit()
    {
        ForgetChunks();
        // If the write fails, the exception stops the caller before it moves, so the recordset
        // stays on the row with its edit open.
        if (FEditMode != adEditNone) Update(OleVariant::EmptyParam(), OleVariant::EmptyParam());
    }
    void EndEdit()
    {
        ForgetChunks();
        FBuffer.clear();
        FChanged.clear();
        FEditMode = adEditNone;
    }
    // Fields (a name, an ordinal or an array of them) take Values (one or an array).
    void Assign(const OleVariant& FieldList, const OleVariant& Values)
    {
        const OleVariant& fields = FieldList.Deref();
        const OleVariant& values = Values.Deref();
        // A single field takes a single value and an array of fields an array of the same length;
        // a mixture is refused.
        if (fields.IsArray() != values.IsArray()) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        if (!fields.IsArray()) {
            SetValue(ColumnOf(fields), values);
            return;
        }
        const Com::SafeArray& f = fields.VArray();
        const Com::SafeArray& v = values.VArray();
        if (f.DimCount() != 1 || v.DimCount() != 1 || f.Count() != v.Count()) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        // There is no way back from a failure in the middle: the fields set before it stay in the
        // buffer and the edit stays open. CancelUpdate discards them.
        for (size_t i = 0; i < f.Count(); ++i) SetValue(ColumnOf(f.Element(i)), v.Element(i));
    }

    // The view of the rows: visible, passing the filter, in sort order.
    void Rebuild()
    {
        // Reads FFilter and FSortKeys, so they must be set before the call. FPos is left alone and
        // may be meaningless for the new view; each caller sets it afterwards. Rows are judged by
        // their stored values, not by an edit in progress.
        TRowset& set = *FSet;
        FView.clear();
        std::optional<TCriteria> criteria;
        std::vector<bool> marked;
        int64_t group = adFilterNone;
        const OleVariant& filter = FFilter;
        if (IsText(filter) && !filter.AsString().empty()) {
            criteria = TCriteria::Parse(filter.AsString(), Lookup(set), false);
        } else if (filter.IsArray()) {
            // One flag per row of the rowset, so an array of bookmarks acts as a set: order and
            // repeats in the array don't matter. An empty array leaves all flags false and
            // therefore shows no rows.
            marked.assign(set.Rows.size(), false);
            const Com::SafeArray& a = filter.VArray();
            for (size_t i = 0; i < a.Count(); ++i) marked[RowOfBookmark(a.Element(i))] = true;
        } else if (filter.VarType() == Com::VT_I4) {
            group = filter.VInteger();
        }
        for (size_t i = 0; i < set.Rows.size(); ++i) {
            const TRow& row = set.Rows[i];
            if (!Visible(row)) continue;
            if (criteria && !criteria->Matches(row.Values)) continue;
            if (!marked.empty() && !marked[i]) continue;
            if (group == adFilterPendingRecords && !row.Pending) continue;
            if (group == adFilterAffectedRecords && !row.Affected) continue;
            if (group == adFilterConflictingRecords && !(row.Status & adRecConcurrencyViolation)) continue;
            FView.push_back(i);
        }
        if (!FSortKeys.empty()) {
            // A stable sort leaves rows with equal keys in rowset order, so the same sort gives
            // the same result each time. The keys are tried in turn and the first difference
            // decides; Descending only reverses that key.
            std::stable_sort(FView.begin(), FView.end(), [&](size_t a, size_t b) {
                for (const TSortKey& key : FSortKeys) {
                    const int c = CompareValues(set.Rows[a].Values[key.Column], set.Rows[b].Values[key.Column]);
                    if (c != 0) return key.Descending ? c > 0 : c < 0;
                }
                return false;
            });
        }
        FCurrentDeleted = false;
    }
    void Adopt(std::shared_ptr<TRowset> Set)
    {
        FSet = std::move(Set);
        // The old filter must go before Rebuild runs: its bookmarks or column names belong to
        // another rowset and could be refused. A clone also starts without filter and sort through
        // this.
        FFilter = OleVariant(int32_t{adFilterNone});
        FSort.clear();
        FSortKeys.clear();
        Rebuild();
        FPos = 0;
        EndEdit();
    }
    // The row a bookmark names; nothing for another rowset's or a row not there.
    std::optional<size_t> BookmarkRow(const OleVariant& Bookmark) const
    {
        const OleVariant& b = Bookmark.Deref();
        if (b.IsArray() || IsText(b) || b.IsNull() || b.IsEmpty()) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        double d = 0;
        try {
            d = b.AsDouble();
        } catch (const Rtl::ERaise&) {
            RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        }
        // Undoes BookmarkOf. 12884901889 / 4294967296 rounds down to serial 3, and 12884901889 -
        // 12884901888 - 1 gives row 0. A foreign serial, a fraction or an index beyond the rows
        // yields nothing, which CompareBookmarks reports as not comparable and RowOfBookmark as an
        // error.
        const double serial = std::floor(d / 4294967296.0);
        const double index = d - serial * 4294967296.0 - 1;
        if (serial != FSet->Serial || index < 0 || index >= static_cast<double>(FSet->Rows.size()) || index != std::floor(index))
            return std::nullopt;
        return static_cast<size_t>(index);
    }
    size_t RowOfBookmark(const OleVariant& Bookmark) const
    {
        const std::optional<size_t> row = BookmarkRow(Bookmark);
        if (!row) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        return *row;
    }
    ptrdiff_t ViewIndexOf(size_t Row) const
    {
        // A linear search, so the cost grows with the view. The answer is -1 for a row that is not
        // in the view, for example because the filter hides it.
        const auto found = std::find(FView.begin(), FView.end(), Row);
        return found == FView.end() ? -1 : found - FView.begin();
    }
    // Where a Start argument points: adBookmarkCurrent, First, Last or a bookmark.
    ptrdiff_t StartPosition(const OleVariant& Start)
    {
        const OleVariant& s = Start.Deref();
        const Com::VARTYPE vt = s.VarType();
        // Only integer types are read as the codes 0, 1 and 2. Bookmarks are doubles, so they go
        // straight to the lookup below. A double 1.0 is not taken for adBookmarkFirst: it decodes
        // to serial 0, which no rowset has, and raises.
        if (vt == Com::VT_I2 || vt == Com::VT_I4 || vt == Com::VT_UI1 || vt == Com::VT_INT || vt == Com::VT_I8) {
            const int64_t code = s.AsInt64();
            if (code == adBookmarkCurrent) {
                if (FCurrentDeleted || FPos < 0 || FPos >= static_cast<ptrdiff_t>(FView.size()))
                    RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
                return FPos;
            }
            if (code == adBookmarkFirst) return 0;
            // For an empty view this is -1, before the first row, and callers must allow for it.
            if (code == adBookmarkLast) return static_cast<ptrdiff_t>(FView.size()) - 1;
        }
        const ptrdiff_t at = ViewIndexOf(RowOfBookmark(s));
        if (at < 0) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        return at;
    }
    void SyncChunks()
    {
        const size_t count = Columns().size();
        // ForgetChunks leaves the vectors empty, so the first use afterwards comes through here
        // and starts all columns at offset 0.
        if (FChunkAt.size() != count) {
            FChunkAt.assign(count, 0);
            FAppended.assign(count, false);
        }
    }
    // Chunks start afresh whenever the current row, its values or its edit
    // may change: opening, closing, every move, Update, CancelUpdate, AddNew.
    void ForgetChunks() noexcept
    {
        FChunkAt.clear();
        FAppended.clear();
    }
    void CloseNow()
    {
        // Only this recordset's hold on the rowset is released; clones share it and stay open with
        // their own views. FDefined is kept, so the same in-memory fields can be opened again.
        FSet.reset();
        FView.clear();
        EndEdit();
        FCurrentDeleted = false;
        FActiveCommand = nullptr;
        CloseOwnConnection();
    }
    void CloseOwnConnection() noexcept
    {
        // Also runs from the destructor and must not throw. The state is asked first because the
        // connection may have been closed already, and a failure to close is ignored since nobody
        // could act on it.
        if (!FOwnConnection) return;
        try {
            if (FOwnConnection->Get_State() == adStateOpen) FOwnConnection->Close();
        } catch (const Rtl::ERaise&) {
        }
        FOwnConnection = nullptr;
    }
    void OpenSaved(const OleVariant& From);

    std::shared_ptr<TRowset> FSet;
    // Indexes into FSet->Rows in display order. It is a snapshot: changes made through a clone
    // don't alter it, which is why readers check Visible again.
    std::vector<size_t> FView;
    // A position in FView, not a row index: -1 is before the first row and FView.size() after the
    // last. While FCurrentDeleted is set it names the row after the deleted one.
    ptrdiff_t FPos = -1;
    bool FCurrentDeleted = false;
    // Streaming.
    bool FBOF = true, FEOF = true, FMoved = false;
    int64_t FFetched = 0;
    // Filter and order.
    OleVariant FFilter{int32_t{0}};
    UnicodeString FSort;
    std::vector<TSortKey> FSortKeys;
    // The edit in progress.
    int32_t FEditMode = adEditNone;
    // The whole row as edited, one value per column, with FChanged marking the columns that were
    // set. Both are empty outside an edit.
    std::vector<OleVariant> FBuffer;
    std::vector<bool> FChanged;
    size_t FEditRow = 0;
    ptrdiff_t FAddReturn = 0;
    // Chunks of the current row.
    std::vector<size_t> FChunkAt;
    std::vector<bool> FAppended;
    // Settings.
    int32_t FCursorType = adOpenForwardOnly, FLockType = adLockReadOnly, FCursorLocation = adUseServer;
    int32_t FCacheSize = 1, FPageSize = 10, FMarshalOptions = 0;
    int64_t FMaxRecords = 0;
    bool FStayInSync = true;
    UnicodeString FDataMember;
    IPtr<Rtl::IInterface> FDataSource;
    // FCommand is what Requery runs again; FActiveCommand is only what the caller gets to see.
    IPtr<_Command> FCommand, FActiveCommand;
    IPtr<_Connection> FOwnConnection;
    std::vector<TColumnInfo> FDefined;
};

// ---- recordset members with more to them ------------------------------------------------------

void TAdoRecordset::Open(const OleVariant& Source, const OleVariant& ActiveConnection, int32_t CursorType,
                         int32_t LockType, int32_t Options)
{
    if (FSet) RaiseAdoError(adErrObjectOpen, SrcRecordset);
    if (CursorType < adOpenUnspecified || CursorType > adOpenStatic || LockType < adLockUnspecified ||
        LockType > adLockBatchOptimistic || LockType == 0)
        RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    // Arguments left unspecified fall back to the properties set before opening.
    if (CursorType == adOpenUnspecified) CursorType = FCursorType;
    if (LockType == adLockUnspecified) LockType = FLockType;
    const OleVariant& source = Source.Deref();
    const OleVariant& active = ActiveConnection.Deref();
    // The command type among the option bits; none (or -1) is unknown.
    int32_t type = Options == adCmdUnspecified ? 0 : Options & (adCmdText | adCmdTable | adCmdStoredProc | adCmdUnknown |
                                                                 adCmdFile | adCmdTableDirect);
    if (type == 0) type = adCmdUnknown;
    const Com::VARTYPE svt = source.VarType(), avt = active.VarType();
    const bool sourceIsInterface = svt == Com::VT_DISPATCH || svt == Com::VT_UNKNOWN;

    // Without a source: an in-memory recordset of the defined fields.
    if (IsMissing(source)) {
        if (!IsMissing(active) || FDefined.empty()) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        auto set = std::make_shared<TRowset>();
        // A copy, so later changes to the defined fields don't reach the rowset. Without a source,
        // edits stay in memory.
        set->Columns = FDefined;
        set->Index();
        FLockType = LockType;
        FCursorType = adOpenStatic;
        Adopt(std::move(set));
        return;
    }
    // A saved recordset: a file name with adCmdFile, or a stream.
    IPtr<Rtl::IStream> stream;
    if (sourceIsInterface && source.VUnknown()) stream = IPtr<Rtl::IInterface>(source.VUnknown()).Query<Rtl::IStream>();
    if (stream || (IsText(source) && type == adCmdFile)) {
        if (!IsMissing(active)) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        OpenSaved(source);
        return;
    }
    IPtr<_Command> command;
    IPtr<_Connection> own;
    if (sourceIsInterface) {
        if (source.VUnknown()) command = IPtr<Rtl::IInterface>(source.VUnknown()).Query<_Command>();
        // A command brings its own connection, so a second one passed alongside is refused as
        // ambiguous.
        if (!command || !IsMissing(active)) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        FActiveCommand = command;
    } else if (IsText(source)) {
        IPtr<_Connection> connection;
        if ((avt == Com::VT_DISPATCH || avt == Com::VT_UNKNOWN) && active.VUnknown()) {
            connection = IPtr<Rtl::IInterface>(active.VUnknown()).Query<_Connection>();
        } else if (IsText(active)) {
            // A connection of the recordset's own, closed with it.
            own = CoConnection::Create();
            own->Open(active.AsString(), u"", u"", adConnectUnspecified);
            connection = own;
        }
        if (!connection) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        command = CoCommand::Create();
        command->_Set_ActiveConnection(connection.get());
        command->Set_CommandTimeout(connection->Get_CommandTimeout());
        command->Set_CommandText(source.AsString());
        command->Set_CommandType(type == adCmdTableDirect ? adCmdTable : type == adCmdFile ? adCmdText : type);
    } else {
        RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    }
    // Rows are streamed only for a forward-only, read-only cursor, which is also the default. Any
    // other combination reads the result whole, and Start then reports the cursor as static.
    const bool streaming = CursorType == adOpenForwardOnly && LockType == adLockReadOnly;
    std::unique_ptr<TRowSource> rows = ExecuteForRecordset(command.get(), LockType != adLockReadOnly, streaming);
    // Both members are set only once the command has run, so an execution that raises leaves them
    // as they were. FOwnConnection has to be set before the test for rows, since
    // CloseOwnConnection works on it.
    FCommand = command;
    FOwnConnection = own;
    if (!rows) {
        // A statement without rows leaves the recordset closed, as ADO does.
        FActiveCommand = nullptr;
        CloseOwnConnection();
        return;
    }
    Start(std::move(rows), streaming, LockType);
}

void TAdoRecordset::OpenSaved(const OleVariant& From)
{
    std::string bytes;
    if (IsText(From)) {
        // Read whole: a regular file only, to its end.
        Rtl::TFileHandle file;
        if (Rtl::CreateFile(From.AsString(), Rtl::GENERIC_READ, Rtl::FILE_SHARE_READ, Rtl::OPEN_EXISTING, 0, file,
                            Rtl::FILE_FLAG_WHOLE_CONTENT) != 0 ||
            Rtl::ReadContent(file, bytes) != 0)
            Rtl::Raise<Com::EOleException>(UnicodeString(u"File could not be opened."), static_cast<Rtl::HRESULT>(0x80030002u),
                                           UnicodeString(SrcRecordset), UnicodeString(), 0);
    } else {
        IPtr<Rtl::IStream> stream = IPtr<Rtl::IInterface>(From.Deref().VUnknown()).Query<Rtl::IStream>();
        char buffer[65536];
        for (;;) {
            uint32_t read = 0;
            const Rtl::HRESULT hr = stream->Read(buffer, sizeof buffer, &read);
            if (Com::Failed(hr)) Com::OleError(hr);
            // A read may return less than was asked for, so the loop goes on until one returns
            // nothing instead of stopping at the first short one.
            bytes.append(buffer, read);
            if (read == 0) break;
        }
    }
    StartSaved(RowsetFromXml(bytes));
}

void TAdoRecordset::Save(const OleVariant& Destination, int32_t PersistFormat)
{
    TRowset& set = Static();
    if (PersistFormat == adPersistADTG) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
    if (PersistFormat != adPersistXML) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    const bool pending = FEditMode != adEditNone ||
                         std::any_of(set.Rows.begin(), set.Rows.end(), [](const TRow& r) { return r.Pending; });
    // Only the current values are passed on to be saved. With an edit or a batch change
    // outstanding, the file could not tell it from stored data, so the caller must write or cancel
    // it first.
    if (pending) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
    const OleVariant& destination = Destination.Deref();
    IPtr<Rtl::IStream> stream;
    if ((destination.VarType() == Com::VT_UNKNOWN || destination.VarType() == Com::VT_DISPATCH) && destination.VUnknown())
        stream = IPtr<Rtl::IInterface>(destination.VUnknown()).Query<Rtl::IStream>();
    if (!stream && !IsText(destination)) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    std::vector<const std::vector<OleVariant>*> rows;
    rows.reserve(FView.size());
    // What is saved is the view, so the filter decides which rows are written and the sort in
    // which order. The pointers refer to the rowset's own values and hold because nothing changes
    // the rows before the XML is built.
    for (size_t i : FView)
        if (Visible(set.Rows[i])) rows.push_back(&set.Rows[i].Values);
    const std::string xml = RowsetToXml(set.Columns, rows);
    if (stream) {
        size_t at = 0;
        while (at < xml.size()) {
            uint32_t written = 0;
            // At most 1048576 bytes go out per call, so 2500000 bytes take 1048576, 1048576 and
            // 402848. The stream may accept less, and the loop advances by what it reports. A
            // write of nothing must raise, or the loop would not end.
            const auto chunk = static_cast<uint32_t>(std::min<size_t>(xml.size() - at, 1u << 20));
            const Rtl::HRESULT hr = stream->Write(xml.data() + at, chunk, &written);
            if (Com::Failed(hr)) Com::OleError(hr);
            if (written == 0) Com::OleError(static_cast<Rtl::HRESULT>(0x80030070u));   // STG_E_MEDIUMFULL
            at += written;
        }
        return;
    }
    // Never over an existing file: it stays as it was. A failure names the
    // file and the system's error, whose number is the low word of the
    // storage error (0x80030050 for a file that exists, 0x80030070 for a
    // full disk).
    const UnicodeString name = destination.AsString();
    const auto failed = [&](uint32_t Code) {
        if (Code == 0) return;
        Rtl::RaiseWithCause<Com::EOleException>(Rtl::TakeOSErrorDetail(Code),
                                                Rtl::Format(Rtl::SFCreateErrorEx, {name, Rtl::SysErrorMessage(Code)}),
                                                static_cast<Rtl::HRESULT>(0x80030000u | (Code & 0xFFFFu)),
                                                UnicodeString(SrcRecordset), UnicodeString(), 0);
    };
    Rtl::TFileSave file;
    // Each step runs only if the one before it returned 0, since failed raises on any other code.
    failed(file.Begin(name, Rtl::SAVE_NEW_FILE, 0644));
    failed(file.Write(xml));
    failed(file.Commit());
}

OleVariant TAdoRecordset::GetRows(int32_t Rows, const OleVariant& Start, const OleVariant& FieldList)
{
    TRowset& set = Open();
    FinishEdit();
    // -1 asks for all remaining rows; other negative counts are refused.
    if (Rows < -1) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    std::vector<size_t> columns;
    const OleVariant& fields = FieldList.Deref();
    if (IsMissing(fields)) {
        for (size_t i = 0; i < set.Columns.size(); ++i) columns.push_back(i);
    } else if (fields.IsArray()) {
        const Com::SafeArray& a = fields.VArray();
        for (size_t i = 0; i < a.Count(); ++i) columns.push_back(ColumnOf(a.Element(i)));
    } else {
        columns.push_back(ColumnOf(fields));
    }
    if (!IsMissing(Start)) {
        if (set.Streaming) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
        FCurrentDeleted = false;
        FPos = StartPosition(Start);
    }
    if (Get_EOF() || Get_BOF()) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
    std::vector<std::vector<OleVariant>> read;
    while ((Rows < 0 || static_cast<int64_t>(read.size()) < Rows) && !Get_EOF()) {
        const std::vector<OleVariant>& row = Current();
        std::vector<OleVariant> picked;
        picked.reserve(columns.size());
        // The values are copied before MoveNext, because row is a reference into the rowset and a
        // streaming fetch overwrites it.
        for (size_t c : columns) picked.push_back(row[c]);
        read.push_back(std::move(picked));
        // The position ends up after the last row read, so repeated calls walk through the
        // recordset in blocks.
        MoveNext();
    }
    // The first dimension is the field and the second the row, and bounds are inclusive: 3 fields
    // and 5 rows give 0 to 2 by 0 to 4.
    const Com::SafeArrayBound bounds[2] = {{0, static_cast<int32_t>(columns.size()) - 1},
                                           {0, static_cast<int32_t>(read.size()) - 1}};
    Com::SafeArray array(Com::VT_VARIANT, bounds);
    for (size_t r = 0; r < read.size(); ++r)
        for (size_t c = 0; c < columns.size(); ++c) {
            const int32_t at[2] = {static_cast<int32_t>(c), static_cast<int32_t>(r)};
            array.Put(at, read[r][c]);
        }
    return OleVariant(std::move(array));
}

void TAdoRecordset::Requery(int32_t)
{
    Open();
    // Only Open with a command or a statement sets FCommand. A clone has none and can't be run
    // again.
    if (!FCommand) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
    EndEdit();
    const bool streaming = FSet->Streaming;
    std::unique_ptr<TRowSource> rows = ExecuteForRecordset(FCommand.get(), FLockType != adLockReadOnly, streaming);
    // Copied now because Start goes through Adopt, which clears the filter and the sort.
    const OleVariant filter = FFilter;
    const UnicodeString sort = FSort;
    if (!rows) {
        FSet.reset();
        return;
    }
    Start(std::move(rows), streaming, FLockType);
    if (!streaming) {
        if (!IsText(filter) || !filter.AsString().empty()) {
            // An array filter is not put back: its bookmarks carry the old rowset's serial, and
            // the new rowset would refuse them. Text and group filters are applied again, then the
            // sort. Clones stay on the old rows.
            if (!filter.IsArray()) Set_Filter(filter);
        }
        if (!sort.empty()) Set_Sort(sort);
        FPos = 0;
        Step(0, +1);
    }
}

void TAdoRecordset::Set_Filter(const OleVariant& Value)
{
    TRowset& set = Static();
    const OleVariant& value = Value.Deref();
    OleVariant filter;
    if (IsText(value)) {
        filter = OleVariant(value.AsString());
        if (!value.AsString().empty()) TCriteria::Parse(value.AsString(), Lookup(set), false);   // 3001 before any change
    } else if (value.IsArray()) {
        const Com::SafeArray& a = value.VArray();
        // Called for its check alone: a bookmark that names no row here raises before the filter
        // changes.
        for (size_t i = 0; i < a.Count(); ++i) RowOfBookmark(a.Element(i));
        filter = value;
    } else if (!value.IsNull()) {
        const int64_t group = WholeNumber(value);
        if (group != adFilterNone && group != adFilterPendingRecords && group != adFilterAffectedRecords &&
            group != adFilterFetchedRecords && group != adFilterConflictingRecords)
            RaiseAdoError(adErrInvalidArgument, SrcRecordset);
        // Fetched records are treated as no filter, since all rows of a static rowset have been
        // fetched. The value is stored as a 32-bit integer, the form Visible and Rebuild look for.
        filter = OleVariant(static_cast<int32_t>(group == adFilterFetchedRecords ? adFilterNone : group));
    } else {
        RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    }
    FinishEdit();
    // From here on the new filter is in force. It is set before Rebuild, which reads it, and only
    // after all checks and the pending edit are done, so a failure leaves the old view whole.
    FFilter = filter;
    Rebuild();
    FPos = 0;
}

void TAdoRecordset::Find(const UnicodeString& Criteria, int64_t SkipRecords, int32_t SearchDirection, const OleVariant& Start)
{
    TRowset& set = Open();
    if (SearchDirection != adSearchForward && SearchDirection != adSearchBackward)
        RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    const TCriteria criteria = TCriteria::Parse(Criteria, Lookup(set), true);
    FinishEdit();
    if (set.Streaming) {
        if (SearchDirection == adSearchBackward || SkipRecords < 0 || !IsMissing(Start))
            RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
        // The current row is tested first when SkipRecords is 0. To look for the next match a
        // caller passes 1. With no match the recordset ends at EOF, and the rows passed over are
        // gone.
        for (int64_t i = 0; i < SkipRecords && !FEOF; ++i) MoveNext();
        while (!FEOF && !criteria.Matches(set.Current)) MoveNext();
        return;
    }
    ptrdiff_t at;
    if (!IsMissing(Start)) {
        at = StartPosition(Start);
    } else {
        // From BOF a forward search may start at the first row and from EOF a backward one at the
        // last, as long as nothing is skipped. Otherwise a search needs a current row.
        if (Get_BOF() && SearchDirection == adSearchForward && SkipRecords == 0) at = 0;
        else if (Get_EOF() && SearchDirection == adSearchBackward && SkipRecords == 0) at = static_cast<ptrdiff_t>(FView.size()) - 1;
        else if (Get_BOF() || Get_EOF()) RaiseAdoError(adErrNoCurrentRecord, SrcRecordset);
        else at = FPos;
    }
    FCurrentDeleted = false;
    const auto size = static_cast<ptrdiff_t>(FView.size());
    // A skip beyond the rows finds nothing (and never overflows).
    if (SkipRecords < 0 || SkipRecords > size) at = SearchDirection == adSearchForward ? size : -1;
    else at += static_cast<ptrdiff_t>(SearchDirection) * static_cast<ptrdiff_t>(SkipRecords);
    // The starting row is tested too, so a skip of 0 can find the row the recordset is already on.
    // Rows deleted through a clone are passed over.
    for (; at >= 0 && at < size; at += SearchDirection) {
        const TRow& row = set.Rows[FView[static_cast<size_t>(at)]];
        if (Visible(row) && criteria.Matches(row.Values)) {
            FPos = at;
            return;
        }
    }
    // Not finding anything is no error: the position goes to EOF after a forward search and to BOF
    // after a backward one, and the caller tests for that.
    FPos = SearchDirection == adSearchForward ? size : -1;
}

void TAdoRecordset::UpdateBatch(int32_t AffectRecords)
{
    TRowset& set = Static();
    if (AffectRecords < adAffectCurrent || AffectRecords > adAffectAllChapters) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    FinishEdit();
    std::vector<size_t> rows;
    if (AffectRecords == adAffectCurrent) rows.push_back(FView.at(static_cast<size_t>(std::clamp<ptrdiff_t>(FPos, 0, static_cast<ptrdiff_t>(FView.size()) - 1))));
    else if (AffectRecords == adAffectGroup) rows = FView;
    else
        for (size_t i = 0; i < set.Rows.size(); ++i) rows.push_back(i);
    // Cleared on all rows, not just those chosen, so that adFilterAffectedRecords shows this batch
    // and not an earlier one.
    for (TRow& row : set.Rows) row.Affected = false;
    bool conflict = false;
    for (size_t i : rows) {
        TRow& row = set.Rows[i];
        if (!row.Pending || row.Dropped) continue;
        row.Affected = true;
        try {
            if (set.Source) {
                // Deletion is tested first because it overrides what else happened to the row. An
                // update is located by the original values and sends only the columns marked as
                // changed.
                if (row.Deleted) DeleteRow(Connection(), Table(), row.Orig());
                else if (row.Status & adRecNew) {
                    InsertRow(Connection(), Table(), row.Values, row.Changed);
                    ReadInserted(set, row);
                }
                else UpdateRow(Connection(), Table(), row.Orig(), row.Values, row.Changed);
            }
        } catch (const Rtl::ERaise& e) {
            const auto* ole = e.As<Com::EOleException>();
            // Only a row that could not be located is a conflict. Any other error ends the batch
            // at once: rows already written stay settled, and this row and the later ones remain
            // pending.
            if (!ole || ole->ErrorCode != RowNotLocatedResult) throw;
            // The row stays pending with its values, so adFilterConflictingRecords can show it and
            // it can be cancelled, resynchronised or sent again.
            row.Status |= adRecConcurrencyViolation;
            conflict = true;
            continue;
        }
        row.Pending = false;
        row.Original.clear();
        row.Changed.clear();
        row.Status = row.Deleted ? adRecDeleted : adRecUnmodified;
    }
    // Raised after all rows have been tried, so one conflict does not keep the others from being
    // written.
    if (conflict) RaiseRowNotLocated();
}

void TAdoRecordset::CancelBatch(int32_t AffectRecords)
{
    TRowset& set = Static();
    if (AffectRecords < adAffectCurrent || AffectRecords > adAffectAllChapters) RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    // Kept as a row index, because Rebuild renumbers the view further down.
    const ptrdiff_t current = FPos >= 0 && FPos < static_cast<ptrdiff_t>(FView.size()) ? static_cast<ptrdiff_t>(FView[static_cast<size_t>(FPos)]) : -1;
    if (FEditMode == adEditAdd) FPos = FAddReturn;
    EndEdit();
    std::vector<size_t> rows;
    if (AffectRecords == adAffectCurrent) {
        if (current >= 0) rows.push_back(static_cast<size_t>(current));
    } else if (AffectRecords == adAffectGroup) {
        rows = FView;
    } else {
        for (size_t i = 0; i < set.Rows.size(); ++i) rows.push_back(i);
    }
    for (TRow& row : set.Rows) row.Affected = false;
    for (size_t i : rows) {
        TRow& row = set.Rows[i];
        if (!row.Pending) continue;
        row.Affected = true;
        if (row.Status & adRecNew && !row.Deleted) {
            // The row was not in the database, so there is nothing to restore. It is flagged and
            // not erased, as removing it would shift the indexes that bookmarks and views hold.
            row.Dropped = true;
        } else {
            // An empty Original means the values did not change, as with a row that was only
            // deleted. Moving it unchecked would wipe the row.
            if (!row.Original.empty()) row.Values = std::move(row.Original);
            row.Original.clear();
            row.Deleted = false;
            row.Status = adRecUnmodified;
        }
        row.Pending = false;
        row.Changed.clear();
    }
    // Rows whose deletion was cancelled come back into the view.
    Rebuild();
    const ptrdiff_t at = current >= 0 ? ViewIndexOf(static_cast<size_t>(current)) : -1;
    FPos = at >= 0 ? at : 0;
}

void TAdoRecordset::Resync(int32_t AffectRecords, int32_t ResyncValues)
{
    TRowset& set = Static();
    if (AffectRecords < adAffectCurrent || AffectRecords > adAffectAllChapters ||
        (ResyncValues != adResyncUnderlyingValues && ResyncValues != adResyncAllValues))
        RaiseAdoError(adErrInvalidArgument, SrcRecordset);
    if (!set.Source || !set.Source->EditTable()) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
    std::vector<size_t> rows;
    if (AffectRecords == adAffectCurrent) rows.push_back(CurrentRow());
    else if (AffectRecords == adAffectGroup) rows = FView;
    else
        for (size_t i = 0; i < set.Rows.size(); ++i) rows.push_back(i);
    if (FEditMode != adEditNone) EndEdit();
    ForgetChunks();
    bool missing = false;
    for (size_t i : rows) {
        TRow& row = set.Rows[i];
        // Passes over rows the database can't have: additions dropped or not yet sent, and
        // deletions already written.
        if (row.Dropped || (row.Deleted && !row.Pending) || (row.Status & adRecNew && row.Pending)) continue;
        std::optional<std::vector<OleVariant>> now = set.Source->Reread(row.Orig());
        if (!now) {
            row.Status |= adRecDBDeleted;
            missing = true;
            continue;
        }
        if (ResyncValues == adResyncAllValues) {
            // Taking all values throws away the row's pending changes, including a pending
            // deletion.
            row.Values = std::move(*now);
            row.Original.clear();
            row.Changed.clear();
            row.Pending = false;
            row.Deleted = false;
            row.Status = adRecUnmodified;
        } else {
            // Only the original values are renewed; the pending changes stay. As updates locate a
            // row by its original values, this lets a conflicting change be sent again against
            // what the database holds now.
            row.Original = std::move(*now);
        }
    }
    if (missing) RaiseRowNotLocated();
}

IPtr<_Recordset> TAdoRecordset::NextRecordset(OleVariant& RecordsAffected)
{
    TRowset& set = Open();
    if (!set.Source) RaiseAdoError(adErrFeatureNotAvailable, SrcRecordset);
    bool found = false;
    int32_t affected = 0;
    // The next result has to be taken before CloseNow releases the source. The streaming flag and
    // the lock are copied for the same reason, and set must not be used after that call.
    std::unique_ptr<TRowSource> next = set.Source->NextResult(found, affected);
    const bool streaming = set.Streaming;
    const int32_t lock = FLockType;
    CloseNow();
    RecordsAffected = OleVariant(affected);
    // The two empty outcomes differ: no further result gives null, while a result without rows
    // gives a closed recordset, so a caller can go on to count affected records.
    if (!found) return nullptr;
    IPtr<TAdoRecordset> rs(new TAdoRecordset);
    if (next) rs->Start(std::move(next), streaming, lock);
    return IPtr<_Recordset>(rs);
}

// ---- fields -----------------------------------------------------------------------------------------

int32_t TAdoFields::Get_Count() { return static_cast<int32_t>(FRecordset->Columns().size()); }

IPtr<Field> TAdoFields::Get_Item(const OleVariant& Index)
{
    // For an open recordset this raises the closed error if its source has been detached, before
    // any column is looked up.
    if (FRecordset->IsOpen()) FRecordset->Open();
    return IPtr<Field>(new TAdoField(FRecordset, FRecordset->ColumnOf(Index)));
}

void TAdoFields::_Append(const UnicodeString& Name, int32_t Type, int64_t DefinedSize, int32_t Attrib)
{
    if (FRecordset->IsOpen()) RaiseAdoError(adErrObjectOpen, SrcFields);
    if (Name.empty() || !IsDataType(Type) || DefinedSize < 0) RaiseAdoError(adErrInvalidArgument, SrcFields);
    std::vector<TColumnInfo>& defined = FRecordset->Defined();
    // Names are compared without regard to case, as they will be looked up that way once the
    // recordset is open.
    for (const TColumnInfo& c : defined)
        if (Rtl::SameText(c.Name, Name)) RaiseAdoError(adErrInvalidArgument, SrcFields);
    TColumnInfo column;
    column.Name = Name;
    column.Type = Type;
    column.DefinedSize = DefinedSize;
    // -1 stands for the defaults: 4 | 0x20 | 0x40 = 0x64. The long types then add 0x80, which
    // gives 0xE4.
    column.Attributes = Attrib == -1 ? adFldUpdatable | adFldIsNullable | adFldMayBeNull : Attrib;
    if (Type == 201 || Type == 203 || Type == 205) column.Attributes |= adFldLong;
    defined.push_back(std::move(column));
}

void TAdoFields::Delete(const OleVariant& Index)
{
    if (FRecordset->IsOpen()) RaiseAdoError(adErrObjectOpen, SrcFields);
    const size_t column = FRecordset->ColumnOf(Index);
    std::vector<TColumnInfo>& defined = FRecordset->Defined();
    // Later fields move down by one. Field objects obtained earlier hold an index, so they now
    // describe the next field or, past the end, raise.
    defined.erase(defined.begin() + static_cast<ptrdiff_t>(column));
}

void TAdoFields::Append(const UnicodeString& Name, int32_t Type, int64_t DefinedSize, int32_t Attrib,
                        const OleVariant& FieldValue)
{
    // A field value serves records only.
    if (!IsMissing(FieldValue)) RaiseAdoError(adErrFeatureNotAvailable, SrcFields);
    _Append(Name, Type, DefinedSize, Attrib);
}

void TAdoFields::Update() { FRecordset->Update(OleVariant::EmptyParam(), OleVariant::EmptyParam()); }

void TAdoFields::Resync(int32_t ResyncValues) { FRecordset->Resync(adAffectCurrent, ResyncValues); }

void TAdoFields::CancelUpdate() { FRecordset->CancelUpdate(); }

// ---- field ------------------------------------------------------------------------------------------

const TColumnInfo& TAdoField::Info() const
{
    // The reference points into the recordset's own list and should be used at once, as closing
    // the recordset or changing its fields can invalidate it.
    const std::vector<TColumnInfo>& columns = FRecordset->IsOpen() ? FRecordset->Open().Columns : FRecordset->Defined();
    if (FColumn >= columns.size()) RaiseAdoError(adErrItemNotFound, SrcFields);
    return columns[FColumn];
}

TColumnInfo& TAdoField::Definition() const
{
    if (FRecordset->IsOpen()) RaiseAdoError(adErrObjectOpen, SrcField);
    std::vector<TColumnInfo>& defined = FRecordset->Defined();
    if (FColumn >= defined.size()) RaiseAdoError(adErrItemNotFound, SrcFields);
    return defined[FColumn];
}

UnicodeString TAdoField::Get_Name() { return Info().Name; }
OleVariant TAdoField::Get_Value() { return FRecordset->Value(FColumn); }
void TAdoField::Set_Value(const OleVariant& Value) { FRecordset->SetValue(FColumn, Value); }
int32_t TAdoField::Get_Attributes() { return Info().Attributes; }
void TAdoField::Set_Attributes(int32_t Value) { Definition().Attributes = Value; }
int64_t TAdoField::Get_DefinedSize() { return Info().DefinedSize; }
void TAdoField::Set_DefinedSize(int64_t Value)
{
    TColumnInfo& column = Definition();
    if (Value < 0) RaiseAdoError(adErrInvalidArgument, SrcField);
    column.DefinedSize = Value;
}
int32_t TAdoField::Get_Type() { return Info().Type; }
void TAdoField::Set_Type(int32_t Value)
{
    TColumnInfo& column = Definition();
    if (!IsDataType(Value)) RaiseAdoError(adErrInvalidArgument, SrcField);
    column.Type = Value;
}
uint8_t TAdoField::Get_Precision() { return Info().Precision; }
void TAdoField::Set_Precision(uint8_t Value) { Definition().Precision = Value; }
uint8_t TAdoField::Get_NumericScale() { return Info().Scale; }
void TAdoField::Set_NumericScale(uint8_t Value) { Definition().Scale = Value; }
OleVariant TAdoField::Get_OriginalValue() { return FRecordset->OriginalValue(FColumn); }
OleVariant TAdoField::Get_UnderlyingValue() { return FRecordset->UnderlyingValue(FColumn); }

int64_t TAdoField::Get_ActualSize() { return ValueLength(Info().Type, FRecordset->Value(FColumn)); }

OleVariant TAdoField::GetChunk(int32_t Length)
{
    if (Length < 0) RaiseAdoError(adErrInvalidArgument, SrcField);
    const OleVariant value = FRecordset->Value(FColumn);
    // Kept by the recordset, so the reading position is shared by all field objects for this
    // column and starts again when the current row changes.
    size_t& at = FRecordset->ChunkOffset(FColumn);
    if (value.IsNull() || value.IsEmpty()) return OleVariant::Null();
    if (value.IsArray()) {
        const Com::SafeArray& bytes = value.VArray();
        if (at >= bytes.Count()) return OleVariant::Null();
        // With 10 bytes and a Length of 4, successive calls return 4, 4 and 2 bytes and then Null,
        // which tells the caller that the value is used up.
        const size_t n = std::min<size_t>(static_cast<size_t>(Length), bytes.Count() - at);
        const Com::SafeArrayBound bound{0, static_cast<int32_t>(n) - 1};
        Com::SafeArray piece(Com::VT_UI1, std::span(&bound, 1));
        for (size_t i = 0; i < n; ++i) {
            const int32_t k = static_cast<int32_t>(i);
            piece.Put(std::span(&k, 1), bytes.Element(at + i));
        }
        at += n;
        return OleVariant(std::move(piece));
    }
    const UnicodeString text = value.AsString();
    if (at >= text.size()) return OleVariant::Null();
    // The offset counts UTF-16 units, and substr cuts the last piece to what is left.
    const UnicodeString piece = text.substr(at, static_cast<size_t>(Length));
    at += piece.size();
    return OleVariant(piece);
}

void TAdoField::AppendChunk(const OleVariant& Data)
{
    const OleVariant& data = Data.Deref();
    const bool first = FRecordset->TakeAppend(FColumn);
    // The first chunk replaces the stored value instead of extending it, and by way of SetValue it
    // also opens the edit. The chunks that follow therefore read the buffer, not the row.
    if (first) {
        FRecordset->SetValue(FColumn, data);
        return;
    }
    const OleVariant before = FRecordset->Value(FColumn);
    if (data.IsArray() && (before.IsArray() || before.IsNull())) {
        std::vector<OleVariant> all;
        if (before.IsArray())
            for (size_t i = 0; i < before.VArray().Count(); ++i) all.push_back(before.VArray().Element(i));
        for (size_t i = 0; i < data.VArray().Count(); ++i) all.push_back(data.VArray().Element(i));
        // The upper bound is inclusive, so 4 bytes followed by 3 give 0 to 6. Each chunk builds
        // the whole value anew, so many small chunks cost far more than a few large ones.
        const Com::SafeArrayBound bound{0, static_cast<int32_t>(all.size()) - 1};
        Com::SafeArray joined(Com::VT_UI1, std::span(&bound, 1));
        for (size_t i = 0; i < all.size(); ++i) {
            const int32_t k = static_cast<int32_t>(i);
            joined.Put(std::span(&k, 1), all[i]);
        }
        FRecordset->SetValue(FColumn, OleVariant(std::move(joined)));
        return;
    }
    // Bytes and text can't be joined. What remains after this check is text added to text.
    if (data.IsArray() || before.IsArray()) RaiseAdoError(adErrInvalidArgument, SrcField);
    FRecordset->SetValue(FColumn, OleVariant(Com::VarToStr(before) + Com::VarToStr(data)));
}

}  // namespace

IPtr<_Recordset> NewRecordset() { return IPtr<_Recordset>(new TAdoRecordset); }

IPtr<_Recordset> RecordsetOver(std::unique_ptr<TRowSource> Source, _Command*)
{
    IPtr<TAdoRecordset> rs(new TAdoRecordset);
    // Without a source the recordset is returned closed. Otherwise it is streamed and read-only,
    // so it can be read once from front to back.
    if (Source) rs->Start(std::move(Source), true, adLockReadOnly);
    return IPtr<_Recordset>(rs);
}

}  // namespace Platform::Ado
