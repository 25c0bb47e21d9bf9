#pragma once

#include <string>
#include <vector>

namespace tovrane {

// Splits a list file's bytes into entry names: a line ends at LF or CR LF, a
// lone CR is dropped, nothing is trimmed, an empty line is an empty name, and
// Ctrl-Z ends the text (at the start of a line it ends the list; inside a line
// it ends the name and the rest of that line is skipped).
std::vector<std::string> splitListFile(const std::string& bytes);

} // namespace tovrane
