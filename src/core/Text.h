#pragma once

#include <string>

namespace tovrane {

// Texts from a patch package are 8-bit. Valid UTF-8 is returned unchanged;
// anything else is read as Windows-1252, the code page such packages were
// written in, and returned as UTF-8.
std::string displayText(const std::string& bytes);

// displayText, for a terminal or a status line: names from archives may
// carry control characters (ESC sequences, CR, backspace, the C1 codes), and
// each becomes a visible \x1b. A backslash stays as it is, the folder
// separator of archive names, unless an escape could be read into what
// follows it: before an "x" and two hex digits, a backslash or a control
// character it is doubled.
std::string visibleText(const std::string& bytes);

// text with its ASCII capitals made small letters, as names are compared
// without regard to letter case; other bytes stay as they are.
std::string asciiLower(std::string text);

} // namespace tovrane
