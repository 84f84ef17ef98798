// Address items and lists: splitting, showing and parsing addresses, the
// list operations over them, the check every address passes before it is
// sent or written into a header, and the ASCII form of an address for a
// server without SMTPUTF8.
#include <algorithm>
#include <vector>

#include "Platform/Mail/Mail.h"
#include "Rtl/Format.h"
#include "Rtl/Icu.h"
#include "Rtl/Strings.h"

namespace Platform::Mail {

namespace {

// Deeper comments than this are taken as text that does not parse.
constexpr int MaxCommentDepth = 32;

// Counts every code unit up to U+0020 as blank, so tabs and line breaks are trimmed too, while the
// no-break space U+00A0 stays.
bool IsBlank(char16_t c) noexcept { return c <= u' '; }

UnicodeString Trimmed(UnicodeStringView S)
{
    // The text kept is the half-open range from b to e. When all of S is blank, b reaches e, the
    // second loop does not run and the result is empty.
    size_t b = 0, e = S.size();
    while (b < e && IsBlank(S[b])) ++b;
    while (e > b && IsBlank(S[e - 1])) --e;
    return UnicodeString(S.substr(b, e - b));
}

// A display name needs quotes when it holds one of these.
bool NeedsQuotes(UnicodeStringView Name) noexcept
{
    return Name.find_first_of(u"()<>[]:;@\\,.\"") != UnicodeStringView::npos;
}

// One address parsed: false when the text does not parse.
struct TParsed {
    UnicodeString Name;
    UnicodeString Address;
};

// Skips a comment opening at S[I]; adds its text to Text; false when unterminated or too deep.
bool SkipComment(UnicodeStringView S, size_t& I, UnicodeString& Text)
{
    int depth = 0;
    for (; I < S.size(); ++I) {
        const char16_t c = S[I];
        // An escaped character is taken as it is, so "\)" does not close the comment and "\(" does
        // not deepen it.
        if (c == u'\\' && I + 1 < S.size()) {
            Text += S[++I];
            continue;
        }
        if (c == u'(') {
            if (++depth > MaxCommentDepth) return false;
            if (depth == 1) continue;
        } else if (c == u')' && --depth == 0) {
            ++I;
            return true;
        }
        Text += c;
    }
    return false;
}

// Makes one pass that gathers the text outside comments and angle brackets into words, and decides
// only at the end what the words are. Out is written on success alone, so a caller may fall back
// on the raw text after false.
bool Parse(UnicodeStringView S, TParsed& Out)
{
    UnicodeString words, comment, address;
    bool angle = false;
    for (size_t i = 0; i < S.size();) {
        const char16_t c = S[i];
        if (c == u'"') {
            // The quotes themselves are dropped and an escaped character is kept without its
            // backslash: "Doe, \"Al\"" gives the words Doe, "Al". A missing closing quote fails
            // the parse.
            for (++i;; ++i) {
                if (i >= S.size()) return false;
                if (S[i] == u'\\' && i + 1 < S.size()) ++i;
                else if (S[i] == u'"') break;
                words += S[i];
            }
            ++i;
        } else if (c == u'(') {
            UnicodeString text;
            if (!SkipComment(S, i, text)) return false;
            // The first comment with text wins; later ones are still skipped for syntax but not
            // kept.
            if (comment.empty()) comment = Trimmed(text);
        } else if (c == u'<') {
            if (angle) return false;
            const size_t close = S.find(u'>', i + 1);
            if (close == UnicodeStringView::npos) return false;
            address = Trimmed(S.substr(i + 1, close - i - 1));
            angle = true;
            i = close + 1;
        } else if (c == u'>' || (angle && !IsBlank(c))) {
            return false;   // a stray bracket, or text after the address
        } else {
            words += c;
            ++i;
        }
    }
    if (angle) {
        Out.Name = Trimmed(words);
        Out.Address = std::move(address);
    } else {
        Out.Address = Trimmed(words);
        Out.Name = std::move(comment);
    }
    return true;
}

inline constexpr UnicodeStringView SNotAnAddress = u"%s: \"%s\" is not an address (%s)";

// Covers the C0 range, DEL and the C1 range. CR and LF are among them, so an address that passed
// the check cannot break a header line.
bool IsControl(char16_t c) noexcept { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

// What must not stand outside a quoted local part: each would end the
// address, start another or a comment, or make the domain a group.
UnicodeStringView OutsideQuotesFault(char16_t c) noexcept
{
    // Only the blank itself needs a test here, because AddressFault has already refused tabs and
    // the other control characters.
    if (c == u' ') return u"a blank outside a quoted local part";
    if (c == u'<' || c == u'>') return u"'<' or '>' outside a quoted local part";
    if (UnicodeStringView(u",;:()").find(c) != UnicodeStringView::npos)
        return u"a character that separates addresses or starts a comment";
    if (UnicodeStringView(u"[]\\\"@").find(c) != UnicodeStringView::npos) return u"not of the form local-part@domain";
    return {};
}

// Why Address is not one address; empty when it is one.
UnicodeStringView AddressFault(UnicodeStringView S, bool AllowEmpty) noexcept
{
    // An empty view means "no fault". The reasons are string literals, so the returned view stays
    // valid after the call.
    if (S.empty()) return AllowEmpty ? UnicodeStringView() : u"it is empty";
    // Stands before the split into quoted and plain local parts, so that quoting does not let a
    // control character through.
    if (std::any_of(S.begin(), S.end(), IsControl)) return u"a control character";
    constexpr UnicodeStringView NotOfTheForm = u"not of the form local-part@domain";
    size_t i = 0;
    if (S[0] == u'"') {
        // A quoted local part: blanks and specials allowed, '\\' quotes the next character.
        for (i = 1;; ++i) {
            // This test also catches a backslash at the very end: the skip and the loop's step
            // carry i past the size, and the next turn returns here.
            if (i >= S.size()) return NotOfTheForm;
            if (S[i] == u'\\') ++i;
            else if (S[i] == u'"') break;
        }
        ++i;
        // After the closing quote only the '@' or the end may follow. A separator or blank gets
        // its own reason, other text the general one.
        if (i < S.size() && S[i] != u'@') {
            const UnicodeStringView fault = OutsideQuotesFault(S[i]);
            return fault.empty() ? NotOfTheForm : fault;
        }
    } else {
        // Stops at the first '@'. A second one, as in "a@b@c", is met by the domain loop below,
        // where OutsideQuotesFault refuses it.
        for (; i < S.size() && S[i] != u'@'; ++i)
            if (const UnicodeStringView fault = OutsideQuotesFault(S[i]); !fault.empty()) return fault;
        if (i == 0) return NotOfTheForm;
    }
    // A local part alone, such as "postmaster", is accepted; only an '@' with nothing behind it is
    // refused.
    if (i == S.size()) return {};
    ++i;   // the '@'
    if (i == S.size()) return NotOfTheForm;
    if (S[i] == u'[') {
        // A domain literal ends the address.
        const size_t close = S.find(u']', i);
        if (close != S.size() - 1) return NotOfTheForm;
        for (++i; i < close; ++i) {
            const UnicodeStringView fault = OutsideQuotesFault(S[i]);
            if (!fault.empty() && S[i] != u':') return fault;   // IPv6 literals hold ':'
        }
        return {};
    }
    for (; i < S.size(); ++i)
        if (const UnicodeStringView fault = OutsideQuotesFault(S[i]); !fault.empty()) return fault;
    return {};
}

bool IsAscii(UnicodeStringView S) noexcept
{
    return std::all_of(S.begin(), S.end(), [](char16_t c) { return c < 0x80; });
}

// The IDNA (UTS #46, nontransitional) ASCII form of Domain; empty when it
// has none. The mapping turns fullwidth forms into ASCII ('＞' into '>',
// the ideographic blank into a blank, U+00B4 into a blank and an accent),
// so the form is held to letters, digits, hyphens and dots (the STD3 rules,
// and the check below whatever the library makes of them): nothing the
// address check refused comes back through the conversion.
UnicodeString IdnaDomain(UnicodeStringView Domain)
{
    const auto& icu = Rtl::Icu::Entry();
    UErrorCode status = U_ZERO_ERROR;
    UIDNA* idna = icu.uidna_openUTS46(
        UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_USE_STD3_RULES, &status);
    if (U_FAILURE(status)) return {};
    // A first guess at the size. When it is too small, ICU returns the length it needs and the
    // second attempt runs with a buffer of that length plus one.
    UnicodeString ascii(Domain.size() * 4 + 64, u'\0');
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Has to be reset for each attempt, since ICU functions do nothing when the status they
        // are given already holds a failure.
        status = U_ZERO_ERROR;
        info = UIDNA_INFO_INITIALIZER;
        length = icu.uidna_nameToASCII(idna, Domain.data(), static_cast<int32_t>(Domain.size()), ascii.data(),
                                       static_cast<int32_t>(ascii.size()), &info, &status);
        if (status != U_BUFFER_OVERFLOW_ERROR) break;
        ascii.assign(static_cast<size_t>(length) + 1, u'\0');
    }
    icu.uidna_close(idna);
    // ICU reports faults of the name itself in info.errors while status still says success, so
    // both have to be tested.
    if (U_FAILURE(status) || info.errors != 0 || length <= 0) return {};
    // Cuts off the zero filling of the buffer, which the character test below would otherwise
    // refuse in every name.
    ascii.resize(static_cast<size_t>(length));
    const bool ldh = std::all_of(ascii.begin(), ascii.end(), [](char16_t c) {
        return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-' || c == u'.';
    });
    return ldh ? ascii : UnicodeString();
}

inline constexpr UnicodeStringView SCannotBeSent = u"%s: \"%s\" cannot be sent (%s)";

bool SameDomain(const TIdEMailAddressItem& Item, UnicodeStringView Domain) noexcept
{
    return Rtl::SameText(Item.Domain(), Domain);
}

}  // namespace

// Makes text fit for an error message: a control character appears as its code, a line feed as
// \x0A. Two digits suffice because IsControl accepts nothing above 0x9F. The limit counts
// characters of the source, so the result can be longer than 200.
UnicodeString ShownText(UnicodeStringView Text)
{
    constexpr size_t Shown = 200;
    static constexpr char16_t Hex[] = u"0123456789ABCDEF";
    UnicodeString s;
    for (size_t i = 0; i < Text.size() && i < Shown; ++i) {
        const char16_t c = Text[i];
        if (IsControl(c)) {
            s += u"\\x";
            s += Hex[(c >> 4) & 15];
            s += Hex[c & 15];
        } else {
            s += c;
        }
    }
    if (Text.size() > Shown) s += u"...";
    return s;
}

void CheckAddress(UnicodeStringView Address, UnicodeStringView Field, bool AllowEmpty)
{
    const UnicodeStringView fault = AddressFault(Address, AllowEmpty);
    if (!fault.empty())
        Rtl::Raise<EIdException>(
            Rtl::Format(SNotAnAddress, {UnicodeString(Field), ShownText(Address), UnicodeString(fault)}));
}

// Splits the address but does not check its form; that is the work of CheckAddress. ASCII
// addresses come back unchanged. Otherwise only the domain can be converted, and an address
// without an ASCII form raises instead of returning something altered.
UnicodeString OutgoingAddress(UnicodeStringView Address, UnicodeStringView Field, TAddressForm Form)
{
    if (Form == TAddressForm::afUtf8 || IsAscii(Address)) return UnicodeString(Address);
    // Leaves by an exception, so the steps after each call can rely on the test before it.
    const auto refuse = [&](UnicodeStringView Why) {
        Rtl::Raise<EIdException>(Rtl::Format(SCannotBeSent, {UnicodeString(Field), ShownText(Address), UnicodeString(Why)}));
    };
    // The '@' before the domain: after a quoted local part, else the last one.
    size_t at = UnicodeStringView::npos;
    if (!Address.empty() && Address[0] == u'"') {
        // Walks to the closing quote, stepping over escaped pairs. In "a@b"@example.org the quote
        // is at 4 and the '@' that counts at 5, not the one at 2.
        size_t i = 1;
        while (i < Address.size() && Address[i] != u'"') i += Address[i] == u'\\' ? 2 : 1;
        if (i + 1 < Address.size() && Address[i + 1] == u'@') at = i + 1;
    } else {
        at = Address.rfind(u'@');
    }
    // Without an '@' the whole address is the local part. It holds a character outside ASCII by
    // now, so the next test refuses it and no empty domain reaches IdnaDomain from such an
    // address.
    const UnicodeStringView local = Address.substr(0, at), domain = at == UnicodeStringView::npos ? u"" : Address.substr(at + 1);
    if (!IsAscii(local)) refuse(u"its local part is outside ASCII, and the server does not offer SMTPUTF8");
    if (domain.starts_with(u"[")) refuse(u"its domain literal is outside ASCII");
    const UnicodeString ascii = IdnaDomain(domain);
    if (ascii.empty()) refuse(u"its domain has no IDNA form");
    return UnicodeString(local) + u"@" + ascii;
}

// Writes the form that Parse reads back. The name Doe, Ann is put in quotes, since its comma would
// otherwise split the entry in SetEMailAddresses; inside the quotes only '"' and '\' are escaped.
UnicodeString AddressItemText(UnicodeStringView Name, UnicodeStringView Address)
{
    if (Name.empty()) return UnicodeString(Address);
    UnicodeString name;
    if (NeedsQuotes(Name)) {
        name = u"\"";
        for (const char16_t c : Name) {
            if (c == u'"' || c == u'\\') name += u'\\';
            name += c;
        }
        name += u'"';
    } else {
        name = UnicodeString(Name);
    }
    return name + u" <" + UnicodeString(Address) + u">";
}

TIdEMailAddressItem::TIdEMailAddressItem(Rtl::TCollection* Collection) : TIdEMailAddressItem(Collection, &ClassInfo) {}
TIdEMailAddressItem::TIdEMailAddressItem(Rtl::TCollection* Collection, Rtl::TClass Class)
    : TCollectionItem(Collection, Class)
{
}

// ---- TIdEMailAddressItem ------------------------------------------------------------------------

void TIdEMailAddressItem::Assign(Rtl::TPersistent* Source)
{
    if (auto* item = Rtl::ObjectAs<TIdEMailAddressItem>(Source)) {
        FName = item->FName;
        FAddress = item->FAddress;
    } else {
        TCollectionItem::Assign(Source);
    }
}

// Splits at the last '@', as Domain does, so an '@' within a quoted local part stays with the
// user. Without an '@' the whole address is the user and the domain is empty.
UnicodeString TIdEMailAddressItem::User() const
{
    const size_t at = FAddress.rfind(u'@');
    return at == UnicodeString::npos ? FAddress : FAddress.substr(0, at);
}

UnicodeString TIdEMailAddressItem::Domain() const
{
    const size_t at = FAddress.rfind(u'@');
    return at == UnicodeString::npos ? UnicodeString() : FAddress.substr(at + 1);
}

// Keeps the present domain. If there is none, the value becomes the whole address, with no '@'
// added.
void TIdEMailAddressItem::SetUser(UnicodeStringView Value)
{
    const UnicodeString domain = Domain();
    FAddress = domain.empty() ? UnicodeString(Value) : UnicodeString(Value) + u"@" + domain;
}

void TIdEMailAddressItem::SetDomain(UnicodeStringView Value)
{
    FAddress = Value.empty() ? User() : User() + u"@" + UnicodeString(Value);
}

UnicodeString TIdEMailAddressItem::Text() const { return AddressItemText(FName, FAddress); }

void TIdEMailAddressItem::SetText(UnicodeStringView Value)
{
    TParsed parsed;
    if (Parse(Value, parsed)) {
        FName = std::move(parsed.Name);
        FAddress = std::move(parsed.Address);
    } else {
        FName.clear();
        FAddress = Trimmed(Value);
    }
}

// ---- TIdEMailAddressList ------------------------------------------------------------------------

UnicodeString TIdEMailAddressList::EMailAddresses() const
{
    UnicodeString s;
    for (int32_t i = 0; i < Count(); ++i) {
        if (i) s += u", ";
        s += GetItem(i)->Text();
    }
    return s;
}

// Splits at commas and semicolons outside quotes, comments and angle brackets, then has SetText
// parse each piece. The pieces are copied before the list is cleared, so Value may point into text
// that the old items own.
void TIdEMailAddressList::SetEMailAddresses(UnicodeStringView Value)
{
    std::vector<UnicodeString> pieces;
    size_t start = 0;
    bool quoted = false, angle = false;
    int comment = 0;
    // Runs one turn past the last character; that turn acts as a closing separator. In "a@x, b@y"
    // the pieces are cut at 3 and at 8, the size.
    for (size_t i = 0; i <= Value.size(); ++i) {
        const char16_t c = i < Value.size() ? Value[i] : u',';
        const bool end = i == Value.size();
        // Skips the escaped character, so that \" does not end a quoted name and \) does not end a
        // comment.
        if (!end && c == u'\\' && (quoted || comment)) {
            ++i;
        } else if (!end && quoted) {
            quoted = c != u'"';
        } else if (!end && c == u'"' && !comment) {
            quoted = true;
        } else if (!end && c == u'(' && !angle) {
            ++comment;
        } else if (!end && c == u')' && comment) {
            --comment;
        } else if (!end && c == u'<' && !comment) {
            angle = true;
        } else if (!end && c == u'>' && angle) {
            angle = false;
        } else if (end || ((c == u',' || c == u';') && !comment && !angle)) {
            UnicodeString piece = Trimmed(Value.substr(start, std::min(i, Value.size()) - start));
            // Doubled or trailing separators leave empty pieces, which add no item.
            if (!piece.empty()) pieces.push_back(std::move(piece));
            start = i + 1;
        }
    }
    BeginUpdate();
    try {
        Clear();
        for (const UnicodeString& p : pieces) Add()->SetText(p);
    } catch (...) {
        // The update has to be closed on this path too, or the collection would stay in its
        // updating state.
        EndUpdate();
        throw;
    }
    EndUpdate();
}

void TIdEMailAddressList::FillTStrings(Rtl::TStrings* AStrings) const
{
    if (!AStrings) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SArgumentNil);
    for (int32_t i = 0; i < Count(); ++i) AStrings->Add(GetItem(i)->Text());
}

// Appends copies and keeps what is there. The count is read once: a list of two added to itself
// ends with four items, where a live count would never be reached.
void TIdEMailAddressList::AddItems(const TIdEMailAddressList* AList)
{
    if (!AList) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SArgumentNil);
    const int32_t n = AList->Count();   // the list may be this one
    for (int32_t i = 0; i < n; ++i) Add()->Assign(AList->GetItem(i));
}

// Adds to AStrings without clearing it, so a domain that was there before the call is not added
// again. Items without a domain contribute one empty string.
void TIdEMailAddressList::GetDomains(Rtl::TStrings* AStrings) const
{
    if (!AStrings) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SArgumentNil);
    for (int32_t i = 0; i < Count(); ++i) {
        const UnicodeString domain = GetItem(i)->Domain();
        if (AStrings->IndexOf(domain) < 0) AStrings->Add(domain);
    }
}

void TIdEMailAddressList::SortByDomain()
{
    std::vector<TIdEMailAddressItem*> items;
    for (int32_t i = 0; i < Count(); ++i) items.push_back(GetItem(i));
    // A stable sort, so items of the same domain keep their order. The pointers are sorted aside
    // because moving items changes the indexes being read.
    std::stable_sort(items.begin(), items.end(), [](const TIdEMailAddressItem* a, const TIdEMailAddressItem* b) {
        return Rtl::CompareText(a->Domain(), b->Domain()) < 0;
    });
    // Rising order matters: moving an item to i leaves places 0 to i - 1 alone, as the items still
    // to be placed all stand at i or later.
    for (size_t i = 0; i < items.size(); ++i) items[i]->SetIndex(static_cast<int32_t>(i));
}

// Appends copies of the matching items; the originals stay. The count is fixed first because AList
// may be this list, and an empty ADomain picks the items without a domain.
void TIdEMailAddressList::AddressesByDomain(TIdEMailAddressList* AList, UnicodeStringView ADomain) const
{
    if (!AList) Rtl::Raise<Rtl::EArgumentNilException>(Rtl::SArgumentNil);
    const UnicodeString domain(ADomain);   // may live in an item that the loop copies
    const int32_t n = Count();
    for (int32_t i = 0; i < n; ++i)
        if (SameDomain(*GetItem(i), domain)) AList->Add()->Assign(GetItem(i));
}

}  // namespace Platform::Mail
