// The mail unit's rows: the qualifiers it requests, in order, and the
// members of each wrapped class after its qualifier.
#include "CodeUnits/IndyWrappers.h"

#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Mail/Clients.h"
#include "Rtl/Streams.h"

namespace CodeUnits {

namespace IndyWrappers {

using namespace Utils;
using namespace UtilClassWrappers;
using namespace Platform::Mail;

namespace {

// Builds one wrapped type entry from a single token, so the name string and the getter called on R
// stay in step. MAIL_TYPE(TStrings, Rtl::TStrings) gives u"TStrings", the address of
// Rtl::TStrings::ClassInfo, and a lambda calling R.GetTStrings(Rtl::TStrings::StaticClass()).
// Class is separate from Name because the Rtl classes need their namespace in code but not in the
// string. The empty u"" in front joins the stringised token into a UTF-16 literal. The lambda
// captures nothing, which lets it sit in a constexpr table.
#define MAIL_TYPE(Name, Class) \
    {u"" #Name, &Class::ClassInfo, [](auto& R) { return R.Get##Name(Class::StaticClass()); }}

// Each entry pairs a type name with its class info and the getter that requests it.
// TIdIOHandlerClass is written by hand because the macro would derive a getter called
// GetTIdIOHandlerClass from its token; the entry shares both the class info and the getter of
// TIdIOHandler and differs only in its name. That name is the one the CreateIOHandler row gives
// its ABaseType argument, while the IOHandler property rows use the plain one. When a member row
// below starts to mention another class, look here for its name first.
constexpr TWrappedType Types[] = {
    MAIL_TYPE(TObject, Rtl::TObject),
    MAIL_TYPE(TPersistent, Rtl::TPersistent),
    MAIL_TYPE(TStrings, Rtl::TStrings),
    MAIL_TYPE(TStream, Rtl::TStream),
    MAIL_TYPE(TCollection, Rtl::TCollection),
    MAIL_TYPE(TIdReply, TIdReply),
    MAIL_TYPE(TIdInitializerComponent, TIdInitializerComponent),
    MAIL_TYPE(TIdComponent, TIdComponent),
    MAIL_TYPE(TIdConnectionIntercept, TIdConnectionIntercept),
    MAIL_TYPE(TIdIOHandler, TIdIOHandler),
    {u"TIdIOHandlerClass", &TIdIOHandler::ClassInfo, [](auto& R) { return R.GetTIdIOHandler(TIdIOHandler::StaticClass()); }},
    MAIL_TYPE(TIdEMailAddressItem, TIdEMailAddressItem),
    MAIL_TYPE(TIdEMailAddressList, TIdEMailAddressList),
    MAIL_TYPE(TIdBaseComponent, TIdBaseComponent),
    MAIL_TYPE(TIdMessagePart, TIdMessagePart),
    MAIL_TYPE(TIdAttachment, TIdAttachment),
    MAIL_TYPE(TIdHeaderList, TIdHeaderList),
    MAIL_TYPE(TIdMIMEBoundary, TIdMIMEBoundary),
    MAIL_TYPE(TIdMessageParts, TIdMessageParts),
    MAIL_TYPE(TIdText, TIdText),
    MAIL_TYPE(TIdMessage, TIdMessage),
    MAIL_TYPE(TIdTCPConnection, TIdTCPConnection),
    MAIL_TYPE(TIdTCPClientCustom, TIdTCPClientCustom),
    MAIL_TYPE(TIdExplicitTLSClient, TIdExplicitTLSClient),
    MAIL_TYPE(TIdMessageClient, TIdMessageClient),
    MAIL_TYPE(TIdSMTPBase, TIdSMTPBase),
    MAIL_TYPE(TIdSMTP, TIdSMTP),
};
#undef MAIL_TYPE

// The clients' Self and argument rows, and their properties (the rows follow the message's).
TIdTCPConnection& Connection(TFrame& F) { return F.Self<TIdTCPConnection>(); }
// Receiver of the three Connect overloads and of ConnectAndGetAll. The properties of this class
// don't pass through here, since the MAIL_CLIENT macros call F.Self<Class>() with the class they
// are given. The overloads share the name u"Connect" and are told apart by their binding names,
// which end in Procedure, Procedure01 and Procedure02, and by their parameter lists. The port
// overload narrows Rows[2].I32 to 16 bits, so 65537 would arrive as 1.
TIdTCPClientCustom& Client(TFrame& F) { return F.Self<TIdTCPClientCustom>(); }
// Receiver for this class's Connect, SupportsTLS and Capabilities rows; its Destroy row hands the
// frame to FreeSelf instead. Capabilities comes back by reference and the row stores its address,
// so that result is never nil and points at an object the row did not create.
TIdExplicitTLSClient& TLSClient(TFrame& F) { return F.Self<TIdExplicitTLSClient>(); }
// Receiver of the two Send rows. The short form passes the message alone; the long one also takes
// the recipient list from Rows[2] and the sender text from Rows[3]. Both keep the message at
// Rows[1], which is what lets them share MessageArg.
TIdSMTPBase& SMTPBase(TFrame& F) { return F.Self<TIdSMTPBase>(); }
// Receiver typed as TIdSMTP itself, so that Connect, Disconnect and DisconnectNotifyPeer resolve
// to what this class offers by those names, although the connection and client classes have rows
// with the same names. Disconnect has just the form with the ANotifyPeer flag here, where
// TIdTCPConnection has a second row without it.
TIdSMTP& SMTP(TFrame& F) { return F.Self<TIdSMTP>(); }
// Reads the first argument after Self: Rows[0] is the receiver, so SendMsg has the message at
// Rows[1] and its flag at Rows[2]. The static_cast does no check at run time, so use this only in
// rows that put MessageRow straight after the Self row. A nil argument stays a null pointer and is
// handed on to the mail class as such.
TIdMessage* MessageArg(TFrame& F) { return static_cast<TIdMessage*>(F.Rows[1].O); }

// Goes first in the parameter list of the TIdTCPConnection rows. The position matters: the lambdas
// address arguments by number, starting at Rows[1], so a parameter placed before Self would shift
// every one of them.
constexpr TParameterInfo SelfConnection = SelfRow(bxObject, u"TIdTCPConnection");
// Shared by the hand-written rows of this class. The property macros build an equal row themselves
// with SelfRow(bxObject, u"" #Class), so a change to how the receiver is described has to be made
// in both places.
constexpr TParameterInfo SelfClient = SelfRow(bxObject, u"TIdTCPClientCustom");
// The Destroy row uses this too: it is an ordinary object procedure whose receiver is the
// instance, in contrast to the constructors, whose Self row is a bxClass one.
constexpr TParameterInfo SelfTLSClient = SelfRow(bxObject, u"TIdExplicitTLSClient");
// Used by the two Send rows, and named for the class that declares them. TIdSMTP has a Self row of
// its own below, so each row states the type its lambda asks F.Self for.
constexpr TParameterInfo SelfSMTPBase = SelfRow(bxObject, u"TIdSMTPBase");
// The type name here has to agree with the SMTP accessor above, because the row describes the
// receiver and the accessor's template argument decides how the lambda treats it. Nothing at
// compile time ties the string to the class.
constexpr TParameterInfo SelfSMTP = SelfRow(bxObject, u"TIdSMTP");
// Serves the second TIdTCPConnection Disconnect row and the one TIdSMTP Disconnect row. Both read
// it as Rows[1].B; the B slot goes with bxBoolean, as S goes with bxUnicodeString and I32 with
// bxInt32, so a change of kind here needs the lambdas changed as well.
constexpr TParameterInfo NotifyPeerRow = In(u"ANotifyPeer", bxBoolean, u"Boolean");
// Takes part in the Connect overloads with a host. String arguments like this one are read with
// Str() at their row position, Rows[1] in both overloads, with the port following at Rows[2].
constexpr TParameterInfo HostRow = In(u"AHost", bxUnicodeString, u"string");
// The counterpart of MessageArg, which casts whatever is at Rows[1] to TIdMessage. Keep it
// directly after the Self row in each row that uses that accessor.
constexpr TParameterInfo MessageRow = In(u"AMsg", bxObject, u"TIdMessage");
// Shared by Expand and Verify, which differ in how they answer: Verify returns a string in
// Result.S, while Expand takes a TStrings object at Rows[2] and has no result. The type name is
// spelled String with a capital here and string in most other rows; it is stored text, so keep the
// spelling of each row as it is.
constexpr TParameterInfo UserNameRow = In(u"AUserName", bxUnicodeString, u"String");

// A read-write property of a client class whose setter takes the slot's value as it is.
#define MAIL_CLIENT_PROPERTY(Class, Prop, Kind, Slot, TypeName)                                               \
    {mkObjectProperty, u"" #Prop, u"" #Class "Get" #Prop "Function", Kind, u"" #Class, {},                    \
     {SelfRow(bxObject, u"" #Class)}, [](TFrame& F) { F.Result.Slot = F.Self<Class>().Prop(); }},            \
    {mkSetter, {}, u"" #Class "Set" #Prop "Procedure", bxNoValue, u"" #Class, {},                              \
     {SelfRow(bxObject, u"" #Class), In(u"Value", Kind, TypeName)},                                           \
     [](TFrame& F) { F.Self<Class>().Set##Prop(Input(F.Rows[1], &TValue::Slot)); }}

// A read-write enumeration of a client class, held in one byte.
#define MAIL_CLIENT_BYTE(Class, Prop, TypeName)                                                               \
    {mkObjectProperty, u"" #Prop, u"" #Class "Get" #Prop "Function", bxInt32, u"" #Class, {},                 \
     {SelfRow(bxObject, u"" #Class)}, [](TFrame& F) { F.Result.I32 = F.Self<Class>().Prop(); }},             \
    {mkSetter, {}, u"" #Class "Set" #Prop "Procedure", bxNoValue, u"" #Class, {},                              \
     {SelfRow(bxObject, u"" #Class), In(u"Value", bxInt32, TypeName)},                                        \
     [](TFrame& F) { F.Self<Class>().Set##Prop(static_cast<uint8_t>(F.Rows[1].I32)); }}

// A read-write port of a client class: read boxed as an Int32.
#define MAIL_CLIENT_PORT(Class, Prop)                                                                         \
    {mkObjectProperty, u"" #Prop, u"" #Class "Get" #Prop "Function", bxVariant, u"" #Class, {},               \
     {SelfRow(bxObject, u"" #Class)}, [](TFrame& F) { SetInt32(F.Boxed, F.Self<Class>().Prop()); }},         \
    {mkSetter, {}, u"" #Class "Set" #Prop "Procedure", bxNoValue, u"" #Class, {},                              \
     {SelfRow(bxObject, u"" #Class), In(u"Value", bxVariant, u"TIdPort")},                                    \
     [](TFrame& F) { F.Self<Class>().Set##Prop(static_cast<uint16_t>(F.Rows[1].I32)); }}

// Receiver for both halves of MAIL_ITEM_STRING. One expansion with Address reads Item(F).Address()
// into Result.S and writes through Item(F).SetAddress, so the mail class has to offer both names
// for each property listed.
TIdEMailAddressItem& Item(TFrame& F) { return F.Self<TIdEMailAddressItem>(); }
// Receiver of the header list rows. Several rows publish one name and call another: IndexOfName
// calls IndexOfHeader, Names calls HeaderName, Values calls HeaderValue and SetHeaderValue, and
// NameValueSeparator calls HeaderSeparator and SetHeaderSeparator. That is why
// MAIL_HEADERS_SETTING takes its getter and setter as arguments of their own instead of deriving
// them from the property name.
TIdHeaderList& Headers(TFrame& F) { return F.Self<TIdHeaderList>(); }
// Receiver of the message part rows that need an instance. GetCharSet and ResolveContentType call
// static functions and never read it, yet their lists still begin with SelfPart, which keeps their
// string argument at Rows[1]. PartType is a class function and uses F.Class in place of an object.
TIdMessagePart& Part(TFrame& F) { return F.Self<TIdMessagePart>(); }
// Receiver of the four load and save rows. The PartType row of this class doesn't use it: it calls
// TIdMessagePart::PartType with F.Class, exactly as the message part's row does, so the answer
// depends on the class in the frame and not on which of the two rows was used.
TIdAttachment& Attachment(TFrame& F) { return F.Self<TIdAttachment>(); }
// Receiver of the part collection rows. Items reads with GetItem at Rows[1].I32 and writes with
// SetItem, where the new part moves to Rows[2] because the index comes first. The index goes on as
// it was given, so negative or too large values are left to the collection to handle.
TIdMessageParts& Parts(TFrame& F) { return F.Self<TIdMessageParts>(); }
// Receiver of the TIdText rows other than Create. Reading Body gives the address of the object the
// part returns by reference, so later changes through that pointer act on the part's own strings;
// writing hands the argument to SetBody.
TIdText& TextPart(TFrame& F) { return F.Self<TIdText>(); }
// Stream argument at Rows[1], used by the attachment's two stream rows and by MAIL_MESSAGE_STREAM.
// The row declares the type as TStream and the cast trusts that declaration. The lambdas neither
// free nor keep the stream, and nil passes through unchanged.
Rtl::TStream* StreamArg(TFrame& F) { return static_cast<Rtl::TStream*>(F.Rows[1].O); }
// Receiver of the boundary rows. In Boundary(F).Boundary() the first name is this function and the
// second the class's own member. Push takes the boundary text at Rows[1] and the parent part
// number at Rows[2], the two values that the Boundary and ParentPart properties read back without
// arguments.
TIdMIMEBoundary& Boundary(TFrame& F) { return F.Self<TIdMIMEBoundary>(); }
// Receiver of the address list rows. Items is the indexed view, with an address item as its value,
// and EMailAddresses is the same list's plain string view; both can be read and written.
TIdEMailAddressList& List(TFrame& F) { return F.Self<TIdEMailAddressList>(); }
// For a string list that is the first argument after Self, as in AddStrings, FillTStrings or the
// Body setter. Where it comes second, in Extract, Expand and the TIdText constructor, the lambda
// casts Rows[2].O itself; calling this there would read a different argument and cast it to the
// wrong class without any error.
Rtl::TStrings* StringsArg(TFrame& F) { return static_cast<Rtl::TStrings*>(F.Rows[1].O); }
// Serves AddItems and AddressesByDomain, which have the list at Rows[1]. The long Send form has
// its recipients at Rows[2], after the message, and so does its own cast.
TIdEMailAddressList* ListArg(TFrame& F) { return static_cast<TIdEMailAddressList*>(F.Rows[1].O); }
// Receiver behind all the MAIL_MESSAGE macros, as well as the hand-written AddHeader and
// DoCreateAttachment rows. The macros paste the property or method token straight after it, so a
// misspelt name in the table fails to compile instead of producing a row that can't be called.
TIdMessage& Message(TFrame& F) { return F.Self<TIdMessage>(); }

// Used twice in each MAIL_ITEM_STRING expansion, once for the read and once for the setter,
// because the two are separate rows with complete parameter lists of their own.
constexpr TParameterInfo SelfItem = SelfRow(bxObject, u"TIdEMailAddressItem");
// Describes an instance. The list's Create row can't use it, since a constructor is called on the
// class: it builds a bxClass Self row in place and gets its object from F.Construct.
constexpr TParameterInfo SelfList = SelfRow(bxObject, u"TIdEMailAddressList");
// The value a string setter receives, placed last, so its index depends on what precedes it:
// Rows[1] for the Address setter, Rows[2] for the header list's Values setter after the name, and
// Rows[3] for the Params setter after name and parameter. Adding a key to a property therefore
// means renumbering its setter.
constexpr TParameterInfo StringValue = In(u"Value", bxUnicodeString, u"string");
// Integer key of both Items properties and of the header list's Names. It sits at Rows[1] in read
// and setter alike, so a property and its setter agree on where the key is, and only the setter
// has a further row for the value.
constexpr TParameterInfo IndexRow = In(u"Index", bxInt32, u"Integer");
// Receiver row for the header list's object members, including both halves of
// MAIL_HEADERS_SETTING. Create stands apart with a bxClass row and takes its quoting type as an
// Int32 narrowed to one byte, so just the low 8 bits reach the constructor.
constexpr TParameterInfo SelfHeaders = SelfRow(bxObject, u"TIdHeaderList");
// Used by the boundary's rows except Create. That constructor takes no arguments besides the
// class, which is why its lambda calls F.Construct() with no template arguments.
constexpr TParameterInfo SelfBoundary = SelfRow(bxObject, u"TIdMIMEBoundary");
// String key for Values, Params and AllParams, where Names is keyed by IndexRow instead. Params
// needs two keys, so its read takes the name at Rows[1] and the parameter at Rows[2], and its
// setter adds the value at Rows[3].
constexpr TParameterInfo NameRow = In(u"Name", bxUnicodeString, u"string");
// Kept even in the rows whose lambdas call static functions, because those are registered as
// object functions and the argument numbers count from this row.
constexpr TParameterInfo SelfPart = SelfRow(bxObject, u"TIdMessagePart");
// Paired with a string row for the file forms and a stream row for the stream forms, both at
// Rows[1]. PartType builds a bxClass Self row instead, as it is called on the class.
constexpr TParameterInfo SelfAttachment = SelfRow(bxObject, u"TIdAttachment");
// Starts the rows that act on an existing collection, the MAIL_PARTS_COUNTER ones among them.
// Those counters are properties without a setter row, so one expansion adds one row and takes one
// entry in Fields.
constexpr TParameterInfo SelfParts = SelfRow(bxObject, u"TIdMessageParts");
// Receiver row for IsBodyEncodingRequired and both halves of Body. The constructor has a class row
// in this place, followed by the collection and the body strings.
constexpr TParameterInfo SelfText = SelfRow(bxObject, u"TIdText");
// Put first by each MAIL_MESSAGE macro and by the two hand-written message rows. One change here
// therefore reaches the whole message section, both reads and setters.
constexpr TParameterInfo SelfMessage = SelfRow(bxObject, u"TIdMessage");
// Third row of the file and stream forms: after Self and the file name or stream it lands at
// Rows[2], where both macros read its B slot. SendMsg spells out an equal row in place, also at
// index 2.
constexpr TParameterInfo HeadersOnlyRow = In(u"AHeadersOnly", bxBoolean, u"Boolean");

// A row that names a type and makes no registration call: it has no member name, no binding class,
// no parameters and a null invoker. It takes no entry in Fields, and CallCount leaves it out. The
// member rows that follow belong to the class it names, so a new member must go below its own
// class's qualifier. Several stand alone without members, and TIdHeaderList appears twice, first
// among the leading ones and later in front of its members; keep both, since the sequence of
// requests is part of the table.
#define MAIL_QUALIFIER(Type) {mkQualifier, {}, {}, bxNoValue, u"" #Type, {}, {}, nullptr}

// A read-write string property of the address item.
#define MAIL_ITEM_STRING(Prop)                                                                                         \
    {mkObjectProperty, u"" #Prop, u"TIdEMailAddressItemGet" #Prop "Function", bxUnicodeString, u"TIdEMailAddressItem", \
     {}, {SelfItem}, [](TFrame& F) { F.Result.S = Item(F).Prop(); }},                                                 \
    {mkSetter, {}, u"TIdEMailAddressItemSet" #Prop "Procedure", bxNoValue, u"TIdEMailAddressItem", {},                 \
     {SelfItem, StringValue}, [](TFrame& F) { Item(F).Set##Prop(F.Rows[1].Str()); }}

// A read-write setting of the header list without parameters.
#define MAIL_HEADERS_SETTING(Prop, Kind, Slot, TypeName, Get, Set)                                                   \
    {mkObjectProperty, u"" #Prop, u"TIdHeaderListGet" #Prop "Function", Kind, u"TIdHeaderList", {}, {SelfHeaders},  \
     [](TFrame& F) { F.Result.Slot = Headers(F).Get(); }},                                                           \
    {mkSetter, {}, u"TIdHeaderListSet" #Prop "Procedure", bxNoValue, u"TIdHeaderList", {},                           \
     {SelfHeaders, In(u"Value", Kind, TypeName)}, [](TFrame& F) { Headers(F).Set(Input(F.Rows[1], &TValue::Slot)); }}

// A read-write string property of the message part; Read names its read's class.
#define MAIL_PART_STRING(Prop, Read, TypeName)                                                                        \
    {mkObjectProperty, u"" #Prop, Read, bxUnicodeString, u"TIdMessagePart", {}, {SelfPart},                         \
     [](TFrame& F) { F.Result.S = Part(F).Prop(); }},                                                                 \
    {mkSetter, {}, u"TIdMessagePartSet" #Prop "Procedure", bxNoValue, u"TIdMessagePart", {},                          \
     {SelfPart, In(u"Value", bxUnicodeString, TypeName)}, [](TFrame& F) { Part(F).Set##Prop(F.Rows[1].Str()); }}
// The usual case, where the read's binding name follows from the property: FileName gives
// u"TIdMessagePartGetFileNameFunction". CharSet can't use it, because the result would be
// u"TIdMessagePartGetCharSetFunction", already the binding name of the GetCharSet method; its row
// calls MAIL_PART_STRING directly with the suffix 01. Check for such a clash before adding a
// property named like an existing Get method.
#define MAIL_PART_STRING_OF(Prop, TypeName) MAIL_PART_STRING(Prop, u"TIdMessagePartGet" #Prop "Function", TypeName)

// A read-only Int32 counter of the part collection.
#define MAIL_PARTS_COUNTER(Prop)                                                                                       \
    {mkObjectProperty, u"" #Prop, u"TIdMessagePartsGet" #Prop "Function", bxInt32, u"TIdMessageParts", {},            \
     {SelfParts}, [](TFrame& F) { F.Result.I32 = Parts(F).Prop(); }}

using Rtl::TStrings;   // the message's Body and NewsGroups, by the name their result type takes

// A method of the message without arguments, and a test answering a Boolean.
#define MAIL_MESSAGE_PROCEDURE(Method)                                                                                 \
    {mkObjectProcedure, u"" #Method, u"TIdMessage" #Method "Procedure", bxNoValue, u"TIdMessage", {}, {SelfMessage},  \
     [](TFrame& F) { Message(F).Method(); }}
// Three things change together against the procedure form: the kind is mkObjectFunction, the
// binding name ends in Function, and the result kind is bxBoolean with the answer stored in
// Result.B. IsBodyEmpty, for instance, becomes u"TIdMessageIsBodyEmptyFunction" and calls
// Message(F).IsBodyEmpty(). A method that returns something other than a Boolean needs a row of
// its own, because both the kind and the slot are fixed here.
#define MAIL_MESSAGE_TEST(Method)                                                                                      \
    {mkObjectFunction, u"" #Method, u"TIdMessage" #Method "Function", bxBoolean, u"TIdMessage", {}, {SelfMessage},     \
     [](TFrame& F) { F.Result.B = Message(F).Method(); }}
// Loading or saving the message through a file name or a stream.
#define MAIL_MESSAGE_FILE(Method)                                                                                      \
    {mkObjectProcedure, u"" #Method, u"TIdMessage" #Method "Procedure", bxNoValue, u"TIdMessage", {},                 \
     {SelfMessage, In(u"AFileName", bxUnicodeString, u"string"), HeadersOnlyRow},                                     \
     [](TFrame& F) { Message(F).Method(F.Rows[1].Str(), F.Rows[2].B); }}
// Differs from the file form in the middle row, an object read through StreamArg instead of a
// string read with Str(). Both forms have the same number of rows, so the headers-only flag stays
// at Rows[2] in each. LoadFromStream and SaveToStream share this because their parameter lists are
// the same and only the method token differs.
#define MAIL_MESSAGE_STREAM(Method)                                                                                    \
    {mkObjectProcedure, u"" #Method, u"TIdMessage" #Method "Procedure", bxNoValue, u"TIdMessage", {},                 \
     {SelfMessage, In(u"AStream", bxObject, u"TStream"), HeadersOnlyRow},                                             \
     [](TFrame& F) { Message(F).Method(StreamArg(F), F.Rows[2].B); }}

// A read-write property of the message held in slot Slot of kind Kind; TypeName as the setter's row stores it.
#define MAIL_MESSAGE_VALUE(Prop, Kind, Slot, TypeName)                                                                 \
    {mkObjectProperty, u"" #Prop, u"TIdMessageGet" #Prop "Function", Kind, u"TIdMessage", {}, {SelfMessage},          \
     [](TFrame& F) { F.Result.Slot = Message(F).Prop(); }},                                                            \
    {mkSetter, {}, u"TIdMessageSet" #Prop "Procedure", bxNoValue, u"TIdMessage", {},                                   \
     {SelfMessage, In(u"Value", Kind, TypeName)}, [](TFrame& F) { Message(F).Set##Prop(Input(F.Rows[1], &TValue::Slot)); }}
// Fixes the kind and slot that belong together, bxUnicodeString with S, so a table entry can't mix
// them. TypeName stays an argument because the stored spelling varies: UID and InReplyTo use
// u"String", the other entries u"string". Each use makes two rows, the property and its setter,
// but needs one field in Fields. Prop is macro-expanded on its way into the inner macro, so an
// included header that defines a macro with a property's name would change the generated strings
// and calls.
#define MAIL_MESSAGE_STRING(Prop, TypeName) MAIL_MESSAGE_VALUE(Prop, bxUnicodeString, S, TypeName)
// Fixes bxBoolean with slot B and the type name u"Boolean", since the message's flags all store
// the same one. As with the strings, NoEncode for example yields a read that fills Result.B from
// NoEncode() and a setter that calls SetNoEncode with the argument's B slot.
#define MAIL_MESSAGE_BOOLEAN(Prop) MAIL_MESSAGE_VALUE(Prop, bxBoolean, B, u"Boolean")
// An ordinal held in one byte: read back without sign, written as the argument's low byte.
#define MAIL_MESSAGE_ORDINAL(Prop, TypeName)                                                                           \
    {mkObjectProperty, u"" #Prop, u"TIdMessageGet" #Prop "Function", bxInt32, u"TIdMessage", {}, {SelfMessage},       \
     [](TFrame& F) { F.Result.I32 = static_cast<uint8_t>(Message(F).Prop()); }},                                      \
    {mkSetter, {}, u"TIdMessageSet" #Prop "Procedure", bxNoValue, u"TIdMessage", {},                                   \
     {SelfMessage, In(u"Value", bxInt32, TypeName)},                                                                   \
     [](TFrame& F) { Message(F).Set##Prop(static_cast<uint8_t>(F.Rows[1].I32)); }}
// One of the message's own objects; a write copies the argument (of Class, nil passing) into it.
#define MAIL_MESSAGE_OBJECT_READ(Prop, Class)                                                                          \
    {mkObjectProperty, u"" #Prop, u"TIdMessageGet" #Prop "Function", bxObject, u"TIdMessage", u"" #Class,            \
     {SelfMessage}, [](TFrame& F) { F.Result.O = &Message(F).Prop(); }}
// Adds a setter row directly after the read row, the order in which a property and its setter
// stand throughout the table. Class does two jobs: it is the cast's target, and stringised it is
// the read's result type name. So it must be an unqualified name; Rtl::TStrings would be stored as
// u"Rtl::TStrings", hence the using declaration above. Objects that can't be replaced, such as
// MessageParts and MIMEBoundary, use the read macro alone. The pointer a read returns refers to
// the message's own object and must not be freed by whoever receives it.
#define MAIL_MESSAGE_OBJECT(Prop, Class, TypeName)                                                                     \
    MAIL_MESSAGE_OBJECT_READ(Prop, Class),                                                                             \
    {mkSetter, {}, u"TIdMessageSet" #Prop "Procedure", bxNoValue, u"TIdMessage", {},                                   \
     {SelfMessage, In(u"Value", bxObject, TypeName)},                                                                  \
     [](TFrame& F) { Message(F).Set##Prop(static_cast<Class*>(F.Rows[1].O)); }}
// The setter's type name has a lowercase m in Email, while the class, the Types entry and the
// read's result type have TIdEMailAddressList. The string is passed on as stored text and is not
// derived from Class, which is why the inner macro takes the two separately.
#define MAIL_MESSAGE_LIST(Prop) MAIL_MESSAGE_OBJECT(Prop, TIdEMailAddressList, u"TIdEmailAddressList")
// The single-address counterpart of the list macro, with the same difference in case between the
// setter's type name and the class. From and FromList are separate rows, one using each macro, so
// an item and a list are available for the same header side by side.
#define MAIL_MESSAGE_ITEM(Prop) MAIL_MESSAGE_OBJECT(Prop, TIdEMailAddressItem, u"TIdEmailAddressItem")

// kind            name           binding class                        result   type   result type
constexpr TMemberRow Members[] = {
    MAIL_QUALIFIER(TPersistent),
    MAIL_QUALIFIER(TStrings),
    MAIL_QUALIFIER(TIdReply),
    MAIL_QUALIFIER(TIdConnectionIntercept),
    MAIL_QUALIFIER(TIdIOHandler),
    MAIL_QUALIFIER(TStream),
    MAIL_QUALIFIER(TCollection),
    MAIL_QUALIFIER(TIdHeaderList),

    MAIL_QUALIFIER(TIdEMailAddressItem),
    MAIL_ITEM_STRING(Address),
    MAIL_ITEM_STRING(Name),
    MAIL_ITEM_STRING(Text),
    MAIL_ITEM_STRING(Domain),
    MAIL_ITEM_STRING(User),

    MAIL_QUALIFIER(TIdEMailAddressList),
    {mkConstructor, u"Create", u"TIdEMailAddressListCreateFunction", bxObject, u"TIdEMailAddressList", {},
     {SelfRow(bxClass, u"TIdEMailAddressList"), In(u"AOwner", bxObject, u"TPersistent")},
     [](TFrame& F) { F.Result.O = F.Construct<Rtl::TPersistent*>(static_cast<Rtl::TPersistent*>(F.Rows[1].O)); }},
    {mkObjectProcedure, u"FillTStrings", u"TIdEMailAddressListFillTStringsProcedure", bxNoValue, u"TIdEMailAddressList",
     {}, {SelfList, In(u"AStrings", bxObject, u"TStrings")}, [](TFrame& F) { List(F).FillTStrings(StringsArg(F)); }},
    {mkObjectFunction, u"Add", u"TIdEMailAddressListAddFunction", bxObject, u"TIdEMailAddressList",
     u"TIdEMailAddressItem", {SelfList}, [](TFrame& F) { F.Result.O = List(F).Add(); }},
    {mkObjectProcedure, u"AddItems", u"TIdEMailAddressListAddItemsProcedure", bxNoValue, u"TIdEMailAddressList", {},
     {SelfList, In(u"AList", bxObject, u"TIdEMailAddressList")}, [](TFrame& F) { List(F).AddItems(ListArg(F)); }},
    {mkObjectProcedure, u"GetDomains", u"TIdEMailAddressListGetDomainsProcedure", bxNoValue, u"TIdEMailAddressList", {},
     {SelfList, In(u"AStrings", bxObject, u"TStrings")}, [](TFrame& F) { List(F).GetDomains(StringsArg(F)); }},
    {mkObjectProcedure, u"SortByDomain", u"TIdEMailAddressListSortByDomainProcedure", bxNoValue, u"TIdEMailAddressList",
     {}, {SelfList}, [](TFrame& F) { List(F).SortByDomain(); }},
    {mkObjectProcedure, u"AddressesByDomain", u"TIdEMailAddressListAddressesByDomainProcedure", bxNoValue,
     u"TIdEMailAddressList", {},
     {SelfList, In(u"AList", bxObject, u"TIdEMailAddressList"), In(u"ADomain", bxUnicodeString, u"string")},
     [](TFrame& F) { List(F).AddressesByDomain(ListArg(F), F.Rows[2].Str()); }},
    {mkObjectProperty, u"Items", u"TIdEMailAddressListGetItemsFunction", bxObject, u"TIdEMailAddressList",
     u"TIdEMailAddressItem", {SelfList, IndexRow}, [](TFrame& F) { F.Result.O = List(F).GetItem(F.Rows[1].I32); },
     true},
    {mkSetter, {}, u"TIdEMailAddressListSetItemsProcedure", bxNoValue, u"TIdEMailAddressList", {},
     {SelfList, IndexRow, In(u"Value", bxObject, u"TIdEMailAddressItem")},
     [](TFrame& F) { List(F).SetItem(F.Rows[1].I32, static_cast<TIdEMailAddressItem*>(F.Rows[2].O)); }},
    {mkObjectProperty, u"EMailAddresses", u"TIdEMailAddressListGetEMailAddressesFunction", bxUnicodeString,
     u"TIdEMailAddressList", {}, {SelfList}, [](TFrame& F) { F.Result.S = List(F).EMailAddresses(); }},
    {mkSetter, {}, u"TIdEMailAddressListSetEMailAddressesProcedure", bxNoValue, u"TIdEMailAddressList", {},
     {SelfList, StringValue}, [](TFrame& F) { List(F).SetEMailAddresses(F.Rows[1].Str()); }},

    MAIL_QUALIFIER(TIdInitializerComponent),
    MAIL_QUALIFIER(TIdBaseComponent),
    {mkObjectProperty, u"Version", u"TIdBaseComponentGetVersionFunction", bxUnicodeString, u"TIdBaseComponent", {},
     {SelfRow(bxObject, u"TIdBaseComponent")}, [](TFrame& F) { F.Result.S = TIdBaseComponent::Version(); }},
    MAIL_QUALIFIER(TIdMessagePart),
    {mkConstructor, u"Create", u"TIdMessagePartCreateFunction", bxObject, u"TIdMessagePart", {},
     {SelfRow(bxClass, u"TIdMessagePart"), In(u"Collection", bxObject, u"TCollection")},
     [](TFrame& F) { F.Result.O = F.Construct<Rtl::TCollection*>(static_cast<Rtl::TCollection*>(F.Rows[1].O)); }},
    {mkObjectProcedure, u"Destroy", u"TIdMessagePartDestroyProcedure", bxNoValue, u"TIdMessagePart", {}, {SelfPart},
     FreeSelf},
    {mkObjectProcedure, u"Assign", u"TIdMessagePartAssignProcedure", bxNoValue, u"TIdMessagePart", {},
     {SelfPart, In(u"Source", bxObject, u"TPersistent")},
     [](TFrame& F) { Part(F).Assign(static_cast<Rtl::TPersistent*>(F.Rows[1].O)); }},
    {mkObjectFunction, u"GetCharSet", u"TIdMessagePartGetCharSetFunction", bxUnicodeString, u"TIdMessagePart", {},
     {SelfPart, In(u"AHeader", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.S = TIdMessagePart::GetCharSet(F.Rows[1].Str()); }},
    {mkObjectFunction, u"ResolveContentType", u"TIdMessagePartResolveContentTypeFunction", bxUnicodeString,
     u"TIdMessagePart", {}, {SelfPart, In(u"AContentType", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.S = TIdMessagePart::ResolveContentType(F.Rows[1].Str()); }},
    {mkClassFunction, u"PartType", u"TIdMessagePartPartTypeFunction", bxInt32, u"TIdMessagePart", {},
     {SelfRow(bxClass, u"TIdMessagePart")}, [](TFrame& F) { F.Result.I32 = TIdMessagePart::PartType(F.Class); }},
    {mkObjectProperty, u"IsEncoded", u"TIdMessagePartGetIsEncodedFunction", bxBoolean, u"TIdMessagePart", {},
     {SelfPart}, [](TFrame& F) { F.Result.B = Part(F).IsEncoded(); }},
    {mkObjectProperty, u"MessageParts", u"TIdMessagePartGetMessagePartsFunction", bxVariant, u"TIdMessagePart", {},
     {SelfPart}, [](TFrame& F) { SetObject(F.Boxed, Part(F).MessageParts()); }},
    {mkObjectProperty, u"OwnerMessage", u"TIdMessagePartGetOwnerMessageFunction", bxObject, u"TIdMessagePart",
     u"TPersistent", {SelfPart}, [](TFrame& F) { F.Result.O = Part(F).OwnerMessage(); }},
    {mkObjectProperty, u"Headers", u"TIdMessagePartGetHeadersFunction", bxObject, u"TIdMessagePart", u"TIdHeaderList",
     {SelfPart}, [](TFrame& F) { F.Result.O = &Part(F).Headers(); }},
    MAIL_PART_STRING(CharSet, u"TIdMessagePartGetCharSetFunction01", u"string"),
    MAIL_PART_STRING_OF(ContentDescription, u"string"),
    MAIL_PART_STRING_OF(ContentDisposition, u"string"),
    MAIL_PART_STRING_OF(ContentID, u"string"),
    MAIL_PART_STRING_OF(ContentLocation, u"string"),
    MAIL_PART_STRING_OF(ContentTransfer, u"string"),
    MAIL_PART_STRING_OF(ContentType, u"string"),
    {mkObjectProperty, u"ExtraHeaders", u"TIdMessagePartGetExtraHeadersFunction", bxObject, u"TIdMessagePart",
     u"TIdHeaderList", {SelfPart}, [](TFrame& F) { F.Result.O = &Part(F).ExtraHeaders(); }},
    {mkSetter, {}, u"TIdMessagePartSetExtraHeadersProcedure", bxNoValue, u"TIdMessagePart", {},
     {SelfPart, In(u"Value", bxObject, u"TIdHeaderList")},
     [](TFrame& F) { Part(F).SetExtraHeaders(static_cast<TIdHeaderList*>(F.Rows[1].O)); }},
    MAIL_PART_STRING_OF(FileName, u"String"),
    MAIL_PART_STRING_OF(Name, u"String"),
    {mkObjectProperty, u"ParentPart", u"TIdMessagePartGetParentPartFunction", bxInt32, u"TIdMessagePart", {},
     {SelfPart}, [](TFrame& F) { F.Result.I32 = Part(F).ParentPart(); }},
    {mkSetter, {}, u"TIdMessagePartSetParentPartProcedure", bxNoValue, u"TIdMessagePart", {},
     {SelfPart, In(u"Value", bxInt32, u"integer")}, [](TFrame& F) { Part(F).SetParentPart(F.Rows[1].I32); }},

    MAIL_QUALIFIER(TIdAttachment),
    {mkObjectProcedure, u"LoadFromFile", u"TIdAttachmentLoadFromFileProcedure", bxNoValue, u"TIdAttachment", {},
     {SelfAttachment, In(u"FileName", bxUnicodeString, u"String")},
     [](TFrame& F) { Attachment(F).LoadFromFile(F.Rows[1].Str()); }},
    {mkObjectProcedure, u"LoadFromStream", u"TIdAttachmentLoadFromStreamProcedure", bxNoValue, u"TIdAttachment", {},
     {SelfAttachment, In(u"AStream", bxObject, u"TStream")}, [](TFrame& F) { Attachment(F).LoadFromStream(StreamArg(F)); }},
    {mkObjectProcedure, u"SaveToFile", u"TIdAttachmentSaveToFileProcedure", bxNoValue, u"TIdAttachment", {},
     {SelfAttachment, In(u"FileName", bxUnicodeString, u"String")},
     [](TFrame& F) { Attachment(F).SaveToFile(F.Rows[1].Str()); }},
    {mkObjectProcedure, u"SaveToStream", u"TIdAttachmentSaveToStreamProcedure", bxNoValue, u"TIdAttachment", {},
     {SelfAttachment, In(u"AStream", bxObject, u"TStream")}, [](TFrame& F) { Attachment(F).SaveToStream(StreamArg(F)); }},
    {mkClassFunction, u"PartType", u"TIdAttachmentPartTypeFunction", bxInt32, u"TIdAttachment", {},
     {SelfRow(bxClass, u"TIdAttachment")}, [](TFrame& F) { F.Result.I32 = TIdMessagePart::PartType(F.Class); }},

    MAIL_QUALIFIER(TIdHeaderList),
    {mkObjectProcedure, u"AddStrings", u"TIdHeaderListAddStringsProcedure", bxNoValue, u"TIdHeaderList", {},
     {SelfHeaders, In(u"Strings", bxObject, u"TStrings")}, [](TFrame& F) { Headers(F).AddStrings(StringsArg(F)); }},
    {mkObjectProcedure, u"AddStdValues", u"TIdHeaderListAddStdValuesProcedure", bxNoValue, u"TIdHeaderList", {},
     {SelfHeaders, In(u"ASrc", bxObject, u"TStrings")}, [](TFrame& F) { Headers(F).AddStdValues(StringsArg(F)); }},
    {mkObjectProcedure, u"AddValue", u"TIdHeaderListAddValueProcedure", bxNoValue, u"TIdHeaderList", {},
     {SelfHeaders, In(u"AName", bxUnicodeString, u"string"), In(u"AValue", bxUnicodeString, u"string")},
     [](TFrame& F) { Headers(F).AddValue(F.Rows[1].Str(), F.Rows[2].Str()); }},
    {mkObjectProcedure, u"ConvertToStdValues", u"TIdHeaderListConvertToStdValuesProcedure", bxNoValue,
     u"TIdHeaderList", {}, {SelfHeaders, In(u"ADest", bxObject, u"TStrings")},
     [](TFrame& F) { Headers(F).ConvertToStdValues(StringsArg(F)); }},
    {mkConstructor, u"Create", u"TIdHeaderListCreateFunction", bxObject, u"TIdHeaderList", {},
     {SelfRow(bxClass, u"TIdHeaderList"), In(u"AQuoteType", bxInt32, u"TIdHeaderQuotingType")},
     [](TFrame& F) { F.Result.O = F.Construct<uint8_t>(static_cast<uint8_t>(F.Rows[1].I32)); }},
    {mkObjectProcedure, u"Extract", u"TIdHeaderListExtractProcedure", bxNoValue, u"TIdHeaderList", {},
     {SelfHeaders, In(u"AName", bxUnicodeString, u"string"), In(u"ADest", bxObject, u"TStrings")},
     [](TFrame& F) { Headers(F).Extract(F.Rows[1].Str(), static_cast<Rtl::TStrings*>(F.Rows[2].O)); }},
    {mkObjectFunction, u"IndexOfName", u"TIdHeaderListIndexOfNameFunction", bxInt32, u"TIdHeaderList", {},
     {SelfHeaders, In(u"AName", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.I32 = Headers(F).IndexOfHeader(F.Rows[1].Str()); }},
    {mkObjectProperty, u"Names", u"TIdHeaderListGetNamesFunction", bxUnicodeString, u"TIdHeaderList", {},
     {SelfHeaders, IndexRow}, [](TFrame& F) { F.Result.S = Headers(F).HeaderName(F.Rows[1].I32); }},
    {mkObjectProperty, u"Values", u"TIdHeaderListGetValuesFunction", bxUnicodeString, u"TIdHeaderList", {},
     {SelfHeaders, NameRow}, [](TFrame& F) { F.Result.S = Headers(F).HeaderValue(F.Rows[1].Str()); }},
    {mkSetter, {}, u"TIdHeaderListSetValuesProcedure", bxNoValue, u"TIdHeaderList", {},
     {SelfHeaders, NameRow, StringValue}, [](TFrame& F) { Headers(F).SetHeaderValue(F.Rows[1].Str(), F.Rows[2].Str()); }},
    {mkObjectProperty, u"Params", u"TIdHeaderListGetParamsFunction", bxUnicodeString, u"TIdHeaderList", {},
     {SelfHeaders, NameRow, In(u"Param", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.S = Headers(F).Params(F.Rows[1].Str(), F.Rows[2].Str()); }},
    {mkSetter, {}, u"TIdHeaderListSetParamsProcedure", bxNoValue, u"TIdHeaderList", {},
     {SelfHeaders, NameRow, In(u"Param", bxUnicodeString, u"string"), StringValue},
     [](TFrame& F) { Headers(F).SetParams(F.Rows[1].Str(), F.Rows[2].Str(), F.Rows[3].Str()); }},
    {mkObjectProperty, u"AllParams", u"TIdHeaderListGetAllParamsFunction", bxUnicodeString, u"TIdHeaderList", {},
     {SelfHeaders, NameRow}, [](TFrame& F) { F.Result.S = Headers(F).AllParams(F.Rows[1].Str()); }},
    {mkSetter, {}, u"TIdHeaderListSetAllParamsProcedure", bxNoValue, u"TIdHeaderList", {},
     {SelfHeaders, NameRow, StringValue}, [](TFrame& F) { Headers(F).SetAllParams(F.Rows[1].Str(), F.Rows[2].Str()); }},
    MAIL_HEADERS_SETTING(NameValueSeparator, bxUnicodeString, S, u"String", HeaderSeparator, SetHeaderSeparator),
    MAIL_HEADERS_SETTING(UnfoldLines, bxBoolean, B, u"Boolean", UnfoldLines, SetUnfoldLines),
    MAIL_HEADERS_SETTING(FoldLines, bxBoolean, B, u"Boolean", FoldLines, SetFoldLines),
    MAIL_HEADERS_SETTING(FoldLength, bxInt32, I32, u"Integer", FoldLength, SetFoldLength),

    MAIL_QUALIFIER(TIdMIMEBoundary),
    {mkConstructor, u"Create", u"TIdMIMEBoundaryCreateFunction", bxObject, u"TIdMIMEBoundary", {},
     {SelfRow(bxClass, u"TIdMIMEBoundary")}, [](TFrame& F) { F.Result.O = F.Construct(); }},
    {mkObjectProcedure, u"Push", u"TIdMIMEBoundaryPushProcedure", bxNoValue, u"TIdMIMEBoundary", {},
     {SelfBoundary, In(u"ABoundary", bxUnicodeString, u"string"), In(u"AParentPart", bxInt32, u"integer")},
     [](TFrame& F) { Boundary(F).Push(F.Rows[1].Str(), F.Rows[2].I32); }},
    {mkObjectProcedure, u"Pop", u"TIdMIMEBoundaryPopProcedure", bxNoValue, u"TIdMIMEBoundary", {}, {SelfBoundary},
     [](TFrame& F) { Boundary(F).Pop(); }},
    {mkObjectProcedure, u"Clear", u"TIdMIMEBoundaryClearProcedure", bxNoValue, u"TIdMIMEBoundary", {}, {SelfBoundary},
     [](TFrame& F) { Boundary(F).Clear(); }},
    {mkObjectFunction, u"Count", u"TIdMIMEBoundaryCountFunction", bxInt32, u"TIdMIMEBoundary", {}, {SelfBoundary},
     [](TFrame& F) { F.Result.I32 = Boundary(F).Count(); }},
    {mkObjectProperty, u"Boundary", u"TIdMIMEBoundaryGetBoundaryFunction", bxUnicodeString, u"TIdMIMEBoundary", {},
     {SelfBoundary}, [](TFrame& F) { F.Result.S = Boundary(F).Boundary(); }},
    {mkObjectProperty, u"ParentPart", u"TIdMIMEBoundaryGetParentPartFunction", bxInt32, u"TIdMIMEBoundary", {},
     {SelfBoundary}, [](TFrame& F) { F.Result.I32 = Boundary(F).ParentPart(); }},

    MAIL_QUALIFIER(TIdMessageParts),
    {mkObjectFunction, u"Add", u"TIdMessagePartsAddFunction", bxObject, u"TIdMessageParts", u"TIdMessagePart",
     {SelfParts}, [](TFrame& F) { F.Result.O = Parts(F).Add(); }},
    {mkObjectProcedure, u"CountParts", u"TIdMessagePartsCountPartsProcedure", bxNoValue, u"TIdMessageParts", {},
     {SelfParts}, [](TFrame& F) { Parts(F).CountParts(); }},
    {mkConstructor, u"Create", u"TIdMessagePartsCreateFunction", bxObject, u"TIdMessageParts", {},
     {SelfRow(bxClass, u"TIdMessageParts"), In(u"AOwner", bxObject, u"TPersistent")},
     [](TFrame& F) { F.Result.O = F.Construct<Rtl::TPersistent*>(static_cast<Rtl::TPersistent*>(F.Rows[1].O)); }},
    MAIL_PARTS_COUNTER(AttachmentCount),
    {mkObjectProperty, u"AttachmentEncoding", u"TIdMessagePartsGetAttachmentEncodingFunction", bxUnicodeString,
     u"TIdMessageParts", {}, {SelfParts}, [](TFrame& F) { F.Result.S = Parts(F).AttachmentEncoding(); }},
    {mkSetter, {}, u"TIdMessagePartsSetAttachmentEncodingProcedure", bxNoValue, u"TIdMessageParts", {},
     {SelfParts, StringValue}, [](TFrame& F) { Parts(F).SetAttachmentEncoding(F.Rows[1].Str()); }},
    {mkObjectProperty, u"Items", u"TIdMessagePartsGetItemsFunction", bxObject, u"TIdMessageParts", u"TIdMessagePart",
     {SelfParts, IndexRow}, [](TFrame& F) { F.Result.O = Parts(F).GetItem(F.Rows[1].I32); }, true},
    {mkSetter, {}, u"TIdMessagePartsSetItemsProcedure", bxNoValue, u"TIdMessageParts", {},
     {SelfParts, IndexRow, In(u"Value", bxObject, u"TIdMessagePart")},
     [](TFrame& F) { Parts(F).SetItem(F.Rows[1].I32, static_cast<TIdMessagePart*>(F.Rows[2].O)); }},
    {mkObjectProperty, u"MessageEncoderInfo", u"TIdMessagePartsGetMessageEncoderInfoFunction", bxObject,
     u"TIdMessageParts", u"TObject", {SelfParts}, [](TFrame& F) { F.Result.O = Parts(F).MessageEncoderInfo(); }},
    {mkObjectProperty, u"OwnerMessage", u"TIdMessagePartsGetOwnerMessageFunction", bxObject, u"TIdMessageParts",
     u"TPersistent", {SelfParts}, [](TFrame& F) { F.Result.O = Parts(F).OwnerMessage(); }},
    MAIL_PARTS_COUNTER(RelatedPartCount),
    MAIL_PARTS_COUNTER(TextPartCount),

    MAIL_QUALIFIER(TIdText),
    {mkConstructor, u"Create", u"TIdTextCreateFunction", bxObject, u"TIdText", {},
     {SelfRow(bxClass, u"TIdText"), In(u"Collection", bxObject, u"TIdMessageParts"), In(u"ABody", bxObject, u"TStrings")},
     [](TFrame& F) {
         // The explicit template arguments fix the parameter types Construct is given, so both
         // casts produce exactly those types. The parameter row declares the collection as
         // TIdMessageParts, but the constructor call passes it as its base TCollection, as the
         // TIdMessagePart constructor row does. The new object goes to Result.O, and a nil body or
         // collection is handed on as a null pointer.
         F.Result.O = F.Construct<Rtl::TCollection*, Rtl::TStrings*>(static_cast<Rtl::TCollection*>(F.Rows[1].O),
                                                                     static_cast<Rtl::TStrings*>(F.Rows[2].O));
     }},
    {mkObjectFunction, u"IsBodyEncodingRequired", u"TIdTextIsBodyEncodingRequiredFunction", bxBoolean, u"TIdText", {},
     {SelfText}, [](TFrame& F) { F.Result.B = TextPart(F).IsBodyEncodingRequired(); }},
    {mkObjectProperty, u"Body", u"TIdTextGetBodyFunction", bxObject, u"TIdText", u"TStrings", {SelfText},
     [](TFrame& F) { F.Result.O = &TextPart(F).Body(); }},
    {mkSetter, {}, u"TIdTextSetBodyProcedure", bxNoValue, u"TIdText", {}, {SelfText, In(u"Value", bxObject, u"TStrings")},
     [](TFrame& F) { TextPart(F).SetBody(StringsArg(F)); }},
    MAIL_QUALIFIER(TIdMessage),
    {mkObjectProcedure, u"AddHeader", u"TIdMessageAddHeaderProcedure", bxNoValue, u"TIdMessage", {},
     {SelfMessage, In(u"AValue", bxUnicodeString, u"string")}, [](TFrame& F) { Message(F).AddHeader(F.Rows[1].Str()); }},
    MAIL_MESSAGE_PROCEDURE(Clear),
    MAIL_MESSAGE_PROCEDURE(ClearBody),
    MAIL_MESSAGE_PROCEDURE(ClearHeader),
    MAIL_MESSAGE_PROCEDURE(GenerateHeader),
    MAIL_MESSAGE_TEST(IsBodyEncodingRequired),
    MAIL_MESSAGE_TEST(IsBodyEmpty),
    MAIL_MESSAGE_FILE(LoadFromFile),
    MAIL_MESSAGE_STREAM(LoadFromStream),
    MAIL_MESSAGE_PROCEDURE(ProcessHeaders),
    MAIL_MESSAGE_FILE(SaveToFile),
    MAIL_MESSAGE_STREAM(SaveToStream),
    // The attachment variable is read before the call (nil or an attachment) and takes the one made.
    {mkObjectProcedure, u"DoCreateAttachment", u"TIdMessageDoCreateAttachmentProcedure", bxNoValue, u"TIdMessage", {},
     {SelfMessage, In(u"AHeaders", bxObject, u"TStrings"),
      {u"VAttachment", bxObject, u"TIdAttachment", pikInputOutput, pmRequired}},
     [](TFrame& F) {
         // A typed local is needed because the callee takes the variable by reference and a
         // TIdAttachment pointer reference can't bind to the row's more general O slot. Starting
         // from the row's present value carries the caller's attachment in; this is what sets an
         // input-output row apart from the ones built with In.
         auto* attachment = static_cast<TIdAttachment*>(F.Rows[2].O);
         // The headers are the first argument at Rows[1], so StringsArg fits here. If this call
         // throws, the next line doesn't run and the row keeps the pointer it came with.
         Message(F).DoCreateAttachment(StringsArg(F), attachment);
         // Puts the local back into the row, which is the one way the result reaches the caller,
         // as the method is a procedure and sets nothing in Result. Without this line the caller's
         // variable would still hold the attachment from before the call.
         F.Rows[2].O = attachment;
     }},
    MAIL_MESSAGE_BOOLEAN(IsEncoded),
    MAIL_MESSAGE_STRING(MsgId, u"string"),
    MAIL_MESSAGE_OBJECT(Headers, TIdHeaderList, u"TIdHeaderList"),
    MAIL_MESSAGE_OBJECT_READ(MessageParts, TIdMessageParts),
    MAIL_MESSAGE_OBJECT_READ(MIMEBoundary, TIdMIMEBoundary),
    MAIL_MESSAGE_STRING(UID, u"String"),
    MAIL_MESSAGE_BOOLEAN(IsMsgSinglePartMime),
    MAIL_MESSAGE_STRING(AttachmentEncoding, u"string"),
    MAIL_MESSAGE_OBJECT(Body, TStrings, u"TStrings"),
    MAIL_MESSAGE_LIST(BccList),
    MAIL_MESSAGE_STRING(CharSet, u"string"),
    MAIL_MESSAGE_LIST(CCList),
    MAIL_MESSAGE_STRING(ContentType, u"string"),
    MAIL_MESSAGE_STRING(ContentTransferEncoding, u"string"),
    MAIL_MESSAGE_STRING(ContentDisposition, u"string"),
    // The date passes as the same 8-byte value both ways.
    MAIL_MESSAGE_VALUE(Date, bxExtended, E, u"TDateTime"),
    MAIL_MESSAGE_ORDINAL(Encoding, u"TIdMessageEncoding"),
    MAIL_MESSAGE_OBJECT(ExtraHeaders, TIdHeaderList, u"TIdHeaderList"),
    MAIL_MESSAGE_LIST(FromList),
    MAIL_MESSAGE_ITEM(From),
    MAIL_MESSAGE_OBJECT(NewsGroups, TStrings, u"TStrings"),
    MAIL_MESSAGE_BOOLEAN(NoEncode),
    MAIL_MESSAGE_BOOLEAN(NoDecode),
    MAIL_MESSAGE_STRING(Organization, u"string"),
    MAIL_MESSAGE_ORDINAL(Priority, u"TIdMessagePriority"),
    MAIL_MESSAGE_ITEM(ReceiptRecipient),
    MAIL_MESSAGE_LIST(Recipients),
    MAIL_MESSAGE_STRING(References, u"string"),
    MAIL_MESSAGE_STRING(InReplyTo, u"String"),
    MAIL_MESSAGE_LIST(ReplyTo),
    MAIL_MESSAGE_STRING(Subject, u"string"),
    MAIL_MESSAGE_ITEM(Sender),
    MAIL_MESSAGE_BOOLEAN(UseNowForDate),
    MAIL_MESSAGE_OBJECT_READ(LastGeneratedHeaders, TIdHeaderList),
    MAIL_MESSAGE_BOOLEAN(ConvertPreamble),
    MAIL_MESSAGE_BOOLEAN(ExceptionOnBlockedAttachments),
    MAIL_MESSAGE_STRING(AttachmentTempDirectory, u"string"),

    MAIL_QUALIFIER(TIdComponent),
    MAIL_QUALIFIER(TIdTCPConnection),
    {mkObjectProcedure, u"CreateIOHandler", u"TIdTCPConnectionCreateIOHandlerProcedure", bxNoValue, u"TIdTCPConnection",
     {}, {SelfConnection, In(u"ABaseType", bxClass, u"TIdIOHandlerClass")},
     [](TFrame& F) { Connection(F).CreateIOHandler(F.Rows[1].K); }},
    {mkObjectProcedure, u"CheckForGracefulDisconnect", u"TIdTCPConnectionCheckForGracefulDisconnectProcedure", bxNoValue,
     u"TIdTCPConnection", {}, {SelfConnection, In(u"ARaiseExceptionIfDisconnected", bxBoolean, u"Boolean")},
     [](TFrame& F) { Connection(F).CheckForGracefulDisconnect(F.Rows[1].B); }},
    {mkObjectFunction, u"CheckResponse", u"TIdTCPConnectionCheckResponseFunction", bxUnicodeString, u"TIdTCPConnection",
     {}, {SelfConnection, In(u"AResponse", bxUnicodeString, u"string"), In(u"AAllowedResponse", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.S = Connection(F).CheckResponse(F.Rows[1].Str(), F.Rows[2].Str()); }},
    {mkObjectFunction, u"Connected", u"TIdTCPConnectionConnectedFunction", bxBoolean, u"TIdTCPConnection", {},
     {SelfConnection}, [](TFrame& F) { F.Result.B = Connection(F).Connected(); }},
    {mkObjectProcedure, u"Destroy", u"TIdTCPConnectionDestroyProcedure", bxNoValue, u"TIdTCPConnection", {},
     {SelfConnection}, FreeSelf},
    {mkObjectProcedure, u"Disconnect", u"TIdTCPConnectionDisconnectProcedure", bxNoValue, u"TIdTCPConnection", {},
     {SelfConnection}, [](TFrame& F) { Connection(F).Disconnect(); }},
    {mkObjectProcedure, u"Disconnect", u"TIdTCPConnectionDisconnectProcedure01", bxNoValue, u"TIdTCPConnection", {},
     {SelfConnection, NotifyPeerRow}, [](TFrame& F) { Connection(F).Disconnect(F.Rows[1].B); }},
    {mkObjectProcedure, u"DisconnectNotifyPeer", u"TIdTCPConnectionDisconnectNotifyPeerProcedure", bxNoValue,
     u"TIdTCPConnection", {}, {SelfConnection}, [](TFrame& F) { Connection(F).DisconnectNotifyPeer(); }},
    {mkObjectProperty, u"Greeting", u"TIdTCPConnectionGetGreetingFunction", bxObject, u"TIdTCPConnection", u"TIdReply",
     {SelfConnection}, [](TFrame& F) { F.Result.O = &Connection(F).Greeting(); }},
    {mkSetter, {}, u"TIdTCPConnectionSetGreetingProcedure", bxNoValue, u"TIdTCPConnection", {},
     {SelfConnection, In(u"Value", bxObject, u"TIdReply")},
     [](TFrame& F) { Connection(F).SetGreeting(static_cast<TIdReply*>(F.Rows[1].O)); }},
    {mkObjectProperty, u"Intercept", u"TIdTCPConnectionGetInterceptFunction", bxObject, u"TIdTCPConnection",
     u"TIdConnectionIntercept", {SelfConnection}, [](TFrame& F) { F.Result.O = Connection(F).Intercept(); }},
    {mkSetter, {}, u"TIdTCPConnectionSetInterceptProcedure", bxNoValue, u"TIdTCPConnection", {},
     {SelfConnection, In(u"Value", bxObject, u"TIdConnectionIntercept")},
     [](TFrame& F) { Connection(F).SetIntercept(static_cast<TIdConnectionIntercept*>(F.Rows[1].O)); }},
    {mkObjectProperty, u"IOHandler", u"TIdTCPConnectionGetIOHandlerFunction", bxObject, u"TIdTCPConnection",
     u"TIdIOHandler", {SelfConnection}, [](TFrame& F) { F.Result.O = Connection(F).IOHandler(); }},
    {mkSetter, {}, u"TIdTCPConnectionSetIOHandlerProcedure", bxNoValue, u"TIdTCPConnection", {},
     {SelfConnection, In(u"Value", bxObject, u"TIdIOHandler")},
     [](TFrame& F) { Connection(F).SetIOHandler(static_cast<TIdIOHandler*>(F.Rows[1].O)); }},

    MAIL_QUALIFIER(TIdTCPClientCustom),
    {mkObjectProcedure, u"Connect", u"TIdTCPClientCustomConnectProcedure", bxNoValue, u"TIdTCPClientCustom", {},
     {SelfClient}, [](TFrame& F) { Client(F).Connect(); }},
    {mkObjectProcedure, u"Connect", u"TIdTCPClientCustomConnectProcedure01", bxNoValue, u"TIdTCPClientCustom", {},
     {SelfClient, HostRow}, [](TFrame& F) { Client(F).Connect(F.Rows[1].Str()); }},
    {mkObjectProcedure, u"Connect", u"TIdTCPClientCustomConnectProcedure02", bxNoValue, u"TIdTCPClientCustom", {},
     {SelfClient, HostRow, In(u"APort", bxVariant, u"TIdPort")},
     [](TFrame& F) { Client(F).Connect(F.Rows[1].Str(), static_cast<uint16_t>(F.Rows[2].I32)); }},
    {mkObjectFunction, u"ConnectAndGetAll", u"TIdTCPClientCustomConnectAndGetAllFunction", bxUnicodeString,
     u"TIdTCPClientCustom", {}, {SelfClient}, [](TFrame& F) { F.Result.S = Client(F).ConnectAndGetAll(); }},
    MAIL_CLIENT_PROPERTY(TIdTCPClientCustom, BoundIP, bxUnicodeString, S, u"string"),
    MAIL_CLIENT_PORT(TIdTCPClientCustom, BoundPort),
    MAIL_CLIENT_PORT(TIdTCPClientCustom, BoundPortMax),
    MAIL_CLIENT_PORT(TIdTCPClientCustom, BoundPortMin),
    MAIL_CLIENT_PROPERTY(TIdTCPClientCustom, ConnectTimeout, bxInt32, I32, u"Integer"),
    MAIL_CLIENT_PROPERTY(TIdTCPClientCustom, ReadTimeout, bxInt32, I32, u"Integer"),
    MAIL_CLIENT_BYTE(TIdTCPClientCustom, ReuseSocket, u"TIdReuseSocket"),
    MAIL_CLIENT_PROPERTY(TIdTCPClientCustom, UseNagle, bxBoolean, B, u"Boolean"),

    MAIL_QUALIFIER(TIdExplicitTLSClient),
    {mkObjectProcedure, u"Destroy", u"TIdExplicitTLSClientDestroyProcedure", bxNoValue, u"TIdExplicitTLSClient", {},
     {SelfTLSClient}, FreeSelf},
    {mkObjectProcedure, u"Connect", u"TIdExplicitTLSClientConnectProcedure", bxNoValue, u"TIdExplicitTLSClient", {},
     {SelfTLSClient}, [](TFrame& F) { TLSClient(F).Connect(); }},
    {mkObjectProperty, u"SupportsTLS", u"TIdExplicitTLSClientGetSupportsTLSFunction", bxBoolean,
     u"TIdExplicitTLSClient", {}, {SelfTLSClient}, [](TFrame& F) { F.Result.B = TLSClient(F).SupportsTLS(); }},
    {mkObjectProperty, u"Capabilities", u"TIdExplicitTLSClientGetCapabilitiesFunction", bxObject,
     u"TIdExplicitTLSClient", u"TStrings", {SelfTLSClient}, [](TFrame& F) { F.Result.O = &TLSClient(F).Capabilities(); }},

    MAIL_QUALIFIER(TIdMessageClient),
    {mkObjectProcedure, u"SendMsg", u"TIdMessageClientSendMsgProcedure", bxNoValue, u"TIdMessageClient", {},
     {SelfRow(bxObject, u"TIdMessageClient"), MessageRow, In(u"AHeadersOnly", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Self<TIdMessageClient>().SendMsg(MessageArg(F), F.Rows[2].B); }},
    MAIL_CLIENT_PROPERTY(TIdMessageClient, MsgLineLength, bxInt32, I32, u"integer"),
    MAIL_CLIENT_PROPERTY(TIdMessageClient, MsgLineFold, bxUnicodeString, S, u"string"),

    MAIL_QUALIFIER(TIdSMTPBase),
    {mkObjectProcedure, u"Send", u"TIdSMTPBaseSendProcedure", bxNoValue, u"TIdSMTPBase", {}, {SelfSMTPBase, MessageRow},
     [](TFrame& F) { SMTPBase(F).Send(MessageArg(F)); }},
    {mkObjectProcedure, u"Send", u"TIdSMTPBaseSendProcedure01", bxNoValue, u"TIdSMTPBase", {},
     {SelfSMTPBase, MessageRow, In(u"ARecipients", bxObject, u"TIdEMailAddressList"), In(u"AFrom", bxUnicodeString, u"string")},
     [](TFrame& F) { SMTPBase(F).Send(MessageArg(F), static_cast<TIdEMailAddressList*>(F.Rows[2].O), F.Rows[3].Str()); }},
    MAIL_CLIENT_PROPERTY(TIdSMTPBase, MailAgent, bxUnicodeString, S, u"string"),
    MAIL_CLIENT_PROPERTY(TIdSMTPBase, HeloName, bxUnicodeString, S, u"string"),
    MAIL_CLIENT_PROPERTY(TIdSMTPBase, UseEhlo, bxBoolean, B, u"Boolean"),
    MAIL_CLIENT_PROPERTY(TIdSMTPBase, PipeLine, bxBoolean, B, u"Boolean"),
    MAIL_CLIENT_PROPERTY(TIdSMTPBase, UseVerp, bxBoolean, B, u"Boolean"),
    MAIL_CLIENT_PROPERTY(TIdSMTPBase, VerpDelims, bxUnicodeString, S, u"string"),

    MAIL_QUALIFIER(TIdSMTP),
    {mkObjectFunction, u"Authenticate", u"TIdSMTPAuthenticateFunction", bxBoolean, u"TIdSMTP", {}, {SelfSMTP},
     [](TFrame& F) { F.Result.B = SMTP(F).Authenticate(); }},
    {mkObjectProcedure, u"Connect", u"TIdSMTPConnectProcedure", bxNoValue, u"TIdSMTP", {}, {SelfSMTP},
     [](TFrame& F) { SMTP(F).Connect(); }},
    {mkObjectProcedure, u"Disconnect", u"TIdSMTPDisconnectProcedure", bxNoValue, u"TIdSMTP", {}, {SelfSMTP, NotifyPeerRow},
     [](TFrame& F) { SMTP(F).Disconnect(F.Rows[1].B); }},
    {mkObjectProcedure, u"DisconnectNotifyPeer", u"TIdSMTPDisconnectNotifyPeerProcedure", bxNoValue, u"TIdSMTP", {},
     {SelfSMTP}, [](TFrame& F) { SMTP(F).DisconnectNotifyPeer(); }},
    {mkObjectProcedure, u"Expand", u"TIdSMTPExpandProcedure", bxNoValue, u"TIdSMTP", {},
     {SelfSMTP, UserNameRow, In(u"AResults", bxObject, u"TStrings")},
     [](TFrame& F) { SMTP(F).Expand(F.Rows[1].Str(), static_cast<Rtl::TStrings*>(F.Rows[2].O)); }},
    {mkObjectFunction, u"Verify", u"TIdSMTPVerifyFunction", bxUnicodeString, u"TIdSMTP", {}, {SelfSMTP, UserNameRow},
     [](TFrame& F) { F.Result.S = SMTP(F).Verify(F.Rows[1].Str()); }},
    {mkObjectProperty, u"DidAuthenticate", u"TIdSMTPGetDidAuthenticateFunction", bxBoolean, u"TIdSMTP", {}, {SelfSMTP},
     [](TFrame& F) { F.Result.B = SMTP(F).DidAuthenticate(); }},
    MAIL_CLIENT_PROPERTY(TIdSMTP, Host, bxUnicodeString, S, u"string"),
    MAIL_CLIENT_PROPERTY(TIdSMTP, Password, bxUnicodeString, S, u"string"),
    MAIL_CLIENT_PORT(TIdSMTP, Port),
    MAIL_CLIENT_PROPERTY(TIdSMTP, Username, bxUnicodeString, S, u"string"),
    MAIL_CLIENT_BYTE(TIdSMTP, UseTLS, u"TIdUseTLS"),
    MAIL_CLIENT_PROPERTY(TIdSMTP, ValidateAuthLoginCapability, bxBoolean, B, u"Boolean"),
};
#undef MAIL_ITEM_STRING
#undef MAIL_HEADERS_SETTING
#undef MAIL_PART_STRING
#undef MAIL_PART_STRING_OF
#undef MAIL_PARTS_COUNTER
#undef MAIL_MESSAGE_PROCEDURE
#undef MAIL_MESSAGE_TEST
#undef MAIL_MESSAGE_FILE
#undef MAIL_MESSAGE_STREAM
#undef MAIL_MESSAGE_VALUE
#undef MAIL_MESSAGE_STRING
#undef MAIL_MESSAGE_BOOLEAN
#undef MAIL_MESSAGE_ORDINAL
#undef MAIL_MESSAGE_OBJECT_READ
#undef MAIL_MESSAGE_OBJECT
#undef MAIL_MESSAGE_LIST
#undef MAIL_MESSAGE_ITEM
#undef MAIL_QUALIFIER
#undef MAIL_CLIENT_PROPERTY
#undef MAIL_CLIENT_BYTE
#undef MAIL_CLIENT_PORT

// Joins both tables into one constant for use as a template argument in TableOf and PartOf, so it
// has to stay constexpr with static storage. Filling the names and registering both start from
// this same object and therefore see the same rows in the same order.
constexpr TUnitTables Unit{Types, Members};

// The record's fields in call order.
constexpr Rtl::UnicodeString TRegInfo::* Fields[] = {
    &TRegInfo::RecIdEMailAddressItemAddressIdentifier,
    &TRegInfo::RecIdEMailAddressItemNameIdentifier,
    &TRegInfo::RecIdEMailAddressItemTextIdentifier,
    &TRegInfo::RecIdEMailAddressItemDomainIdentifier,
    &TRegInfo::RecIdEMailAddressItemUserIdentifier,
    &TRegInfo::RecIdEMailAddressListCreateIdentifier,
    &TRegInfo::RecIdEMailAddressListFillTStringsIdentifier,
    &TRegInfo::RecIdEMailAddressListAddIdentifier,
    &TRegInfo::RecIdEMailAddressListAddItemsIdentifier,
    &TRegInfo::RecIdEMailAddressListGetDomainsIdentifier,
    &TRegInfo::RecIdEMailAddressListSortByDomainIdentifier,
    &TRegInfo::RecIdEMailAddressListAddressesByDomainIdentifier,
    &TRegInfo::RecIdEMailAddressListItemsIdentifier,
    &TRegInfo::RecIdEMailAddressListEMailAddressesIdentifier,
    &TRegInfo::RecIdBaseComponentVersionIdentifier,
    &TRegInfo::RecIdMessagePartCreateIdentifier,
    &TRegInfo::RecIdMessagePartDestroyIdentifier,
    &TRegInfo::RecIdMessagePartAssignIdentifier,
    &TRegInfo::RecIdMessagePartGetCharSetIdentifier,
    &TRegInfo::RecIdMessagePartResolveContentTypeIdentifier,
    &TRegInfo::RecIdMessagePartPartTypeIdentifier,
    &TRegInfo::RecIdMessagePartIsEncodedIdentifier,
    &TRegInfo::RecIdMessagePartMessagePartsIdentifier,
    &TRegInfo::RecIdMessagePartOwnerMessageIdentifier,
    &TRegInfo::RecIdMessagePartHeadersIdentifier,
    &TRegInfo::RecIdMessagePartCharSetIdentifier,
    &TRegInfo::RecIdMessagePartContentDescriptionIdentifier,
    &TRegInfo::RecIdMessagePartContentDispositionIdentifier,
    &TRegInfo::RecIdMessagePartContentIDIdentifier,
    &TRegInfo::RecIdMessagePartContentLocationIdentifier,
    &TRegInfo::RecIdMessagePartContentTransferIdentifier,
    &TRegInfo::RecIdMessagePartContentTypeIdentifier,
    &TRegInfo::RecIdMessagePartExtraHeadersIdentifier,
    &TRegInfo::RecIdMessagePartFileNameIdentifier,
    &TRegInfo::RecIdMessagePartNameIdentifier,
    &TRegInfo::RecIdMessagePartParentPartIdentifier,
    &TRegInfo::RecIdAttachmentLoadFromFileIdentifier,
    &TRegInfo::RecIdAttachmentLoadFromStreamIdentifier,
    &TRegInfo::RecIdAttachmentSaveToFileIdentifier,
    &TRegInfo::RecIdAttachmentSaveToStreamIdentifier,
    &TRegInfo::RecIdAttachmentPartTypeIdentifier,
    &TRegInfo::RecIdHeaderListAddStringsIdentifier,
    &TRegInfo::RecIdHeaderListAddStdValuesIdentifier,
    &TRegInfo::RecIdHeaderListAddValueIdentifier,
    &TRegInfo::RecIdHeaderListConvertToStdValuesIdentifier,
    &TRegInfo::RecIdHeaderListCreateIdentifier,
    &TRegInfo::RecIdHeaderListExtractIdentifier,
    &TRegInfo::RecIdHeaderListIndexOfNameIdentifier,
    &TRegInfo::RecIdHeaderListNamesIdentifier,
    &TRegInfo::RecIdHeaderListValuesIdentifier,
    &TRegInfo::RecIdHeaderListParamsIdentifier,
    &TRegInfo::RecIdHeaderListAllParamsIdentifier,
    &TRegInfo::RecIdHeaderListNameValueSeparatorIdentifier,
    &TRegInfo::RecIdHeaderListUnfoldLinesIdentifier,
    &TRegInfo::RecIdHeaderListFoldLinesIdentifier,
    &TRegInfo::RecIdHeaderListFoldLengthIdentifier,
    &TRegInfo::RecIdMIMEBoundaryCreateIdentifier,
    &TRegInfo::RecIdMIMEBoundaryPushIdentifier,
    &TRegInfo::RecIdMIMEBoundaryPopIdentifier,
    &TRegInfo::RecIdMIMEBoundaryClearIdentifier,
    &TRegInfo::RecIdMIMEBoundaryCountIdentifier,
    &TRegInfo::RecIdMIMEBoundaryBoundaryIdentifier,
    &TRegInfo::RecIdMIMEBoundaryParentPartIdentifier,
    &TRegInfo::RecIdMessagePartsAddIdentifier,
    &TRegInfo::RecIdMessagePartsCountPartsIdentifier,
    &TRegInfo::RecIdMessagePartsCreateIdentifier,
    &TRegInfo::RecIdMessagePartsAttachmentCountIdentifier,
    &TRegInfo::RecIdMessagePartsAttachmentEncodingIdentifier,
    &TRegInfo::RecIdMessagePartsItemsIdentifier,
    &TRegInfo::RecIdMessagePartsMessageEncoderInfoIdentifier,
    &TRegInfo::RecIdMessagePartsOwnerMessageIdentifier,
    &TRegInfo::RecIdMessagePartsRelatedPartCountIdentifier,
    &TRegInfo::RecIdMessagePartsTextPartCountIdentifier,
    &TRegInfo::RecIdTextCreateIdentifier,
    &TRegInfo::RecIdTextIsBodyEncodingRequiredIdentifier,
    &TRegInfo::RecIdTextBodyIdentifier,
    &TRegInfo::RecIdMessageAddHeaderIdentifier,
    &TRegInfo::RecIdMessageClearIdentifier,
    &TRegInfo::RecIdMessageClearBodyIdentifier,
    &TRegInfo::RecIdMessageClearHeaderIdentifier,
    &TRegInfo::RecIdMessageGenerateHeaderIdentifier,
    &TRegInfo::RecIdMessageIsBodyEncodingRequiredIdentifier,
    &TRegInfo::RecIdMessageIsBodyEmptyIdentifier,
    &TRegInfo::RecIdMessageLoadFromFileIdentifier,
    &TRegInfo::RecIdMessageLoadFromStreamIdentifier,
    &TRegInfo::RecIdMessageProcessHeadersIdentifier,
    &TRegInfo::RecIdMessageSaveToFileIdentifier,
    &TRegInfo::RecIdMessageSaveToStreamIdentifier,
    &TRegInfo::RecIdMessageDoCreateAttachmentIdentifier,
    &TRegInfo::RecIdMessageIsEncodedIdentifier,
    &TRegInfo::RecIdMessageMsgIdIdentifier,
    &TRegInfo::RecIdMessageHeadersIdentifier,
    &TRegInfo::RecIdMessageMessagePartsIdentifier,
    &TRegInfo::RecIdMessageMIMEBoundaryIdentifier,
    &TRegInfo::RecIdMessageUIDIdentifier,
    &TRegInfo::RecIdMessageIsMsgSinglePartMimeIdentifier,
    &TRegInfo::RecIdMessageAttachmentEncodingIdentifier,
    &TRegInfo::RecIdMessageBodyIdentifier,
    &TRegInfo::RecIdMessageBccListIdentifier,
    &TRegInfo::RecIdMessageCharSetIdentifier,
    &TRegInfo::RecIdMessageCCListIdentifier,
    &TRegInfo::RecIdMessageContentTypeIdentifier,
    &TRegInfo::RecIdMessageContentTransferEncodingIdentifier,
    &TRegInfo::RecIdMessageContentDispositionIdentifier,
    &TRegInfo::RecIdMessageDateIdentifier,
    &TRegInfo::RecIdMessageEncodingIdentifier,
    &TRegInfo::RecIdMessageExtraHeadersIdentifier,
    &TRegInfo::RecIdMessageFromListIdentifier,
    &TRegInfo::RecIdMessageFromIdentifier,
    &TRegInfo::RecIdMessageNewsGroupsIdentifier,
    &TRegInfo::RecIdMessageNoEncodeIdentifier,
    &TRegInfo::RecIdMessageNoDecodeIdentifier,
    &TRegInfo::RecIdMessageOrganizationIdentifier,
    &TRegInfo::RecIdMessagePriorityIdentifier,
    &TRegInfo::RecIdMessageReceiptRecipientIdentifier,
    &TRegInfo::RecIdMessageRecipientsIdentifier,
    &TRegInfo::RecIdMessageReferencesIdentifier,
    &TRegInfo::RecIdMessageInReplyToIdentifier,
    &TRegInfo::RecIdMessageReplyToIdentifier,
    &TRegInfo::RecIdMessageSubjectIdentifier,
    &TRegInfo::RecIdMessageSenderIdentifier,
    &TRegInfo::RecIdMessageUseNowForDateIdentifier,
    &TRegInfo::RecIdMessageLastGeneratedHeadersIdentifier,
    &TRegInfo::RecIdMessageConvertPreambleIdentifier,
    &TRegInfo::RecIdMessageExceptionOnBlockedAttachmentsIdentifier,
    &TRegInfo::RecIdMessageAttachmentTempDirectoryIdentifier,
    &TRegInfo::RecIdTCPConnectionCreateIOHandlerIdentifier,
    &TRegInfo::RecIdTCPConnectionCheckForGracefulDisconnectIdentifier,
    &TRegInfo::RecIdTCPConnectionCheckResponseIdentifier,
    &TRegInfo::RecIdTCPConnectionConnectedIdentifier,
    &TRegInfo::RecIdTCPConnectionDestroyIdentifier,
    &TRegInfo::RecIdTCPConnectionDisconnectIdentifier,
    &TRegInfo::RecIdTCPConnectionDisconnectIdentifier01,
    &TRegInfo::RecIdTCPConnectionDisconnectNotifyPeerIdentifier,
    &TRegInfo::RecIdTCPConnectionGreetingIdentifier,
    &TRegInfo::RecIdTCPConnectionInterceptIdentifier,
    &TRegInfo::RecIdTCPConnectionIOHandlerIdentifier,
    &TRegInfo::RecIdTCPClientCustomConnectIdentifier,
    &TRegInfo::RecIdTCPClientCustomConnectIdentifier01,
    &TRegInfo::RecIdTCPClientCustomConnectIdentifier02,
    &TRegInfo::RecIdTCPClientCustomConnectAndGetAllIdentifier,
    &TRegInfo::RecIdTCPClientCustomBoundIPIdentifier,
    &TRegInfo::RecIdTCPClientCustomBoundPortIdentifier,
    &TRegInfo::RecIdTCPClientCustomBoundPortMaxIdentifier,
    &TRegInfo::RecIdTCPClientCustomBoundPortMinIdentifier,
    &TRegInfo::RecIdTCPClientCustomConnectTimeoutIdentifier,
    &TRegInfo::RecIdTCPClientCustomReadTimeoutIdentifier,
    &TRegInfo::RecIdTCPClientCustomReuseSocketIdentifier,
    &TRegInfo::RecIdTCPClientCustomUseNagleIdentifier,
    &TRegInfo::RecIdExplicitTLSClientDestroyIdentifier,
    &TRegInfo::RecIdExplicitTLSClientConnectIdentifier,
    &TRegInfo::RecIdExplicitTLSClientSupportsTLSIdentifier,
    &TRegInfo::RecIdExplicitTLSClientCapabilitiesIdentifier,
    &TRegInfo::RecIdMessageClientSendMsgIdentifier,
    &TRegInfo::RecIdMessageClientMsgLineLengthIdentifier,
    &TRegInfo::RecIdMessageClientMsgLineFoldIdentifier,
    &TRegInfo::RecIdSMTPBaseSendIdentifier,
    &TRegInfo::RecIdSMTPBaseSendIdentifier01,
    &TRegInfo::RecIdSMTPBaseMailAgentIdentifier,
    &TRegInfo::RecIdSMTPBaseHeloNameIdentifier,
    &TRegInfo::RecIdSMTPBaseUseEhloIdentifier,
    &TRegInfo::RecIdSMTPBasePipeLineIdentifier,
    &TRegInfo::RecIdSMTPBaseUseVerpIdentifier,
    &TRegInfo::RecIdSMTPBaseVerpDelimsIdentifier,
    &TRegInfo::RecIdSMTPAuthenticateIdentifier,
    &TRegInfo::RecIdSMTPConnectIdentifier,
    &TRegInfo::RecIdSMTPDisconnectIdentifier,
    &TRegInfo::RecIdSMTPDisconnectNotifyPeerIdentifier,
    &TRegInfo::RecIdSMTPExpandIdentifier,
    &TRegInfo::RecIdSMTPVerifyIdentifier,
    &TRegInfo::RecIdSMTPDidAuthenticateIdentifier,
    &TRegInfo::RecIdSMTPHostIdentifier,
    &TRegInfo::RecIdSMTPPasswordIdentifier,
    &TRegInfo::RecIdSMTPPortIdentifier,
    &TRegInfo::RecIdSMTPUsernameIdentifier,
    &TRegInfo::RecIdSMTPUseTLSIdentifier,
    &TRegInfo::RecIdSMTPValidateAuthLoginCapabilityIdentifier,
};

// Number of rows that make a registration call of their own and so need a name in the record. A
// setter belongs to the property row above it and a qualifier registers no member, so neither
// counts. The address item section shows the ratio: one qualifier and five properties with setters
// are 11 rows but 5 calls.
constexpr size_t CallCount()
{
    // Running the count over the first sections gives a handy check of the alignment: the address
    // item adds 5 and the address list 9, so the next counted row, Version of TIdBaseComponent,
    // has index 14, and Fields[14] is its identifier.
    size_t n = 0;
    // The assignment binds loosest, so the whole condition is worked out first and adds 1 when
    // true and 0 when false. A new row kind would be counted by default; if it doesn't take a
    // name, it has to be excluded here too.
    for (const TMemberRow& row : Members) n += row.Kind != mkSetter && row.Kind != mkQualifier;
    // Being constexpr, the result is available to the assertion below, so the comparison happens
    // during compilation and costs nothing at run time.
    return n;
}
// Stops the build when a member row is added without its field, or the reverse. It compares counts
// alone: swapping two fields, or moving a row without moving its field, still compiles and would
// put names under the wrong members. For orientation, Members[9] is Address and Members[11] is
// Name, with a setter between them, and they pair with Fields[0] and Fields[1].
static_assert(CallCount() == std::size(Fields), "one field per registration call");

}  // namespace

}  // namespace IndyWrappers

// Gives the record its default names in two steps: the shared helper derives a flat list from this
// unit's table, then each name is moved into the record member at the same position in Fields.
// RegisterIndyWrappers makes the opposite trip. A caller can change single names in the record
// between the two calls, and the registration will use the changed ones.
void FillIndyWrappersRegInfo(IndyWrappers::TRegInfo& RegInfo)
{
    // A scratch list in the shared helper's own record type, which holds names by position,
    // whereas this unit's record has one named member for each. It lives just for this call.
    UtilClassWrappers::TRegInfo names;
    // The names have to come back in the order of the counted rows, with none for setters or
    // qualifiers, because the loop below pairs them with Fields purely by index.
    UtilClassWrappers::FillNames(names, UtilClassWrappers::TableOf<IndyWrappers::Unit>());
    // Index 0 goes to the address item's Address identifier, 5 to the address list's Create. The
    // bound is the list's length and Fields is indexed without a check, so the list must not be
    // longer than Fields; the assertion on CallCount is what keeps the two lengths equal. Moving
    // leaves the scratch strings in an unspecified state, which is fine because they are dropped
    // right after, and any earlier value in the record's members is overwritten.
    for (size_t i = 0; i < names.Names.size(); ++i) RegInfo.*IndyWrappers::Fields[i] = std::move(names.Names[i]);
}

void CheckIndyWrappersRegInfo(const IndyWrappers::TRegInfo&) {}

// Registers the unit's types and members under the names in the record. The shared code works with
// names by position, so the record's members are first gathered into a list in the order of Fields
// and then handed over with the tables. The names are taken as they stand, whether they came from
// FillIndyWrappersRegInfo or were changed since; an empty one is neither replaced nor skipped
// here, as skipping would shift all the names after it.
void RegisterIndyWrappers(IdentReg::TIdentifierRegister& Register,
                          IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                          const IndyWrappers::TRegInfo& RegInfo)
{
    using namespace IndyWrappers;
    // Starts empty on each call, so the appended names begin at position 0 and registering twice
    // from one record gives the same list both times.
    UtilClassWrappers::TRegInfo names;
    // Follows the pointers to members in Fields, so position i here is the member that received
    // name i when the record was filled. Both directions use the one array, which means a
    // reordering of it alone can't make them disagree with each other, only with the rows in
    // Members. The strings are copied and not moved, since the record is const and stays usable by
    // the caller.
    for (const auto field : Fields) names.Names.push_back(RegInfo.*field);
    // The template's second argument counts rows, not names: it is the size of Members with
    // qualifiers and setters included, and so larger than the number of names passed. Using the
    // size of Fields would give too small a row count. Taking it from the array keeps it right
    // when rows are added. The names list is a local, alive until this call returns.
    UtilClassWrappers::PartOf<Unit, std::size(Members)>.Register(Register, Registration, names, 0);
}

}  // namespace CodeUnits
