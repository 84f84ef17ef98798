// The UTF-16 text extracter and the path links both extracters share.
#include "Masks/MaskTextExtracterCore.h"

namespace Masks {

void TPathLinkRecordAllocater::ReleaseString(PPathLinkRecord Links)
{
    while (Links) {
        PPathLinkRecord next = Links->RecNext;
        FPathRecordAllocater->Release(Links->RecPath);
        Release(Links);
        Links = next;
    }
}

template class TMaskTextExtracterOf<UnicodeString>;

}  // namespace Masks
