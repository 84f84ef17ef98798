// The shell link interface as a wrapped type under the name IShellLink, and
// its nine functions in registration order.
#include "CodeUnits/ShellObjWrappers.h"

#include "CodeUnits/ComBindings.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/ShellObjTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace CodeUnits {

namespace ShellObjWrappers {

using namespace UtilClassWrappers;
using namespace Com::TypeLibs;
using Utils::bxInt32;
using Utils::bxInterface;
using Utils::bxUInt32;
using Utils::bxUInt64;
using Utils::bxUnicodeString;

// An interface has no class info, so the second field is null and the IID stands in the fourth.
// The getter ties the script name IShellLink to the type info of the wide interface IShellLinkW.
constexpr TWrappedType Types[] = {
    {u"IShellLink", nullptr, [](auto& R) { return R.GetCustomIShellLink(&IdentReg::TypeInfoIShellLinkW); },
     &IShellLinkW::IID},
};

// Self takes row 0, so the first script argument of a function is F.Rows[1].
#define SL_SELF SelfRow(bxInterface, u"IShellLink")
#define SL_TEXT(Name) In(u"" #Name, bxUnicodeString, u"LPWSTR")
// A function answering the member's HRESULT as its result, whatever it is.
#define SL_ROW(Name, Call, ...)                                                                        \
    {mkInterfaceFunction, u"" #Name, u"IShellLink" #Name "Function", bxInt32, u"IShellLink", {},       \
     {SL_SELF, __VA_ARGS__}, [](TFrame& F) {                                                           \
         IShellLinkW* Self = F.As<IShellLinkW>();                                                      \
         F.Result.I32 = Self->Call;                                                                    \
     }}

// Call is pasted behind Self->, so its F.Rows numbers must follow the order of the parameter rows:
// SetIconLocation reads the path from row 1 and the index from row 2. The hotkey arrives as 32
// bits and is cut to 16, so 65537 becomes 1.
constexpr TMemberRow Members[] = {
    SL_ROW(SetDescription, SetDescription(F.Rows[1].W), SL_TEXT(pszName)),
    SL_ROW(SetWorkingDirectory, SetWorkingDirectory(F.Rows[1].W), SL_TEXT(pszDir)),
    SL_ROW(SetArguments, SetArguments(F.Rows[1].W), SL_TEXT(pszArgs)),
    SL_ROW(SetHotkey, SetHotkey(static_cast<uint16_t>(F.Rows[1].I32)), In(u"wHotkey", bxInt32, u"Word")),
    SL_ROW(SetShowCmd, SetShowCmd(F.Rows[1].I32), In(u"iShowCmd", bxInt32, u"Integer")),
    SL_ROW(SetIconLocation, SetIconLocation(F.Rows[1].W, F.Rows[2].I32), SL_TEXT(pszIconPath),
           In(u"iIcon", bxInt32, u"Integer")),
    SL_ROW(SetRelativePath, SetRelativePath(F.Rows[1].W, F.Rows[2].U32), SL_TEXT(pszPathRel),
           In(u"dwReserved", bxUInt32, u"DWORD")),
    SL_ROW(Resolve, Resolve(F.Rows[1].U64, F.Rows[2].U32), In(u"Wnd", bxUInt64, u"HWND"),
           In(u"fFlags", bxUInt32, u"DWORD")),
    SL_ROW(SetPath, SetPath(F.Rows[1].W), SL_TEXT(pszFile)),
};

#undef SL_SELF
#undef SL_TEXT
#undef SL_ROW

constexpr TUnitTables Unit{Types, Members};
// The row count is a template argument, so adding a row to Members adjusts it without a second
// edit.
constexpr const TUnitPart& Part = PartOf<Unit, std::size(Members)>;

}  // namespace ShellObjWrappers

void FillShellObjWrappersRegInfo(ShellObjWrappers::TRegInfo& RegInfo)
{
    // Names of an earlier fill must not stay beside the new ones, since a name is found by its
    // number.
    RegInfo.Names.clear();
    ShellObjWrappers::Part.Fill(RegInfo);
}

void RegisterShellObjWrappers(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                              const ShellObjWrappers::TRegInfo& RegInfo)
{
    // RegInfo is const here, so FillShellObjWrappersRegInfo has to run first.
    ShellObjWrappers::Part.Register(Register, Registration, RegInfo, 0);
}

void RegisterShellObjConstants(IdentReg::TIdentifierRegister& Register,
                               IdentReg::TStructuredTypeIdentifierRegistration&)
{
    // Needs neither the names nor the wrapped type, so it does not depend on
    // RegisterShellObjWrappers.
    Register.AddConstant(u"CLSID_ShellLink", Com::TypeLibs::CLSID_ShellLink);
}

}  // namespace CodeUnits
