// Character providers, the string stream, the column manager and
// SameStringAndChars.
#include "Utils/StringUtils.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include "Rtl/Exceptions.h"
#include "Rtl/Format.h"
#include "Utils/Exceptions.h"

namespace Utils {
namespace {

// The providers count in 32 bits.
int32_t ProvidedLength(size_t length)
{
    if (length > static_cast<size_t>(INT32_MAX)) Rtl::Raise<Rtl::ERangeError>(Rtl::SRangeError);
    return static_cast<int32_t>(length);
}

}  // namespace

// --- Character providers -------------------------------------------------------

void TCharacterIndexProvider::Init(const Rtl::AnsiString& Value)
{
    // Called only for its length check, and before FValue changes, so a text that is too long
    // leaves the previous one in place. It also lets GetFirstBuffer narrow the size without loss.
    ProvidedLength(Value.size());
    FValue = Value;
}

bool TCharacterIndexProvider::GetFirstBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Count)
{
    // The buffer is FValue's own storage and is valid until the next Init or the provider's
    // destruction. An empty text gives a Count of 0.
    Buffer = FValue.data();
    Count = static_cast<int32_t>(FValue.size());
    return false;
}

bool TCharacterIndexProvider::GetNextBuffer(const Rtl::AnsiChar*&, int32_t& Count)
{
    // The first buffer was already the last, so a further request delivers no characters and
    // leaves Buffer as it was.
    Count = 0;
    return false;
}

bool TCharacterIndexProvider::GetFirstBuffer(const Rtl::AnsiChar*& Buffer, int32_t& Index, int32_t& Count)
{
    Index = 0;
    return GetFirstBuffer(Buffer, Count);
}

bool TCharacterIndexProvider::GetNextBuffer(const Rtl::AnsiChar*&, int32_t&, int32_t& Count)
{
    Count = 0;
    return false;
}

void TWideCharacterIndexProvider::Init(const Rtl::UnicodeString& Value)
{
    ProvidedLength(Value.size());
    FValue = Value;
}

bool TWideCharacterIndexProvider::GetFirstBuffer(const Rtl::Char*& Buffer, int32_t& Count)
{
    // Count is in UTF-16 code units, so a surrogate pair counts as two.
    Buffer = FValue.data();
    Count = static_cast<int32_t>(FValue.size());
    return false;
}

bool TWideCharacterIndexProvider::GetNextBuffer(const Rtl::Char*&, int32_t& Count)
{
    Count = 0;
    return false;
}

bool TWideCharacterIndexProvider::GetFirstBuffer(const Rtl::Char*& Buffer, int32_t& Index, int32_t& Count)
{
    Index = 0;
    return GetFirstBuffer(Buffer, Count);
}

bool TWideCharacterIndexProvider::GetNextBuffer(const Rtl::Char*&, int32_t&, int32_t& Count)
{
    Count = 0;
    return false;
}

// --- String stream -----------------------------------------------------------------

void TUnicodeStringStream::Reallocate(int64_t Capacity)
{
    if (Capacity > INT32_MAX) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    std::unique_ptr<Rtl::Char[]> buffer(new Rtl::Char[static_cast<size_t>(Capacity)]);
    // The text is copied before the old buffer is let go, so a failed allocation leaves the stream
    // unchanged. The count test keeps memcpy away from the null buffer of a new stream.
    if (FCount > 0) std::memcpy(buffer.get(), FBuffer.get(), static_cast<size_t>(FCount) * sizeof(Rtl::Char));
    FBuffer = std::move(buffer);
    FCapacity = static_cast<int32_t>(Capacity);
}

// Grows to Target (10240 code units past what is needed) or by half the
// capacity, whichever is more, so that a long text costs linear time.
void TUnicodeStringStream::Grow(int64_t Target)
{
    // At a capacity of 100000 a need of 100001 gives a Target of 110241, and the half step to
    // 150000 wins. The half step is capped at INT32_MAX, so only Target itself can make Reallocate
    // raise.
    Reallocate(std::max(Target, std::min(int64_t{FCapacity} + FCapacity / 2, int64_t{INT32_MAX})));
}

void TUnicodeStringStream::Append(const Rtl::Char* Value, size_t Length)
{
    // Returning here allocates nothing and lets Value be null for an empty piece.
    if (Length == 0) return;
    // Sizes in 64 bits: a text near the 32-bit limit must not wrap.
    if (Length > static_cast<size_t>(INT32_MAX)) Rtl::Raise<Rtl::EOutOfMemory>(Rtl::SOutOfMemory);
    int64_t needed = int64_t{FCount} + static_cast<int64_t>(Length);
    // The extra unit is the terminator's. Writing 5 characters to a new stream needs 5, and Grow
    // allocates 10245.
    if (needed + 1 >= FCapacity) Grow(needed + 10240);
    std::memcpy(FBuffer.get() + FCount, Value, Length * sizeof(Rtl::Char));
    FCount = static_cast<int32_t>(needed);
    FBuffer[static_cast<size_t>(FCount)] = 0;
}

void TUnicodeStringStream::Write(Rtl::UnicodeStringView Value) { Append(Value.data(), Value.size()); }

void TUnicodeStringStream::WriteChar(Rtl::Char Value)
{
    // The character and its terminator take two units beyond FCount.
    if (int64_t{FCount} + 2 >= FCapacity) Grow(int64_t{FCount} + 10240);
    FBuffer[static_cast<size_t>(FCount)] = Value;
    FBuffer[static_cast<size_t>(++FCount)] = 0;
}

void TUnicodeStringStream::WriteChars(const Rtl::Char* Value, int32_t Count)
{
    // The sign is tested before the cast, which would turn -1 into an enormous size.
    if (Count > 0) Append(Value, static_cast<size_t>(Count));
}

void TUnicodeStringStream::SetCapacity(int32_t Value)
{
    // The sum is formed in 64 bits because FCount + 1 could overflow. The least capacity for an
    // empty stream is 1, and shrinking down to the text plus its terminator is allowed.
    if (int64_t{Value} < int64_t{FCount} + 1)
        Rtl::Raise<EUtilsInvalidOperation>(Rtl::Format(SCapacityLessThanCount, {ClassName()}));
    Reallocate(Value);
}

// --- Column manager ----------------------------------------------------------------

namespace {

// The index is 64 bits wide because the end of a span can lie beyond int32_t.
[[noreturn]] void RaiseIndex(int64_t index)
{
    Rtl::Raise<ETextColumnManager>(Rtl::Format(SListIndexOutOfBounds, {index}));
}

void CheckSpan(int32_t ColumIndex, int32_t Span)
{
    if (ColumIndex < 0) RaiseIndex(ColumIndex);
    if (Span < 1) RaiseIndex(Span);
}

}  // namespace

void TTextColumnManager::RequestColumnWidth(int32_t ColumIndex, int32_t Span, int32_t Width)
{
    if (FReadOnly) Rtl::Raise<ETextColumnManager>(SCannotAlterColumnsAfterRead);
    CheckSpan(ColumIndex, Span);
    int64_t end = int64_t{ColumIndex} + Span;
    // Reports the last column of the span: column 65535 with a span of 2 ends at 65537, so 65536
    // is named.
    if (end > MaxColumnCount) RaiseIndex(end - 1);
    FColumnCount = std::max(FColumnCount, static_cast<int32_t>(end));
    // Span comes first in the key so that the map yields narrow spans before wide ones. A repeated
    // request for the same key keeps the larger width.
    auto [it, added] = FColumnSizeNodes.try_emplace({Span, ColumIndex}, Width);
    if (!added) it->second = std::max(it->second, Width);
}

void TTextColumnManager::ComputeWidths()
{
    FColumnWidths.assign(static_cast<size_t>(FColumnCount), 0);
    for (const auto& [key, width] : FColumnSizeNodes) {
        const auto [span, column] = key;
        // With columns 0 and 1 already at 5 and 3, a request of 12 over both finds a sum of 8 and
        // widens column 1 by 4 to 7. A request already met changes nothing.
        int64_t sum = 0;
        for (int32_t c = column; c < column + span; ++c) sum += FColumnWidths[static_cast<size_t>(c)];
        // Widths never fall below 0, so the last column stays within Width.
        if (width > sum) FColumnWidths[static_cast<size_t>(column + span - 1)] += static_cast<int32_t>(width - sum);
    }
    // Set last, so that a failed computation is repeated on the next read.
    FReadOnly = true;
}

int32_t TTextColumnManager::GetColumnWidth(int32_t ColumIndex, int32_t Span)
{
    // The first read closes the requests even when its own arguments are then refused.
    if (!FReadOnly) ComputeWidths();
    CheckSpan(ColumIndex, Span);
    if (ColumIndex >= FColumnCount) return 0;
    // With 3 columns, a span of 5 from column 2 ends at 3 and covers that column alone.
    int64_t end = std::min<int64_t>(int64_t{ColumIndex} + Span, FColumnCount);
    int64_t sum = 0;
    for (int64_t c = ColumIndex; c < end; ++c) sum += FColumnWidths[static_cast<size_t>(c)];
    if (sum > INT32_MAX) Rtl::Raise<Rtl::EIntOverflow>(Rtl::SIntOverflow);
    return static_cast<int32_t>(sum);
}

bool SameStringAndChars(Rtl::UnicodeStringView S, const Rtl::Char* P, int32_t Count) noexcept
{
    // A negative count is refused before the cast to size_t. With a count of 0, P is not read and
    // may be null.
    if (Count < 0 || static_cast<size_t>(Count) != S.size()) return false;
    return Count == 0 || std::memcmp(S.data(), P, S.size() * sizeof(Rtl::Char)) == 0;
}

}  // namespace Utils
