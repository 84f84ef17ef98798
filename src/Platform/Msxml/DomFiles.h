// The one place where the document reads and writes files by path: the
// whole file in, the whole text out, through the file layer's checked name
// mapping, answering its Win32 codes (0 on success).
#pragma once
#include <cstdint>
#include <string>

#include "Rtl/Types.h"

namespace Platform::Msxml {

uint32_t ReadDocumentFile(const Rtl::UnicodeString& Path, std::string& Bytes);
uint32_t WriteDocumentFile(const Rtl::UnicodeString& Path, const std::string& Bytes);

}  // namespace Platform::Msxml
