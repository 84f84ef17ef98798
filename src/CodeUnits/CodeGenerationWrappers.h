// The script bindings of the code-generation toolkit: TTextFileSlicer with
// its constructor, FindFragment, SetFragment, SaveToFile, UpdateFile and the
// default property Fragment; TNamedTextFragment with its property Text; and
// the marker styles etDelphi, etCSharp and etXml as constants. The members
// are rows of the runtime class bindings' kernel (UtilClassWrappers.h).
#pragma once
#include "CodeUnits/UtilClassWrappers.h"

namespace CodeUnits {

namespace CodeGenerationWrappers {
// The unit's seven script names, one per registration call, in call order.
using TRegInfo = UtilClassWrappers::TRegInfo;
}  // namespace CodeGenerationWrappers

void FillCodeGenerationWrappersRegInfo(CodeGenerationWrappers::TRegInfo& RegInfo);
void RegisterCodeGenerationWrappers(IdentReg::TIdentifierRegister& Register,
                                    IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                    const CodeGenerationWrappers::TRegInfo& RegInfo);

}  // namespace CodeUnits
