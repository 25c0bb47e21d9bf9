#pragma once

#include <string>

namespace tovrane {

// Texts from a patch package are 8-bit. Valid UTF-8 is returned unchanged;
// anything else is read as Windows-1252, the code page such packages were
// written in, and returned as UTF-8.
std::string displayText(const std::string& bytes);

} // namespace tovrane
