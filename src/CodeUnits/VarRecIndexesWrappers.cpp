// The mapping classes as wrapped types and their constructor rows. A row's
// Self check names its own class, so another row's class is refused with
// the row's binding class name; the kernel builds through the factory of
// the class given, a descendant included, and refuses one without it.
#include "CodeUnits/VarRecIndexesWrappers.h"

#include "CodeUnits/UtilClassWrappers.h"
#include "IdentReg/TypeIdentifierRegistration.h"
#include "Utils/VarRecIndexes.h"

namespace CodeUnits {

namespace VarRecIndexesWrappers {

using namespace UtilClassWrappers;
using Utils::bxClass;
using Utils::bxNoValue;
using Utils::bxObject;

// The type row of a mapping class: its getter in the host-type cache.
#define MAPPING_TYPE(Name) \
    {u"" #Name, &Utils::Name::ClassInfo, [](auto& R) { return R.Get##Name(Utils::Name::StaticClass()); }}
// Its constructor row: binding class <Name>CreateFunction on the Self class Name.
#define MAPPING_CREATE(Name)                                                                            \
    {mkConstructor, u"Create", u"" #Name "CreateFunction", bxObject, u"" #Name, {},                      \
     {SelfRow(bxClass, u"" #Name)}, [](TFrame& F) { F.Result.O = F.Construct<>(); }}
#define MAPPING_TYPE_ROW(Name) MAPPING_TYPE(Name),
#define MAPPING_CREATE_ROW(Name) MAPPING_CREATE(Name),

constexpr TWrappedType Types[] = {
    // The common base registers under its own class name.
    {u"TAbstractBoxedValueMappingHashIndex", &Utils::TAbstractBoxedValueMappingHashIndex::ClassInfo,
     [](auto& R) { return R.GetTBoxedValueMappingHashIndex(Utils::TAbstractBoxedValueMappingHashIndex::StaticClass()); }},
    UTILS_MAPPING_CLASSES(MAPPING_TYPE_ROW)
};

constexpr TMemberRow Members[] = {
    {mkQualifier, {}, {}, bxNoValue, u"TAbstractBoxedValueMappingHashIndex", {}, {}, nullptr},
    UTILS_MAPPING_CLASSES(MAPPING_CREATE_ROW)
};

#undef MAPPING_TYPE
#undef MAPPING_CREATE
#undef MAPPING_TYPE_ROW
#undef MAPPING_CREATE_ROW

constexpr TUnitTables Unit{Types, Members};

}  // namespace VarRecIndexesWrappers

void FillVarRecIndexesWrappersRegInfo(VarRecIndexesWrappers::TRegInfo& RegInfo)
{
    RegInfo.Names.clear();
    UtilClassWrappers::FillNames(RegInfo, UtilClassWrappers::TableOf<VarRecIndexesWrappers::Unit>());
}

void RegisterVarRecIndexesWrappers(IdentReg::TIdentifierRegister& Register,
                                   IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                   const VarRecIndexesWrappers::TRegInfo& RegInfo)
{
    using namespace VarRecIndexesWrappers;
    UtilClassWrappers::RegisterRows(Register, Registration, RegInfo, 0, UtilClassWrappers::TableOf<Unit>());
}

}  // namespace CodeUnits
