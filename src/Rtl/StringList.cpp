// TStrings and TStringList: line and delimited text, name=value pairs, text
// files with byte order marks, sorted lists with duplicate handling and the
// change events of TStringList.
#include "Rtl/StringList.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <typeinfo>

#include <sys/mman.h>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/HugePages.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

// Returns to the system the whole 2 MiB pages of the buffer at Start that
// lie before End, read no more; Done is where the last call stopped. The
// buffer's first bytes stay, whatever the allocator keeps there.
void GiveBackPages(const char* Start, const char* End, const char*& Done) noexcept
{
    constexpr uintptr_t Step = uintptr_t{2} << 20;
    const uintptr_t from =
        std::max(reinterpret_cast<uintptr_t>(Done), (reinterpret_cast<uintptr_t>(Start) + Step - 1) & ~(Step - 1));
    const uintptr_t to = reinterpret_cast<uintptr_t>(End) & ~(Step - 1);
    if (to < from + Step) return;
    ::madvise(reinterpret_cast<void*>(from), to - from, MADV_DONTNEED);
    Done = reinterpret_cast<const char*>(to);
}

[[noreturn]] void ListError(UnicodeStringView Msg, int32_t Data)
{
    Raise<EStringListError>(Format(Msg, {Data}));
}

UnicodeString QuotedWith(UnicodeStringView S, Char Quote)
{
    UnicodeString r(1, Quote);
    for (Char c : S) {
        r += c;
        if (c == Quote) r += c;
    }
    r += Quote;
    return r;
}

// The text of a quoted part that starts at Value[P] (the quote), with
// doubled quotes made single; P moves past the closing quote. A part that
// is never closed runs to the end.
UnicodeString ExtractQuoted(UnicodeStringView Value, size_t& P, Char Quote)
{
    UnicodeString r;
    ++P;
    while (P < Value.size()) {
        if (Value[P] == Quote) {
            if (P + 1 < Value.size() && Value[P + 1] == Quote) {
                r += Quote;
                P += 2;
                continue;
            }
            ++P;
            break;
        }
        r += Value[P++];
    }
    return r;
}

// Splits a text as SetText does at CR, LF and CR LF, and at Extra (a
// LineBreak that is none of those) where it is not empty, a line at a time;
// where Extra starts at a break it is the break. A last line break adds no
// empty line. Text in bytes is searched with memchr, each break looked for
// once; a long Extra by Boyer-Moore, so that the text is read in linear time
// whatever the two hold.
template <class C> class TLineSplitter {
public:
    using TView = std::basic_string_view<C>;
    explicit TLineSplitter(TView Text, TView Extra = {})
        : FText(Text), FExtra(Extra), FLf(Find(C('\n'), 0)), FCr(Find(C('\r'), 0))
    {
        if (FExtra.size() > 1) FSearcher = std::make_unique<TSearcher>(FExtra.begin(), FExtra.end());
        FAtExtra = FindExtra(0);
    }

    bool Next(TView& Line) noexcept
    {
        const size_t n = FText.size();
        if (FPos >= n) return false;
        if (FLf < FPos) FLf = Find(C('\n'), FPos);
        if (FCr < FPos) FCr = Find(C('\r'), FPos);
        if (FAtExtra < FPos) FAtExtra = FindExtra(FPos);
        const size_t end = std::min({FLf, FCr, FAtExtra, n});
        Line = FText.substr(FPos, end - FPos);
        FPos = end;
        if (FPos == FAtExtra) {
            FPos += FExtra.size();
            return true;
        }
        if (FPos < n && FText[FPos] == C('\r')) ++FPos;
        if (FPos < n && FText[FPos] == C('\n')) ++FPos;
        return true;
    }

    // About how many lines there are, in one quick pass: one per LF, or
    // per CR in a text without LFs.
    size_t Count() const noexcept
    {
        const auto lfs = static_cast<size_t>(std::count(FText.begin(), FText.end(), C('\n')));
        return 1 + (lfs ? lfs : static_cast<size_t>(std::count(FText.begin(), FText.end(), C('\r'))));
    }

private:
    size_t Find(C Char, size_t From) const noexcept
    {
        if (From >= FText.size()) return TView::npos;
        if constexpr (sizeof(C) == 1) {
            const void* at = std::memchr(FText.data() + From, Char, FText.size() - From);
            return at ? static_cast<size_t>(static_cast<const C*>(at) - FText.data()) : TView::npos;
        } else {
            return FText.find(Char, From);
        }
    }

    size_t FindExtra(size_t From) const
    {
        if (!FSearcher) return FExtra.empty() ? TView::npos : Find(FExtra[0], From);
        const auto at = (*FSearcher)(FText.begin() + static_cast<ptrdiff_t>(From), FText.end()).first;
        return at == FText.end() ? TView::npos : static_cast<size_t>(at - FText.begin());
    }

    TView FText, FExtra;
    using TSearcher = std::boyer_moore_searcher<typename TView::const_iterator>;
    std::unique_ptr<const TSearcher> FSearcher;   // for an Extra of two or more
    size_t FPos = 0;
    size_t FLf, FCr, FAtExtra = TView::npos;   // the next LF, CR and Extra at or after FPos; npos when there is none
};

// Bytes known to be valid UTF-8 as UTF-16, in a string of just that size.
UnicodeString FromValidUtf8(std::string_view Bytes)
{
    size_t units = 0;
    for (const char c : Bytes) {
        const auto b = static_cast<uint8_t>(c);
        units += (b & 0xC0) != 0x80;   // a character starts
        units += b >= 0xF0;            // and takes a surrogate pair
    }
    if (units == Bytes.size()) return UnicodeString(Bytes.begin(), Bytes.end());   // ASCII alone
    UnicodeString result(units, u'\0');
    Char* out = result.data();
    for (size_t i = 0; i < Bytes.size();) {
        const auto b0 = static_cast<uint8_t>(Bytes[i]);
        if (b0 < 0x80) {
            *out++ = b0;
            ++i;
            continue;
        }
        const size_t length = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : 2;
        uint32_t cp = b0 & (0x7Fu >> length);
        for (size_t k = 1; k < length; ++k) cp = cp << 6 | (static_cast<uint8_t>(Bytes[i + k]) & 0x3F);
        i += length;
        if (cp < 0x10000) {
            *out++ = static_cast<Char>(cp);
        } else {
            cp -= 0x10000;
            *out++ = static_cast<Char>(0xD800 + (cp >> 10));
            *out++ = static_cast<Char>(0xDC00 + (cp & 0x3FF));
        }
    }
    return result;
}

// How Text breaks its lines: its first line break (kept when it has none)
// and whether its last line ends with one.
template <class C> void ReadLineBreaks(std::basic_string_view<C> Text, UnicodeString& LineBreak, bool& Trailing)
{
    const size_t end = std::min(Text.find(C('\r')), Text.find(C('\n')));
    if (end != Text.npos)
        LineBreak = Text[end] == C('\r') && end + 1 < Text.size() && Text[end + 1] == C('\n') ? u"\r\n"
                    : Text[end] == C('\r')                                                   ? u"\r"
                                                                                              : u"\n";
    Trailing = Text.empty() || Text.back() == C('\n') || Text.back() == C('\r');
}

// The 1-based line of Text at which it ends.
template <class C> int32_t LineAtEnd(std::basic_string_view<C> Text) noexcept
{
    int32_t line = 1;
    for (size_t i = 0; i < Text.size(); ++i)
        if (Text[i] == C('\n') || (Text[i] == C('\r') && (i + 1 == Text.size() || Text[i + 1] != C('\n')))) ++line;
    return line;
}

[[noreturn]] void RaiseTextLine(UnicodeStringView FileMsg, UnicodeStringView Msg, UnicodeStringView Source, int32_t Line,
                                const TEncoding& Encoding)
{
    if (Source.empty()) Raise<EEncodingError>(Format(Msg, {Line, Encoding.EncodingName()}));
    Raise<EEncodingError>(Format(FileMsg, {UnicodeString(Source), Line, Encoding.EncodingName()}));
}

}  // namespace

// --- TStrings ---------------------------------------------------------------------------

void TStrings::TListEncoding::Set(TEncoding* Value)
{
    if (Value == FEncoding) return;
    if (!Value || TEncoding::IsStandardEncoding(Value)) {
        Reset(Value);
        return;
    }
    TEncoding* clone = Value->Clone();
    Reset(nullptr);
    FEncoding = clone;
    FHold = TObjectHold(clone);
}

void TStrings::TListEncoding::Reset(TEncoding* Shared) noexcept
{
    TEncoding* own = FHold.Object() ? FEncoding : nullptr;
    const uint64_t serial = own ? own->Serial() : 0;
    FHold.Reset();
    if (own && TObject::IsAlive(own, serial)) delete own;
    FEncoding = Shared;
}

TStrings::~TStrings() = default;

void TStrings::SetDefaultEncoding(TEncoding* Value) { FDefaultEncoding.Set(Value ? Value : TEncoding::Default()); }

void TStrings::Move(int32_t CurIndex, int32_t NewIndex)
{
    if (CurIndex == NewIndex) return;
    Updating([&] {
        const UnicodeString s = Get(CurIndex);
        TObject* o = GetObject(CurIndex);
        Delete(CurIndex);
        InsertObject(NewIndex, s, o);
    });
}

void TStrings::Exchange(int32_t Index1, int32_t Index2)
{
    Updating([&] {
        const UnicodeString s = Get(Index1);
        TObject* o = GetObject(Index1);
        Put(Index1, Get(Index2));
        PutObject(Index1, GetObject(Index2));
        Put(Index2, s);
        PutObject(Index2, o);
    });
}

void TStrings::SetCapacity(int32_t NewCapacity)
{
    if (NewCapacity < GetCount() || NewCapacity > MaxListSize) ListError(SListCapacityError, NewCapacity);
}

bool TStrings::Equals(const TStrings& Strings) const
{
    const int32_t n = GetCount();
    if (n != Strings.GetCount()) return false;
    for (int32_t i = 0; i < n; ++i)
        if (Get(i) != Strings.Get(i)) return false;
    return true;
}

int32_t TStrings::Add(UnicodeStringView S)
{
    const int32_t result = GetCount();
    Insert(result, S);
    return result;
}

int32_t TStrings::AddObject(UnicodeStringView S, TObject* AObject)
{
    const int32_t result = Add(S);
    PutObject(result, AObject);
    return result;
}

void TStrings::InsertObject(int32_t Index, UnicodeStringView S, TObject* AObject)
{
    Insert(Index, S);
    PutObject(Index, AObject);
}

void TStrings::Put(int32_t Index, UnicodeStringView S)
{
    TObject* temp = GetObject(Index);
    Delete(Index);
    InsertObject(Index, S, temp);
}

TObject* TStrings::GetObject(int32_t) const { return nullptr; }

void TStrings::PutObject(int32_t, TObject*) {}

void TStrings::AddStrings(const TStrings& Strings)
{
    Updating([&] {
        if (&Strings == this) {
            // Adding a list to itself adds what it held before.
            std::vector<std::pair<UnicodeString, TObject*>> items;
            for (int32_t i = 0, n = GetCount(); i < n; ++i) items.emplace_back(Get(i), GetObject(i));
            for (const auto& [s, o] : items) AddObject(s, o);
            return;
        }
        for (int32_t i = 0, n = Strings.GetCount(); i < n; ++i) AddObject(Strings.Get(i), Strings.GetObject(i));
    });
}

void TStrings::Assign(TPersistent* Source)
{
    if (Source == this) return;
    if (Source && Source->InheritsFrom(TStrings::StaticClass())) {
        const auto& source = *static_cast<const TStrings*>(Source);
        Updating([&] {
            ReplaceItems([&] {
                TStrings::AddStrings(source);
                AssignSettings(source);
            });
            TakeTextForm(source);
        });
        return;
    }
    TPersistent::Assign(Source);
}

void TStrings::AssignSettings(const TStrings& Source)
{
    SetDefaultEncoding(Source.DefaultEncoding());   // the one step that may fail: first
    FDelimiter = Source.FDelimiter;
    FQuoteChar = Source.FQuoteChar;
    FNameValueSeparator = Source.FNameValueSeparator;
    FStrictDelimiter = Source.FStrictDelimiter;
    FLineBreak = Source.FLineBreak;
    FLineBreakSet = Source.FLineBreakSet;
}

void TStrings::ReplaceItems(const std::function<void()>& Fill)
{
    Clear();
    Fill();
}

int TStrings::CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const { return AnsiCompareText(S1, S2); }

bool TStrings::SameStrings(UnicodeStringView S1, UnicodeStringView S2) const { return SameTextUpToCase(S1, S2); }

int32_t TStrings::IndexOf(UnicodeStringView S) const
{
    for (int32_t i = 0, n = GetCount(); i < n; ++i)
        if (SameStrings(Get(i), S)) return i;
    return -1;
}

int32_t TStrings::IndexOfName(UnicodeStringView Name) const
{
    for (int32_t i = 0, n = GetCount(); i < n; ++i) {
        const UnicodeString s = Get(i);
        const size_t p = s.find(FNameValueSeparator);
        if (p != UnicodeString::npos && SameStrings(UnicodeStringView(s).substr(0, p), Name)) return i;
    }
    return -1;
}

int32_t TStrings::IndexOfObject(TObject* AObject) const
{
    for (int32_t i = 0, n = GetCount(); i < n; ++i)
        if (GetObject(i) == AObject) return i;
    return -1;
}

UnicodeString TStrings::Text() const
{
    // The whole length first (each line read in place where the list lends
    // it): a text too long is refused before a character is copied.
    const int32_t n = GetCount();
    const TStringList* items = ClassType() == TStringList::StaticClass() ? static_cast<const TStringList*>(this) : nullptr;
    uint64_t total = uint64_t(n) * FLineBreak.size();
    for (int32_t i = 0; i < n; ++i) total += items ? items->StringRef(i).size() : Get(i).size();
    if (total > MaxStringLength) RaiseStringTooLong(total);
    const auto length = static_cast<size_t>(total);
    UnicodeString result;
    result.reserve(length);
    for (int32_t i = 0; i < n; ++i) {
        if (items)
            result += items->StringRef(i);
        else
            result += Get(i);
        result += FLineBreak;
    }
    return result;
}

void TStrings::SetText(UnicodeStringView Value)
{
    Updating([&] { ReplaceItems([&] { AddText(Value); }); });
}

UnicodeStringView TStrings::ExtraBreak() const noexcept
{
    const UnicodeStringView lineBreak = FLineBreak;
    return lineBreak == u"\n" || lineBreak == u"\r\n" || lineBreak == u"\r" ? UnicodeStringView() : lineBreak;
}

void TStrings::AddText(UnicodeStringView Value)
{
    const UnicodeString extra(ExtraBreak());   // an event may set LineBreak
    TLineSplitter<Char> lines(Value, extra);
    // Room for a line per LF: one quick pass, where counting the lines
    // exactly would search the text twice.
    AddLines(static_cast<size_t>(std::count(Value.begin(), Value.end(), u'\n')) + 1, [&](UnicodeString& Line) {
        UnicodeStringView line;
        if (!lines.Next(line)) return false;
        Line = line;
        return true;
    });
}

void TStrings::AddLines(size_t, const TLineSource& Next)
{
    for (UnicodeString line; Next(line);) Add(line);
}

namespace {

UnicodeString JoinDelimited(const TStrings& List, Char Delimiter, Char Quote, bool Strict)
{
    const int32_t count = List.Count();
    if (count == 1 && List.Strings(0).empty()) return UnicodeString{Quote, Quote};
    UnicodeString result;
    for (int32_t i = 0; i < count; ++i) {
        const UnicodeString s = List.Strings(i);
        bool quote = false;
        for (Char c : s)
            if ((!Strict && c <= u' ') || c == Quote || c == Delimiter) {
                quote = true;
                break;
            }
        // Checked before the quoted copy is made: the text never grows past the limit.
        const size_t length = quote ? s.size() + size_t(std::count(s.begin(), s.end(), Quote)) + 2 : s.size();
        CheckStringLength(result.size(), length + (i > 0 ? 1 : 0));
        if (i > 0) result += Delimiter;
        result += quote ? QuotedWith(s, Quote) : s;
    }
    return result;
}

void SplitDelimited(TStrings& List, UnicodeStringView Value, Char Delimiter, Char Quote, bool Strict)
{
    const size_t n = Value.size();
    size_t p = 0;
    auto skipBlanks = [&] {
        if (!Strict)
            while (p < n && Value[p] <= u' ') ++p;
    };
    skipBlanks();
    while (p < n) {
        if (Value[p] == Quote) {
            List.Add(ExtractQuoted(Value, p, Quote));
        } else {
            const size_t start = p;
            while (p < n && (Strict || Value[p] > u' ') && Value[p] != Delimiter) ++p;
            List.Add(Value.substr(start, p - start));
        }
        skipBlanks();
        if (p < n && Value[p] == Delimiter) {
            if (p + 1 == n) List.Add(u"");
            ++p;
            skipBlanks();
        }
    }
}

}  // namespace

UnicodeString TStrings::CommaText() const { return JoinDelimited(*this, u',', u'"', false); }

void TStrings::SetCommaText(UnicodeStringView Value)
{
    Updating([&] { ReplaceItems([&] { SplitDelimited(*this, Value, u',', u'"', false); }); });
}

UnicodeString TStrings::DelimitedText() const { return JoinDelimited(*this, FDelimiter, FQuoteChar, FStrictDelimiter); }

void TStrings::SetDelimitedText(UnicodeStringView Value)
{
    Updating([&] { ReplaceItems([&] { SplitDelimited(*this, Value, FDelimiter, FQuoteChar, FStrictDelimiter); }); });
}

UnicodeString TStrings::Names(int32_t Index) const
{
    UnicodeString s = Get(Index);
    const size_t p = s.find(FNameValueSeparator);
    s.resize(p == UnicodeString::npos ? 0 : p);
    return s;
}

UnicodeString TStrings::Values(UnicodeStringView Name) const
{
    const int32_t i = IndexOfName(Name);
    return i >= 0 ? ValueFromIndex(i) : UnicodeString();
}

void TStrings::SetValues(UnicodeStringView Name, UnicodeStringView Value)
{
    const int32_t i = IndexOfName(Name);
    if (!Value.empty()) {
        UnicodeString s(Name);
        s += FNameValueSeparator;
        s += Value;
        PutOrAdd(i, s);
    } else if (i >= 0) {
        Delete(i);
    }
}

void TStrings::PutOrAdd(int32_t Index, UnicodeStringView S)
{
    if (Index >= 0) return Put(Index, S);
    const int32_t count = GetCount();
    Index = Add(u"");
    try {
        Put(Index, S);
    } catch (...) {
        // A Put refused (a sorted list's) leaves no empty line behind.
        if (GetCount() > count) {
            try {
                Delete(Index);
            } catch (...) {
            }
        }
        throw;
    }
}

UnicodeString TStrings::ValueFromIndex(int32_t Index) const
{
    if (Index < 0) return {};
    const UnicodeString s = Get(Index);
    const size_t p = s.find(FNameValueSeparator);
    return p == UnicodeString::npos ? UnicodeString() : s.substr(p + 1);
}

void TStrings::SetValueFromIndex(int32_t Index, UnicodeStringView Value)
{
    if (!Value.empty()) {
        UnicodeString s = Index >= 0 ? Names(Index) : UnicodeString();
        s += FNameValueSeparator;
        s += Value;
        PutOrAdd(Index, s);
    } else if (Index >= 0) {
        Delete(Index);
    }
}

void TStrings::LoadFromBytes(std::string_view Bytes, UnicodeStringView Source) { LoadBytes(Bytes, Source, false); }

void TStrings::LoadBytes(std::string_view Bytes, UnicodeStringView Source, bool GiveBack)
{
    TEncoding* encoding = DefaultEncoding();
    bool marked = false;
    // UTF-32's marks first: the little-endian one starts with UTF-16's.
    std::unique_ptr<TEncoding> utf32;
    for (const auto& [codec, codePage, mark] : {std::tuple{TCodec::cdUtf32LE, 12000u, std::string_view("\xFF\xFE\0\0", 4)},
                                                std::tuple{TCodec::cdUtf32BE, 12001u, std::string_view("\0\0\xFE\xFF", 4)}})
        if (Bytes.starts_with(mark)) {
            if (encoding->Codec() != codec) {
                utf32.reset(TEncoding::GetEncoding(codePage));
                encoding = utf32.get();
            }
            marked = true;
            break;
        }
    if (!marked)
        for (TEncoding* e : {TEncoding::UTF8(), TEncoding::Unicode(), TEncoding::BigEndianUnicode()})
            if (Bytes.starts_with(e->GetPreamble())) {
                encoding = e;
                marked = true;
                break;
            }
    const std::string_view preamble = encoding->GetPreamble();
    if (Bytes.starts_with(preamble)) Bytes.remove_prefix(preamble.size());
    // A text that is not UTF-8 falls back to the ANSI code page only where
    // the program chose UTF-8 for it.
    const bool ansiFallback = !marked && encoding == TEncoding::Default();
    TTextForm form;
    if (encoding->Codec() == TCodec::cdUtf8 || encoding->Codec() == TCodec::cdAnsi) {
        // CR and LF are the bytes they are in these encodings: the text is
        // split in bytes and each line decoded on its own, straight into the
        // list, with no copy of the whole text.
        bool invalid = false;
        const size_t valid = encoding->ValidPrefix(Bytes, invalid);
        if (valid != Bytes.size()) {
            if (!ansiFallback)
                RaiseTextLine(SUndecodableFileLine, SUndecodableLine, Source, LineAtEnd(Bytes.substr(0, valid)),
                              *encoding);
            encoding = TEncoding::ANSI();
        }
        ReadLineBreaks(Bytes, form.LineBreak, form.TrailingLineBreak);
        const bool utf8 = encoding->Codec() == TCodec::cdUtf8;
        const auto decode = [&](std::string_view Line) { return utf8 ? FromValidUtf8(Line) : AnsiToUnicode(Line); };
        Updating([&] {
            ReplaceItems([&] {
                // A break of the script's own is sought in the text.
                if (!ExtraBreak().empty()) return AddText(decode(Bytes));
                TLineSplitter<char> lines(Bytes);
                const char* givenBack = Bytes.data();
                AddLines(lines.Count(), [&](UnicodeString& Line) {
                    std::string_view line;
                    if (!lines.Next(line)) return false;
                    if (GiveBack) GiveBackPages(Bytes.data(), line.data(), givenBack);
                    Line = decode(line);
                    return true;
                });
            });
        });
    } else {
        UnicodeString text;
        if (!encoding->TryGetString(Bytes, text)) {
            bool invalid = false;
            const size_t valid = encoding->ValidPrefix(Bytes, invalid);
            RaiseTextLine(SUndecodableFileLine, SUndecodableLine, Source,
                          LineAtEnd(UnicodeStringView(encoding->GetString(Bytes.substr(0, valid)))), *encoding);
        }
        ReadLineBreaks(UnicodeStringView(text), form.LineBreak, form.TrailingLineBreak);
        SetText(text);
    }
    FEncoding.Set(encoding);
    FTextForm = std::move(form);
}

std::string TStrings::TextBytes(UnicodeStringView Target) const
{
    const TEncoding* encoding = Encoding() ? Encoding() : DefaultEncoding();
    const UnicodeString& lineBreak = FLineBreakSet ? FLineBreak : FTextForm.LineBreak;
    const bool trailing = FLineBreakSet || FTextForm.TrailingLineBreak;
    const int32_t count = GetCount();
    // A plain string list lends its items: no copy of each.
    const TStringList* items = ClassType() == TStringList::StaticClass() ? static_cast<const TStringList*>(this) : nullptr;
    // UTF-8 holds every character: each line is encoded straight into the
    // bytes. A surrogate could pair with one across a line break (or no
    // break), so such breaks go through the whole text.
    const bool plainBreak = !lineBreak.empty() && std::none_of(lineBreak.begin(), lineBreak.end(), [](Char c) {
        return (c & 0xF800) == 0xD800;
    });
    if (encoding->Codec() == TCodec::cdUtf8 && items && plainBreak) {
        // Sized for ASCII at first, each line read once: a sorted list's
        // lines lie anywhere in memory.
        const std::string_view preamble = encoding->GetPreamble();
        const std::string lineBreakBytes = ToUtf8(lineBreak);
        size_t size = preamble.size();
        for (int32_t i = 0; i < count; ++i) size += items->StringRef(i).size() + lineBreakBytes.size();
        std::string result;
        result.reserve(size);
        AdviseHugePages(result.data(), size);
        result.resize(size);
        size_t at = static_cast<size_t>(std::copy(preamble.begin(), preamble.end(), result.data()) - result.data());
        for (int32_t i = 0; i < count; ++i) {
            if (i + 8 < count) __builtin_prefetch(items->StringRef(i + 8).data());
            const UnicodeString& line = items->StringRef(i);
            const size_t room = result.size() - at;
            if (room < line.size() * 3 + lineBreakBytes.size()) {
                const size_t need = Utf8Length(line) + lineBreakBytes.size();
                if (room < need) result.resize(std::max(result.size() + result.size() / 2, at + need));
            }
            char* out = PutUtf8(line, result.data() + at);
            if (i + 1 < count || trailing) out = std::copy(lineBreakBytes.begin(), lineBreakBytes.end(), out);
            at = static_cast<size_t>(out - result.data());
        }
        result.resize(at);
        return result;
    }
    UnicodeString text;
    if (items) {
        size_t size = 0;
        for (int32_t i = 0; i < count; ++i) size += items->StringRef(i).size() + lineBreak.size();
        text.reserve(size);
    }
    for (int32_t i = 0; i < count; ++i) {
        if (items)
            text += items->StringRef(i);
        else
            text += Get(i);
        if (i + 1 < count || trailing) text += lineBreak;
    }
    std::string result(encoding->GetPreamble());
    // UTF-8 holds every character.
    if (encoding->Codec() == TCodec::cdUtf8) return result.empty() ? ToUtf8(text) : result.append(ToUtf8(text));
    // Nothing may turn into '?' or a look-alike, whoever chose the code page.
    TBytes bytes;
    size_t failAt = 0;
    if (!encoding->TryGetBytes(text, bytes, failAt)) {
        int32_t line = 1;
        for (size_t end = 0; line < count; ++line) {
            end += Get(line - 1).size() + lineBreak.size();
            if (failAt < end) break;
        }
        RaiseTextLine(SUnencodableFileLine, SUnencodableLine, Target, line, *encoding);
    }
    return result.append(bytes.begin(), bytes.end());
}

void TStrings::LoadFromFile(UnicodeStringView FileName)
{
    // The file's bytes go as its lines come: the load holds little more
    // than the lines at its end.
    std::string bytes = LoadFileContent(FileName);
    LoadBytes(bytes, FileName, true);
}

void TStrings::SaveToFile(UnicodeStringView FileName) const
{
    SaveFileContent(FileName, TextBytes(FileName), LineBreakBytes());
}

std::string TStrings::LineBreakBytes() const
{
    const TEncoding* encoding = Encoding() ? Encoding() : DefaultEncoding();
    const TBytes bytes = encoding->GetBytes(FLineBreakSet ? FLineBreak : FTextForm.LineBreak);
    return std::string(bytes.begin(), bytes.end());
}

bool TStrings::SettleTextForm()
{
    if (FLineBreakSet) return false;   // every line ends with it
    bool changed = false;
    if (const int32_t count = GetCount(); count > 0 && !FTextForm.TrailingLineBreak && Get(count - 1).empty()) {
        Delete(count - 1);
        FTextForm.TrailingLineBreak = true;
        changed = true;
    }
    const int32_t count = GetCount();
    if (count == 0 && !FTextForm.TrailingLineBreak) {
        FTextForm.TrailingLineBreak = true;
        changed = true;
    }
    if ((count == 0 || (count == 1 && !FTextForm.TrailingLineBreak)) && FTextForm.LineBreak != sLineBreak) {
        FTextForm.LineBreak = sLineBreak;
        changed = true;
    }
    return changed;
}

void TStrings::LoadFromStream(TStream* Stream)
{
    TStream& stream = AssignedStream(Stream);
    const int64_t size = stream.GetSize() - stream.Position();
    if (size > MaxMemoryStreamSize) Raise<EOutOfMemory>(SOutOfMemory);
    std::string bytes(static_cast<size_t>(std::max<int64_t>(size, 0)), '\0');
    // A stream that cannot give what it holds (one open for writing only)
    // raises, the list as it was.
    stream.ReadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
    LoadFromBytes(bytes, {});
}

void TStrings::SaveToStream(TStream* Stream) const
{
    TStream& stream = AssignedStream(Stream);
    const std::string bytes = TextBytes({});
    stream.WriteBuffer(bytes.data(), static_cast<int64_t>(bytes.size()));
}

void TStrings::BeginUpdate()
{
    if (FUpdateCount == 0) SetUpdateState(true);
    ++FUpdateCount;
}

void TStrings::EndUpdate()
{
    if (FUpdateCount == 0) return;   // unbalanced: keep reporting changes
    if (--FUpdateCount == 0) SetUpdateState(false);
}

void TStrings::EndUpdateQuietly() noexcept
{
    try {
        EndUpdate();
    } catch (...) {
    }
}

void TStrings::SetUpdateState(bool) {}

// --- TStringList ------------------------------------------------------------------------

// The sort keys of a sorted list's items, in the items' order: their bytes
// one after another in one buffer (a deleted item's until they are half of
// it), and where each item's key lies, so that an insert moves 16 bytes an
// item besides the item itself.
class TStringList::TSortKeys {
public:
    std::string_view Key(size_t I) const noexcept { return {FBytes.data() + FRefs[I].At, FRefs[I].Length}; }

    void Insert(size_t I, std::string_view Key)
    {
        const size_t at = FBytes.size();
        FBytes.append(Key);
        try {
            FRefs.insert(FRefs.begin() + static_cast<ptrdiff_t>(I), TRef{at, Key.size()});
        } catch (...) {
            FBytes.resize(at);
            throw;
        }
    }

    void Erase(size_t I) noexcept
    {
        FGarbage += FRefs[I].Length;
        FRefs.erase(FRefs.begin() + static_cast<ptrdiff_t>(I));
        if (FGarbage > 4096 && FGarbage * 2 > FBytes.size()) Compact();
    }

    void Clear() noexcept
    {
        std::string().swap(FBytes);
        std::vector<TRef>().swap(FRefs);
        FGarbage = 0;
    }

private:
    struct TRef {
        size_t At, Length;
    };

    // The keys alone, in the items' order; kept as they are where no room can be had.
    void Compact() noexcept
    {
        std::string bytes;
        try {
            bytes.reserve(FBytes.size() - FGarbage);
        } catch (...) {
            return;
        }
        for (TRef& ref : FRefs) {
            const size_t at = bytes.size();
            bytes.append(FBytes, ref.At, ref.Length);
            ref.At = at;
        }
        FBytes.swap(bytes);
        FGarbage = 0;
    }

    std::string FBytes;
    std::vector<TRef> FRefs;
    size_t FGarbage = 0;   // bytes of keys no item has
};

TStringList::TStringList() = default;

TStringList::TStringList(bool OwnsObjects) : FOwnsObjects(OwnsObjects) {}

TStringList::~TStringList()
{
    OnChange = nullptr;
    OnChanging = nullptr;
    if (FOwnsObjects)
        for (const TStringItem& item : FList) FreeOwned(item);
}

TStringList::TStringItem TStringList::MakeItem(UnicodeStringView S, TObject* AObject)
{
    return TStringItem{UnicodeString(S), AObject, AObject && TObject::IsAlive(AObject) ? AObject->Serial() : 0};
}

void TStringList::FreeOwned(const TStringItem& Item) noexcept
{
    // An object freed elsewhere meanwhile (or stored twice) is not freed again.
    if (Item.FObject && Item.FSerial && TObject::IsAlive(Item.FObject, Item.FSerial)) delete Item.FObject;
}

void TStringList::CheckIndex(int32_t Index) const
{
    if (Index < 0 || Index >= GetCount()) ListError(SListIndexError, Index);
}

void TStringList::Changed()
{
    if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing()
{
    if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

void TStringList::SetUpdateState(bool Updating)
{
    if (Updating)
        Changing();
    else
        Changed();
}

UnicodeString TStringList::Get(int32_t Index) const
{
    return StringRef(Index);
}

const UnicodeString& TStringList::StringRef(int32_t Index) const
{
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)].FString;
}

TObject* TStringList::GetObject(int32_t Index) const
{
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)].FObject;
}

void TStringList::Put(int32_t Index, UnicodeStringView S)
{
    if (FSorted) ListError(SSortedListError, 0);
    CheckIndex(Index);
    Changing();
    FList[static_cast<size_t>(Index)].FString = S;
    Changed();
}

void TStringList::PutObject(int32_t Index, TObject* AObject)
{
    CheckIndex(Index);
    Changing();
    TStringItem& item = FList[static_cast<size_t>(Index)];
    const TStringItem made = MakeItem(u"", AObject);
    item.FObject = made.FObject;
    item.FSerial = made.FSerial;
    Changed();
}

void TStringList::Move(int32_t CurIndex, int32_t NewIndex)
{
    if (FSorted) ListError(SSortedListError, 0);
    CheckIndex(CurIndex);
    CheckIndex(NewIndex);
    if (CurIndex == NewIndex) return;
    Changing();
    const auto at = FList.begin();
    if (CurIndex < NewIndex) std::rotate(at + CurIndex, at + CurIndex + 1, at + NewIndex + 1);
    else std::rotate(at + NewIndex, at + CurIndex, at + CurIndex + 1);
    Changed();
}

void TStringList::Exchange(int32_t Index1, int32_t Index2)
{
    if (FSorted) ListError(SSortedListError, 0);
    CheckIndex(Index1);
    CheckIndex(Index2);
    Changing();
    std::swap(FList[static_cast<size_t>(Index1)], FList[static_cast<size_t>(Index2)]);
    Changed();
}

void TStringList::SetCapacity(int32_t NewCapacity)
{
    TStrings::SetCapacity(NewCapacity);
    if (static_cast<size_t>(NewCapacity) > FList.capacity()) {
        FList.reserve(static_cast<size_t>(NewCapacity));
    } else if (static_cast<size_t>(NewCapacity) < FList.capacity()) {
        std::vector<TStringItem> smaller;
        smaller.reserve(static_cast<size_t>(NewCapacity));
        for (TStringItem& item : FList) smaller.push_back(std::move(item));
        FList.swap(smaller);
    }
}

uint64_t TStringList::ObjectSerial(int32_t Index) const
{
    CheckIndex(Index);
    return FList[static_cast<size_t>(Index)].FSerial;
}

int TStringList::CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const
{
    return FCaseSensitive ? AnsiCompareStr(S1, S2) : AnsiCompareText(S1, S2);
}

bool TStringList::SameStrings(UnicodeStringView S1, UnicodeStringView S2) const
{
    return FCaseSensitive ? S1 == S2 : SameTextUpToCase(S1, S2);
}

void TStringList::PutOrAdd(int32_t Index, UnicodeStringView S)
{
    // Before the Add: a dupError list holding an empty line would refuse
    // that as a duplicate, which is not why the value is refused.
    if (FSorted) ListError(SSortedListError, 0);
    TStrings::PutOrAdd(Index, S);
}

void TStringList::MakeKey(UnicodeStringView S, bool CaseSensitive, std::string& Out)
{
    Out.clear();
    if (CaseSensitive)
        AppendAnsiStrSortKey(S, Out);
    else
        AppendAnsiTextSortKey(S, Out);
}

bool TStringList::KeepsKeys() const noexcept { return typeid(*this) == typeid(TStringList); }

std::unique_ptr<TStringList::TSortKeys> TStringList::KeysFor(const std::vector<TStringItem>& Items,
                                                             bool CaseSensitive)
{
    auto keys = std::make_unique<TSortKeys>();
    std::string key;
    for (size_t i = 0; i < Items.size(); ++i) {
        MakeKey(Items[i].FString, CaseSensitive, key);
        keys->Insert(i, key);
    }
    return keys;
}

void TStringList::KeepKeys()
{
    FKeys.reset();
    if (FSorted && KeepsKeys()) FKeys = KeysFor(FList, FCaseSensitive);
}

int32_t TStringList::Add(UnicodeStringView S) { return AddObject(S, nullptr); }

int32_t TStringList::AddObject(UnicodeStringView S, TObject* AObject)
{
    int32_t result = GetCount();
    std::string key;
    if (FSorted) {
        bool found;
        if (FKeys) {
            MakeKey(S, FCaseSensitive, key);
            found = FindKey(key, result);
        } else {
            found = Find(S, result);
        }
        // Under the collation a duplicate is the same text (up to case
        // unless CaseSensitive): strings it cannot tell apart ('ab' and
        // 'a'#0'b') are two. A subclass's own order says what is equal.
        if (found && (FDuplicates == dupIgnore || FDuplicates == dupError)) {
            int32_t same = result;
            if (FKeys)
                for (same = -1; result < GetCount() && FKeys->Key(static_cast<size_t>(result)) == key; ++result)
                    if (SameStrings(FList[static_cast<size_t>(result)].FString, S)) {
                        same = result;
                        break;
                    }
            if (same >= 0 && FDuplicates == dupIgnore) return same;
            if (same >= 0) ListError(SDuplicateString, 0);
        }
    }
    InsertKeyed(result, S, AObject, key);
    return result;
}

void TStringList::Insert(int32_t Index, UnicodeStringView S) { InsertObject(Index, S, nullptr); }

void TStringList::InsertObject(int32_t Index, UnicodeStringView S, TObject* AObject)
{
    if (FSorted) ListError(SSortedListError, 0);
    if (Index < 0 || Index > GetCount()) ListError(SListIndexError, Index);
    InsertItem(Index, S, AObject);
}

void TStringList::InsertItem(int32_t Index, UnicodeStringView S, TObject* AObject)
{
    std::string key;
    if (FKeys) MakeKey(S, FCaseSensitive, key);
    InsertKeyed(Index, S, AObject, key);
}

void TStringList::InsertKeyed(int32_t Index, UnicodeStringView S, TObject* AObject, std::string_view Key)
{
    TStringItem item = MakeItem(S, AObject);
    Changing();
    FList.insert(FList.begin() + Index, std::move(item));
    if (FKeys) {
        try {
            FKeys->Insert(static_cast<size_t>(Index), Key);
        } catch (...) {
            FList.erase(FList.begin() + Index);
            throw;
        }
    }
    Changed();
}

void TStringList::AddLines(size_t Count, const TLineSource& Next)
{
    if (FSorted) return TStrings::AddLines(Count, Next);   // each line finds its place
    Changing();
    FList.reserve(FList.size() + Count);
    AdviseHugePages(FList.data() + FList.size(), Count * sizeof(TStringItem));
    for (UnicodeString line; Next(line);) FList.push_back(TStringItem{std::move(line), nullptr, 0});
    Changed();
}

void TStringList::Delete(int32_t Index)
{
    CheckIndex(Index);
    Changing();
    const TStringItem item = std::move(FList[static_cast<size_t>(Index)]);
    FList.erase(FList.begin() + Index);
    if (FKeys) FKeys->Erase(static_cast<size_t>(Index));
    if (FOwnsObjects) FreeOwned(item);
    Changed();
}

void TStringList::Clear()
{
    Cleared();
    if (FList.empty()) return;
    Changing();
    std::vector<TStringItem> old;
    old.swap(FList);
    if (FKeys) FKeys->Clear();
    if (FOwnsObjects)
        for (const TStringItem& item : old) FreeOwned(item);
    Changed();
}

void TStringList::ReplaceItems(const std::function<void()>& Fill)
{
    // The old items and their keys wait aside until Fill is done.
    std::unique_ptr<TSortKeys> keys = FKeys ? std::make_unique<TSortKeys>() : nullptr;
    std::vector<TStringItem> old;
    Changing();
    old.swap(FList);
    FKeys.swap(keys);
    try {
        Fill();
    } catch (...) {
        // What Fill added goes; its objects are not the list's yet.
        FList.swap(old);
        FKeys.swap(keys);
        throw;
    }
    Cleared();
    if (FOwnsObjects)
        for (const TStringItem& item : old) FreeOwned(item);
    Changed();
}

void TStringList::Assign(TPersistent* Source)
{
    if (Source == this || !Source || !Source->InheritsFrom(TStringList::StaticClass())) return TStrings::Assign(Source);
    const auto& source = *static_cast<const TStringList*>(Source);
    Updating([&] {
        // The copy is made whole, in the source's settings, before the list
        // changes; CaseSensitive goes first, as this class's order reads it.
        const bool caseSensitive = FCaseSensitive;
        std::vector<TStringItem> items;
        std::unique_ptr<TSortKeys> keys;
        FCaseSensitive = source.FCaseSensitive;
        try {
            items = source.FList;
            if (source.FSorted) {
                if (typeid(*this) != typeid(source)) {
                    std::vector<int32_t> order = SortOrder(items);
                    Reorder(items, order);
                }
                if (KeepsKeys()) keys = source.FKeys ? std::make_unique<TSortKeys>(*source.FKeys) : KeysFor(items, FCaseSensitive);
            }
            AssignSettings(source);
        } catch (...) {
            FCaseSensitive = caseSensitive;
            throw;
        }
        Changing();
        FList.swap(items);
        FKeys = std::move(keys);
        FSorted = source.FSorted;
        FDuplicates = source.FDuplicates;
        TakeTextForm(source);
        if (FOwnsObjects)
            for (const TStringItem& item : items) FreeOwned(item);
        Changed();
    });
}

int32_t TStringList::IndexOf(UnicodeStringView S) const
{
    if (!FSorted) return TStrings::IndexOf(S);
    int32_t result;
    return Find(S, result) ? result : -1;
}

namespace {

// Binary search of Count items by Compare(I), the item at I against the one
// sought: true when found; Index is where (the first of its equals) or where
// it would go.
template <class TCompare> bool BinarySearch(int32_t Count, TCompare&& Compare, int32_t& Index)
{
    bool result = false;
    int32_t l = 0, h = Count - 1;
    while (l <= h) {
        const int32_t i = l + (h - l) / 2;
        const int c = Compare(i);
        if (c < 0) {
            l = i + 1;
        } else {
            h = i - 1;
            result |= c == 0;
        }
    }
    Index = l;
    return result;
}

}  // namespace

bool TStringList::Find(UnicodeStringView S, int32_t& Index) const
{
    if (FKeys) {
        std::string key;
        MakeKey(S, FCaseSensitive, key);
        return FindKey(key, Index);
    }
    return BinarySearch(GetCount(), [&](int32_t I) { return CompareStrings(FList[static_cast<size_t>(I)].FString, S); },
                        Index);
}

bool TStringList::FindKey(std::string_view Key, int32_t& Index) const
{
    return BinarySearch(GetCount(), [&](int32_t I) { return FKeys->Key(static_cast<size_t>(I)).compare(Key); }, Index);
}

namespace {

// A stable merge sort of the indices 0 .. N-1 by Less: the order the items
// take. Less sees the items where they were; one that is not a consistent
// order gives some order, never a fault.
template <class TLess> std::vector<int32_t> SortedOrder(size_t N, TLess&& Less)
{
    std::vector<int32_t> order(N), scratch(N);
    for (size_t i = 0; i < N; ++i) order[i] = static_cast<int32_t>(i);
    for (size_t width = 1; width < N; width *= 2) {
        for (size_t lo = 0; lo < N; lo += 2 * width) {
            const size_t mid = std::min(lo + width, N), hi = std::min(lo + 2 * width, N);
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) scratch[out++] = Less(order[b], order[a]) ? order[b++] : order[a++];
            while (a < mid) scratch[out++] = order[a++];
            while (b < hi) scratch[out++] = order[b++];
        }
        order.swap(scratch);
    }
    return order;
}

// The first eight bytes of Key from At on, big-endian, zeros past its end.
inline uint64_t KeyBytes(std::string_view Key, size_t At) noexcept
{
    uint64_t bytes = 0;
    if (At + 8 <= Key.size()) {
        std::memcpy(&bytes, Key.data() + At, 8);
        if constexpr (std::endian::native == std::endian::little) bytes = __builtin_bswap64(bytes);
        return bytes;
    }
    for (size_t k = At; k < At + 8; ++k) bytes = bytes << 8 | (k < Key.size() ? static_cast<uint8_t>(Key[k]) : 0);
    return bytes;
}

// The order of texts by their collation keys, Append(Index, Out) adding
// each text's key to Out: the keys sit in one buffer, and what is sorted is
// each text's index with its key's first sixteen bytes as two numbers, so
// that most comparisons read neither the buffer nor the list. Equal keys
// keep their texts' order: the index decides last.
template <class TAppend> std::vector<int32_t> KeyOrder(size_t Count, TAppend&& Append, size_t Reserve)
{
    struct TEntry {
        uint64_t Head, Next;   // bytes 0-7 and 8-15 as KeyBytes gives them
        size_t At;             // where the key starts in the buffer
        uint32_t Length;
        int32_t Index;
    };
    constexpr uint32_t Heads = 16;
    std::string buffer;
    buffer.reserve(Reserve);
    AdviseHugePages(buffer.data(), Reserve);
    std::vector<TEntry> entries;
    entries.reserve(Count);
    AdviseHugePages(entries.data(), Count * sizeof(TEntry));
    for (size_t i = 0; i < Count; ++i) {
        const size_t at = buffer.size();
        Append(i, buffer);
        const std::string_view key = std::string_view(buffer).substr(at);
        entries.push_back(TEntry{KeyBytes(key, 0), KeyBytes(key, 8), at, static_cast<uint32_t>(key.size()),
                                 static_cast<int32_t>(i)});
    }
    const char* keys = buffer.data();
    std::sort(entries.begin(), entries.end(), [keys](const TEntry& A, const TEntry& B) {
        if (A.Head != B.Head) return A.Head < B.Head;
        if (A.Next != B.Next) return A.Next < B.Next;
        // The first sixteen bytes (or the shorter key) are equal.
        const uint32_t common = std::min(A.Length, B.Length);
        if (common > Heads) {
            const int c = std::memcmp(keys + A.At + Heads, keys + B.At + Heads, common - Heads);
            if (c != 0) return c < 0;
        }
        if (A.Length != B.Length) return A.Length < B.Length;
        return A.Index < B.Index;
    });
    std::vector<int32_t> order;
    order.reserve(Count);
    for (const TEntry& entry : entries) order.push_back(entry.Index);
    return order;
}

}  // namespace

void TStringList::Sort()
{
    if (FSorted || FList.size() <= 1) return;
    Changing();
    const size_t n = FList.size();
    std::vector<int32_t> order = SortOrder(FList);
    if (FList.size() == n) Reorder(FList, order);
    Changed();
}

std::vector<int32_t> TStringList::SortOrder(const std::vector<TStringItem>& Items) const
{
    const size_t n = Items.size();
    if (!KeepsKeys()) {
        // A subclass may compare otherwise: its own comparison decides.
        return SortedOrder(n, [&](int32_t A, int32_t B) {
            return CompareStrings(Items[static_cast<size_t>(A)].FString, Items[static_cast<size_t>(B)].FString) < 0;
        });
    }
    // Keys that order as CompareStrings does: each text is collated once,
    // not once per comparison.
    const bool caseSensitive = FCaseSensitive;
    size_t length = 0;
    for (const TStringItem& item : Items) length += item.FString.size();
    return KeyOrder(
        n, [&](size_t Index, std::string& Out) {
            if (caseSensitive) AppendAnsiStrSortKey(Items[Index].FString, Out);
            else AppendAnsiTextSortKey(Items[Index].FString, Out);
        },
        std::min<size_t>(length * 2 + n * 8, size_t(64) << 20));   // a first guess; the buffer grows past it
}

void TStringList::CustomSort(const TStringListSortCompare& Compare)
{
    const size_t n = FList.size();
    if (FSorted || n <= 1) return;
    Changing();
    std::vector<int32_t> order = SortedOrder(n, [&](int32_t A, int32_t B) { return Compare(*this, A, B) < 0; });
    if (FList.size() == n) Reorder(FList, order);   // a comparison that changed the list leaves it as it is
    Changed();
}

void TStringList::Reorder(std::vector<TStringItem>& Items, std::vector<int32_t>& Order)
{
    // In place, a cycle of the permutation at a time; a place done is marked
    // by its entry made negative.
    for (size_t start = 0; start < Order.size(); ++start) {
        if (Order[start] < 0) continue;
        if (static_cast<size_t>(Order[start]) == start) {
            Order[start] = ~Order[start];
            continue;
        }
        TStringItem held = std::move(Items[start]);
        size_t to = start;
        for (;;) {
            const auto from = static_cast<size_t>(Order[to]);
            Order[to] = ~Order[to];
            if (from == start) {
                Items[to] = std::move(held);
                break;
            }
            Items[to] = std::move(Items[from]);
            to = from;
        }
    }
}

void TStringList::SetSorted(bool Value)
{
    if (FSorted == Value) return;
    if (Value) Sort();
    FSorted = Value;
    KeepKeys();
}

void TStringList::SetCaseSensitive(bool Value)
{
    if (FCaseSensitive == Value) return;
    FCaseSensitive = Value;
    if (FSorted) {
        SetSorted(false);
        SetSorted(true);
    }
}

}  // namespace Rtl
