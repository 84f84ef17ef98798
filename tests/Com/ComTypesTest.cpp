// HRESULT helpers, OleCheck and the OLE exception classes.
#include <gtest/gtest.h>

#include "Com/ComTypes.h"

using namespace Com;

namespace {

// Runs f and returns the raised object as an E, or null if nothing was raised or it is of another
// class. The caller passes keep because the returned pointer is bare: the shared reference stored
// there keeps the object alive after the handler ends.
template <class E, class F>
E* Caught(F&& f, std::shared_ptr<Rtl::TObject>& keep)
{
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        keep = e.Shared();
        return e.As<E>();
    }
    return nullptr;
}

}  // namespace

TEST(ComTypes, ResultHelpers)
{
    // S_FALSE is not zero, yet it is a success; the sign bit decides.
    EXPECT_TRUE(Succeeded(S_FALSE));
    EXPECT_TRUE(Failed(E_FAIL));
    // Severity 1, facility 7 and code 0x6BA combine to 0x800706BA.
    EXPECT_EQ(MakeResult(SEVERITY_ERROR, FACILITY_WIN32, 0x6BA), RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_EQ(HResultFromWin32(RPC_S_SERVER_UNAVAILABLE), RPC_S_SERVER_UNAVAILABLE_HR);
    EXPECT_EQ(HResultFromWin32(5), E_ACCESSDENIED);
    // Zero must stay S_OK and not be wrapped into a failure code.
    EXPECT_EQ(HResultFromWin32(0), S_OK);
}

TEST(ComTypes, OleCheckRaisesTheSystemTextOnlyForFailures)
{
    EXPECT_NO_THROW(OleCheck(S_OK));
    EXPECT_NO_THROW(OleCheck(S_FALSE));
    // The last row has no known text, so the message falls back to the code in hexadecimal.
    struct {
        HRESULT Code;
        const char16_t* Text;
    } const rows[] = {
        {E_FAIL, u"Unspecified error"},
        {REGDB_E_CLASSNOTREG, u"Class not registered"},
        {CO_E_CLASSSTRING, u"Invalid class string"},
        {static_cast<HRESULT>(0x80001234u), u"OLE error 80001234"},
    };
    for (const auto& r : rows) {
        std::shared_ptr<Rtl::TObject> keep;
        auto* e = Caught<EOleSysError>([&] { OleCheck(r.Code); }, keep);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->Message(), r.Text);
        EXPECT_EQ(e->ErrorCode, r.Code);
        // OleCheck raises the base class; the derived one, with source and help fields, comes from
        // CheckAutoResult.
        EXPECT_FALSE(e->Is<EOleException>());
    }
}

TEST(ComTypes, CheckAutoResultCarriesAndConsumesTheThreadErrorInfo)
{
    EXPECT_NO_THROW(CheckAutoResult(S_FALSE));
    // Must be set before the failing call, which picks it up on the same thread.
    SetErrorInfo({u"Table not found", u"Provider", u"help.chm", 7});
    std::shared_ptr<Rtl::TObject> keep;
    auto* e = Caught<EOleException>([] { CheckAutoResult(E_FAIL); }, keep);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message(), u"Table not found");
    EXPECT_EQ(e->Source, u"Provider");
    EXPECT_EQ(e->HelpFile, u"help.chm");
    EXPECT_EQ(e->HelpContext, 7);
    EXPECT_EQ(e->ErrorCode, E_FAIL);
    // The information was taken: the next failure has only the system's text.
    e = Caught<EOleException>([] { CheckAutoResult(E_NOINTERFACE); }, keep);
    // keep now owns the second exception, so e had to be assigned anew with it.
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Message(), u"No such interface supported");
    EXPECT_TRUE(e->Source.empty());
}
