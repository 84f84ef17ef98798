// Test helpers for raised exceptions: run a callable and answer the carried
// object or its message, failing the test when nothing (or another class) is raised.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace TestSupport {

// The raised object, or nullptr when nothing was raised.
template <class F>
std::shared_ptr<Rtl::TObject> Raised(F&& f)
{
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        return e.Shared();
    }
    return nullptr;
}

// The message of the raised exception, which must be of class E.
template <class E = Rtl::Exception, class F>
Rtl::UnicodeString RaisedMessage(F&& f)
{
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        auto* ex = e.As<E>();
        EXPECT_NE(ex, nullptr) << "raised " << e.what();
        if (ex) return ex->Message();
        return e.AsException() ? e.AsException()->Message() : Rtl::UnicodeString();
    }
    ADD_FAILURE() << "nothing raised";
    return {};
}

inline std::string U8(Rtl::UnicodeStringView s) { return Rtl::ToUtf8(s); }

}  // namespace TestSupport
