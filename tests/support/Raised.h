// Test helpers for raised exceptions: run a callable and answer the carried
// object or its message, failing the test when nothing (or another class) is raised.
// The helpers that answer a message keep the cause beside it (LastCause),
// so that a test checks the message and its cause each on its own.
#pragma once
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include "Rtl/Exceptions.h"
#include "Rtl/Strings.h"

namespace TestSupport {

inline std::string U8(Rtl::UnicodeStringView s) { return Rtl::ToUtf8(s); }

// The cause of the exception whose message a helper last answered; empty
// when it had none.
inline std::string& LastCause()
{
    static std::string cause;
    return cause;
}

// E's message, its cause kept as LastCause.
inline const Rtl::UnicodeString& NoteMessage(const Rtl::Exception& E)
{
    LastCause() = U8(E.Cause());
    return E.Message();
}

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
        LastCause().clear();
        if (ex) return NoteMessage(*ex);
        return e.AsException() ? NoteMessage(*e.AsException()) : Rtl::UnicodeString();
    }
    ADD_FAILURE() << "nothing raised";
    LastCause().clear();
    return {};
}

}  // namespace TestSupport
