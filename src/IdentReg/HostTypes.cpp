// Value kinds of simple host types.
#include "IdentReg/HostTypes.h"

namespace IdentReg {

using namespace Utils;

// Answers false for nullptr and for kinds without a value kind, and then leaves VType unset.
bool TryGetSimpleTypeVType(PTypeInfo TypeInfo, TBoxedValueKind& VType) noexcept
{
    if (!TypeInfo) return false;
    switch (TypeInfo->Kind) {
    case tkInteger:
        // Cardinal's 0 to 4294967295 gives bxUInt32, as does a maximum stored as -1; Byte's 0 to
        // 255 fits 32 signed bits and gives bxInt32.
        VType = TypeInfo->MinValue == 0 && (TypeInfo->MaxValue == 0xFFFFFFFF || TypeInfo->MaxValue == -1) ? bxUInt32 : bxInt32;
        return true;
    case tkInt64:
        // The unsigned 64-bit maximum is stored as -1.
        VType = TypeInfo->MinValue == 0 && TypeInfo->MaxValue == -1 ? bxUInt64 : bxInt64;
        return true;
    case tkChar: VType = bxAnsiChar; return true;
    case tkWChar: VType = bxWideChar; return true;
    // Boolean is known by its descriptor's address; other enumerations are held as integers.
    case tkEnumeration: VType = TypeInfo == &TypeInfoBoolean ? bxBoolean : bxInt32; return true;
    case tkFloat: VType = TypeInfo->FloatType == ftCurr ? bxCurrency : bxExtended; return true;
    case tkString:
    case tkLString: VType = bxAnsiString; return true;
    case tkWString:
    case tkUString: VType = bxUnicodeString; return true;
    case tkVariant: VType = bxVariant; return true;
    case tkRecord:
        if (TypeInfo != &TypeInfoTGUID) return false;
        VType = bxGUID;
        return true;
    case tkClassRef:
    case tkPointer: VType = bxPointer; return true;
    default: return false;
    }
}

}  // namespace IdentReg
