// The slicer and the text routines of the code-generation toolkit. Slicing
// is one pass over the buffer: a marker is accepted only when the bytes
// since the last accepted marker decode strictly, and that check keeps the
// offset up to which the segment is known to decode, so a file full of
// candidate markers still costs linear time. Saving is the file layer's
// whole-file save.
#include "CodeGen/CodeGeneration.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>

#include "CodeGen/Exceptions.h"
#include "Platform/Os/Files.h"
#include "Rtl/Format.h"
#include "Rtl/NameWalk.h"
#include "Rtl/ScriptObjectOwnership.h"
#include "Rtl/StringList.h"
#include "Rtl/Strings.h"
#include "Rtl/SystemNames.h"

namespace CodeGen {

using Rtl::Format;
using Rtl::Raise;
using Rtl::TBytes;

namespace {

// A named fragment belongs to its slicer: a script's Free is refused.
[[maybe_unused]] const bool FragmentsBelongToTheirSlicer =
    Rtl::RegisterScriptFreeProc(TNamedTextFragment::StaticClass(), nullptr);

//                                 start opener    start closer  end marker
constexpr TMarkerSet MarkerSets[] = {
    /* etDelphi */ {u"{$REGION '", u"'}",       u"{$ENDREGION}"},
    /* etCSharp */ {u"/*--<",      u"*/",       u"/*>--*/"},
    /* etXml    */ {u"<!--<-<",    u"-->",      u"<!-->->-->"},
};
// MarkerSetOf uses the encapsulation type as an index into this table, so the rows must stand in
// the order of the enumeration. A type added without its row stops the build here.
static_assert(std::size(MarkerSets) == EncapsulationTypeCount);

[[noreturn]] void RaiseToolkit(UnicodeStringView Msg) { Raise<EQelCodeGenUclsCodeGenerationException>(UnicodeString(Msg)); }
[[noreturn]] void RaiseToolkit(UnicodeStringView Msg, UnicodeStringView Arg)
{
    Raise<EQelCodeGenUclsCodeGenerationException>(Format(Msg, {UnicodeString(Arg)}));
}

// Code is in the Win32 numbering, so an errno has to be translated before it is passed, as
// ReadWholeFile does. Msg takes two arguments: the file name, then the system's text for Code.
template <class E>
[[noreturn]] void RaiseFileError(UnicodeStringView Msg, UnicodeStringView FileName, uint32_t Code)
{
    Raise<E>(Format(Msg, {UnicodeString(FileName), Rtl::SysErrorMessage(Code)}));
}

std::string_view View(const uint8_t* Data, size_t Length) noexcept
{
    return {reinterpret_cast<const char*>(Data), Length};
}

// The system name of FileName; a refused name raises E as one that does not exist would.
template <class E>
std::string SystemName(UnicodeStringView FileName, UnicodeStringView Msg)
{
    std::string name;
    if (const uint32_t code = Rtl::ToSystemName(FileName, name)) RaiseFileError<E>(Msg, FileName, code);
    return name;
}

// Owns one descriptor and closes it on every way out, including the raises in ReadWholeFile.
// Copying is deleted because two owners would close the same number twice. A negative value, from
// a failed open, is held but not closed.
class TFd {
public:
    explicit TFd(int Fd) noexcept : FFd(Fd) {}
    ~TFd()
    {
        if (FFd >= 0) ::close(FFd);
    }
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const noexcept { return FFd; }

private:
    int FFd;
};

TBytes ReadWholeFile(UnicodeStringView FileName)
{
    std::string path = SystemName<Rtl::EFOpenError>(FileName, Rtl::SFOpenErrorEx);
    // Non-blocking, so that a FIFO without a writer reads as empty instead of hanging.
    TFd fd(Rtl::OpenWalked(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st {};
    int err = 0;
    // errno is copied right after the call that failed, before another call can overwrite it. A
    // directory can be opened for reading, so it is turned away by its mode, with the same
    // exception as a failed open.
    if (fd.Get() < 0) err = errno;
    else if (::fstat(fd.Get(), &st) != 0) err = errno;
    else if (S_ISDIR(st.st_mode)) err = EISDIR;
    if (err) RaiseFileError<Rtl::EFOpenError>(Rtl::SFOpenErrorEx, FileName, Rtl::Win32ErrorFromErrno(err));
    // Fragment lengths are 32-bit: a longer file (or an endless device) is refused.
    constexpr size_t limit = INT32_MAX;
    // Only a regular file has a size worth trusting before the read. The loop below tests the
    // limit again, because a pipe or device reports no useful size and a regular file can grow
    // while it is read.
    if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > limit) Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    TBytes data;
    if (S_ISREG(st.st_mode)) data.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        // On a non-blocking descriptor EAGAIN means that a writer exists but has nothing ready.
        // Reading ends there with the bytes received so far, whereas an interrupted read (EINTR)
        // is repeated.
        if (n < 0 && errno == EAGAIN) break;
        if (n < 0) Raise<Rtl::EReadError>(Rtl::SReadError);
        if (n == 0) break;
        if (data.size() + static_cast<size_t>(n) > limit) Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
        data.insert(data.end(), buf, buf + n);
    }
    return data;
}

// A whole-file save of the parts: the old file stays whole when it fails.
void WriteFile(UnicodeStringView FileName, std::span<const std::string_view> Parts)
{
    Rtl::TFileSave file;
    if (const uint32_t code = file.Begin(FileName)) RaiseFileError<Rtl::EFCreateError>(Rtl::SFCreateErrorEx, FileName, code);
    // A write that fails (a full disk, the limit on file sizes) names the file, as the other saves do.
    for (std::string_view part : Parts)
        if (const uint32_t code = file.Write(part)) RaiseFileError<Rtl::EFCreateError>(Rtl::SFCreateErrorEx, FileName, code);
    // Commit is reached only after every part was written, since each failing step raises. Begin,
    // the writes and Commit must keep this order.
    if (const uint32_t code = file.Commit()) RaiseFileError<Rtl::EFCreateError>(Rtl::SFCreateErrorEx, FileName, code);
}

// Whether the bytes from a segment's start to a candidate marker decode
// strictly. The offset known to decode only grows while the segment lasts,
// and an invalid sequence stays invalid however far the segment reaches.
class TSegmentCheck {
public:
    TSegmentCheck(const Rtl::TEncoding& Encoding, const uint8_t* Buf) noexcept
        : FEncoding(Encoding), FBuf(Buf), FIncremental(Encoding.Codec() != Rtl::TCodec::cdIconv)
    {
    }
    size_t Start() const noexcept { return FStart; }
    void Restart(size_t Start) noexcept
    {
        FStart = FValid = Start;
        FInvalid = false;
    }
    // Between two calls of Restart, End must not decrease: FValid may already stand at the last
    // End, and End - FValid is unsigned. Slice keeps to this because its position only moves
    // forward.
    bool Decodes(size_t End)
    {
        if (End == FStart) return true;
        // The incremental check resumes at FValid, which needs a codec whose state at that offset
        // does not depend on earlier bytes. The iconv codecs give no such promise, so their whole
        // segment is decoded again and the text thrown away.
        if (!FIncremental) {   // a shifting code page decodes from the start each time
            Rtl::UnicodeString ignored;
            return FEncoding.TryGetString(View(FBuf + FStart, End - FStart), ignored);
        }
        if (FInvalid) return false;
        bool invalid = false;
        FValid += FEncoding.ValidPrefix(View(FBuf + FValid, End - FValid), invalid);
        FInvalid = invalid;
        // False without FInvalid means that End cuts a character in half. The segment can still
        // become valid, because a later call with a larger End continues from FValid.
        return FValid == End;
    }

private:
    const Rtl::TEncoding& FEncoding;
    const uint8_t* FBuf;
    bool FIncremental;
    size_t FStart = 0;
    size_t FValid = 0;
    bool FInvalid = false;
};

// An empty prefix answers false, so an encoding without a preamble is not taken as detected and no
// byte order mark fragment is made for it.
bool StartsWith(const TBytes& Buf, std::string_view Prefix) noexcept
{
    return !Prefix.empty() && Buf.size() >= Prefix.size() && std::memcmp(Buf.data(), Prefix.data(), Prefix.size()) == 0;
}

}  // namespace

const TMarkerSet& MarkerSetOf(TEncapsulationType EncapsulationType) noexcept
{
    // The remainder keeps the index inside the table for a value outside the enumeration: with
    // three rows, 4 picks row 1.
    return MarkerSets[static_cast<size_t>(EncapsulationType) % std::size(MarkerSets)];
}

// ---- TNamedTextFragment ----------------------------------------------------------------

UnicodeString TNamedTextFragment::GetText() const
{
    const TTextFragment& f = *FTextFragment;
    // Replaced text lives in the fragment's own bytes, original text in the slicer's buffer. Both
    // are decoded on each call, so nothing cached can go stale after SetText.
    if (f.RecType == tfVariableNewText)
        return f.RecNewData.empty() ? UnicodeString()
                                    : FSlicer->Encoding()->GetStringStrict(View(f.RecNewData.data(), f.RecNewData.size()));
    return f.RecLength == 0 ? UnicodeString()
                            : FSlicer->Encoding()->GetStringStrict(View(f.RecOriginalData, static_cast<size_t>(f.RecLength)));
}

void TNamedTextFragment::SetText(UnicodeStringView Value)
{
    TBytes bytes = FSlicer->Encoding()->GetBytes(Value);
    // The check comes before the fragment is touched, so refused text leaves the earlier content
    // in place. RecOriginalData and RecLength stay as they were even after a change, because
    // UpdateFile compares against them.
    FSlicer->CheckRegionBytes(FTextFragment->RecName, bytes);
    FTextFragment->RecNewData = std::move(bytes);
    FTextFragment->RecType = tfVariableNewText;
}

// ---- TTextFileSlicer -------------------------------------------------------------------

TTextFileSlicer::TTextFileSlicer(UnicodeString Filename, Rtl::TEncoding* Encoding, TEncapsulationType EncapsulationType)
    : FEncoding(Encoding), FFilename(std::move(Filename)), FMarkerSet(MarkerSetOf(EncapsulationType))
{
    // A destructor does not run for an object whose constructor throws, so the fragments made
    // before a slicing error are freed by hand here.
    try {
        FBuf = ReadWholeFile(FFilename);
        size_t mark = 0;
        // Without a given encoding the preamble decides, and a file with none is read as ANSI.
        // With a given encoding only that encoding's own preamble is skipped; another one stays in
        // the text as ordinary bytes.
        if (!FEncoding) {
            for (Rtl::TEncoding* e : {Rtl::TEncoding::UTF8(), Rtl::TEncoding::Unicode(), Rtl::TEncoding::BigEndianUnicode()})
                if (StartsWith(FBuf, e->GetPreamble())) {
                    FEncoding = e;
                    mark = e->GetPreamble().size();
                    break;
                }
            if (!FEncoding) FEncoding = Rtl::TEncoding::ANSI();
        } else if (StartsWith(FBuf, FEncoding->GetPreamble())) {
            mark = FEncoding->GetPreamble().size();
        }
        FEncodingHold = Rtl::TObjectHold(FEncoding);
        Slice(mark);
    } catch (...) {
        Clear();
        throw;
    }
}

TTextFileSlicer::~TTextFileSlicer() { Clear(); }

void TTextFileSlicer::Clear() noexcept
{
    // The named fragments go first because they point into the list of text fragments, which the
    // loop after them deletes.
    for (auto& entry : FNamedTextFragments) delete entry.second;
    FNamedTextFragments.clear();
    while (FHead) delete std::exchange(FHead, FHead->RecNext);
    FTail = nullptr;
}

// Cuts the buffer into fragments that cover it without gaps, so that saving them in order restores
// the file. With Delphi markers, a{$REGION 'X'}b{$ENDREGION}c gives static 0 to 14, region X 14 to
// 15 and static 15 to 28: the markers belong to the static parts, and only the b can be replaced.
void TTextFileSlicer::Slice(size_t MarkLength)
{
    const TBytes markers[3] = {FEncoding->GetBytes(FMarkerSet.StartOpener), FEncoding->GetBytes(FMarkerSet.StartCloser),
                               FEncoding->GetBytes(FMarkerSet.EndMarker)};
    // The state is also the index of the marker awaited next, so these names must keep the order
    // of the markers array: opener, closer, end marker.
    enum TState { Outside, InName, InRegion };
    const uint8_t* buf = FBuf.data();
    const size_t n = FBuf.size();
    // Candidates are tried only at whole code units counted from the end of the preamble. In
    // UTF-16 this keeps a match from starting in the middle of a unit.
    const size_t step = FEncoding->CodeUnitSize();
    TSegmentCheck segment(*FEncoding, buf);
    if (MarkLength) Append(tfBOM, 0, MarkLength);
    size_t p = MarkLength, f = MarkLength;
    segment.Restart(p);
    TState state = Outside;
    UnicodeString name;
    for (;;) {
        const TBytes& m = markers[state];
        // The p > n test stands first because n - p is unsigned and would wrap.
        if (p > n || n - p < m.size()) break;
        if (step == 1) {   // jump to the next candidate first byte
            // The length counts the positions at which the whole marker still fits: with 20 bytes
            // left and a marker of 12, that is 9. The test above keeps it at 1 or more.
            const void* q = std::memchr(buf + p, m[0], n - p - m.size() + 1);
            if (!q) break;
            p = static_cast<size_t>(static_cast<const uint8_t*>(q) - buf);
        }
        // The cheap byte comparison runs first, the decoding check only on a match. Bytes that
        // look like a marker but start inside a multi-byte character fail the check, and the
        // search goes on in the same state.
        if (std::memcmp(buf + p, m.data(), m.size()) != 0 || !segment.Decodes(p)) {
            p += step;
            continue;
        }
        const size_t at = p;
        p += m.size();
        switch (state) {
        case Outside:   // the pending static fragment will include the opener
            state = InName;
            break;
        case InName:    // the name, then a static fragment that ends with the whole start marker
            name = FEncoding->GetStringStrict(View(buf + segment.Start(), at - segment.Start()));
            Append(tfStaticText, f, p);
            f = p;
            state = InRegion;
            break;
        case InRegion:  // the region's content; the next static fragment begins with the end marker
            // An empty region still gets its fragment, of length 0, so that it can be found by
            // name and filled.
            Append(tfVariableOriginalText, f, at, std::move(name));
            f = at;
            state = Outside;
            break;
        }
        // The next segment starts behind the marker, so the marker's own bytes are not part of the
        // next check or of the region's name.
        segment.Restart(p);
    }
    switch (state) {
    case Outside:
        if (f < n) Append(tfStaticText, f, n);
        break;
    case InName: RaiseSlicing(UnicodeString(SUnterminatedStartOfNamedTextFragment));
    case InRegion: RaiseSlicing(Format(SUnterminatedNamedTextFragment, {name}));
    }
}

void TTextFileSlicer::RaiseSlicing(UnicodeString Msg) const
{
    Rtl::RaiseWithCause<EQelCodeGenUclsCodeGenerationException>(u"in the file \"" + FFilename + u"\"", std::move(Msg));
}

void TTextFileSlicer::CheckRegionBytes(UnicodeStringView Name, const TBytes& Bytes) const
{
    // The bytes as the next reading meets them: the end marker follows.
    const TBytes end = FEncoding->GetBytes(FMarkerSet.EndMarker);
    std::string text(View(Bytes.data(), Bytes.size()));
    text.append(View(end.data(), end.size()));
    const size_t step = FEncoding->CodeUnitSize();
    for (const UnicodeStringView marker : {FMarkerSet.EndMarker, FMarkerSet.StartOpener}) {
        const TBytes m = FEncoding->GetBytes(marker);
        // A match at Bytes.size() is the appended marker itself and ends the loop, as does npos.
        // Matches off a code unit boundary are ignored, since Slice would not see them either.
        for (size_t at = text.find(View(m.data(), m.size())); at < Bytes.size();
             at = text.find(View(m.data(), m.size()), at + 1))
            if (at % step == 0) RaiseToolkit(Format(SMarkerInFragmentText, {UnicodeString(Name), UnicodeString(marker)}));
    }
}

PTextFragment TTextFileSlicer::Append(TTextFragmentType Type, size_t Start, size_t End, UnicodeString Name)
{
    auto* r = new TTextFragment;
    r->RecOriginalData = FBuf.data() + Start;
    // The length fits 32 bits because ReadWholeFile refuses anything above INT32_MAX bytes.
    r->RecLength = static_cast<int32_t>(End - Start);
    r->RecName = std::move(Name);
    r->RecType = Type;
    (FTail ? FTail->RecNext : FHead) = r;
    // The fragment is linked before its name is checked, so when a missing or repeated name
    // raises, the constructor's Clear still finds and deletes it.
    FTail = r;
    if (Type == tfVariableOriginalText) {
        if (r->RecName.empty()) RaiseSlicing(UnicodeString(SMissingTextFragmentName));
        bool found = false;
        const size_t at = Search(r->RecName, found);
        if (found) RaiseSlicing(Format(STextFragmentAlreadyExists, {r->RecName}));
        auto* named = new TNamedTextFragment(this, r);
        // Inserting at the position Search returned keeps the vector sorted, which the binary
        // search depends on.
        FNamedTextFragments.insert(FNamedTextFragments.begin() + static_cast<ptrdiff_t>(at), {r->RecName, named});
    }
    return r;
}

// Binary search by AnsiCompareText, which ignores case, so Head and HEAD count as the same name.
// When nothing matches, the result is the place to insert: among A, C, E the name D gives 2.
size_t TTextFileSlicer::Search(UnicodeStringView Name, bool& Found) const
{
    size_t lo = 0, hi = FNamedTextFragments.size();
    while (lo < hi) {
        const size_t mid = lo + (hi - lo) / 2;
        const int c = Rtl::AnsiCompareText(FNamedTextFragments[mid].first, Name);
        if (c == 0) {
            Found = true;
            return mid;
        }
        if (c < 0) lo = mid + 1;
        else hi = mid;
    }
    Found = false;
    return lo;
}

TNamedTextFragment* TTextFileSlicer::FindFragment(UnicodeStringView Name, bool ExceptionOnNotFound) const
{
    bool found = false;
    const size_t at = Search(Name, found);
    if (found) return FNamedTextFragments[at].second;
    if (ExceptionOnNotFound) RaiseToolkit(SFragmentNotFound, Name);
    return nullptr;
}

void TTextFileSlicer::SetFragment(UnicodeStringView Name, UnicodeStringView Text, bool ExceptionOnNotFound)
{
    // With ExceptionOnNotFound false, an unknown name is passed over and the text is dropped
    // without a sign to the caller.
    if (TNamedTextFragment* f = FindFragment(Name, ExceptionOnNotFound)) f->SetText(Text);
}

// Dereferencing is allowed because FindFragment, when told to raise, does not return null.
// SetFragmentExc relies on the same.
UnicodeString TTextFileSlicer::GetFragment(UnicodeStringView Name) const { return FindFragment(Name, true)->GetText(); }

void TTextFileSlicer::SetFragmentExc(UnicodeStringView Name, UnicodeStringView Value) { FindFragment(Name, true)->SetText(Value); }

void TTextFileSlicer::SaveToFile(UnicodeStringView FileName) const
{
    // The parts are views into the buffer and the replaced bytes, valid only while the slicer is
    // unchanged. The byte order mark is a fragment too, so it is written back, and untouched parts
    // keep their exact bytes.
    std::vector<std::string_view> parts;
    for (PTextFragment f = FHead; f; f = f->RecNext)
        parts.push_back(f->RecType == tfVariableNewText ? View(f->RecNewData.data(), f->RecNewData.size())
                                                       : View(f->RecOriginalData, static_cast<size_t>(f->RecLength)));
    WriteFile(FileName, parts);
}

void TTextFileSlicer::UpdateFile() const
{
    // Writes only when some region's bytes really differ, so setting a region to its present text
    // leaves the file alone. One save writes all fragments, hence the return at the first
    // difference.
    for (PTextFragment f = FHead; f; f = f->RecNext)
        if (f->RecType == tfVariableNewText &&
            View(f->RecNewData.data(), f->RecNewData.size()) != View(f->RecOriginalData, static_cast<size_t>(f->RecLength))) {
            SaveToFile(FFilename);
            return;
        }
}

// ---- text routines ---------------------------------------------------------------------

UnicodeString IndentString(UnicodeStringView Value, int32_t IndentLevel, int32_t IndentSize)
{
    const int64_t indent = static_cast<int64_t>(IndentLevel) * IndentSize;
    if (indent <= 0) return UnicodeString(Value);
    // Blank means only spaces and line ends; a line with a tab counts as text and is indented.
    auto isBlank = [](UnicodeStringView Line) {
        return std::all_of(Line.begin(), Line.end(), [](Rtl::Char c) { return c == u'\r' || c == u'\n' || c == u' '; });
    };
    // Lines end after a line feed or at the end of the text.
    auto forEachLine = [&](auto&& Visit) {
        for (size_t start = 0; start < Value.size();) {
            const size_t lf = Value.find(u'\n', start);
            const size_t end = lf == UnicodeStringView::npos ? Value.size() : lf + 1;
            Visit(Value.substr(start, end - start));
            start = end;
        }
    };
    // The first pass only counts, so that an oversized result is refused before memory is taken.
    // For a, an empty line and b (4 characters) with an indent of 4, two lines count and the
    // result has 4 + 8 = 12 characters.
    int64_t lines = 0;
    forEachLine([&](UnicodeStringView Line) { lines += isBlank(Line) ? 0 : 1; });
    if (lines == 0) return UnicodeString(Value);
    // Both factors are below 2^31, so the product fits 64 bits.
    Rtl::CheckStringLength(Value.size(), static_cast<uint64_t>(lines) * static_cast<uint64_t>(indent));
    UnicodeString r;
    r.reserve(Value.size() + static_cast<size_t>(lines * indent));
    forEachLine([&](UnicodeStringView Line) {
        if (!isBlank(Line)) r.append(static_cast<size_t>(indent), u' ');
        r += Line;
    });
    return r;
}

UnicodeString DescriptionToIdentifier(UnicodeStringView Description, bool InitCap)
{
    auto letter = [](Rtl::Char c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); };
    auto digit = [](Rtl::Char c) { return c >= u'0' && c <= u'9'; };
    auto upper = [](Rtl::Char c) { return c >= u'a' && c <= u'z' ? static_cast<Rtl::Char>(c - 32) : c; };
    // Leading characters are skipped until a letter or underscore. After that, anything but an
    // ASCII letter or digit opens a gap, and the character that ends the gap is put in upper case:
    // "2nd item-count" with InitCap gives NdItemCount. An underscore inside a word only opens a
    // gap, so a_b becomes aB, while the second of two is kept and a__b becomes a_b.
    enum { Start, Word, Gap } state = Start;
    UnicodeString r;
    r.reserve(Description.size());
    for (const Rtl::Char c : Description) {
        switch (state) {
        case Start:   // Lead: letters and underscore
            if (letter(c) || c == u'_') {
                r += InitCap ? upper(c) : c;
                state = Word;
            }
            break;
        case Word:    // Continue: letters and digits
            if (letter(c) || digit(c)) r += c;
            else state = Gap;
            break;
        case Gap:     // Resume: letters, digits and underscore
            if (letter(c) || digit(c) || c == u'_') {
                r += upper(c);
                state = Word;
            }
            break;
        }
    }
    return r.empty() ? UnicodeString(u"AIdentifier") : r;
}

UnicodeString EncodeDelphiString(UnicodeStringView Value)
{
    // What the literal ends with so far: nothing, a #code, or an open quoted run. A quote inside a
    // run is doubled, elsewhere it is written as #39, so 'a becomes #39+'a'.
    enum { None, Coded, Plain } previous = None;
    // The length is known before anything is built: a literal past the
    // longest text is refused at once.
    uint64_t length = 0;
    for (const Rtl::Char c : Value) {
        if (c == u'\'' && previous == Plain) {
            length += 2;
        } else if (c < 32 || c == u'\'') {
            // Closing an open run costs two characters, the quote and the plus. The code takes two
            // characters below 10, as in #9, and otherwise three, since the largest code here is
            // 39.
            length += (previous == Plain ? 2 : 0) + (c < 10 ? 2 : 3);
            previous = Coded;
        } else {
            length += (previous == Coded ? 2 : previous == None ? 1 : 0) + 1;
            previous = Plain;
        }
    }
    length += previous == Plain ? 1 : 0;
    if (length > Rtl::MaxStringLength) Rtl::RaiseStringTooLong(length);
    previous = None;
    UnicodeString r;
    r.reserve(length);
    // This pass must take the same branches as the counting pass, or the limit would be checked
    // against a wrong length. For a, CR, LF, b both give 14 characters: 'a'+#13#10+'b'.
    for (const Rtl::Char c : Value) {
        if (c == u'\'' && previous == Plain) {
            r += u"''";
        } else if (c < 32 || c == u'\'') {
            if (previous == Plain) r += u"'+";
            r += u'#';
            r += Rtl::IntToStr(c);
            previous = Coded;
        } else {
            if (previous == None) r += u'\'';
            else if (previous == Coded) r += u"+'";
            r += c;
            previous = Plain;
        }
    }
    if (previous == Plain) r += u'\'';
    return r.empty() ? UnicodeString(u"''") : r;
}

}  // namespace CodeGen
