// The 8-bit text extracter: the twin of MaskTextExtracter.h over AnsiString
// masks, variables and character providers.
#pragma once
#include "Masks/MaskTextExtracter.h"

namespace Masks {
extern template class TMaskTextExtracterOf<AnsiString>;
}

namespace Masks::AnsiMaskTextExtracter {

using TTextVariableRecord = TTextVariableRecordOf<AnsiString>;
using PTextVariableRecord = TTextVariableRecord*;
using TTextVariableLinkRecord = TTextVariableLinkRecordOf<AnsiString>;
using TTextVariableLinkRecordAllocater = TTextVariableLinkRecordAllocaterOf<AnsiString>;
using TTextVariableRecordAllocater = TTextVariableRecordAllocaterOf<AnsiString>;

class TMaskTextExtracter : public TMaskTextExtracterOf<AnsiString> {
    RTL_CLASS(TMaskTextExtracter, Rtl::TObject)
};

}  // namespace Masks::AnsiMaskTextExtracter
