// The rows of the streams and encodings, and of the stream adapter, the
// sequential file stream and the exceptions. Handles scripts see are
// numbers of the handle table: THandleStream.Create takes only such a
// number (EOSError 6 for any other, never a raw descriptor) and keeps the
// table's object while it lives; a TFileStream's Handle is an entry over a
// duplicate of its descriptor that goes with the stream.
#include "CodeUnits/StreamWrappers.h"

#include <fcntl.h>

#include <cerrno>
#include <memory>

#include "Com/OleVariant.h"
#include "IdentReg/HostTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Os/Handles.h"
#include "Rtl/Exceptions.h"
#include "Rtl/Persistent.h"
#include "Rtl/Streams.h"
#include "Xml/XMLUtils.h"

namespace CodeUnits::UtilClassWrappers {

using namespace Utils;
using Rtl::TEncoding;
using Rtl::TStream;
using Rtl::UnicodeString;

namespace {

// The Windows error number, defined here because the handles of the table follow the Windows
// numbering of errors on a POSIX descriptor base.
constexpr uint32_t ERROR_INVALID_HANDLE = 6;

// A class of the type tables, with its getter.
#define UCW_CLASS_TYPE(Name, Class) \
    {u"" #Name, &Class::ClassInfo, [](auto& R) { return R.Get##Name(Class::StaticClass()); }}

// ---- helpers of the calls ------------------------------------------------------------------------

// Enters a duplicate of the file stream's descriptor into the handle table;
// the entry goes with the stream.
void EnterFileHandle(Rtl::THandleStream& Stream)
{
    // F_DUPFD_CLOEXEC with 0 takes the lowest free descriptor and marks it to close on exec, so a
    // started program does not inherit it. If the stream has 5 and the lowest free one is 9, fd is
    // 9. Both share one open file and so one file position, but closing one leaves the other open.
    const int fd = ::fcntl(Stream.Descriptor(), F_DUPFD_CLOEXEC, 0);
    // errno is read at once, before another call can change it. Nothing is in the handle table
    // yet, so there is no entry to take back.
    if (fd < 0) Rtl::RaiseOSErrorFromErrno(errno);
    // From here on the number that counts for scripts is handle; fd is known to the table alone
    // and is not passed on to the stream.
    const Rtl::THandle handle = Platform::Os::AddDescriptor(fd);
    // The stream gets the number together with a shared guard over it. No copy of the guard stays
    // in this function, so the entry's life depends on the stream's hold on it.
    Stream.SetHandle(handle, std::make_shared<Platform::Os::THandleGuard>(handle));
}

// A file stream of Self's class, with its handle entered.
template <class... A>
void CreateFileStream(TFrame& F, A... Args)
{
    // The unique_ptr owns the new stream until its handle is entered. If EnterFileHandle raises,
    // the stream is destroyed on the way out and the script gets the error instead of an object.
    // The callers spell out A, because these types name the constructor: UnicodeString and int32_t
    // for name and mode, with a uint32_t added for the rights.
    std::unique_ptr<Rtl::TObject> stream(F.Construct<A...>(std::move(Args)...));
    // The cast is not checked at run time. It holds because the rows that call this function
    // construct a TFileStream, which is a THandleStream; a row for another kind of class must not
    // use it.
    EnterFileHandle(static_cast<Rtl::THandleStream&>(*stream));
    // Released as the last step, when nothing can raise any more. Result.O is a plain pointer, so
    // ownership passes on with the result.
    F.Result.O = stream.release();
}

// Row counts from Self at 0, so StreamArg(F, 1) is the first script argument. A nil argument stays
// a null pointer through the cast and reaches the called method as such. The cast itself relies on
// the row being declared as a TStream.
TStream* StreamArg(TFrame& F, size_t Row) { return static_cast<TStream*>(F.Rows[Row].O); }

// ---- the streams and encodings --------------------------------------------------------------------

constexpr TWrappedType StreamTypes[] = {
    UCW_CLASS_TYPE(TPersistent, Rtl::TPersistent),
    UCW_CLASS_TYPE(TStream, Rtl::TStream),
    UCW_CLASS_TYPE(THandleStream, Rtl::THandleStream),
    UCW_CLASS_TYPE(TFileStream, Rtl::TFileStream),
    UCW_CLASS_TYPE(TCustomMemoryStream, Rtl::TCustomMemoryStream),
    UCW_CLASS_TYPE(TMemoryStream, Rtl::TMemoryStream),
    UCW_CLASS_TYPE(TBytesStream, Rtl::TBytesStream),
    UCW_CLASS_TYPE(TEncoding, Rtl::TEncoding),
    UCW_CLASS_TYPE(TStringStream, Rtl::TStringStream),
};

// The Self rows are shared by the members of a class. They must come first in a parameter list,
// because the calls count their arguments from F.Rows[1].
constexpr TParameterInfo SelfStream = SelfRow(bxObject, u"TStream");
// Self for the members declared on TCustomMemoryStream: saving to a stream or file, and Memory.
// Clear and the loading members take the next row, as they are declared on TMemoryStream.
constexpr TParameterInfo SelfMemory = SelfRow(bxObject, u"TCustomMemoryStream");
constexpr TParameterInfo SelfMemoryStream = SelfRow(bxObject, u"TMemoryStream");
// Self as an instance, for Clone, CodePage, EncodingName and IsSingleByte, which ask one
// particular encoding.
constexpr TParameterInfo SelfEncoding = SelfRow(bxObject, u"TEncoding");
// Self as a class reference, for GetEncoding and the shared encodings. These are reached through
// the class, so a script needs no encoding object to call them.
constexpr TParameterInfo EncodingClass = SelfRow(bxClass, u"TEncoding");
constexpr TParameterInfo SelfStringStream = SelfRow(bxObject, u"TStringStream");
// Shared by the four Create rows of TStringStream. Those differ in the rows that follow: none, a
// string, a string with an encoding and an ownership flag, or a string with a code page.
constexpr TParameterInfo StringStreamClass = SelfRow(bxClass, u"TStringStream");
// Used for saving and loading by name; the calls read it as F.Rows[1].Str().
constexpr TParameterInfo FileNameRow = In(u"FileName", bxUnicodeString, u"string");
// The other stream of SaveToStream and LoadFromStream. CopyFrom declares its own row instead,
// because its parameter is called Source.
constexpr TParameterInfo StreamRow = In(u"Stream", bxObject, u"TStream");

// A shared encoding as a class property: Self is only checked.
#define UCW_SHARED_ENCODING(Name)                                                                   \
    {mkClassProperty, u"" #Name, u"TEncoding" #Name "Function", bxObject, u"TEncoding", u"TEncoding", \
     {EncodingClass}, [](TFrame& F) { F.Result.O = TEncoding::Name(); }}

// kind            name            binding class                     result   type   result type
constexpr TMemberRow StreamMembers[] = {
    {mkQualifier, {}, {}, bxNoValue, u"TPersistent", {}, {}, nullptr},
    {mkObjectFunction, u"Seek", u"TStreamSeekFunction", bxInt64, u"TStream", {},
     {SelfStream, In(u"Offset", bxInt64, u"Int64"), In(u"Origin", bxInt32, u"TSeekOrigin")},
     [](TFrame& F) {
         // The origin arrives as a 32-bit integer and its low byte alone is kept, the width of a
         // one-byte enumeration: 2 stays 2, and 258 becomes 2 as well. The offset keeps its full
         // 64 bits and may be negative.
         F.Result.I64 = F.Self<TStream>().Seek(F.Rows[1].I64, static_cast<Rtl::TSeekOrigin>(F.Rows[2].I32 & 0xFF));
     }},
    {mkObjectFunction, u"CopyFrom", u"TStreamCopyFromFunction", bxInt64, u"TStream", {},
     {SelfStream, In(u"Source", bxObject, u"TStream"), In(u"Count", bxInt64, u"Int64")},
     [](TFrame& F) { F.Result.I64 = F.Self<TStream>().CopyFrom(StreamArg(F, 1), F.Rows[2].I64); }},
    {mkObjectProperty, u"Position", u"TStreamGetPositionFunction", bxInt64, u"TStream", {}, {SelfStream},
     [](TFrame& F) { F.Result.I64 = F.Self<TStream>().Position(); }},
    {mkSetter, {}, u"TStreamSetPositionProcedure", bxNoValue, u"TStream", {},
     {SelfStream, In(u"Value", bxInt64, u"Int64")}, [](TFrame& F) { F.Self<TStream>().SetPosition(F.Rows[1].I64); }},
    {mkObjectProperty, u"Size", u"TStreamGetSizeFunction", bxInt64, u"TStream", {}, {SelfStream},
     [](TFrame& F) { F.Result.I64 = F.Self<TStream>().GetSize(); }},
    {mkSetter, {}, u"TStreamSetSizeProcedure", bxNoValue, u"TStream", {},
     {SelfStream, In(u"Value", bxInt64, u"Int64")}, [](TFrame& F) { F.Self<TStream>().SetSize(F.Rows[1].I64); }},

    {mkConstructor, u"Create", u"THandleStreamCreateFunction", bxObject, u"THandleStream", {},
     {SelfRow(bxClass, u"THandleStream"), In(u"AHandle", bxUInt64, u"THandle")},
     [](TFrame& F) {
         // Scripts pass handles as unsigned 64-bit numbers; the cast brings the number to the
         // table's own handle type before the lookup.
         const auto handle = static_cast<Rtl::THandle>(F.Rows[1].U64);
         // The lookup answers a shared pointer, so the object cannot vanish between this line and
         // the construction, even if its entry is closed meanwhile.
         std::shared_ptr<Platform::Os::TWaitable> object = Platform::Os::LookupHandle(handle);
         // Raised before anything is constructed, so an unknown number leaves no half-made stream
         // behind.
         if (!object) Rtl::RaiseOSError(ERROR_INVALID_HANDLE);
         // Read while object still holds the pointer, since the next line moves it away and leaves
         // object empty.
         const int fd = object->Descriptor();
         // The source bundles the number, the descriptor and the shared reference, so the stream
         // can answer Handle and use the descriptor while the reference keeps the object alive.
         // Unlike a file stream, it works on the table's own descriptor: no duplicate is made and
         // no new entry is added.
         F.Result.O = F.Construct<Rtl::THandleSource>(Rtl::THandleSource{handle, fd, std::move(object)});
     }},
    {mkObjectProperty, u"Handle", u"THandleStreamGetHandleFunction", bxUInt64, u"THandleStream", {},
     {SelfRow(bxObject, u"THandleStream")},
     [](TFrame& F) { F.Result.U64 = static_cast<uint64_t>(F.Self<Rtl::THandleStream>().Handle()); }},

    {mkConstructor, u"Create", u"TFileStreamCreateFunction", bxObject, u"TFileStream", {},
     {SelfRow(bxClass, u"TFileStream"), In(u"AFileName", bxUnicodeString, u"string"), In(u"Mode", bxInt32, u"Word")},
     [](TFrame& F) { CreateFileStream<UnicodeString, int32_t>(F, F.Rows[1].Str(), F.Rows[2].I32); }},
    {mkConstructor, u"Create", u"TFileStreamCreateFunction01", bxObject, u"TFileStream", {},
     {SelfRow(bxClass, u"TFileStream"), In(u"AFileName", bxUnicodeString, u"string"), In(u"Mode", bxInt32, u"Word"),
      In(u"Rights", bxUInt32, u"Cardinal")},
     [](TFrame& F) { CreateFileStream<UnicodeString, int32_t, uint32_t>(F, F.Rows[1].Str(), F.Rows[2].I32, F.Rows[3].U32); }},
    {mkObjectProperty, u"FileName", u"TFileStreamGetFileNameFunction", bxUnicodeString, u"TFileStream", {},
     {SelfRow(bxObject, u"TFileStream")}, [](TFrame& F) { F.Result.S = F.Self<Rtl::TFileStream>().FileName(); }},

    {mkObjectProcedure, u"SaveToStream", u"TCustomMemoryStreamSaveToStreamProcedure", bxNoValue, u"TCustomMemoryStream",
     {}, {SelfMemory, StreamRow}, [](TFrame& F) { F.Self<Rtl::TCustomMemoryStream>().SaveToStream(StreamArg(F, 1)); }},
    {mkObjectProcedure, u"SaveToFile", u"TCustomMemoryStreamSaveToFileProcedure", bxNoValue, u"TCustomMemoryStream", {},
     {SelfMemory, FileNameRow}, [](TFrame& F) { F.Self<Rtl::TCustomMemoryStream>().SaveToFile(F.Rows[1].Str()); }},
    {mkObjectProperty, u"Memory", u"TCustomMemoryStreamGetMemoryFunction", bxPointer, u"TCustomMemoryStream", {},
     {SelfMemory}, [](TFrame& F) { F.Result.P = F.Self<Rtl::TCustomMemoryStream>().Memory(); }},

    {mkObjectProcedure, u"Clear", u"TMemoryStreamClearProcedure", bxNoValue, u"TMemoryStream", {}, {SelfMemoryStream},
     [](TFrame& F) { F.Self<Rtl::TMemoryStream>().Clear(); }},
    {mkObjectProcedure, u"LoadFromStream", u"TMemoryStreamLoadFromStreamProcedure", bxNoValue, u"TMemoryStream", {},
     {SelfMemoryStream, StreamRow}, [](TFrame& F) { F.Self<Rtl::TMemoryStream>().LoadFromStream(StreamArg(F, 1)); }},
    {mkObjectProcedure, u"LoadFromFile", u"TMemoryStreamLoadFromFileProcedure", bxNoValue, u"TMemoryStream", {},
     {SelfMemoryStream, FileNameRow}, [](TFrame& F) { F.Self<Rtl::TMemoryStream>().LoadFromFile(F.Rows[1].Str()); }},
    {mkQualifier, {}, {}, bxNoValue, u"TBytesStream", {}, {}, nullptr},

    {mkObjectFunction, u"Clone", u"TEncodingCloneFunction", bxObject, u"TEncoding", u"TEncoding", {SelfEncoding},
     [](TFrame& F) { F.Result.O = F.Self<TEncoding>().Clone(); }},
    {mkClassFunction, u"GetEncoding", u"TEncodingGetEncodingFunction", bxObject, u"TEncoding", u"TEncoding",
     {EncodingClass, In(u"CodePage", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.O = TEncoding::GetEncoding(static_cast<uint32_t>(F.Rows[1].I32)); }},
    UCW_SHARED_ENCODING(ANSI),
    UCW_SHARED_ENCODING(ASCII),
    UCW_SHARED_ENCODING(BigEndianUnicode),
    {mkObjectProperty, u"CodePage", u"TEncodingGetCodePageFunction", bxUInt32, u"TEncoding", {}, {SelfEncoding},
     [](TFrame& F) { F.Result.U32 = F.Self<TEncoding>().CodePage(); }},
    {mkObjectProperty, u"EncodingName", u"TEncodingGetEncodingNameFunction", bxUnicodeString, u"TEncoding", {},
     {SelfEncoding}, [](TFrame& F) { F.Result.S = F.Self<TEncoding>().EncodingName(); }},
    {mkObjectProperty, u"IsSingleByte", u"TEncodingGetIsSingleByteFunction", bxBoolean, u"TEncoding", {}, {SelfEncoding},
     [](TFrame& F) { F.Result.B = F.Self<TEncoding>().IsSingleByte(); }},
    UCW_SHARED_ENCODING(Unicode),
    UCW_SHARED_ENCODING(UTF7),
    UCW_SHARED_ENCODING(UTF8),

    {mkConstructor, u"Create", u"TStringStreamCreateFunction", bxObject, u"TStringStream", {}, {StringStreamClass},
     [](TFrame& F) { F.Result.O = F.Construct<>(); }},
    {mkConstructor, u"Create", u"TStringStreamCreateFunction01", bxObject, u"TStringStream", {},
     {StringStreamClass, In(u"AString", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.O = F.Construct<UnicodeString>(F.Rows[1].Str()); }},
    {mkConstructor, u"Create", u"TStringStreamCreateFunction02", bxObject, u"TStringStream", {},
     {StringStreamClass, In(u"AString", bxUnicodeString, u"string"), In(u"AEncoding", bxObject, u"TEncoding"),
      In(u"AOwnsEncoding", bxBoolean, u"Boolean")},
     [](TFrame& F) {
         // The written-out types select the constructor among the four: here text, encoding and
         // flag, against text and int32_t for the code page form. Row 2 may be nil and is then
         // passed as a null encoding. Row 3 is handed on unchanged as the ownership flag.
         F.Result.O = F.Construct<UnicodeString, TEncoding*, bool>(F.Rows[1].Str(), static_cast<TEncoding*>(F.Rows[2].O),
                                                                   F.Rows[3].B);
     }},
    {mkConstructor, u"Create", u"TStringStreamCreateFunction03", bxObject, u"TStringStream", {},
     {StringStreamClass, In(u"AString", bxUnicodeString, u"string"), In(u"ACodePage", bxInt32, u"Integer")},
     [](TFrame& F) { F.Result.O = F.Construct<UnicodeString, int32_t>(F.Rows[1].Str(), F.Rows[2].I32); }},
    {mkObjectFunction, u"ReadString", u"TStringStreamReadStringFunction", bxUnicodeString, u"TStringStream", {},
     {SelfStringStream, In(u"Count", bxInt32, u"Longint")},
     [](TFrame& F) { F.Result.S = F.Self<Rtl::TStringStream>().ReadString(F.Rows[1].I32); }},
    {mkObjectProcedure, u"WriteString", u"TStringStreamWriteStringProcedure", bxNoValue, u"TStringStream", {},
     {SelfStringStream, In(u"AString", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Self<Rtl::TStringStream>().WriteString(F.Rows[1].Str()); }},
    {mkObjectProperty, u"DataString", u"TStringStreamGetDataStringFunction", bxUnicodeString, u"TStringStream", {},
     {SelfStringStream}, [](TFrame& F) { F.Result.S = F.Self<Rtl::TStringStream>().DataString(); }},
    {mkObjectProperty, u"Encoding", u"TStringStreamGetEncodingFunction", bxObject, u"TStringStream", u"TEncoding",
     {SelfStringStream}, [](TFrame& F) { F.Result.O = F.Self<Rtl::TStringStream>().Encoding(); }},
};

// Joins the two tables into one unit. Rows refer to classes by text, so the spelling must agree in
// both. The classes named in StreamMembers are all listed in StreamTypes, while plain value types
// such as TSeekOrigin appear in their parameter row alone.
constexpr TUnitTables StreamUnit{StreamTypes, StreamMembers};

// ---- the stream adapter, the sequential file stream and the exceptions -------------------------------

constexpr TWrappedType AdapterTypes[] = {
    UCW_CLASS_TYPE(TStreamAdapter, Rtl::TStreamAdapter),
    UCW_CLASS_TYPE(TSequentialFileWriteStream, Xml::TSequentialFileWriteStream),
    UCW_CLASS_TYPE(Exception, Rtl::Exception),
    UCW_CLASS_TYPE(EOSError, Rtl::EOSError),
    UCW_CLASS_TYPE(EVariantError, Com::EVariantError),
    // What a command raises when memory runs out, for the scripts' On blocks.
    UCW_CLASS_TYPE(EOutOfMemory, Rtl::EOutOfMemory),
    UCW_CLASS_TYPE(TStream, Rtl::TStream),
    {u"IStream", nullptr, [](auto& R) { return R.GetIStream(&IdentReg::TypeInfoIStream); }},
};

// Self for the properties of the adapter and for its GetIStream; the constructor takes a class
// reference instead.
constexpr TParameterInfo SelfAdapter = SelfRow(bxObject, u"TStreamAdapter");
// The value of the ownership setter. It travels as a 32-bit integer and is cut to a byte in the
// call, just as the constructor does with its own Ownership row.
constexpr TParameterInfo OwnershipValue = In(u"Value", bxInt32, u"TStreamOwnership");

// A setter row has no script name and stands right behind the property it belongs to, so the two
// must stay together. Rows of the kind mkQualifier have no call: EVariantError and EOutOfMemory
// are made known as types, without members of their own. Message is declared on Exception and
// ErrorCode on EOSError, each read from an object of that class.
constexpr TMemberRow AdapterMembers[] = {
    {mkConstructor, u"Create", u"TStreamAdapterCreateFunction", bxObject, u"TStreamAdapter", {},
     {SelfRow(bxClass, u"TStreamAdapter"), In(u"Stream", bxObject, u"TStream"), In(u"Ownership", bxInt32, u"TStreamOwnership")},
     [](TFrame& F) {
         // The ownership is cut to its low byte to match the uint8_t of the constructor: 1 stays
         // 1, and 257 becomes 1 too. The types are written out because they choose the
         // constructor, and an int32_t would name a different one.
         F.Result.O = F.Construct<TStream*, uint8_t>(StreamArg(F, 1), static_cast<uint8_t>(F.Rows[2].I32 & 0xFF));
     }},
    {mkObjectProperty, u"Stream", u"TStreamAdapterGetStreamFunction", bxObject, u"TStreamAdapter", u"TStream",
     {SelfAdapter},
     [](TFrame& F) {
         // Taken by reference, so that the pointer and the serial below are read from the same
         // adapter, without copying it.
         const auto& adapter = F.Self<Rtl::TStreamAdapter>();
         // The adapter may outlive its stream, so this pointer can be stale. It is handed on
         // without being followed; asking the stream itself for its serial would touch freed
         // memory.
         F.Result.O = adapter.Stream();
         F.ResultSerial = adapter.StreamSerial();   // a stream freed meanwhile reads as unusable
     }},
    {mkObjectProperty, u"StreamOwnership", u"TStreamAdapterGetStreamOwnershipFunction", bxInt32, u"TStreamAdapter", {},
     {SelfAdapter}, [](TFrame& F) { F.Result.I32 = F.Self<Rtl::TStreamAdapter>().StreamOwnership(); }},
    {mkSetter, {}, u"TStreamAdapterSetStreamOwnershipProcedure", bxNoValue, u"TStreamAdapter", {},
     {SelfAdapter, OwnershipValue},
     [](TFrame& F) { F.Self<Rtl::TStreamAdapter>().SetStreamOwnership(static_cast<uint8_t>(F.Rows[1].I32 & 0xFF)); }},
    {mkObjectFunction, u"GetIStream", u"TStreamAdapterGetIStreamFunction", bxInterface, u"TStreamAdapter", u"IStream",
     {SelfAdapter}, [](TFrame& F) { F.Result.Intf = GetIStream(F.Object); }},

    {mkConstructor, u"Create", u"TSequentialFileWriteStreamCreateFunction", bxObject, u"TSequentialFileWriteStream", {},
     {SelfRow(bxClass, u"TSequentialFileWriteStream"), In(u"Filename", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.O = F.Construct<UnicodeString>(F.Rows[1].Str()); }},
    {mkObjectFunction, u"GetIStream", u"TSequentialFileWriteStreamGetIStreamFunction", bxInterface,
     u"TSequentialFileWriteStream", u"IStream", {SelfRow(bxObject, u"TSequentialFileWriteStream")},
     [](TFrame& F) { F.Result.Intf = GetIStream(F.Object); }},

    {mkConstructor, u"Create", u"ExceptionCreateFunction", bxObject, u"Exception", {},
     {SelfRow(bxClass, u"Exception"), In(u"Msg", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.O = F.Construct<UnicodeString>(F.Rows[1].Str()); }},
    {mkObjectProperty, u"Message", u"ExceptionGetMessageFunction", bxUnicodeString, u"Exception", {},
     {SelfRow(bxObject, u"Exception")}, [](TFrame& F) { F.Result.S = F.Self<Rtl::Exception>().Message(); }},
    {mkObjectProperty, u"ErrorCode", u"EOSErrorGetErrorCodeFunction", bxUInt32, u"EOSError", {},
     {SelfRow(bxObject, u"EOSError")}, [](TFrame& F) { F.Result.U32 = F.Self<Rtl::EOSError>().ErrorCode; }},
    {mkQualifier, {}, {}, bxNoValue, u"EVariantError", {}, {}, nullptr},
    {mkQualifier, {}, {}, bxNoValue, u"EOutOfMemory", {}, {}, nullptr},
};

// The second unit has its own type table, in which TStream and IStream are listed because members
// take or answer them, although no row here is bound to either.
constexpr TUnitTables AdapterUnit{AdapterTypes, AdapterMembers};

#undef UCW_SHARED_ENCODING
#undef UCW_CLASS_TYPE

}  // namespace

// Serves the GetIStream rows of both the adapter and the sequential file stream. It never raises
// on its own account: a null object, a class without interfaces and a refused query all give an
// empty pointer, so a caller has to test the result.
Rtl::IPtr<Rtl::IInterface> GetIStream(Rtl::TObject* Object)
{
    // The null test must come first, because InheritsFrom is called on the object. The class test
    // is what makes the unchecked cast in the query below valid.
    if (!Object || !Object->InheritsFrom(Rtl::TInterfacedBase::StaticClass())) return {};
    // QueryInterface writes an untyped pointer; null is the starting value in case it writes
    // nothing.
    void* found = nullptr;
    // Anything but S_OK counts as no interface, so another success code would give an empty
    // pointer too.
    if (static_cast<Rtl::TInterfacedBase*>(Object)->QueryInterface(Rtl::IStream::IID, &found) != Rtl::S_OK) return {};
    // By the COM rules a successful query has already added a reference. Adopt takes that one
    // over; adding another would leave the count one too high and the object would not be freed.
    // The cast goes to IStream first, since that is the pointer the query stored, and the step to
    // IInterface is then an ordinary conversion to a base.
    return Rtl::IPtr<Rtl::IInterface>::Adopt(static_cast<Rtl::IStream*>(found));
}

// A const object at namespace scope is local to its source file by default; the extern declaration
// in the header gives it external linkage. The tables themselves stay in the unnamed namespace and
// are reached through the part. The count takes in setter and qualifier rows too, not just the
// named members.
const TUnitPart StreamPart = PartOf<StreamUnit, std::size(StreamMembers)>;
// Kept apart from StreamPart, so the unit can run the two at different places in its order.
const TUnitPart AdapterPart = PartOf<AdapterUnit, std::size(AdapterMembers)>;

}  // namespace CodeUnits::UtilClassWrappers
