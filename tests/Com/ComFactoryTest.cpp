// The factory table: creation by class and program identifier, and the
// errors for unknown classes and other machines.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>

#include "Com/ComFactory.h"
#include "Rtl/Strings.h"

using namespace Com;
using Rtl::IInterface;
using Rtl::IPtr;

namespace {

// The fixture registers CLSID_Widget and CLSID_Plain. CLSID_Missing is left out, so it serves as
// the unknown class until the last test registers it for itself.
constexpr Rtl::TGUID CLSID_Widget = Rtl::MakeGUID("{1F2E3D4C-5B6A-4978-8695-A4B3C2D1E0F9}");
constexpr Rtl::TGUID CLSID_Plain = Rtl::MakeGUID("{0D9C8B7A-6F5E-4D3C-2B1A-0F1E2D3C4B5A}");
constexpr Rtl::TGUID CLSID_Missing = Rtl::MakeGUID("{99999999-0000-0000-0000-000000000001}");

// Offers IDispatch, which CreateOleObject asks for.
class TWidget : public Rtl::TInterfacedObject, public IDispatch {
    RTL_CLASS(TWidget, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IDispatch)
};

// Has no IDispatch: CreateComObject could return it, but CreateOleObject must refuse it with
// E_NOINTERFACE.
class TPlain : public Rtl::TInterfacedObject {
    RTL_CLASS(TPlain, Rtl::TInterfacedObject)
};

// Registers the two test classes for one test and removes them after.
class ComFactory : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The table is one shared instance, so what is registered here stays visible to later
        // tests until it is removed.
        auto& t = TComFactoryTable::Instance();
        t.Register(CLSID_Widget, u"Tessaloom.Widget", [] { return IPtr<IInterface>(new TWidget); });
        t.Register(CLSID_Plain, u"Tessaloom.Plain", [] { return IPtr<IInterface>(new TPlain); });
    }
    void TearDown() override
    {
        // The results are ignored because a test may already have displaced a class. CLSID_Missing
        // is not removed here; a test that registers it has to unregister it.
        TComFactoryTable::Instance().Unregister(CLSID_Widget);
        TComFactoryTable::Instance().Unregister(CLSID_Plain);
    }
};

// The HRESULT and message of the EOleSysError f raised, or {0, ""}.
template <class F>
std::pair<HRESULT, Rtl::UnicodeString> OleFailure(F&& f)
{
    try {
        f();
    } catch (const Rtl::ERaise& e) {
        // The pair is copied out while the exception is still alive. Exceptions of other classes
        // are rethrown, so they fail the test instead of looking like the {0, ""} of a call that
        // raised nothing.
        if (auto* ole = e.As<EOleSysError>()) return {ole->ErrorCode, ole->Message()};
        throw;
    }
    return {0, u""};
}

// Builds the same pair type as OleFailure, so one comparison covers both code and message.
std::pair<HRESULT, Rtl::UnicodeString> Expected(HRESULT code, const char16_t* text) { return {code, text}; }

}  // namespace

TEST_F(ComFactory, CreatesByClassAndProgramIdentifier)
{
    IPtr<IInterface> w = CreateComObject(CLSID_Widget);
    ASSERT_TRUE(w);
    // Going from the interface back to the object proves that the factory registered for this
    // class ran.
    EXPECT_NE(dynamic_cast<TWidget*>(Rtl::InterfaceToObject(w.get())), nullptr);
    // Program identifiers match without regard to case, but ClassIDToProgID gives back the
    // spelling used at registration.
    EXPECT_TRUE(CreateOleObject(u"tessaloom.WIDGET"));
    EXPECT_EQ(ProgIDToClassID(u"TESSALOOM.PLAIN"), CLSID_Plain);
    EXPECT_EQ(ClassIDToProgID(CLSID_Plain), u"Tessaloom.Plain");
    // An empty machine name means the local machine.
    EXPECT_TRUE(CreateRemoteComObject(u"", CLSID_Plain));
    // The buffer is zeroed and its last byte is withheld from gethostname, so the name is
    // terminated even if it fills the rest.
    char host[HOST_NAME_MAX + 1] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    // The machine's own name also counts as local, whatever its case.
    EXPECT_TRUE(CreateRemoteComObject(Rtl::UpperCase(Rtl::FromUtf8(host)), CLSID_Plain));
}

TEST_F(ComFactory, UnknownClassesAndMachinesRaiseTheSystemErrors)
{
    EXPECT_EQ(OleFailure([] { CreateComObject(CLSID_Missing); }), Expected(REGDB_E_CLASSNOTREG, u"Class not registered"));
    EXPECT_EQ(OleFailure([] { ClassIDToProgID(CLSID_Missing); }), Expected(REGDB_E_CLASSNOTREG, u"Class not registered"));
    EXPECT_EQ(OleFailure([] { CreateOleObject(u"Tessaloom.Nothing"); }), Expected(CO_E_CLASSSTRING, u"Invalid class string"));
    EXPECT_EQ(OleFailure([] { ProgIDToClassID(u""); }), Expected(CO_E_CLASSSTRING, u"Invalid class string"));
    // The class is registered and found here; the error comes from its lack of IDispatch.
    EXPECT_EQ(OleFailure([] { CreateOleObject(u"Tessaloom.Plain"); }), Expected(E_NOINTERFACE, u"No such interface supported"));
    EXPECT_EQ(OleFailure([] { CreateRemoteComObject(u"no-such-machine.invalid", CLSID_Plain); }),
              Expected(RPC_S_SERVER_UNAVAILABLE_HR, u"The RPC server is unavailable"));
    // The machine is checked before the class.
    EXPECT_EQ(OleFailure([] { CreateRemoteComObject(u"elsewhere", CLSID_Missing); }).first, RPC_S_SERVER_UNAVAILABLE_HR);
    // With a local machine the same class gives the class error, so the result above is due to the
    // machine name.
    EXPECT_EQ(OleFailure([] { CreateRemoteComObject(u"", CLSID_Missing); }).first, REGDB_E_CLASSNOTREG);
}

TEST_F(ComFactory, RegistrationReplacesAndUnregisterRemoves)
{
    auto& t = TComFactoryTable::Instance();
    // The same program identifier under a new class moves to that class.
    t.Register(CLSID_Missing, u"TESSALOOM.WIDGET", [] { return IPtr<IInterface>(new TPlain); });
    // Matching ignores case here too, so the new entry takes over the name registered in SetUp.
    EXPECT_EQ(ProgIDToClassID(u"Tessaloom.Widget"), CLSID_Missing);
    // The displaced class loses its whole entry, not just its name, and can no longer be created
    // by class either.
    EXPECT_EQ(OleFailure([] { CreateComObject(CLSID_Widget); }).first, REGDB_E_CLASSNOTREG);
    // The result tells whether there was an entry to remove, so the second call answers false.
    EXPECT_TRUE(t.Unregister(CLSID_Missing));
    EXPECT_FALSE(t.Unregister(CLSID_Missing));
    // The name goes with its class and does not fall back to the earlier holder.
    EXPECT_EQ(OleFailure([] { ProgIDToClassID(u"Tessaloom.Widget"); }).first, CO_E_CLASSSTRING);
    // A class registered without a program identifier is found by class only.
    t.Register(CLSID_Widget, u"", [] { return IPtr<IInterface>(new TWidget); });
    EXPECT_TRUE(CreateComObject(CLSID_Widget));
    EXPECT_EQ(ClassIDToProgID(CLSID_Widget), u"");
    // The entry with an empty name must not be found by looking up an empty name.
    EXPECT_EQ(OleFailure([] { ProgIDToClassID(u""); }).first, CO_E_CLASSSTRING);
}
