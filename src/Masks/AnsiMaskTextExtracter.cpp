// The 8-bit text extracter.
#include "Masks/AnsiMaskTextExtracter.h"

#include "Masks/MaskTextExtracterCore.h"

namespace Masks {
template class TMaskTextExtracterOf<AnsiString>;
}
