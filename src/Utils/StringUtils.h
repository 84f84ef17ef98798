// Small text pieces shared by the parser, the masks and the bindings: the
// character providers through which input text is read in buffers, a
// growable null-terminated UTF-16 stream for building long strings, a
// manager that computes the column widths of a text table from width
// requests, and a comparison of a string with a run of characters.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "Rtl/Interfaces.h"
#include "Rtl/Types.h"

namespace Utils {

inline constexpr std::u16string_view SListIndexOutOfBounds = u"List index out of bounds (%d)";

// --- Character providers -------------------------------------------------------
// Buffer points at Count characters; Index is the position of its first
// character in the whole text. The answer tells whether more buffers follow:
// the buffer delivered with false is the last. These interfaces have no
// identifiers; they are handed over directly, never queried.

struct ICharacterProvider : Rtl::IInterface {
    virtual bool GetFirstBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Count) = 0;
    virtual bool GetNextBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Count) = 0;
};
struct ICharacterIndexProvider : Rtl::IInterface {
    virtual bool GetFirstBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Index, int32_t& Count) = 0;
    virtual bool GetNextBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Index, int32_t& Count) = 0;
};
struct IWideCharacterProvider : Rtl::IInterface {
    virtual bool GetFirstBuffer(const Rtl::Char*& Buffer, int32_t& Count) = 0;
    virtual bool GetNextBuffer(const Rtl::Char*& Buffer, int32_t& Count) = 0;
};
struct IWideCharacterIndexProvider : Rtl::IInterface {
    virtual bool GetFirstBuffer(const Rtl::Char*& Buffer, int32_t& Index, int32_t& Count) = 0;
    virtual bool GetNextBuffer(const Rtl::Char*& Buffer, int32_t& Index, int32_t& Count) = 0;
};

// Provides a whole 8-bit string as one buffer.
class TCharacterIndexProvider : public Rtl::TInterfacedObject,
                                public ICharacterProvider,
                                public ICharacterIndexProvider {
    RTL_CLASS(TCharacterIndexProvider, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    // Keeps its own copy of Value; may be called again for another text.
    void Init(const Rtl::AnsiString& Value);

    bool GetFirstBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Count) override;
    bool GetNextBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Count) override;
    bool GetFirstBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Index, int32_t& Count) override;
    bool GetNextBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Index, int32_t& Count) override;

private:
    Rtl::AnsiString FValue;
};

// Provides a whole UTF-16 string as one buffer.
class TWideCharacterIndexProvider : public Rtl::TInterfacedObject,
                                    public IWideCharacterProvider,
                                    public IWideCharacterIndexProvider {
    RTL_CLASS(TWideCharacterIndexProvider, Rtl::TInterfacedObject)
    RTL_INTERFACE_PARTS(Rtl::TInterfacedObject)
public:
    void Init(const Rtl::UnicodeString& Value);

    bool GetFirstBuffer(const Rtl::Char*& Buffer, int32_t& Count) override;
    bool GetNextBuffer(const Rtl::Char*& Buffer, int32_t& Count) override;
    bool GetFirstBuffer(const Rtl::Char*& Buffer, int32_t& Index, int32_t& Count) override;
    bool GetNextBuffer(const Rtl::Char*& Buffer, int32_t& Index, int32_t& Count) override;

private:
    Rtl::UnicodeString FValue;
};

// --- String stream -----------------------------------------------------------------

// Appends into a buffer that grows 10240 characters beyond what is needed;
// after any write Buffer() is null-terminated.
class TUnicodeStringStream : public Rtl::TObject {
    RTL_CLASS(TUnicodeStringStream, Rtl::TObject)
public:
    TUnicodeStringStream() = default;

    void Write(Rtl::UnicodeStringView Value);
    void WriteChar(Rtl::Char Value);
    void WriteChars(const Rtl::Char* Value, int32_t Count);
    // Empties the stream, keeping buffer and capacity.
    void Clear() noexcept { FCount = 0; }

    Rtl::UnicodeString AsString() const { return Rtl::UnicodeString(FBuffer.get(), static_cast<size_t>(FCount)); }
    int32_t Count() const noexcept { return FCount; }
    const Rtl::Char* Buffer() const noexcept { return FBuffer.get(); }
    int32_t Capacity() const noexcept { return FCapacity; }
    // Below Count + 1 raises EUtilsInvalidOperation.
    void SetCapacity(int32_t Value);

private:
    void Append(const Rtl::Char* Value, size_t Length);
    void Reallocate(int64_t Capacity);
    void Grow(int64_t Target);

    std::unique_ptr<Rtl::Char[]> FBuffer;
    int32_t FCount = 0;
    int32_t FCapacity = 0;
};

// --- Column manager ----------------------------------------------------------------

// Collects width requests for single columns and spans of columns (numbered
// from 0), then on the first read computes each column's width: narrow spans
// first, each request widening the last column of its span as needed. After
// the first read no request is accepted.
class TTextColumnManager : public Rtl::TObject {
    RTL_CLASS_MAKE(TTextColumnManager, Rtl::TObject, Rtl::TCtor<>)
public:
    static constexpr int32_t MaxColumnCount = 65536;

    TTextColumnManager() = default;

    // A negative column, a span below 1 or an end beyond MaxColumnCount
    // raises ETextColumnManager.
    void RequestColumnWidth(int32_t ColumIndex, int32_t Span, int32_t Width);
    // The summed width of the span, cut back to ColumnCount; 0 beyond it.
    int32_t GetColumnWidth(int32_t ColumIndex, int32_t Span);
    int32_t ColumnCount() const noexcept { return FColumnCount; }

private:
    void ComputeWidths();

    // One request per (span, column), ordered by span, then by column.
    using TColumnSizeKey = std::pair<int32_t, int32_t>;
    std::map<TColumnSizeKey, int32_t> FColumnSizeNodes;
    std::vector<int32_t> FColumnWidths;
    int32_t FColumnCount = 0;
    bool FReadOnly = false;
};

// Whether the Count characters at P are exactly S.
bool SameStringAndChars(Rtl::UnicodeStringView S, const Rtl::Char* P, int32_t Count) noexcept;

}  // namespace Utils
