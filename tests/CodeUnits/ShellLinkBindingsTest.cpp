// The shell link bindings: arguments as the rows hand them on (a recording
// link), range refusals, HRESULTs as results, and a real link resolved from
// expressions.
#include <filesystem>
#include <fstream>

#include "CodeEval/Exceptions.h"
#include "CodeUnits/LibrarySupport.h"
#include "IdentReg/ShellObjTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Platform/Shell/ShellLink.h"
#include "support/Raised.h"

using namespace CodeUnitsTest;
using namespace Com::TypeLibs;

namespace {

// Records the last call; answers Answer.
class TRecordingLink : public Rtl::TInterfacedObject, public IShellLinkW {
    RTL_CLASS(TRecordingLink, Rtl::TInterfacedObject)
    RTL_INTERFACES(Rtl::TInterfacedObject, IShellLinkW)
public:
    std::string Last;
    // Kept apart from Text, since a null pointer is stored there as an empty text and the two
    // could not be told apart afterwards.
    bool TextWasNull = true;
    Rtl::UnicodeString Text;
    uint64_t Number = 0, Flags = 0;
    // Every recorded setter returns this, so a test can make the next call fail by changing it.
    Rtl::HRESULT Answer = Rtl::S_OK;

    // The getters only refuse: they write nothing to their output arguments and leave the recorded
    // call as it was.
    Rtl::HRESULT GetPath(Rtl::Char*, int32_t, void*, uint32_t) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT GetIDList(void**) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT SetIDList(const void*) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT GetDescription(Rtl::Char*, int32_t) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT SetDescription(const Rtl::Char* P) noexcept override { return Took("SetDescription", P); }
    Rtl::HRESULT GetWorkingDirectory(Rtl::Char*, int32_t) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT SetWorkingDirectory(const Rtl::Char* P) noexcept override { return Took("SetWorkingDirectory", P); }
    Rtl::HRESULT GetArguments(Rtl::Char*, int32_t) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT SetArguments(const Rtl::Char* P) noexcept override { return Took("SetArguments", P); }
    Rtl::HRESULT GetHotkey(uint16_t*) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT SetHotkey(uint16_t W) noexcept override { return Took("SetHotkey", nullptr, W); }
    Rtl::HRESULT GetShowCmd(int32_t*) noexcept override { return Rtl::E_NOTIMPL; }
    // The cast extends the sign, so -3 is recorded as 2^64 - 3. The expected value in the table is
    // built with the same conversion.
    Rtl::HRESULT SetShowCmd(int32_t I) noexcept override { return Took("SetShowCmd", nullptr, static_cast<uint64_t>(I)); }
    Rtl::HRESULT GetIconLocation(Rtl::Char*, int32_t, int32_t*) noexcept override { return Rtl::E_NOTIMPL; }
    Rtl::HRESULT SetIconLocation(const Rtl::Char* P, int32_t I) noexcept override
    {
        return Took("SetIconLocation", P, static_cast<uint64_t>(I));
    }
    // The second argument goes to Number here, not to Flags. Only Resolve fills both, with its
    // first argument in Number and its second in Flags.
    Rtl::HRESULT SetRelativePath(const Rtl::Char* P, uint32_t R) noexcept override { return Took("SetRelativePath", P, R); }
    Rtl::HRESULT Resolve(uint64_t W, uint32_t F) noexcept override { return Took("Resolve", nullptr, W, F); }
    Rtl::HRESULT SetPath(const Rtl::Char* P) noexcept override { return Took("SetPath", P); }

private:
    // Each call overwrites all the fields, with 0 for the numbers a member does not have, so
    // nothing is left over from an earlier call. Text is a copy and stays valid after the caller's
    // buffer has gone.
    Rtl::HRESULT Took(const char* Member, const Rtl::Char* P, uint64_t N = 0, uint64_t F = 0)
    {
        Last = Member;
        TextWasNull = !P;
        Text = P ? P : u"";
        Number = N;
        Flags = F;
        return Answer;
    }
};

struct ShellLinkBindings : TScriptVariables<2> {
    // A plain pointer for reading the record. The reference put into Caches[0] keeps the object
    // alive, so it must not be deleted here.
    TRecordingLink* Fake = new TRecordingLink;

    ShellLinkBindings()
    {
        auto* link = Type(L.Cache.GetCustomIShellLink(&IdentReg::TypeInfoIShellLinkW));
        Declare({u"F", u"R"}, {link, link});
        // The cast picks the IShellLinkW side of the object, so the script's calls arrive at the
        // recording members.
        PutInterface(Caches[0], IPtr<Rtl::IInterface>(static_cast<IShellLinkW*>(Fake)));
        PutInterface(Caches[1], IPtr<Rtl::IInterface>(Platform::Shell::NewShellLink()));
    }
    TAnswer<int32_t> Call(const UnicodeString& Code)
    {
        // Clearing Last lets an empty text afterwards prove that no member was called. The other
        // fields keep their old values, so they mean something only when Last is set.
        Fake->Last.clear();
        return Eval<int32_t>(Code);
    }
};

}  // namespace

TEST_F(ShellLinkBindings, ArgumentsReachTheLinkAsTheirRowsConvertThem)
{
    const struct {
        const char16_t* Code;
        const char* Member;
        uint64_t Number, Flags;
    } passed[] = {
        {u"F.SetHotkey(0)", "SetHotkey", 0, 0},
        {u"F.SetHotkey(65535)", "SetHotkey", 65535, 0},
        {u"F.SetShowCmd(-3)", "SetShowCmd", static_cast<uint64_t>(int64_t{-3}), 0},
        {u"F.SetIconLocation('i', 4)", "SetIconLocation", 4, 0},
        {u"F.SetRelativePath('r', 4294967295)", "SetRelativePath", 4294967295u, 0},
        {u"F.Resolve(0, 4294967295)", "Resolve", 0, 4294967295u},
        {u"F.Resolve(18446744073709551615, 1)", "Resolve", 18446744073709551615u, 1},
    };
    // The rows go to the ends of each parameter's range: 65535 for the hotkey, 4294967295 for
    // 32-bit flags, and 18446744073709551615 for the window handle.
    for (const auto& c : passed) {
        SCOPED_TRACE(Rtl::ToUtf8(c.Code));
        EXPECT_EQ(Call(c.Code).Status, sOk);
        EXPECT_EQ(Fake->Last, c.Member);
        EXPECT_EQ(Fake->Number, c.Number);
        EXPECT_EQ(Fake->Flags, c.Flags);
    }
    // Each number lies one step outside its range and must be refused, not wrapped: cut to 16
    // bits, 65536 would arrive as 0 and -1 as 65535. The last case passes an interface where a
    // text is wanted.
    for (const char16_t* code : {u"F.SetHotkey(65536)", u"F.SetHotkey(-1)", u"F.SetRelativePath('r', 4294967296)",
                                 u"F.Resolve(0, -1)", u"F.SetPath(F)"}) {
        SCOPED_TRACE(Rtl::ToUtf8(code));
        EXPECT_EQ(Call(code).Status, eInvalidParameter);
        EXPECT_EQ(Fake->Last, "");   // not called
    }
    // Run as a statement, the same refusal raises an exception that names the row, where Eval only
    // reports a status.
    EXPECT_EQ(Rtl::ToUtf8(TestSupport::RaisedMessage<Rtl::Exception>([&] { Run(u"F.SetHotkey(65536)"); })),
              "IShellLinkSetHotkeyFunction: invalid function result");

    EXPECT_EQ(Call(u"F.SetDescription('')").Value, 0);
    EXPECT_FALSE(Fake->TextWasNull);   // an empty LPWSTR is an empty text, never null
    // A failing HRESULT is an ordinary result to the script: the status stays sOk and the value is
    // the same 32 bits read as signed, -2147024809.
    Fake->Answer = static_cast<Rtl::HRESULT>(0x80070057u);
    const auto failed = Call(u"F.SetPath('x')");
    EXPECT_EQ(failed.Status, sOk);
    EXPECT_EQ(failed.Value, static_cast<int32_t>(0x80070057u));
    EXPECT_EQ(Rtl::ToUtf8(Fake->Text), "x");
}

TEST_F(ShellLinkBindings, ARealLinkResolvesFromExpressions)
{
    EXPECT_EQ(L.Show(u"CLSID_ShellLink"), "GUID {00021401-0000-0000-C000-000000000046}");
    // A writable array, because mkdtemp replaces the X characters in place with the name it chose.
    char folder[] = "/tmp/tl-linkb-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the link looks for it.
    std::ofstream(dir + "/there.txt") << "x";
    // Setting a path to a file that does not exist succeeds; only Resolve looks for the target.
    EXPECT_EQ(Eval<int32_t>(u"R.SetPath('" + Rtl::FromUtf8(dir) + u"/gone.txt')").Value, 0);
    // This is 0x80070002 read as a signed number, the HRESULT for a file that was not found.
    EXPECT_EQ(Eval<int32_t>(u"R.Resolve(0, 0)").Value, -2147024894);
    // The path still names the missing file. The relative path now gives Resolve a file that does
    // exist, and the same call succeeds.
    EXPECT_EQ(Eval<int32_t>(u"R.SetRelativePath('" + Rtl::FromUtf8(dir) + u"/there.txt', 0)").Value, 0);
    EXPECT_EQ(Eval<int32_t>(u"R.Resolve(0, 0)").Value, 0);
    std::filesystem::remove_all(dir);
}
