// TSet: Delphi's set type for an enumeration, a fixed bit set in which the
// bit of each member is its ordinal. Constexpr throughout so that sets can
// be table constants; the low 64 bits can be read and written as an integer
// where a set travels as a number.
#pragma once
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <type_traits>

namespace Rtl {

template <class E, size_t N = 256>
class TSet {
    static_assert(std::is_enum_v<E>, "TSet is a set of an enumeration");
    static_assert(N > 0, "TSet needs at least one bit");
    static constexpr size_t kWords = (N + 63) / 64;
    using Words = std::array<uint64_t, kWords>;

public:
    using value_type = E;
    static constexpr size_t Capacity = N;

    constexpr TSet() noexcept = default;
    constexpr TSet(std::initializer_list<E> members) noexcept {
        for (E e : members) Include(e);
    }

    // The set whose low 64 bits are `bits` (bits beyond N are dropped).
    static constexpr TSet FromUInt64(uint64_t bits) noexcept {
        TSet s;
        s.FWords[0] = bits;
        s.Trim();
        return s;
    }
    constexpr uint64_t ToUInt64() const noexcept { return FWords[0]; }

    constexpr TSet& Include(E e) noexcept {
        const size_t i = Ordinal(e);
        if (i < N) FWords[i / 64] |= Bit(i);
        return *this;
    }
    constexpr TSet& Exclude(E e) noexcept {
        const size_t i = Ordinal(e);
        if (i < N) FWords[i / 64] &= ~Bit(i);
        return *this;
    }
    // An ordinal at or beyond N is never a member.
    constexpr bool Contains(E e) const noexcept {
        const size_t i = Ordinal(e);
        return i < N && (FWords[i / 64] & Bit(i)) != 0;
    }
    constexpr bool IsEmpty() const noexcept {
        for (uint64_t w : FWords)
            if (w != 0) return false;
        return true;
    }
    constexpr size_t Count() const noexcept {
        size_t n = 0;
        for (uint64_t w : FWords) n += static_cast<size_t>(std::popcount(w));
        return n;
    }
    // a <= b: every member of a is in b.
    constexpr bool IsSubsetOf(const TSet& other) const noexcept {
        for (size_t i = 0; i < kWords; ++i)
            if ((FWords[i] & ~other.FWords[i]) != 0) return false;
        return true;
    }

    friend constexpr TSet operator|(TSet a, const TSet& b) noexcept { return a |= b; }
    friend constexpr TSet operator&(TSet a, const TSet& b) noexcept { return a &= b; }
    friend constexpr TSet operator-(TSet a, const TSet& b) noexcept { return a -= b; }
    constexpr TSet& operator|=(const TSet& b) noexcept {
        for (size_t i = 0; i < kWords; ++i) FWords[i] |= b.FWords[i];
        return *this;
    }
    constexpr TSet& operator&=(const TSet& b) noexcept {
        for (size_t i = 0; i < kWords; ++i) FWords[i] &= b.FWords[i];
        return *this;
    }
    constexpr TSet& operator-=(const TSet& b) noexcept {
        for (size_t i = 0; i < kWords; ++i) FWords[i] &= ~b.FWords[i];
        return *this;
    }
    friend constexpr bool operator==(const TSet& a, const TSet& b) noexcept = default;

    // Walks the members in ascending ordinal order.
    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = E;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = E;

        constexpr const_iterator() noexcept = default;
        constexpr E operator*() const noexcept { return static_cast<E>(FIndex); }
        constexpr const_iterator& operator++() noexcept {
            FIndex = FSet->NextFrom(FIndex + 1);
            return *this;
        }
        constexpr const_iterator operator++(int) noexcept {
            const_iterator old = *this;
            ++*this;
            return old;
        }
        friend constexpr bool operator==(const const_iterator& a, const const_iterator& b) noexcept {
            return a.FIndex == b.FIndex;
        }

    private:
        friend class TSet;
        constexpr const_iterator(const TSet* s, size_t index) noexcept : FSet(s), FIndex(index) {}
        const TSet* FSet = nullptr;
        size_t FIndex = N;
    };

    constexpr const_iterator begin() const noexcept { return const_iterator(this, NextFrom(0)); }
    constexpr const_iterator end() const noexcept { return const_iterator(this, N); }

private:
    static constexpr size_t Ordinal(E e) noexcept {
        using U = std::make_unsigned_t<std::underlying_type_t<E>>;
        return static_cast<size_t>(static_cast<U>(e));
    }
    static constexpr uint64_t Bit(size_t i) noexcept { return uint64_t{1} << (i % 64); }

    // The first member at or after index i, or N.
    constexpr size_t NextFrom(size_t i) const noexcept {
        while (i < N) {
            const uint64_t w = FWords[i / 64] >> (i % 64);
            if (w != 0) {
                const size_t found = i + static_cast<size_t>(std::countr_zero(w));
                return found < N ? found : N;
            }
            i = (i / 64 + 1) * 64;
        }
        return N;
    }
    constexpr void Trim() noexcept {
        if constexpr (N % 64 != 0) FWords[kWords - 1] &= (uint64_t{1} << (N % 64)) - 1;
    }

    Words FWords{};
};

}  // namespace Rtl
