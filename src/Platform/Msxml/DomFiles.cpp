// Whole-file reads and writes for load and save by path, on the file
// layer's checked name mapping and Win32 codes. A save replaces the file
// whole, so a failing one leaves the old document.
#include "Platform/Msxml/DomFiles.h"

#include "Rtl/FileOpen.h"

namespace Platform::Msxml {

uint32_t ReadDocumentFile(const Rtl::UnicodeString& Path, std::string& Bytes)
{
    Rtl::TFileHandle file;
    if (const uint32_t code = Rtl::CreateFile(Path, Rtl::GENERIC_READ, Rtl::FILE_SHARE_READ, Rtl::OPEN_EXISTING, 0, file,
                                              Rtl::FILE_FLAG_WHOLE_CONTENT))
        return code;
    return Rtl::ReadContent(file, Bytes);
}

uint32_t WriteDocumentFile(const Rtl::UnicodeString& Path, const std::string& Bytes)
{
    return Rtl::SaveWholeFile(Path, Bytes);
}

}  // namespace Platform::Msxml
