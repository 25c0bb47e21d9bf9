#pragma once

// Paths are UTF-8 inside the program and wide at the Windows API. A path
// past the old 260-character limit reaches the API in its long form.

#include <string>

namespace tovrane::platform {

// Any text; empty for what is not UTF-8.
std::wstring wideText(const std::string& utf8);
std::wstring widePath(const std::string& utf8);
std::string utf8Of(const std::wstring& wide);
// The C library's error number nearest to a Windows system error.
int errnoOf(unsigned long windowsError);

} // namespace tovrane::platform
