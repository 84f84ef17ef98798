// The members of the slicer and its fragments as rows of the kernel's
// tables. Create refuses an encapsulation type whose low byte is not a marker
// style (eInvalidParameter) before any file is read; an Encoding argument of
// another class is refused by its row.
#include "CodeUnits/CodeGenerationWrappers.h"

#include "CodeGen/CodeGeneration.h"
#include "CodeUnits/ConstantTables.h"
#include "IdentReg/IdentifierRegister.h"
#include "IdentReg/TypeIdentifierRegistration.h"

namespace CodeUnits {

using namespace Utils;
using CodeGen::TNamedTextFragment;
using CodeGen::TTextFileSlicer;
using Rtl::UnicodeString;

namespace CodeGenerationWrappers {

using namespace UtilClassWrappers;

//                          name                    class                                qualifier
constexpr TWrappedType Types[] = {
    {u"TEncoding",          &Rtl::TEncoding::ClassInfo,       [](auto& R) { return R.GetTEncoding(Rtl::TEncoding::StaticClass()); }},
    {u"TNamedTextFragment", &TNamedTextFragment::ClassInfo,   [](auto& R) { return R.GetTNamedTextFragment(TNamedTextFragment::StaticClass()); }},
    {u"TTextFileSlicer",    &TTextFileSlicer::ClassInfo,      [](auto& R) { return R.GetTTextFileSlicer(TTextFileSlicer::StaticClass()); }},
};

// Takes place 0 in the parameter list of each member it opens, so a member's first script argument
// is F.Rows[1]. The rows below and the indexes in their bodies have to move together.
constexpr TParameterInfo SelfFragment = SelfRow(bxObject, u"TNamedTextFragment");
constexpr TParameterInfo SelfSlicer = SelfRow(bxObject, u"TTextFileSlicer");

// kind               name             binding class                             result           type                   result type
constexpr TMemberRow Members[] = {
    {mkQualifier, {}, {}, bxNoValue, u"TEncoding", {}, {}, nullptr},
    {mkObjectProperty, u"Text", u"TNamedTextFragmentGetTextFunction", bxUnicodeString, u"TNamedTextFragment", {},
     {SelfFragment},
     [](TFrame& F) { F.Result.S = F.Self<TNamedTextFragment>().GetText(); }},
    {mkSetter, {}, u"TNamedTextFragmentSetTextProcedure", bxNoValue, u"TNamedTextFragment", {},
     {SelfFragment, In(u"Value", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Self<TNamedTextFragment>().SetText(F.Rows[1].Str()); }},
    {mkConstructor, u"Create", u"TTextFileSlicerCreateFunction", bxObject, u"TTextFileSlicer", {},
     {SelfRow(bxClass, u"TTextFileSlicer"), In(u"Filename", bxUnicodeString, u"string"),
      In(u"Encoding", bxObject, u"TEncoding"), In(u"EncapsulationType", bxInt32, u"TEncapsulationType")},
     [](TFrame& F) {
         // Only the low byte is passed on, and only a marker style reaches the slicer.
         const auto type = static_cast<uint8_t>(F.Rows[3].I32);
         // The cast before this test drops the higher bytes, so an EncapsulationType of 258
         // (0x102) arrives as 2 and passes as etXml, while -1 arrives as 255 and is refused.
         if (type >= CodeGen::EncapsulationTypeCount) {
             F.Status = eInvalidParameter;
             // Leaves before Construct, so no object is made and Result.O is not written; the
             // status alone tells the caller what happened.
             return;
         }
         // The template arguments spell out the parameter types of the constructor wanted. The
         // cast of Rows[2].O is unchecked and relies on the Encoding row having refused objects of
         // other classes.
         F.Result.O = F.Construct<UnicodeString, Rtl::TEncoding*, CodeGen::TEncapsulationType>(
             F.Rows[1].Str(), static_cast<Rtl::TEncoding*>(F.Rows[2].O), static_cast<CodeGen::TEncapsulationType>(type));
     }},
    {mkObjectFunction, u"FindFragment", u"TTextFileSlicerFindFragmentFunction", bxObject, u"TTextFileSlicer",
     u"TNamedTextFragment",
     {SelfSlicer, In(u"Name", bxUnicodeString, u"string"), In(u"ExceptionOnNotFound", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Result.O = F.Self<TTextFileSlicer>().FindFragment(F.Rows[1].Str(), F.Rows[2].B); }},
    {mkObjectProcedure, u"SetFragment", u"TTextFileSlicerSetFragmentProcedure", bxNoValue, u"TTextFileSlicer", {},
     {SelfSlicer, In(u"Name", bxUnicodeString, u"string"), In(u"Text", bxUnicodeString, u"string"),
      In(u"ExceptionOnNotFound", bxBoolean, u"Boolean")},
     [](TFrame& F) { F.Self<TTextFileSlicer>().SetFragment(F.Rows[1].Str(), F.Rows[2].Str(), F.Rows[3].B); }},
    {mkObjectProcedure, u"SaveToFile", u"TTextFileSlicerSaveToFileProcedure", bxNoValue, u"TTextFileSlicer", {},
     {SelfSlicer, In(u"Filename", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Self<TTextFileSlicer>().SaveToFile(F.Rows[1].Str()); }},
    {mkObjectProcedure, u"UpdateFile", u"TTextFileSlicerUpdateFileProcedure", bxNoValue, u"TTextFileSlicer", {},
     {SelfSlicer},
     [](TFrame& F) { F.Self<TTextFileSlicer>().UpdateFile(); }},
    {mkObjectProperty, u"Fragment", u"TTextFileSlicerGetFragmentFunction", bxUnicodeString, u"TTextFileSlicer", {},
     {SelfSlicer, In(u"name", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Result.S = F.Self<TTextFileSlicer>().GetFragment(F.Rows[1].Str()); }, true},
    {mkSetter, {}, u"TTextFileSlicerSetFragmentProcedure01", bxNoValue, u"TTextFileSlicer", {},
     {SelfSlicer, In(u"name", bxUnicodeString, u"string"), In(u"Value", bxUnicodeString, u"string")},
     [](TFrame& F) { F.Self<TTextFileSlicer>().SetFragmentExc(F.Rows[1].Str(), F.Rows[2].Str()); }},
};

// Joins the two tables into one constant that serves as the template argument of TableOf. Filling
// the names and registering both go through it, so both walk the same member rows; the qualifier
// row and the setters have an empty name, which leaves seven named rows.
constexpr TUnitTables Unit{Types, Members};

// Indexed by the numeric value of the style: entry 0 is etDelphi, entry 2 is etXml. The order must
// follow the enumeration.
constexpr std::u16string_view EncapsulationTypeNames[] = {u"etDelphi", u"etCSharp", u"etXml"};
// Stops the build when a style is inserted before etXml. One appended after etXml leaves this
// true, so the names, the upper bound 2 below and the constant rows then have to be extended by
// hand.
static_assert(static_cast<int>(CodeGen::etXml) == 2);
// The bounds 0 and 2 are both inclusive, matching the three names.
constexpr IdentReg::TTypeInfo EncapsulationTypeInfo{IdentReg::tkEnumeration, u"TEncapsulationType", 0, 2,
                                                    IdentReg::ftDouble, EncapsulationTypeNames};

// The values are global constants as well: scripts write etXml, not only TEncapsulationType.etXml.
constexpr TConstantRow EncapsulationTypeConstants[] = {
    {u"etDelphi", bxInt32, 0},
    {u"etCSharp", bxInt32, 1},
    {u"etXml",    bxInt32, 2},
};

}  // namespace CodeGenerationWrappers

// Has to run before RegisterCodeGenerationWrappers, which takes the script names from the RegInfo
// filled here.
void FillCodeGenerationWrappersRegInfo(CodeGenerationWrappers::TRegInfo& RegInfo)
{
    // A record that is filled a second time starts again from an empty list, so names of an
    // earlier call do not shift the positions.
    RegInfo.Names.clear();
    UtilClassWrappers::FillNames(RegInfo, UtilClassWrappers::TableOf<CodeGenerationWrappers::Unit>());
}

// Registers the classes with their members first and then the marker styles, which reach scripts
// by two routes: through the enumeration type and as plain constants.
void RegisterCodeGenerationWrappers(IdentReg::TIdentifierRegister& Register,
                                    IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                    const CodeGenerationWrappers::TRegInfo& RegInfo)
{
    using namespace CodeGenerationWrappers;
    UtilClassWrappers::RegisterRows(Register, Registration, RegInfo, 0, UtilClassWrappers::TableOf<Unit>());
    // Passes the descriptor by address; it is a namespace constant, so the address stays valid for
    // the whole run.
    Register.AddEnumerationConstants(&EncapsulationTypeInfo, nullptr, true);
    // These rows repeat the numbers 0 to 2 by hand. They must agree with the descriptor, or etXml
    // and TEncapsulationType.etXml would yield different values.
    RegisterConstantRows(Register, EncapsulationTypeConstants);
}

}  // namespace CodeUnits
