// The mail component classes under their pack's names: the address item
// and list, the components, message parts, header list, MIME boundary stack
// and the message, each with its ancestry and the constructors scripts may
// call. The TCP and SMTP clients are in Clients.h.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "Rtl/Collections.h"
#include "Rtl/Component.h"
#include "Rtl/Exceptions.h"
#include "Rtl/StringList.h"
#include "Rtl/Streams.h"

namespace Platform::Mail {

using Rtl::TCtor;
using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

class EIdException : public Rtl::Exception {
    RTL_CLASS_MAKE(EIdException, Rtl::Exception, TCtor<UnicodeString>)
public:
    using Exception::Exception;
};

// ---- components ------------------------------------------------------------------------------

class TIdInitializerComponent : public Rtl::TComponent {
    RTL_CLASS_MAKE(TIdInitializerComponent, Rtl::TComponent, TCtor<Rtl::TComponent*>)
public:
    using TComponent::TComponent;
};

class TIdBaseComponent : public TIdInitializerComponent {
    RTL_CLASS_MAKE(TIdBaseComponent, TIdInitializerComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdInitializerComponent::TIdInitializerComponent;
    // The component pack's version text.
    static UnicodeString Version() { return u"10.6.2.5366"; }
};

class TIdComponent : public TIdBaseComponent {
    RTL_CLASS_MAKE(TIdComponent, TIdBaseComponent, TCtor<Rtl::TComponent*>)
public:
    using TIdBaseComponent::TIdBaseComponent;
};

// ---- persistent objects, parts and lists ---------------------------------------------------------

// Equal texts, ASCII letters compared ignoring case (header names, encodings).
bool SameAsciiText(UnicodeStringView A, UnicodeStringView B) noexcept;

// How header parameter values are quoted; an ordinal outside these
// behaves as QuotePlain.
enum TIdHeaderQuotingType : uint8_t { QuotePlain, QuoteRFC822, QuoteMIME, QuoteHTTP };

// Header lines "Name" + separator + value. A line starting with a blank
// continues the header before it. Names are compared ignoring ASCII case.
class TIdHeaderList : public Rtl::TStringList {
    RTL_CLASS_MAKE(TIdHeaderList, Rtl::TStringList, TCtor<>, TCtor<uint8_t>)
public:
    TIdHeaderList();
    explicit TIdHeaderList(uint8_t AQuoteType);

    uint8_t QuoteType() const noexcept { return FQuoteType; }
    // From another header list, each header re-made with this list's
    // separator; other lines as they are. Nil adds nothing.
    void AddStrings(const Rtl::TStrings& Strings) override;
    void AddStrings(const Rtl::TStrings* Strings);
    // Appends the header, folded when FoldLines asks.
    void AddValue(UnicodeStringView AName, UnicodeStringView AValue);
    // "Name=Value" lines of ASrc added as headers; the reverse into ADest. Nil does nothing.
    void AddStdValues(const Rtl::TStrings* ASrc);
    void ConvertToStdValues(Rtl::TStrings* ADest) const;
    // Adds the value of every header named AName to ADest.
    void Extract(UnicodeStringView AName, Rtl::TStrings* ADest) const;
    // The first line of the header AName, -1 when absent.
    int32_t IndexOfHeader(UnicodeStringView AName) const;
    // The name of line Index ('' for a line that is no header).
    UnicodeString HeaderName(int32_t Index) const;
    // The value of the first header AName, its continuation lines joined
    // when UnfoldLines; '' when absent.
    UnicodeString HeaderValue(UnicodeStringView AName) const;
    // Replaces the first header AName (an empty value deletes it) or appends it.
    void SetHeaderValue(UnicodeStringView AName, UnicodeStringView AValue);
    // One ';'-separated parameter of a header value ('' when absent); an
    // empty write removes it.
    UnicodeString Params(UnicodeStringView AName, UnicodeStringView AParam) const;
    void SetParams(UnicodeStringView AName, UnicodeStringView AParam, UnicodeStringView AValue);
    // Everything after a header value's first ';', trimmed.
    UnicodeString AllParams(UnicodeStringView AName) const;
    void SetAllParams(UnicodeStringView AName, UnicodeStringView AValue);

    const UnicodeString& HeaderSeparator() const noexcept { return FSeparator; }
    void SetHeaderSeparator(UnicodeStringView Value) { FSeparator = UnicodeString(Value); }
    bool UnfoldLines() const noexcept { return FUnfoldLines; }
    void SetUnfoldLines(bool Value) noexcept { FUnfoldLines = Value; }
    bool FoldLines() const noexcept { return FFoldLines; }
    void SetFoldLines(bool Value) noexcept { FFoldLines = Value; }
    int32_t FoldLength() const noexcept { return FFoldLength; }
    void SetFoldLength(int32_t Value) noexcept { FFoldLength = Value; }
    // Line split at blanks into pieces of at most Length where blanks allow;
    // a Length of 0 or less leaves it whole.
    static std::vector<UnicodeString> Fold(UnicodeStringView Line, int32_t Length);

private:
    UnicodeString FSeparator = u": ";
    uint8_t FQuoteType = QuotePlain;
    bool FUnfoldLines = true;
    bool FFoldLines = true;
    int32_t FFoldLength = 78;

    // Index past the header starting at Index (its continuation lines included).
    int32_t HeaderEnd(int32_t Index) const;
    // Where Line's separator is and its length (npos: none).
    std::pair<size_t, size_t> SeparatorAt(UnicodeStringView Line) const;
    // The name of line Index, within the line.
    UnicodeStringView NameAt(int32_t Index) const;
    // The value of the header starting at Index.
    UnicodeString ValueAt(int32_t Index) const;
    void InsertHeader(int32_t Index, UnicodeStringView AName, UnicodeStringView AValue);
    UnicodeString Quoted(UnicodeStringView Value) const;
};

// A stack of MIME boundaries, each with its parent part's index.
class TIdMIMEBoundary : public Rtl::TObject {
    RTL_CLASS_MAKE(TIdMIMEBoundary, Rtl::TObject, TCtor<>)
public:
    void Push(UnicodeStringView ABoundary, int32_t AParentPart) { FItems.emplace_back(ABoundary, AParentPart); }
    void Pop()
    {
        if (!FItems.empty()) FItems.pop_back();
    }
    void Clear() noexcept { FItems.clear(); }
    int32_t Count() const noexcept { return static_cast<int32_t>(FItems.size()); }
    // The top entry's; '' and -1 on an empty stack.
    UnicodeString Boundary() const { return FItems.empty() ? UnicodeString() : FItems.back().first; }
    int32_t ParentPart() const noexcept { return FItems.empty() ? -1 : FItems.back().second; }

private:
    std::vector<std::pair<UnicodeString, int32_t>> FItems;
};

// ---- message parts ---------------------------------------------------------------------------

// Whether lines hold a character outside ASCII or a line longer than 998.
bool IsEncodingRequired(const Rtl::TStrings& Lines);

enum TIdMessagePartType : uint8_t { mptText, mptAttachment };

class TIdMessageParts;

// The string properties of a part, in one list for fields and accessors.
#define TL_MAIL_PART_STRINGS(X)                                                                                   \
    X(CharSet) X(ContentDescription) X(ContentDisposition) X(ContentID) X(ContentLocation) X(ContentTransfer)      \
    X(ContentType) X(FileName) X(Name)

// One part of a message: content properties and its own header lists.
class TIdMessagePart : public Rtl::TCollectionItem {
    RTL_CLASS_MAKE(TIdMessagePart, Rtl::TCollectionItem, TCtor<Rtl::TCollection*>)
public:
    explicit TIdMessagePart(Rtl::TCollection* Collection);

    // The part type of Class: text for text parts, attachment otherwise.
    static TIdMessagePartType PartType(Rtl::TClass Class);
    // Another part's properties and headers; other sources as TPersistent does.
    void Assign(Rtl::TPersistent* Source) override;
    // The "charset" parameter of a content-type text ('' without one).
    static UnicodeString GetCharSet(UnicodeStringView AHeader);
    // "text/plain" for an empty content type, else the text itself.
    static UnicodeString ResolveContentType(UnicodeStringView AContentType);

#define TL_MAIL_PART_ACCESSORS(Prop)                                                                              \
    const UnicodeString& Prop() const noexcept { return F##Prop; }                                               \
    void Set##Prop(UnicodeStringView Value) { F##Prop = UnicodeString(Value); }
    TL_MAIL_PART_STRINGS(TL_MAIL_PART_ACCESSORS)
#undef TL_MAIL_PART_ACCESSORS

    // A transfer encoding other than none, 7bit, 8bit or binary.
    bool IsEncoded() const;
    // The collection when it is a part collection, else nil; its owner message, else nil.
    TIdMessageParts* MessageParts() const;
    Rtl::TPersistent* OwnerMessage() const;
    TIdHeaderList& Headers() noexcept { return FHeaders; }
    TIdHeaderList& ExtraHeaders() noexcept { return FExtraHeaders; }
    // Copies Value's lines; nil raises.
    void SetExtraHeaders(TIdHeaderList* Value) { FExtraHeaders.Assign(Value); }
    // The index of the enclosing multipart part, -1 for none.
    int32_t ParentPart() const noexcept { return FParentPart; }
    void SetParentPart(int32_t Value) noexcept { FParentPart = Value; }

protected:
    TIdMessagePart(Rtl::TCollection* Collection, Rtl::TClass Class);

private:
#define TL_MAIL_PART_FIELD(Prop) UnicodeString F##Prop;
    TL_MAIL_PART_STRINGS(TL_MAIL_PART_FIELD)
#undef TL_MAIL_PART_FIELD
    int32_t FParentPart = -1;
    TIdHeaderList FHeaders{QuoteMIME};
    TIdHeaderList FExtraHeaders{QuoteMIME};
    // The lists are the part's: a script cannot free them.
    Rtl::TObjectHold FHeadersHold{&FHeaders};
    Rtl::TObjectHold FExtraHeadersHold{&FExtraHeaders};
};

// A part whose content is kept in memory, loaded and saved as bytes.
class TIdAttachment : public TIdMessagePart {
    RTL_CLASS_MAKE(TIdAttachment, TIdMessagePart, TCtor<Rtl::TCollection*>)
public:
    explicit TIdAttachment(Rtl::TCollection* Collection);

    // Through a file stream (its errors pass on); the stream forms from the
    // stream's position to its end. A nil stream raises EArgumentNilException.
    virtual void LoadFromFile(const UnicodeString& FileName);
    virtual void LoadFromStream(Rtl::TStream* AStream);
    virtual void SaveToFile(const UnicodeString& FileName);
    virtual void SaveToStream(Rtl::TStream* AStream);
    void Assign(Rtl::TPersistent* Source) override;
    const std::string& Content() const noexcept { return FContent; }
    void SetContent(std::string Value) noexcept { FContent = std::move(Value); }

protected:
    TIdAttachment(Rtl::TCollection* Collection, Rtl::TClass Class);

private:
    std::string FContent;
};

// A part whose content is a list of lines.
class TIdText : public TIdMessagePart {
    RTL_CLASS_MAKE(TIdText, TIdMessagePart, TCtor<Rtl::TCollection*>, TCtor<Rtl::TCollection*, Rtl::TStrings*>)
public:
    explicit TIdText(Rtl::TCollection* Collection);
    // Joins Collection (nil: none); the body takes a copy of ABody's lines.
    TIdText(Rtl::TCollection* Collection, Rtl::TStrings* ABody);

    Rtl::TStrings& Body() noexcept { return FBody; }
    // Copies Value's lines (nil empties the body).
    virtual void SetBody(Rtl::TStrings* Value);
    // A character outside ASCII or a line longer than 998 octets.
    bool IsBodyEncodingRequired() const;
    void Assign(Rtl::TPersistent* Source) override;

private:
    Rtl::TStringList FBody;
    Rtl::TObjectHold FBodyHold{&FBody};
};

// The encoder a part collection uses for attachments, one class per encoding.
class TIdMessageEncoderInfo : public Rtl::TObject {
    RTL_CLASS(TIdMessageEncoderInfo, Rtl::TObject)
};
class TIdMessageEncoderInfoMIME : public TIdMessageEncoderInfo {
    RTL_CLASS(TIdMessageEncoderInfoMIME, TIdMessageEncoderInfo)
};
class TIdMessageEncoderInfoUUE : public TIdMessageEncoderInfo {
    RTL_CLASS(TIdMessageEncoderInfoUUE, TIdMessageEncoderInfo)
};
class TIdMessageEncoderInfoXXE : public TIdMessageEncoderInfo {
    RTL_CLASS(TIdMessageEncoderInfoXXE, TIdMessageEncoderInfo)
};

// The parts of a message.
class TIdMessageParts : public Rtl::TOwnedCollection {
    RTL_CLASS_MAKE(TIdMessageParts, Rtl::TOwnedCollection, TCtor<Rtl::TPersistent*>)
public:
    explicit TIdMessageParts(Rtl::TPersistent* AOwner);

    // Adds nothing: parts are made by their own class with the collection.
    TIdMessagePart* Add() noexcept { return nullptr; }
    TIdMessagePart* GetItem(int32_t Index) const { return static_cast<TIdMessagePart*>(Items(Index)); }
    // The item at Index takes a copy of Value (nil raises).
    void SetItem(int32_t Index, TIdMessagePart* Value) { GetItem(Index)->Assign(Value); }
    // Recounts the three counters, which change nowhere else.
    void CountParts();
    int32_t AttachmentCount() const noexcept { return FAttachmentCount; }
    int32_t RelatedPartCount() const noexcept { return FRelatedPartCount; }
    int32_t TextPartCount() const noexcept { return FTextPartCount; }
    const UnicodeString& AttachmentEncoding() const noexcept { return FAttachmentEncoding; }
    // "MIME", "UUE" or "XXE" (ASCII case ignored), choosing the encoder;
    // another name raises EIdException.
    void SetAttachmentEncoding(UnicodeStringView Value);
    TIdMessageEncoderInfo* MessageEncoderInfo() const noexcept { return FEncoder.get(); }
    // The owner when it is a message, else nil.
    Rtl::TPersistent* OwnerMessage() const;

private:
    int32_t FAttachmentCount = 0;
    int32_t FRelatedPartCount = 0;
    int32_t FTextPartCount = 0;
    UnicodeString FAttachmentEncoding;
    std::unique_ptr<TIdMessageEncoderInfo> FEncoder;
    Rtl::TObjectHold FEncoderHold;
};

// ---- addresses -------------------------------------------------------------------------------

// One address: a display name and "user@domain".
class TIdEMailAddressItem : public Rtl::TCollectionItem {
    RTL_CLASS_MAKE(TIdEMailAddressItem, Rtl::TCollectionItem, TCtor<Rtl::TCollection*>)
public:
    explicit TIdEMailAddressItem(Rtl::TCollection* Collection);

    // Another item's name and address; nil or another class as TPersistent does.
    void Assign(Rtl::TPersistent* Source) override;

    const UnicodeString& Address() const noexcept { return FAddress; }
    void SetAddress(UnicodeStringView Value) { FAddress = UnicodeString(Value); }
    const UnicodeString& Name() const noexcept { return FName; }
    void SetName(UnicodeStringView Value) { FName = UnicodeString(Value); }
    // The address before its last "@" (all of it without one), and after it.
    UnicodeString User() const;
    UnicodeString Domain() const;
    void SetUser(UnicodeStringView Value);
    void SetDomain(UnicodeStringView Value);
    // "Name <user@domain>" (the name quoted when it holds specials), or the
    // bare address without a name.
    UnicodeString Text() const;
    // Parses one address; text that does not parse becomes the address,
    // trimmed, with no name.
    void SetText(UnicodeStringView Value);

protected:
    TIdEMailAddressItem(Rtl::TCollection* Collection, Rtl::TClass Class);

private:
    UnicodeString FName;
    UnicodeString FAddress;
};

// Raises EIdException naming Field and the text unless Address is one
// address: a local part, then '@' and a domain (or a bracketed literal) or
// nothing, with no control character anywhere and no blank, '<', '>' or
// character that separates addresses or opens a comment outside a quoted
// local part. AllowEmpty accepts the empty text.
void CheckAddress(UnicodeStringView Address, UnicodeStringView Field, bool AllowEmpty);

// How an address outside ASCII is written: as it is, in UTF-8 (a file, a
// server that offers SMTPUTF8), or in ASCII for a server without SMTPUTF8.
enum class TAddressForm : uint8_t { afUtf8, afAscii };
// Address (one that passed CheckAddress) as it goes out in Form: unchanged
// but for a domain outside ASCII in afAscii, which goes in its IDNA form
// ("xn--..."); there a local part outside ASCII, or a domain without an IDNA
// form, raises EIdException naming Field, the address and why.
UnicodeString OutgoingAddress(UnicodeStringView Address, UnicodeStringView Field, TAddressForm Form);
// "Name <address>" as mail writes it, the name quoted where it needs to be;
// the address alone without a name.
UnicodeString AddressItemText(UnicodeStringView Name, UnicodeStringView Address);

// Text as an error message shows it: control characters as \xHH, cut after
// 200 characters.
UnicodeString ShownText(UnicodeStringView Text);

// An owned collection of address items.
class TIdEMailAddressList : public Rtl::TOwnedCollection {
    RTL_CLASS_MAKE(TIdEMailAddressList, Rtl::TOwnedCollection, TCtor<Rtl::TPersistent*>)
public:
    explicit TIdEMailAddressList(Rtl::TPersistent* AOwner) : TOwnedCollection(AOwner, TIdEMailAddressItem::StaticClass()) {}

    TIdEMailAddressItem* Add() { return static_cast<TIdEMailAddressItem*>(TCollection::Add()); }
    TIdEMailAddressItem* GetItem(int32_t Index) const { return static_cast<TIdEMailAddressItem*>(Items(Index)); }
    // Assigns Value (nil raises) to the item at Index.
    void SetItem(int32_t Index, TIdEMailAddressItem* Value) { GetItem(Index)->Assign(Value); }

    // The items' texts joined by ", ".
    UnicodeString EMailAddresses() const;
    // Replaces the items by the addresses of a list separated by "," or ";"
    // outside quotes, comments and angle brackets.
    void SetEMailAddresses(UnicodeStringView Value);
    // Adds each item's text to AStrings.
    void FillTStrings(Rtl::TStrings* AStrings) const;
    // Appends copies of AList's items.
    void AddItems(const TIdEMailAddressList* AList);
    // Adds each domain that AStrings does not hold yet, in list order.
    void GetDomains(Rtl::TStrings* AStrings) const;
    // Stable, by domain, ASCII case ignored.
    void SortByDomain();
    // Appends to AList copies of the items whose domain is ADomain (ASCII case ignored).
    void AddressesByDomain(TIdEMailAddressList* AList, UnicodeStringView ADomain) const;
};

// ---- the message -----------------------------------------------------------------------------

// Ordinals outside these behave as meDefault and mpNormal.
enum TIdMessageEncoding : uint8_t { meDefault, meMIME, mePlainText };
enum TIdMessagePriority : uint8_t { mpHighest, mpHigh, mpNormal, mpLow, mpLowest };

// How WriteText writes a message (the SMTP client's transport text).
struct TIdMessageTextOptions {
    bool HeadersOnly = false;
    bool OmitBcc = false;        // the SMTP client never sends the Bcc line
    UnicodeString MailAgent;     // written as "X-Mailer" when not empty
    TAddressForm AddressForm = TAddressForm::afUtf8;   // of the header's addresses
};

// The string properties of a message, in one list for fields and accessors.
#define TL_MAIL_MESSAGE_STRINGS(X)                                                                                \
    X(MsgId) X(UID) X(CharSet) X(ContentType) X(ContentTransferEncoding) X(ContentDisposition) X(Organization)    \
    X(References) X(InReplyTo) X(Subject) X(AttachmentTempDirectory)
#define TL_MAIL_MESSAGE_BOOLS(X)                                                                                  \
    X(IsEncoded, false) X(IsMsgSinglePartMime, false) X(NoEncode, false) X(NoDecode, false)                      \
    X(UseNowForDate, true) X(ConvertPreamble, true) X(ExceptionOnBlockedAttachments, false)

// A mail message: header fields, address lists, body and parts, and its
// text form (RFC 5322 with MIME) for loading and saving. Every object it
// delivers is its own: the setters copy into them, and scripts cannot free them.
class TIdMessage : public TIdBaseComponent {
    RTL_CLASS_MAKE(TIdMessage, TIdBaseComponent, TCtor<Rtl::TComponent*>)
public:
    explicit TIdMessage(Rtl::TComponent* AOwner);
    ~TIdMessage() override;

    // A raw header line kept in Headers as given.
    void AddHeader(UnicodeStringView AValue);
    // Header and body.
    virtual void Clear();
    // Body lines and parts.
    void ClearBody();
    // Every header field, address list and header list.
    void ClearHeader();
    // Recounts the parts and fills LastGeneratedHeaders. Raises EIdException
    // for an identifier, address or header line holding CR, LF or NUL, a
    // header name holding ':', a blank, a control character or a character
    // outside ASCII, a header-list line that is no header or too long to
    // fold, and EConvertError for a date the text form cannot hold.
    void GenerateHeader();
    // The same, with the header's addresses written as Options says.
    void GenerateHeader(const TIdMessageTextOptions& Options);
    // A body line outside ASCII or longer than 998 octets.
    bool IsBodyEncodingRequired() const;
    // No body line holds anything but blanks and line breaks.
    bool IsBodyEmpty() const;
    // Reads the text form through the file layer (its errors pass on);
    // AHeadersOnly stops after the headers. A nil stream raises EArgumentNilException.
    void LoadFromFile(const UnicodeString& AFileName, bool AHeadersOnly);
    void LoadFromStream(Rtl::TStream* AStream, bool AHeadersOnly);
    // Fills the fields from Headers.
    void ProcessHeaders();
    // The text form with CR LF line ends and the Bcc line; nothing is
    // written (no file made) when the message fails validation. The file
    // is replaced whole (Rtl::TFileSaveStream).
    void SaveToFile(const UnicodeString& AFileName, bool AHeadersOnly);
    void SaveToStream(Rtl::TStream* AStream, bool AHeadersOnly);
    // A new attachment in MessageParts from the content headers in AHeaders
    // (type, disposition, file name; nil: none).
    virtual void DoCreateAttachment(Rtl::TStrings* AHeaders, TIdAttachment*& VAttachment);

    // Writes the text form (CR LF line ends, a bare CR or LF of a text
    // written as one; no dot-stuffing) to Out in chunks of bytes. Everything
    // that can fail validation raises before Out is called the first time.
    void WriteText(const std::function<void(std::string_view)>& Out, const TIdMessageTextOptions& Options);

    TIdHeaderList& Headers() noexcept { return FHeaders; }
    void SetHeaders(TIdHeaderList* Value) { FHeaders.Assign(Value); }
    TIdHeaderList& ExtraHeaders() noexcept { return FExtraHeaders; }
    void SetExtraHeaders(TIdHeaderList* Value) { FExtraHeaders.Assign(Value); }
    TIdHeaderList& LastGeneratedHeaders() noexcept { return FLastGeneratedHeaders; }
    TIdMessageParts& MessageParts() noexcept { return FMessageParts; }
    TIdMIMEBoundary& MIMEBoundary() noexcept { return FMIMEBoundary; }
    Rtl::TStrings& Body() noexcept { return FBody; }
    void SetBody(Rtl::TStrings* Value) { FBody.Assign(Value); }
    Rtl::TStrings& NewsGroups() noexcept { return FNewsGroups; }
    void SetNewsGroups(Rtl::TStrings* Value) { FNewsGroups.Assign(Value); }

#define TL_MAIL_MESSAGE_LIST(Prop)                                                                                \
    TIdEMailAddressList& Prop() noexcept { return F##Prop; }                                                      \
    void Set##Prop(TIdEMailAddressList* Value) { F##Prop.Assign(Value); }
    TL_MAIL_MESSAGE_LIST(BccList)
    TL_MAIL_MESSAGE_LIST(CCList)
    TL_MAIL_MESSAGE_LIST(FromList)
    TL_MAIL_MESSAGE_LIST(Recipients)
    TL_MAIL_MESSAGE_LIST(ReplyTo)
#undef TL_MAIL_MESSAGE_LIST

    // The first entry of FromList, added empty when the list is; the entry
    // delivered is the message's (a script cannot free it).
    TIdEMailAddressItem& From();
    void SetFrom(TIdEMailAddressItem* Value) { From().Assign(Value); }
    TIdEMailAddressItem& Sender() noexcept { return FSender; }
    void SetSender(TIdEMailAddressItem* Value) { FSender.Assign(Value); }
    TIdEMailAddressItem& ReceiptRecipient() noexcept { return FReceiptRecipient; }
    void SetReceiptRecipient(TIdEMailAddressItem* Value) { FReceiptRecipient.Assign(Value); }

#define TL_MAIL_MESSAGE_STRING_ACCESSORS(Prop)                                                                    \
    const UnicodeString& Prop() const noexcept { return F##Prop; }                                               \
    void Set##Prop(UnicodeStringView Value) { F##Prop = UnicodeString(Value); }
    TL_MAIL_MESSAGE_STRINGS(TL_MAIL_MESSAGE_STRING_ACCESSORS)
#undef TL_MAIL_MESSAGE_STRING_ACCESSORS
    // The part collection's: "MIME", "UUE" or "XXE"; another name raises EIdException.
    const UnicodeString& AttachmentEncoding() const noexcept { return FMessageParts.AttachmentEncoding(); }
    void SetAttachmentEncoding(UnicodeStringView Value) { FMessageParts.SetAttachmentEncoding(Value); }

#define TL_MAIL_MESSAGE_BOOL_ACCESSORS(Prop, Default)                                                             \
    bool Prop() const noexcept { return F##Prop; }                                                                \
    void Set##Prop(bool Value) noexcept { F##Prop = Value; }
    TL_MAIL_MESSAGE_BOOLS(TL_MAIL_MESSAGE_BOOL_ACCESSORS)
#undef TL_MAIL_MESSAGE_BOOL_ACCESSORS

    // Stored as given; the text form takes only years 1 to 9999.
    double Date() const noexcept { return FDate; }
    void SetDate(double Value) noexcept { FDate = Value; }
    uint8_t Encoding() const noexcept { return FEncoding; }
    void SetEncoding(uint8_t Value) noexcept { FEncoding = Value; }
    uint8_t Priority() const noexcept { return FPriority; }
    void SetPriority(uint8_t Value) noexcept { FPriority = Value; }

private:
#define TL_MAIL_MESSAGE_STRING_FIELD(Prop) UnicodeString F##Prop;
    TL_MAIL_MESSAGE_STRINGS(TL_MAIL_MESSAGE_STRING_FIELD)
#undef TL_MAIL_MESSAGE_STRING_FIELD
#define TL_MAIL_MESSAGE_BOOL_FIELD(Prop, Default) bool F##Prop = Default;
    TL_MAIL_MESSAGE_BOOLS(TL_MAIL_MESSAGE_BOOL_FIELD)
#undef TL_MAIL_MESSAGE_BOOL_FIELD
    double FDate = 0;
    uint8_t FEncoding = meDefault;
    uint8_t FPriority = mpNormal;

    TIdHeaderList FHeaders{QuoteRFC822};
    TIdHeaderList FExtraHeaders{QuoteRFC822};
    TIdHeaderList FLastGeneratedHeaders{QuoteRFC822};
    TIdMessageParts FMessageParts{this};
    TIdMIMEBoundary FMIMEBoundary;
    Rtl::TStringList FBody;
    Rtl::TStringList FNewsGroups;
    TIdEMailAddressList FBccList{this};
    TIdEMailAddressList FCCList{this};
    TIdEMailAddressList FFromList{this};
    TIdEMailAddressList FRecipients{this};
    TIdEMailAddressList FReplyTo{this};
    TIdEMailAddressItem FSender{nullptr};
    TIdEMailAddressItem FReceiptRecipient{nullptr};
    // The objects above are the message's: a script cannot free them.
    std::vector<Rtl::TObjectHold> FHolds;
    Rtl::TObjectHold FFromHold;   // the entry From delivered last
};

}  // namespace Platform::Mail
