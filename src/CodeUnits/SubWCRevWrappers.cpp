// The working-copy revision interface and its creator as wrapped types, and
// the unit's rows in registration order.
#include "CodeUnits/SubWCRevWrappers.h"

#include "CodeUnits/ComBindings.h"
#include "IdentReg/SubWCRevTypes.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace CodeUnits {

namespace SubWCRevWrappers {

using namespace UtilClassWrappers;
using namespace Com::TypeLibs;
using ComBindings::SetVariantResult;
using Utils::bxBoolean;
using Utils::bxInterface;
using Utils::bxNoValue;
using Utils::bxUnicodeString;
using Utils::bxVariant;
using Utils::sNoValue;

// The two types the unit works with, each paired with the getter that asks the registration for
// its type record. The interface row has no class info but an IID; the creator row has its class
// info and leaves the IID at its default.
constexpr TWrappedType Types[] = {
    {u"ISubWCRev", nullptr, [](auto& R) { return R.GetISubWCRev(&IdentReg::TypeInfoISubWCRev); }, &ISubWCRev::IID},
    {u"CoSubWCRev", &CoSubWCRev::ClassInfo, [](auto& R) { return R.GetCoSubWCRev(CoSubWCRev::StaticClass()); }},
};

// The instance is the first parameter row of the members written out below, so their declared
// parameters start at F.Rows[1].
#define SWR_SELF SelfRow(bxInterface, u"ISubWCRev")
// The argument's spelling becomes the script's parameter name. The flag is declared Boolean, read
// back from I32 of its row and narrowed to the 16 bits the interface takes.
#define SWR_FLAG(Name) In(u"" #Name, bxBoolean, u"WordBool")
// A read-only property answering a variant; one the walk left empty (or
// before any walk) answers no value, as IsEmpty reads it.
#define SWR_VARIANT(Name)                                                                              \
    {mkInterfaceProperty, u"" #Name, u"ISubWCRevGet" #Name "Function", bxVariant, u"ISubWCRev", {}, {SWR_SELF}, \
     [](TFrame& F) {                                                                                   \
         Com::OleVariant v;                                                                            \
         F.HResult = F.As<ISubWCRev>()->Get_##Name(&v);                                                \
         if (v.VarType() == Com::VT_EMPTY) F.Status = sNoValue;                                        \
         else SetVariantResult(F, v);                                                                  \
     }}
// A read-only property answering a VARIANT_BOOL: True when not zero.
#define SWR_BOOLEAN(Name)                                                                              \
    {mkInterfaceProperty, u"" #Name, u"ISubWCRevGet" #Name "Function", bxBoolean, u"ISubWCRev", {}, {SWR_SELF}, \
     [](TFrame& F) {                                                                                   \
         int16_t b = 0;                                                                                \
         F.HResult = F.As<ISubWCRev>()->Get_##Name(&b);                                                \
         F.Result.B = b != 0;                                                                          \
     }}

// The order here is the order of the registration calls, so moving a row also moves the name
// paired with it. The property macros build everything from one token: SWR_VARIANT(Revision) gives
// the property Revision, the function name ISubWCRevGetRevisionFunction and the call Get_Revision.
constexpr TMemberRow Members[] = {
    {mkInterfaceProcedure, u"GetWCInfo", u"ISubWCRevGetWCInfoProcedure", bxNoValue, u"ISubWCRev", {},
     {SWR_SELF, In(u"wcPath", bxUnicodeString, u"WideString"), SWR_FLAG(folders), SWR_FLAG(externals)},
     [](TFrame& F) {
         // Rows[1] is wcPath, Rows[2] and Rows[3] are the two flags. The HRESULT is only stored in
         // the frame; this body does not judge it.
         F.HResult = F.As<ISubWCRev>()->GetWCInfo(F.Rows[1].W, static_cast<int16_t>(F.Rows[2].I32),
                                                  static_cast<int16_t>(F.Rows[3].I32));
     }},
    {mkInterfaceProcedure, u"GetWCInfo2", u"ISubWCRevGetWCInfo2Procedure", bxNoValue, u"ISubWCRev", {},
     {SWR_SELF, In(u"wcPath", bxUnicodeString, u"WideString"), SWR_FLAG(folders), SWR_FLAG(externals),
      SWR_FLAG(externalsNoMixed)},
     [](TFrame& F) {
         // The indices follow the parameter list above, so a parameter put in the middle shifts
         // the ones after it; externalsNoMixed is Rows[4].
         F.HResult = F.As<ISubWCRev>()->GetWCInfo2(F.Rows[1].W, static_cast<int16_t>(F.Rows[2].I32),
                                                   static_cast<int16_t>(F.Rows[3].I32),
                                                   static_cast<int16_t>(F.Rows[4].I32));
     }},
    SWR_VARIANT(Revision),
    SWR_VARIANT(MinRev),
    SWR_VARIANT(MaxRev),
    SWR_VARIANT(Date),
    SWR_VARIANT(Url),
    SWR_VARIANT(Author),
    SWR_BOOLEAN(HasModifications),
    SWR_BOOLEAN(HasUnversioned),
    SWR_BOOLEAN(HasMixedRevisions),
    SWR_BOOLEAN(HaveExternalsAllFixedRevision),
    SWR_BOOLEAN(IsWcTagged),
    SWR_BOOLEAN(IsSvnItem),
    SWR_BOOLEAN(NeedsLocking),
    SWR_BOOLEAN(IsLocked),
    SWR_VARIANT(LockCreationDate),
    SWR_VARIANT(LockOwner),
    SWR_VARIANT(LockComment),
    COM_CO_CLASS_ROWS(CoSubWCRev, "CoSubWCRev", u"ISubWCRev"),
};

#undef SWR_SELF
#undef SWR_FLAG
#undef SWR_VARIANT
#undef SWR_BOOLEAN

// Joins both tables in one compile-time constant, as PartOf takes it as a template argument.
constexpr TUnitTables Unit{Types, Members};
// The row count is taken from the table itself, so a new member row needs no change here.
constexpr const TUnitPart& Part = PartOf<Unit, std::size(Members)>;

}  // namespace SubWCRevWrappers

// Runs before RegisterSubWCRevWrappers, which takes the names gathered here.
void FillSubWCRevWrappersRegInfo(SubWCRevWrappers::TRegInfo& RegInfo)
{
    // Clearing first lets the same RegInfo be filled again without keeping the names of an earlier
    // call.
    RegInfo.Names.clear();
    SubWCRevWrappers::Part.Fill(RegInfo);
}

// RegInfo must already be filled by FillSubWCRevWrappersRegInfo: it is handed on unchanged, and
// both steps go through the same Part, so names and calls come from one set of tables.
void RegisterSubWCRevWrappers(IdentReg::TIdentifierRegister& Register,
                              IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                              const SubWCRevWrappers::TRegInfo& RegInfo)
{
    SubWCRevWrappers::Part.Register(Register, Registration, RegInfo, 0);
}

}  // namespace CodeUnits
