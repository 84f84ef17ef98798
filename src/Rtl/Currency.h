// Currency: a signed 64-bit count of ten-thousandths, with no implicit
// conversions. Arithmetic and conversions live beside it.
#pragma once
#include <cstdint>

namespace Rtl {

struct Currency {
    int64_t raw = 0;   // value x 10,000

    static constexpr Currency FromRaw(int64_t r) noexcept { return Currency{r}; }
    friend constexpr bool operator==(Currency a, Currency b) noexcept = default;
    friend constexpr auto operator<=>(Currency a, Currency b) noexcept = default;
};

}  // namespace Rtl
