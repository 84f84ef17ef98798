// Header lists: lookup by name, folding and unfolding, value parameters.
#include <algorithm>

#include "Platform/Mail/Mail.h"

namespace Platform::Mail {

namespace {

// Treats a list of lines as mail headers: a line starting with a blank continues the header above
// it, and a name is the text before the separator. Lookups go through NameAt and IndexOfHeader,
// and ValueAt joins the lines that HeaderEnd groups. Writes go through InsertHeader, which folds a
// long line into such continuation lines. The parameter methods work on the joined value:
// SplitParams cuts it, and the changed text goes back through SetHeaderValue. Positions move with
// every insertion or deletion, so an index holds only until the next change.
bool IsBlank(Rtl::Char C) noexcept { return C == u' ' || C == u'\t'; }

UnicodeStringView Trim(UnicodeStringView S) noexcept
{
    while (!S.empty() && IsBlank(S.front())) S.remove_prefix(1);
    while (!S.empty() && IsBlank(S.back())) S.remove_suffix(1);
    return S;
}

// A header value cut at ';' outside double quotes.
std::vector<UnicodeString> SplitParams(UnicodeStringView Value)
{
    // Starts with one piece, so callers may read piece 0 even for an empty value.
    std::vector<UnicodeString> parts(1);
    bool quoted = false;
    for (size_t i = 0; i < Value.size(); ++i) {
        const Rtl::Char c = Value[i];
        // An escaped quote must not end the quoted text, so both characters pass together.
        if (c == u'\\' && quoted && i + 1 < Value.size()) {
            parts.back() += c;
            parts.back() += Value[++i];
            continue;
        }
        if (c == u'"') quoted = !quoted;
        if (c == u';' && !quoted) {
            parts.emplace_back();
            continue;
        }
        parts.back() += c;
    }
    return parts;
}

// Undoes what Quoted does: "a\"b" becomes a"b. Text not enclosed in quotes comes back merely
// trimmed.
UnicodeString Unquoted(UnicodeStringView S)
{
    S = Trim(S);
    if (S.size() < 2 || S.front() != u'"' || S.back() != u'"') return UnicodeString(S);
    UnicodeString r;
    for (size_t i = 1; i + 1 < S.size(); ++i) {
        // A backslash right before the closing quote has nothing to escape and stays.
        if (S[i] == u'\\' && i + 2 < S.size()) ++i;
        r += S[i];
    }
    return r;
}

// The parameter's name in "name=value" and where its value starts (npos: no '=').
std::pair<UnicodeStringView, size_t> ParamName(UnicodeStringView Part)
{
    const size_t eq = Part.find(u'=');
    return {Trim(Part.substr(0, eq)), eq};
}

}  // namespace

TIdHeaderList::TIdHeaderList() = default;
TIdHeaderList::TIdHeaderList(uint8_t AQuoteType) : FQuoteType(AQuoteType) {}

bool SameAsciiText(UnicodeStringView A, UnicodeStringView B) noexcept
{
    if (A.size() != B.size()) return false;
    const auto fold = [](Rtl::Char c) { return c >= u'a' && c <= u'z' ? static_cast<Rtl::Char>(c - 32) : c; };
    for (size_t i = 0; i < A.size(); ++i)
        if (fold(A[i]) != fold(B[i])) return false;
    return true;
}

// The result is at least Index + 1, so loops stepping by it always advance. An empty line ends the
// header too.
int32_t TIdHeaderList::HeaderEnd(int32_t Index) const
{
    int32_t i = Index + 1;
    while (i < Count()) {
        const UnicodeString& line = StringRef(i);
        if (line.empty() || !IsBlank(line[0])) break;
        ++i;
    }
    return i;
}

// Gives position and length together, since the two forms differ in length and ValueAt must skip
// just what was found.
std::pair<size_t, size_t> TIdHeaderList::SeparatorAt(UnicodeStringView Line) const
{
    if (!FSeparator.empty())
        if (const size_t at = Line.find(FSeparator); at != UnicodeString::npos) return {at, FSeparator.size()};
    // A separator read without its blanks ("Name:value").
    const UnicodeStringView bare = Trim(FSeparator);
    return {bare.empty() ? UnicodeString::npos : Line.find(bare), bare.size()};
}

// The result is a view into the list's own line, so copy it before changing the list. Continuation
// lines and lines without a separator give an empty name.
UnicodeStringView TIdHeaderList::NameAt(int32_t Index) const
{
    const UnicodeString& line = StringRef(Index);
    if (line.empty() || IsBlank(line[0])) return {};
    const size_t at = SeparatorAt(line).first;
    return at == UnicodeString::npos ? UnicodeStringView() : Trim(UnicodeStringView(line).substr(0, at));
}

UnicodeString TIdHeaderList::HeaderName(int32_t Index) const
{
    return UnicodeString(NameAt(Index));
}

int32_t TIdHeaderList::IndexOfHeader(UnicodeStringView AName) const
{
    // Skipping empty names keeps an empty AName from matching a continuation line.
    for (int32_t i = 0; i < Count(); ++i)
        if (const UnicodeStringView name = NameAt(i); !name.empty() && SameAsciiText(name, AName)) return i;
    return -1;
}

UnicodeString TIdHeaderList::ValueAt(int32_t Index) const
{
    const UnicodeString& line = StringRef(Index);
    // Past the separator, or its blank-less form.
    const auto [start, skip] = SeparatorAt(line);
    if (start == UnicodeString::npos) return {};
    UnicodeString value(Trim(UnicodeStringView(line).substr(start + skip)));
    // Continuation lines are added with their leading blank, which keeps the words apart. Without
    // unfolding, only the first line's text is returned.
    if (FUnfoldLines)
        for (int32_t k = Index + 1, end = HeaderEnd(Index); k < end; ++k) value += StringRef(k);
    return value;
}

UnicodeString TIdHeaderList::HeaderValue(UnicodeStringView AName) const
{
    const int32_t i = IndexOfHeader(AName);
    return i < 0 ? UnicodeString() : ValueAt(i);
}

void TIdHeaderList::InsertHeader(int32_t Index, UnicodeStringView AName, UnicodeStringView AValue)
{
    UnicodeString line(AName);
    line += FSeparator;
    line += AValue;
    const auto pieces = FFoldLines ? Fold(line, FFoldLength) : std::vector<UnicodeString>{line};
    for (const UnicodeString& piece : pieces) Insert(Index++, piece);
}

void TIdHeaderList::AddValue(UnicodeStringView AName, UnicodeStringView AValue) { InsertHeader(Count(), AName, AValue); }

// Changes the first header of that name only; an empty value removes it. The new one takes the old
// place and keeps the old spelling of the name.
void TIdHeaderList::SetHeaderValue(UnicodeStringView AName, UnicodeStringView AValue)
{
    const int32_t i = IndexOfHeader(AName);
    if (i < 0) {
        if (!AValue.empty()) AddValue(AName, AValue);
        return;
    }
    const UnicodeString name = HeaderName(i);
    // Deletes from the end so that the remaining indexes stay right.
    for (int32_t k = HeaderEnd(i) - 1; k >= i; --k) Delete(k);
    if (!AValue.empty()) InsertHeader(i, name, AValue);
}

// The blank at a cut stays at the start of the next piece, marking it as a continuation. With a
// Length of 10, "Subject: aaa bbb" is cut at index 8 into "Subject:" and " aaa bbb". A Length of
// zero or less turns folding off.
std::vector<UnicodeString> TIdHeaderList::Fold(UnicodeStringView Line, int32_t Length)
{
    std::vector<UnicodeString> pieces;
    const size_t limit = Length > 0 ? static_cast<size_t>(Length) : 0;
    // The last character that is not a blank, kept as the line shrinks.
    size_t last = Line.find_last_not_of(u" \t");
    while (limit > 0 && Line.size() > limit) {
        // The last blank within the limit, else the first after it, with
        // something other than blanks on both sides: a line of blanks alone
        // may end the header for a reader, and every cut shortens the rest.
        const size_t first = Line.find_first_not_of(u" \t");
        if (first == UnicodeStringView::npos || last == UnicodeStringView::npos || last <= first) break;
        // Zero can mean "no cut", as a cut always lies after first.
        size_t cut = 0;
        for (size_t i = std::min(limit, last - 1); i > first; --i)
            if (IsBlank(Line[i])) {
                cut = i;
                break;
            }
        if (cut == 0)
            for (size_t i = std::max(limit, first) + 1; i < last; ++i)
                if (IsBlank(Line[i])) {
                    cut = i;
                    break;
                }
        // With no usable blank left, the rest stays longer than the limit rather than being cut
        // inside a word.
        if (cut == 0) break;
        pieces.emplace_back(Line.substr(0, cut));
        Line.remove_prefix(cut);
        last -= cut;
    }
    pieces.emplace_back(Line);
    return pieces;
}

// Headers from another header list are rebuilt with this list's separator and folding; groups
// without a name are copied line by line.
void TIdHeaderList::AddStrings(const Rtl::TStrings& Strings)
{
    // Adding a list to itself must not reach the loop below, whose end would move away with every
    // header added. The class check makes the cast valid.
    if (&Strings == this || !Strings.InheritsFrom(TIdHeaderList::StaticClass())) {
        TStringList::AddStrings(Strings);
        return;
    }
    const auto& source = static_cast<const TIdHeaderList&>(Strings);
    Updating([&] {
        for (int32_t i = 0; i < source.Count(); i = source.HeaderEnd(i)) {
            const UnicodeString name = source.HeaderName(i);
            if (name.empty())
                for (int32_t k = i, end = source.HeaderEnd(i); k < end; ++k) Add(source.Get(k));
            else
                AddValue(name, source.ValueAt(i));
        }
    });
}

void TIdHeaderList::AddStrings(const Rtl::TStrings* Strings)
{
    if (Strings) AddStrings(*Strings);
}

void TIdHeaderList::AddStdValues(const Rtl::TStrings* ASrc)
{
    if (!ASrc) return;
    // The count is taken once, so lines added meanwhile are not visited.
    for (int32_t i = 0, n = ASrc->Count(); i < n; ++i) {
        const UnicodeString line = ASrc->Strings(i);
        // Only the first '=' separates; later ones belong to the value.
        const size_t eq = line.find(u'=');
        if (eq == UnicodeString::npos) continue;
        AddValue(UnicodeStringView(line).substr(0, eq), UnicodeStringView(line).substr(eq + 1));
    }
}

void TIdHeaderList::ConvertToStdValues(Rtl::TStrings* ADest) const
{
    if (!ADest) return;
    for (int32_t i = 0; i < Count(); i = HeaderEnd(i)) {
        const UnicodeString name = HeaderName(i);
        if (name.empty()) continue;
        ADest->Add(name + u"=" + ValueAt(i));
    }
}

// Gives one line for each header of that name, where HeaderValue stops at the first.
void TIdHeaderList::Extract(UnicodeStringView AName, Rtl::TStrings* ADest) const
{
    if (!ADest) return;
    for (int32_t i = 0; i < Count(); i = HeaderEnd(i)) {
        const UnicodeStringView name = NameAt(i);
        if (!name.empty() && SameAsciiText(name, AName)) ADest->Add(ValueAt(i));
    }
}

UnicodeString TIdHeaderList::Params(UnicodeStringView AName, UnicodeStringView AParam) const
{
    const auto parts = SplitParams(HeaderValue(AName));
    // Piece 0 is the main value, so parameters start at 1; the first match wins.
    for (size_t i = 1; i < parts.size(); ++i) {
        const auto [name, eq] = ParamName(parts[i]);
        if (eq != UnicodeString::npos && SameAsciiText(name, AParam)) return Unquoted(UnicodeStringView(parts[i]).substr(eq + 1));
    }
    return {};
}

UnicodeString TIdHeaderList::Quoted(UnicodeStringView Value) const
{
    UnicodeStringView specials;
    switch (FQuoteType) {
    case QuoteRFC822: specials = u"()<>@,;:\\\".[] \t"; break;
    case QuoteMIME: specials = u"()<>@,;:\\\"/[]?= \t"; break;
    case QuoteHTTP: specials = u"()<>@,;:\\\"/[]?={} \t"; break;
    default: return UnicodeString(Value);
    }
    // An empty value is quoted as well, so that something follows the '='.
    if (Value.find_first_of(specials) == UnicodeStringView::npos && !Value.empty()) return UnicodeString(Value);
    UnicodeString r = u"\"";
    for (const Rtl::Char c : Value) {
        if (c == u'"' || c == u'\\') r += u'\\';
        r += c;
    }
    return r + u"\"";
}

// Rebuilds the whole value, replacing the parameter where it stood: setting charset to c in
// "text/plain; charset=a; name=b" gives "text/plain; charset=c; name=b". An empty AValue drops it,
// and empty pieces vanish.
void TIdHeaderList::SetParams(UnicodeStringView AName, UnicodeStringView AParam, UnicodeStringView AValue)
{
    auto parts = SplitParams(HeaderValue(AName));
    UnicodeString value(Trim(parts[0]));
    bool found = false;
    for (size_t i = 1; i < parts.size(); ++i) {
        const auto [name, eq] = ParamName(parts[i]);
        if (Trim(parts[i]).empty()) continue;
        if (eq != UnicodeString::npos && SameAsciiText(name, AParam)) {
            found = true;
            if (AValue.empty()) continue;
            value += u"; " + UnicodeString(AParam) + u"=" + Quoted(AValue);
            continue;
        }
        value += u"; " + UnicodeString(Trim(parts[i]));
    }
    if (!found && !AValue.empty()) value += u"; " + UnicodeString(AParam) + u"=" + Quoted(AValue);
    SetHeaderValue(AName, value);
}

UnicodeString TIdHeaderList::AllParams(UnicodeStringView AName) const
{
    const UnicodeString value = HeaderValue(AName);
    const auto parts = SplitParams(value);
    if (parts.size() < 2) return {};
    // Skips the main value and its ';': for "text/plain; a=b" the text from index 11 is trimmed to
    // "a=b".
    return UnicodeString(Trim(UnicodeStringView(value).substr(parts[0].size() + 1)));
}

// Keeps the main value and replaces everything after it. AValue goes in as given, so the caller
// does any quoting.
void TIdHeaderList::SetAllParams(UnicodeStringView AName, UnicodeStringView AValue)
{
    UnicodeString value(Trim(SplitParams(HeaderValue(AName))[0]));
    if (!Trim(AValue).empty()) value += u"; " + UnicodeString(Trim(AValue));
    SetHeaderValue(AName, value);
}

}  // namespace Platform::Mail
