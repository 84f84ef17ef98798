// Message parts, attachments, text parts and the part collection.
#include "Platform/Mail/Mail.h"

#include "Rtl/Format.h"

namespace Platform::Mail {

// Holds the parts of a mail message: text parts with a line list as body, attachments with their
// bytes in memory, and the owned collection that groups them. A part finds its message by going
// through its collection to that collection's owner, and gets null if either link is absent or of
// another class. Copying runs in layers: the base Assign copies the shared header fields, then
// each subclass adds its own content if the source is of its kind. The collection also tallies its
// parts by class and holds the encoder chosen by name.
TIdMessagePart::TIdMessagePart(Rtl::TCollection* Collection) : TIdMessagePart(Collection, &ClassInfo) {}
TIdMessagePart::TIdMessagePart(Rtl::TCollection* Collection, Rtl::TClass Class) : TCollectionItem(Collection, Class) {}
TIdAttachment::TIdAttachment(Rtl::TCollection* Collection) : TIdAttachment(Collection, &ClassInfo) {}
TIdAttachment::TIdAttachment(Rtl::TCollection* Collection, Rtl::TClass Class) : TIdMessagePart(Collection, Class) {}
TIdText::TIdText(Rtl::TCollection* Collection) : TIdText(Collection, nullptr) {}
TIdText::TIdText(Rtl::TCollection* Collection, Rtl::TStrings* ABody) : TIdMessagePart(Collection, &ClassInfo)
{
    SetBody(ABody);
}

// ---- TIdMessagePart ----------------------------------------------------------------------------

TIdMessagePartType TIdMessagePart::PartType(Rtl::TClass Class)
{
    // A null class, or a part class that doesn't descend from TIdText, counts as an attachment.
    return Class && Class->InheritsFrom(TIdText::StaticClass()) ? mptText : mptAttachment;
}

void TIdMessagePart::Assign(Rtl::TPersistent* Source)
{
    if (!Source || !Source->InheritsFrom(TIdMessagePart::StaticClass())) {
        TCollectionItem::Assign(Source);
        return;
    }
    if (Source == this) return;
    const auto& source = static_cast<const TIdMessagePart&>(*Source);
#define TL_MAIL_PART_COPY(Prop) F##Prop = source.F##Prop;
    // Expands to one field assignment for each string property in the list, so a property added
    // there is copied too.
    TL_MAIL_PART_STRINGS(TL_MAIL_PART_COPY)
#undef TL_MAIL_PART_COPY
    FParentPart = source.FParentPart;
    FHeaders.Assign(const_cast<TIdHeaderList*>(&source.FHeaders));
    FExtraHeaders.Assign(const_cast<TIdHeaderList*>(&source.FExtraHeaders));
}

UnicodeString TIdMessagePart::GetCharSet(UnicodeStringView AHeader)
{
    TIdHeaderList h;
    h.AddValue(u"Content-Type", AHeader);
    return h.Params(u"Content-Type", u"charset");
}

UnicodeString TIdMessagePart::ResolveContentType(UnicodeStringView AContentType)
{
    return AContentType.empty() ? UnicodeString(u"text/plain") : UnicodeString(AContentType);
}

bool TIdMessagePart::IsEncoded() const
{
    // An empty transfer encoding counts as unencoded, while "base64" matches none of these and
    // gives true.
    for (UnicodeStringView plain : {u"", u"7bit", u"8bit", u"binary"})
        if (SameAsciiText(FContentTransfer, plain)) return false;
    return true;
}

TIdMessageParts* TIdMessagePart::MessageParts() const
{
    Rtl::TCollection* c = Collection();
    return c && c->InheritsFrom(TIdMessageParts::StaticClass()) ? static_cast<TIdMessageParts*>(c) : nullptr;
}

Rtl::TPersistent* TIdMessagePart::OwnerMessage() const
{
    const TIdMessageParts* parts = MessageParts();
    return parts ? parts->OwnerMessage() : nullptr;
}

// ---- TIdAttachment -----------------------------------------------------------------------------

void TIdAttachment::LoadFromFile(const UnicodeString& FileName)
{
    Rtl::TFileStream stream(FileName, Rtl::fmOpenRead, 0, Rtl::FILE_FLAG_WHOLE_CONTENT);
    LoadFromStream(&stream);
}

void TIdAttachment::SaveToFile(const UnicodeString& FileName)
{
    // Commit comes last, so an exception while writing leaves the function before the file is
    // committed.
    Rtl::TFileSaveStream stream(FileName);
    SaveToStream(&stream);
    stream.Commit();
}

void TIdAttachment::LoadFromStream(Rtl::TStream* AStream)
{
    if (!AStream) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SArgumentNil);
    // Collects into a local string first, so a read that throws leaves the old FContent intact.
    // Reading starts at the stream's current position and stops at the first zero or negative
    // count: with full reads, 150000 bytes arrive as 65536, 65536 and 18928.
    std::string content;
    char buffer[65536];
    for (int64_t n; (n = AStream->Read(buffer, sizeof buffer)) > 0;) content.append(buffer, static_cast<size_t>(n));
    FContent = std::move(content);
}

void TIdAttachment::SaveToStream(Rtl::TStream* AStream)
{
    if (!AStream) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SArgumentNil);
    AStream->WriteBuffer(FContent.data(), static_cast<int64_t>(FContent.size()));
}

void TIdAttachment::Assign(Rtl::TPersistent* Source)
{
    TIdMessagePart::Assign(Source);
    // A source that is a part but not an attachment passes on only its shared fields; the content
    // here stays as it was.
    if (Source && Source != this && Source->InheritsFrom(TIdAttachment::StaticClass()))
        FContent = static_cast<const TIdAttachment*>(Source)->FContent;
}

// ---- TIdText -----------------------------------------------------------------------------------

void TIdText::SetBody(Rtl::TStrings* Value)
{
    // Guards against assigning the body to itself; a null Value empties it.
    if (Value == &FBody) return;
    if (Value)
        FBody.Assign(Value);
    else
        FBody.Clear();
}

bool IsEncodingRequired(const Rtl::TStrings& Lines)
{
    for (int32_t i = 0; i < Lines.Count(); ++i) {
        const UnicodeString line = Lines.Strings(i);
        for (const Rtl::Char c : line)
            if (c > 0x7F) return true;
        // Only ASCII characters get this far, so size() is the line's length in characters: 998
        // passes, 999 needs encoding.
        if (line.size() > 998) return true;
    }
    return false;
}

bool TIdText::IsBodyEncodingRequired() const { return IsEncodingRequired(FBody); }

void TIdText::Assign(Rtl::TPersistent* Source)
{
    TIdMessagePart::Assign(Source);
    if (Source && Source != this && Source->InheritsFrom(TIdText::StaticClass()))
        FBody.Assign(&static_cast<TIdText*>(Source)->FBody);
}

// ---- TIdMessageParts ---------------------------------------------------------------------------

TIdMessageParts::TIdMessageParts(Rtl::TPersistent* AOwner) : TOwnedCollection(AOwner, TIdMessagePart::StaticClass())
{
    // Goes through the setter so that encoder, hold and name are set together from the start.
    SetAttachmentEncoding(u"MIME");
}

void TIdMessageParts::CountParts()
{
    FAttachmentCount = FRelatedPartCount = FTextPartCount = 0;
    for (int32_t i = 0; i < Count(); ++i) {
        const TIdMessagePart* part = GetItem(i);
        if (TIdMessagePart::PartType(part->ClassType()) == mptText) {
            ++FTextPartCount;
            continue;
        }
        // Related parts are a subset of attachments: one text, one attachment with a content ID
        // and one with neither ID nor location give 1 text, 2 attachments, 1 related.
        ++FAttachmentCount;
        // An attachment the text refers to by its ID or location.
        if (!part->ContentID().empty() || !part->ContentLocation().empty()) ++FRelatedPartCount;
    }
}

void TIdMessageParts::SetAttachmentEncoding(UnicodeStringView Value)
{
    std::unique_ptr<TIdMessageEncoderInfo> encoder;
    UnicodeString name;
    if (SameAsciiText(Value, u"MIME")) {
        encoder = std::make_unique<TIdMessageEncoderInfoMIME>();
        name = u"MIME";
    } else if (SameAsciiText(Value, u"UUE")) {
        encoder = std::make_unique<TIdMessageEncoderInfoUUE>();
        name = u"UUE";
    } else if (SameAsciiText(Value, u"XXE")) {
        encoder = std::make_unique<TIdMessageEncoderInfoXXE>();
        name = u"XXE";
    } else {
        // Raised before any member changes, so an unknown name leaves the current encoder in
        // place.
        Rtl::Raise<EIdException>(Rtl::Format(u"Unknown attachment encoding \"%s\"", {UnicodeString(Value)}));
    }
    // The hold must be taken before the move, which leaves the local pointer null.
    FEncoderHold = Rtl::TObjectHold(encoder.get());
    FEncoder = std::move(encoder);
    FAttachmentEncoding = std::move(name);
}

Rtl::TPersistent* TIdMessageParts::OwnerMessage() const
{
    Rtl::TPersistent* owner = GetOwner();
    return owner && owner->InheritsFrom(TIdMessage::StaticClass()) ? owner : nullptr;
}

}  // namespace Platform::Mail
