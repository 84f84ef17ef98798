// TStrings and TStringList: line and delimited text, name=value pairs, text
// files with byte order marks, sorted lists with duplicate handling and the
// change events of TStringList.
#include "Rtl/StringList.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Rtl/Strings.h"

namespace Rtl {

namespace {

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

// The 1-based line of Text at which it ends.
int32_t LineAtEnd(UnicodeStringView Text) noexcept
{
    int32_t line = 1;
    for (size_t i = 0; i < Text.size(); ++i)
        if (Text[i] == u'\n' || (Text[i] == u'\r' && (i + 1 == Text.size() || Text[i + 1] != u'\n'))) ++line;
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
        const auto* source = static_cast<const TStrings*>(Source);
        Updating([&] {
            Clear();
            FDelimiter = source->FDelimiter;
            FQuoteChar = source->FQuoteChar;
            FNameValueSeparator = source->FNameValueSeparator;
            FStrictDelimiter = source->FStrictDelimiter;
            FLineBreak = source->FLineBreak;
            FLineBreakSet = source->FLineBreakSet;
            SetDefaultEncoding(source->DefaultEncoding());
            TStrings::AddStrings(*source);
        });
        return;
    }
    TPersistent::Assign(Source);
}

int TStrings::CompareStrings(UnicodeStringView S1, UnicodeStringView S2) const { return AnsiCompareText(S1, S2); }

int32_t TStrings::IndexOf(UnicodeStringView S) const
{
    for (int32_t i = 0, n = GetCount(); i < n; ++i)
        if (CompareStrings(Get(i), S) == 0) return i;
    return -1;
}

int32_t TStrings::IndexOfName(UnicodeStringView Name) const
{
    for (int32_t i = 0, n = GetCount(); i < n; ++i) {
        const UnicodeString s = Get(i);
        const size_t p = s.find(FNameValueSeparator);
        if (p != UnicodeString::npos && CompareStrings(UnicodeStringView(s).substr(0, p), Name) == 0) return i;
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
    // The line breaks alone are checked first, each line as it comes: the
    // text never grows past the longest a text may be.
    const int32_t n = GetCount();
    CheckStringLength(0, static_cast<size_t>(n) * FLineBreak.size());
    UnicodeString result;
    for (int32_t i = 0; i < n; ++i) {
        const UnicodeString line = Get(i);
        CheckStringLength(result.size(), line.size() + FLineBreak.size());
        result += line;
        result += FLineBreak;
    }
    return result;
}

void TStrings::SetText(UnicodeStringView Value)
{
    Updating([&] {
        Clear();
        size_t p = 0;
        if (FLineBreak != sLineBreak) {
            const UnicodeString lineBreak = FLineBreak;   // an event may set it
            while (p < Value.size()) {
                const size_t at = lineBreak.empty() ? UnicodeString::npos : Value.find(lineBreak, p);
                Add(Value.substr(p, at == UnicodeString::npos ? UnicodeString::npos : at - p));
                if (at == UnicodeString::npos) break;
                p = at + lineBreak.size();
            }
            return;
        }
        while (p < Value.size()) {
            const size_t start = p;
            while (p < Value.size() && Value[p] != u'\n' && Value[p] != u'\r') ++p;
            Add(Value.substr(start, p - start));
            if (p < Value.size() && Value[p] == u'\r') ++p;
            if (p < Value.size() && Value[p] == u'\n') ++p;
        }
    });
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
    List.Clear();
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
    Updating([&] { SplitDelimited(*this, Value, u',', u'"', false); });
}

UnicodeString TStrings::DelimitedText() const { return JoinDelimited(*this, FDelimiter, FQuoteChar, FStrictDelimiter); }

void TStrings::SetDelimitedText(UnicodeStringView Value)
{
    Updating([&] { SplitDelimited(*this, Value, FDelimiter, FQuoteChar, FStrictDelimiter); });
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

void TStrings::LoadFromBytes(std::string_view Bytes, UnicodeStringView Source)
{
    TEncoding* encoding = DefaultEncoding();
    bool marked = false;
    for (TEncoding* e : {TEncoding::UTF8(), TEncoding::Unicode(), TEncoding::BigEndianUnicode()})
        if (Bytes.starts_with(e->GetPreamble())) {
            encoding = e;
            marked = true;
            break;
        }
    const std::string_view preamble = encoding->GetPreamble();
    if (Bytes.starts_with(preamble)) Bytes.remove_prefix(preamble.size());
    TTextForm form;
    UnicodeString text;
    if (!encoding->TryGetString(Bytes, text)) {
        if (marked || encoding != TEncoding::Default()) {
            bool invalid = false;
            const size_t valid = encoding->ValidPrefix(Bytes, invalid);
            RaiseTextLine(SUndecodableFileLine, SUndecodableLine, Source,
                          LineAtEnd(encoding->GetString(Bytes.substr(0, valid))), *encoding);
        }
        encoding = TEncoding::ANSI();
        text = encoding->GetString(Bytes);
    }
    const size_t end = text.find_first_of(u"\r\n");
    if (end != UnicodeString::npos)
        form.LineBreak = text[end] == u'\r' && end + 1 < text.size() && text[end + 1] == u'\n' ? u"\r\n"
                                                                                            : text.substr(end, 1);
    form.TrailingLineBreak = text.empty() || text.back() == u'\n' || text.back() == u'\r';
    SetText(text);
    FEncoding.Set(encoding);
    FTextForm = std::move(form);
}

std::string TStrings::TextBytes(UnicodeStringView Target) const
{
    const TEncoding* encoding = Encoding() ? Encoding() : DefaultEncoding();
    const UnicodeString& lineBreak = FLineBreakSet ? FLineBreak : FTextForm.LineBreak;
    const bool trailing = FLineBreakSet || FTextForm.TrailingLineBreak;
    UnicodeString text;
    const int32_t count = GetCount();
    // A plain string list lends its items: no copy of each.
    const TStringList* items = ClassType() == TStringList::StaticClass() ? static_cast<const TStringList*>(this) : nullptr;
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

void TStrings::LoadFromFile(UnicodeStringView FileName) { LoadFromBytes(LoadFileContent(FileName), FileName); }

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

int32_t TStringList::Add(UnicodeStringView S) { return AddObject(S, nullptr); }

int32_t TStringList::AddObject(UnicodeStringView S, TObject* AObject)
{
    int32_t result;
    if (!FSorted) {
        result = GetCount();
    } else if (Find(S, result)) {
        switch (FDuplicates) {
        case dupIgnore: return result;
        case dupError: ListError(SDuplicateString, 0);
        case dupAccept: break;
        }
    }
    InsertItem(result, S, AObject);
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
    Changing();
    FList.insert(FList.begin() + Index, MakeItem(S, AObject));
    Changed();
}

void TStringList::Delete(int32_t Index)
{
    CheckIndex(Index);
    Changing();
    const TStringItem item = std::move(FList[static_cast<size_t>(Index)]);
    FList.erase(FList.begin() + Index);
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
    if (FOwnsObjects)
        for (const TStringItem& item : old) FreeOwned(item);
    Changed();
}

void TStringList::Assign(TPersistent* Source)
{
    TStrings::Assign(Source);
    if (Source != this && Source && Source->InheritsFrom(TStringList::StaticClass())) {
        const auto* source = static_cast<const TStringList*>(Source);
        FCaseSensitive = source->FCaseSensitive;
        FDuplicates = source->FDuplicates;
        FSorted = source->FSorted;
    }
}

int32_t TStringList::IndexOf(UnicodeStringView S) const
{
    if (!FSorted) return TStrings::IndexOf(S);
    int32_t result;
    return Find(S, result) ? result : -1;
}

bool TStringList::Find(UnicodeStringView S, int32_t& Index) const
{
    bool result = false;
    int32_t l = 0, h = GetCount() - 1;
    while (l <= h) {
        const int32_t i = l + (h - l) / 2;
        const int c = CompareStrings(FList[static_cast<size_t>(i)].FString, S);
        if (c < 0) {
            l = i + 1;
        } else {
            h = i - 1;
            if (c == 0) {
                result = true;
                if (FDuplicates != dupAccept) l = i;
            }
        }
    }
    Index = l;
    return result;
}

void TStringList::Sort()
{
    CustomSort([](TStringList& List, int32_t Index1, int32_t Index2) {
        return List.CompareStrings(List.FList[static_cast<size_t>(Index1)].FString,
                                   List.FList[static_cast<size_t>(Index2)].FString);
    });
}

void TStringList::CustomSort(const TStringListSortCompare& Compare)
{
    const size_t n = FList.size();
    if (FSorted || n <= 1) return;
    Changing();
    // A merge sort of indices over the untouched list: the comparison always
    // sees the items where they were, and one that is not a consistent
    // order gives some order, never a fault.
    std::vector<int32_t> order(n), scratch(n);
    for (size_t i = 0; i < n; ++i) order[i] = static_cast<int32_t>(i);
    for (size_t width = 1; width < n; width *= 2) {
        for (size_t lo = 0; lo < n; lo += 2 * width) {
            const size_t mid = std::min(lo + width, n), hi = std::min(lo + 2 * width, n);
            size_t a = lo, b = mid, out = lo;
            while (a < mid && b < hi) scratch[out++] = Compare(*this, order[b], order[a]) < 0 ? order[b++] : order[a++];
            while (a < mid) scratch[out++] = order[a++];
            while (b < hi) scratch[out++] = order[b++];
        }
        order.swap(scratch);
    }
    if (FList.size() == n) {   // a comparison that changed the list leaves it as it is
        std::vector<TStringItem> sorted;
        sorted.reserve(n);
        for (int32_t i : order) sorted.push_back(std::move(FList[static_cast<size_t>(i)]));
        FList.swap(sorted);
    }
    Changed();
}

void TStringList::SetSorted(bool Value)
{
    if (FSorted == Value) return;
    if (Value) Sort();
    FSorted = Value;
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
