// The message object: its fields, lists and parts, clearing, the body
// tests and the making of attachments. The text form is in MessageText.cpp
// (writing) and MessageLoad.cpp (reading).
#include "Platform/Mail/Codecs.h"
#include "Platform/Mail/Mail.h"
#include "Rtl/Strings.h"

namespace Platform::Mail {

TIdMessage::TIdMessage(Rtl::TComponent* AOwner) : TIdBaseComponent(AOwner)
{
    FContentType = u"text/plain";
    // Entries of the address lists are not held here, because they come and go with their list;
    // From takes its own hold on the one it delivers.
    for (const Rtl::TObject* own : std::initializer_list<const Rtl::TObject*>{
             &FHeaders, &FExtraHeaders, &FLastGeneratedHeaders, &FMessageParts, &FMIMEBoundary, &FBody, &FNewsGroups,
             &FBccList, &FCCList, &FFromList, &FRecipients, &FReplyTo, &FSender, &FReceiptRecipient})
        FHolds.emplace_back(own);
}

TIdMessage::~TIdMessage() = default;

void TIdMessage::AddHeader(UnicodeStringView AValue) { FHeaders.Add(UnicodeString(AValue)); }

void TIdMessage::Clear()
{
    ClearHeader();
    ClearBody();
}

void TIdMessage::ClearBody()
{
    FMessageParts.Clear();
    FBody.Clear();
}

// Encoding and the option flags such as NoDecode and ConvertPreamble keep their values, so they
// survive a load. IsMsgSinglePartMime stays too, which is why LoadFromStream resets it after
// calling Clear.
void TIdMessage::ClearHeader()
{
    for (TIdEMailAddressList* list : {&FBccList, &FCCList, &FFromList, &FRecipients, &FReplyTo}) list->Clear();
    for (TIdEMailAddressItem* item : {&FSender, &FReceiptRecipient}) {
        item->SetName(u"");
        item->SetAddress(u"");
    }
    for (Rtl::TStrings* list : std::initializer_list<Rtl::TStrings*>{&FHeaders, &FExtraHeaders, &FLastGeneratedHeaders, &FNewsGroups})
        list->Clear();
    FMIMEBoundary.Clear();
// This empties ContentType along with the other listed strings, so its default must be set after
// it.
#define TL_MAIL_MESSAGE_STRING_CLEAR(Prop) F##Prop.clear();
    TL_MAIL_MESSAGE_STRINGS(TL_MAIL_MESSAGE_STRING_CLEAR)
#undef TL_MAIL_MESSAGE_STRING_CLEAR
    FContentType = u"text/plain";
    // ProcessHeaders stores a date only when the Date header parses; otherwise a loaded message
    // keeps this 0.
    FDate = 0;
    FPriority = mpNormal;
    FIsEncoded = false;
}

bool TIdMessage::IsBodyEncodingRequired() const { return IsEncodingRequired(FBody); }

// Only Body counts: a message whose content is all in MessageParts is still empty here, as is one
// with no lines.
bool TIdMessage::IsBodyEmpty() const
{
    for (int32_t i = 0; i < FBody.Count(); ++i)
        for (const Rtl::Char c : FBody.Strings(i))
            if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
    return true;
}

TIdEMailAddressItem& TIdMessage::From()
{
    // Even a caller that only reads the sender leaves an entry in FromList.
    if (FFromList.Count() == 0) FFromList.Add();
    TIdEMailAddressItem& item = *FFromList.GetItem(0);
    FFromHold = Rtl::TObjectHold(&item);
    return item;
}

void TIdMessage::DoCreateAttachment(Rtl::TStrings* AHeaders, TIdAttachment*& VAttachment)
{
    auto* attachment = new TIdAttachment(&FMessageParts);
    if (AHeaders) {
        TIdHeaderList headers(QuoteMIME);
        // The copy gives any string list the header lookup by name, ignoring case and joining
        // continuation lines.
        headers.AddStrings(*AHeaders);
        attachment->Headers().AddStrings(headers);
        attachment->SetContentType(headers.HeaderValue(u"Content-Type"));
        attachment->SetContentDisposition(headers.HeaderValue(u"Content-Disposition"));
        attachment->SetContentTransfer(headers.HeaderValue(u"Content-Transfer-Encoding"));
        // Content-Disposition wins: with filename=a.txt there and name=b.txt in Content-Type, the
        // result is a.txt; b.txt serves only when filename is missing or empty.
        std::string name = Codecs::ParameterOf(Rtl::ToUtf8(headers.HeaderValue(u"Content-Disposition")), "filename");
        if (name.empty()) name = Codecs::ParameterOf(Rtl::ToUtf8(headers.HeaderValue(u"Content-Type")), "name");
        attachment->SetFileName(Codecs::BareFileName(name));
    }
    VAttachment = attachment;
}

}  // namespace Platform::Mail
