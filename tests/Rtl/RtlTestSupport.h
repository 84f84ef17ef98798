// Helpers shared by the runtime library's tests.
#pragma once
#include <string>

#include "Rtl/Exceptions.h"

namespace RtlTest {

// The message of the EConvertError the call raises, or a marker saying what
// happened instead.
std::u16string ConvertMessage(auto&& call)
{
    try {
        call();
    } catch (const Rtl::ERaise& e) {
        if (!e.As<Rtl::EConvertError>()) return u"<not EConvertError>";
        return e.AsException()->Message();
    }
    return u"<no exception>";
}

}  // namespace RtlTest
