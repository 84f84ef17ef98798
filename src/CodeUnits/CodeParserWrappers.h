// The code-parser bindings: scripts create a TCodeParser, parse a text
// under a grammar kind and walk the result through typed pointers
// (PParsedExpression, PCodeElement). A pointer is read only while it stands
// in the table of live parse results, so one into a freed tree reads as
// "could not acquire typed pointer" instead of being followed.
#pragma once
#include <array>

#include "Rtl/Types.h"

namespace IdentReg {
class TIdentifierRegister;
class TStructuredTypeIdentifierRegistration;
}  // namespace IdentReg

namespace CodeUnits {

namespace CodeParserWrappers {

// FreeParsedExpression, ParseCode, Create.
struct TRegInfo {
    std::array<Rtl::UnicodeString, 3> Names;
};
// CodeElement, ElementType, ElementName, Identifier.
struct TRegInfoEx {
    std::array<Rtl::UnicodeString, 4> Names;
};

}  // namespace CodeParserWrappers

void FillCodeParserWrappersRegInfo(CodeParserWrappers::TRegInfo& Names);
void FillCodeParserWrappersRegInfoEx(CodeParserWrappers::TRegInfoEx& NamesEx);
// The pointer types and their properties, the constants of TGrammarKind and
// TElementType (qualified and global), and TCodeParser's members.
void RegisterCodeParserWrappers(IdentReg::TIdentifierRegister& Register,
                                IdentReg::TStructuredTypeIdentifierRegistration& Registration,
                                const CodeParserWrappers::TRegInfo& Names,
                                const CodeParserWrappers::TRegInfoEx& NamesEx);

// The name of an element kind without "et"; etBoxedValueConst gives "Const".
Rtl::UnicodeStringView ElementName(uint8_t ElementType) noexcept;

}  // namespace CodeUnits
