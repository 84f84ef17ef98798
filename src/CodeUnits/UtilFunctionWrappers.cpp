// The utility function unit's filler and registration, which walks the
// record and registers each position with the group row that holds it, and
// the support routines its groups share: the greatest common divisor, the
// combinations and the shared random generator.
#include "CodeUnits/UtilFunctionWrappers.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <vector>

#include "CodeUnits/UtilFunctionSupport.h"
#include "IdentReg/IdentifierRegister.h"

namespace CodeUnits {

namespace UtilFunctionWrappers {

// The groups built so far; the others' positions stay empty until they join.
TUtilFunctionGroup (*const Groups[])() = {
    &StringFunctionGroup,
    &DateFunctionGroup,
    &SystemFunctionGroup,
};

// The record's names in one character array and their ends, so that the
// program keeps no address per name.
struct TPackedNames {
    static constexpr size_t TextSize = [] {
        size_t n = 0;
        for (std::u16string_view name : RecordNames) n += name.size();
        return n;
    }();
    std::array<char16_t, TextSize> Text{};
    std::array<uint16_t, RecordSize + 1> Ends{};

    constexpr std::u16string_view operator[](size_t P) const noexcept
    {
        return {Text.data() + Ends[P], static_cast<size_t>(Ends[P + 1] - Ends[P])};
    }
};
constexpr TPackedNames PackedRecordNames = [] {
    TPackedNames packed;
    size_t at = 0;
    for (size_t p = 0; p < RecordSize; ++p) {
        for (char16_t ch : RecordNames[p]) packed.Text[at++] = ch;
        packed.Ends[p + 1] = static_cast<uint16_t>(at);
    }
    return packed;
}();

int64_t CalcGreatestCommonDivisor(int64_t A, int64_t B) noexcept
{
    while (B != 0) {
        const int64_t r = A % B;
        A = B;
        B = r;
    }
    return A;
}

bool CalcCombinations(int64_t K, int64_t N, int64_t& Count) noexcept
{
    if (K > N || K > std::numeric_limits<int32_t>::max()) return false;
    // C(N, K) = C(N, N - K); each step i gives C(N - R + i, i) exactly, and
    // these grow with i, so the first that passes Int64 ends the loop (it
    // passes within 64 steps when R is that large).
    const int64_t r = K <= 0 ? 0 : std::min(K, N - K);
    unsigned __int128 c = 1;
    for (int64_t i = 1; i <= r; ++i) {
        c = c * static_cast<uint64_t>(N - r + i) / static_cast<uint64_t>(i);
        if (c > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return false;
    }
    Count = static_cast<int64_t>(c);
    return true;
}

namespace {

// One seed for the process. Scripts call Random on one thread; the atomic
// only keeps a stray second thread defined.
std::atomic<uint32_t> Seed{0};

}  // namespace

uint32_t NextRandomSeed() noexcept
{
    const uint32_t next = Seed.load(std::memory_order_relaxed) * 134775813u + 1u;
    Seed.store(next, std::memory_order_relaxed);
    return next;
}

}  // namespace UtilFunctionWrappers

uint32_t RandomSeed() noexcept { return UtilFunctionWrappers::Seed.load(std::memory_order_relaxed); }

void SetRandomSeed(uint32_t Seed) noexcept { UtilFunctionWrappers::Seed.store(Seed, std::memory_order_relaxed); }

void FillUtilFunctionWrappersRegInfo(UtilFunctionWrappers::TRegInfo& RegInfo)
{
    for (size_t p = 0; p < UtilFunctionWrappers::RecordSize; ++p)
        RegInfo.Names[p] = Rtl::UnicodeString(UtilFunctionWrappers::PackedRecordNames[p]);
}

namespace {

using namespace UtilFunctionWrappers;

struct TPlace {
    TUtilFunctionGroup Group{};
    size_t Row = 0;
};

// The group row that holds each record position.
std::array<TPlace, RecordSize> Places()
{
    std::array<TPlace, RecordSize> places{};
    for (auto group : Groups) {
        const TUtilFunctionGroup g = group();
        for (size_t i = 0; i < g.Positions.size(); ++i) places[g.Positions[i]] = {g, i};
    }
    return places;
}

// The positions under the record's own names, in record order.
void RegisterPlaces(IdentReg::TIdentifierRegister& Register, IdentReg::PRegistrationBaseRecord,
                    const IdentReg::TIdentifierRegister::TDeferredNames& Names)
{
    auto& registration = *static_cast<IdentReg::TStructuredTypeIdentifierRegistration*>(Names.Context);
    const auto places = Places();
    for (size_t p = 0; p < RecordSize; ++p)
        if (const TPlace& place = places[p]; place.Group.Table)
            UtilClassWrappers::RegisterRow(Register, registration, PackedRecordNames[p], *place.Group.Table, place.Row);
}

}  // namespace

// The types are requested in record order; the functions register when one
// of their names is first used, the record's own names standing for the
// script names, which are the same.
void RegisterUtilFunctionWrappers(IdentReg::TIdentifierRegister& Register,
                                  IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                  const UtilFunctionWrappers::TRegInfo& RegInfo)
{
    const auto places = Places();
    bool ownNames = true;
    std::vector<Rtl::UnicodeStringView> names;
    for (size_t p = 0; p < RecordSize; ++p)
        if (const TPlace& place = places[p]; place.Group.Table) {
            UtilClassWrappers::RequestTypes(Registration, *place.Group.Table, place.Row);
            ownNames = ownNames && RegInfo.Names[p] == PackedRecordNames[p];
            names.push_back(PackedRecordNames[p]);
        }
    if (ownNames && Register.DeferNames({&RegisterPlaces, nullptr, &Registration, 0}, names))
        return;
    for (size_t p = 0; p < RecordSize; ++p)
        if (const TPlace& place = places[p]; place.Group.Table)
            UtilClassWrappers::RegisterRow(Register, Registration, RegInfo.Names[p], *place.Group.Table, place.Row);
}

}  // namespace CodeUnits
