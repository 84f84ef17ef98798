// The code-generation toolkit: a slicer that cuts a text file into
// fragments at named-region markers, lets the text of each named region be
// read and replaced, and writes the file back with every untouched byte as it
// was read; and three text routines generators need (indenting a block,
// turning a description into an identifier, quoting a text as a source-code
// string literal). Fragments point into the one buffer the file was read
// into; only replaced regions hold bytes of their own.
#pragma once
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "Rtl/Encoding.h"
#include "Rtl/Object.h"

namespace CodeGen {

using Rtl::UnicodeString;
using Rtl::UnicodeStringView;

// The marker styles; their ordinals are script constants.
enum class TEncapsulationType : uint8_t { etDelphi, etCSharp, etXml };
using enum TEncapsulationType;
inline constexpr int32_t EncapsulationTypeCount = 3;

enum class TTextFragmentType : uint8_t {
    tfBOM,                   // the byte-order mark at the start of the file
    tfStaticText,            // text outside named regions, markers included
    tfVariableOriginalText,  // a named region's content as read
    tfVariableNewText,       // a named region whose text was set
};
using enum TTextFragmentType;

struct TTextFragment;
using PTextFragment = TTextFragment*;
struct TTextFragment {
    const uint8_t* RecOriginalData = nullptr;   // into the slicer's buffer
    int32_t RecLength = 0;                      // bytes as read
    UnicodeString RecName;                      // named regions only
    Rtl::TBytes RecNewData;                     // the replacement bytes
    PTextFragment RecNext = nullptr;
    TTextFragmentType RecType = tfStaticText;
};

// The three markers of a named region: start opener, name, start closer,
// content, end marker.
struct TMarkerSet {
    UnicodeStringView StartOpener;
    UnicodeStringView StartCloser;
    UnicodeStringView EndMarker;
};
const TMarkerSet& MarkerSetOf(TEncapsulationType EncapsulationType) noexcept;

class TTextFileSlicer;

// One named region; owned and freed by its slicer.
class TNamedTextFragment : public Rtl::TObject {
    RTL_CLASS(TNamedTextFragment, Rtl::TObject)
public:
    TNamedTextFragment(TTextFileSlicer* Slicer, PTextFragment TextFragment) noexcept
        : FTextFragment(TextFragment), FSlicer(Slicer)
    {
    }

    // The region's text: strict decoding of its bytes; a failure raises
    // EOSError 1113.
    UnicodeString GetText() const;
    // The slicer's encoding's bytes of Value; the bytes as read stay. A text
    // the next reading would end early or see a region start in (an end
    // marker or a start opener) is refused, naming the region and the marker.
    void SetText(UnicodeStringView Value);
    PTextFragment TextFragment() const noexcept { return FTextFragment; }
    TTextFileSlicer* Slicer() const noexcept { return FSlicer; }

private:
    PTextFragment FTextFragment;
    TTextFileSlicer* FSlicer;
};

class TTextFileSlicer : public Rtl::TObject {
    RTL_CLASS_MAKE(TTextFileSlicer, Rtl::TObject, Rtl::TCtor<UnicodeString, Rtl::TEncoding*, TEncapsulationType>)
public:
    // Reads and slices the file. Encoding nil: chosen by the byte-order
    // mark (UTF-8, UTF-16 LE or BE, else ANSI). The encoding is not owned;
    // it is held (no script frees it) while the slicer lives. Raises
    // EFOpenError, the toolkit's slicing errors or EOSError 1113; nothing is
    // left behind then.
    TTextFileSlicer(UnicodeString Filename, Rtl::TEncoding* Encoding, TEncapsulationType EncapsulationType);
    ~TTextFileSlicer() override;

    // Nil when absent and not ExceptionOnNotFound; else "Fragment not found: %s".
    TNamedTextFragment* FindFragment(UnicodeStringView Name, bool ExceptionOnNotFound) const;
    void SetFragment(UnicodeStringView Name, UnicodeStringView Text, bool ExceptionOnNotFound);
    // Writes the content to FileName. A read-only target raises
    // EFCreateError with the text of code 5 and nothing is written. An
    // existing regular file with one link, in a directory we may write, is
    // replaced by a complete new file (mode, owner and kept attribute bits
    // carried over), so a failed write leaves it whole; any other target is
    // written in place.
    void SaveToFile(UnicodeStringView FileName) const;
    // Saves to the file that was read when a region's bytes differ from what was read.
    void UpdateFile() const;
    UnicodeString GetFragment(UnicodeStringView Name) const;
    void SetFragmentExc(UnicodeStringView Name, UnicodeStringView Value);

    // Raises when Bytes, a new text of the region Name, hold a marker.
    void CheckRegionBytes(UnicodeStringView Name, const Rtl::TBytes& Bytes) const;

    PTextFragment Head() const noexcept { return FHead; }
    Rtl::TEncoding* Encoding() const noexcept { return FEncoding; }
    const UnicodeString& Filename() const noexcept { return FFilename; }
    size_t NamedFragmentCount() const noexcept { return FNamedTextFragments.size(); }

private:
    void Slice(size_t MarkLength);
    // The toolkit's exception for a file that does not slice, the file beside it.
    [[noreturn]] void RaiseSlicing(UnicodeString Msg) const;
    PTextFragment Append(TTextFragmentType Type, size_t Start, size_t End, UnicodeString Name = {});
    // The index of Name in the sorted list, or where it belongs; Found tells which.
    size_t Search(UnicodeStringView Name, bool& Found) const;
    void Clear() noexcept;

    PTextFragment FHead = nullptr;
    PTextFragment FTail = nullptr;
    Rtl::TBytes FBuf;
    // Region names sorted case-insensitively and locale-aware, with their objects.
    std::vector<std::pair<UnicodeString, TNamedTextFragment*>> FNamedTextFragments;
    Rtl::TEncoding* FEncoding = nullptr;
    Rtl::TObjectHold FEncodingHold;
    UnicodeString FFilename;
    const TMarkerSet& FMarkerSet;
};

// Value with IndentLevel x IndentSize spaces at the start of every line that
// holds more than carriage returns, line feeds and spaces. A product of 0
// or less returns Value; a result past Rtl::MaxStringLength raises
// EOutOfMemory before anything is allocated.
UnicodeString IndentString(UnicodeStringView Value, int32_t IndentLevel, int32_t IndentSize);
// The letters, digits and underscores of Description as one identifier,
// words after the first capitalised ("hello world" -> helloWorld, or
// HelloWorld with InitCap); "AIdentifier" when nothing is kept.
UnicodeString DescriptionToIdentifier(UnicodeStringView Description, bool InitCap);
// Value as a quoted string-literal expression: runs in apostrophes, control
// characters and apostrophes outside runs as #codes ('a'+#13#10).
UnicodeString EncodeDelphiString(UnicodeStringView Value);

}  // namespace CodeGen
