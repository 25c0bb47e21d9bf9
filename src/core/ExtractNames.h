#pragma once

// Which entry names can become files under a folder. A name is the
// archive's to choose, and a hostile one is written to reach elsewhere:
// "..\..\autoexec.bat", "C:\x", "\abs", or "con", which Windows takes for a
// device in every folder. Such names are refused on every system, so that
// an archive extracts the same everywhere.

#include <string>
#include <vector>

namespace tovrane {

// Why name cannot be a file under the folder, in an author's words ("it
// climbs out of the folder with \"..\""); empty when it can.
std::string unsafeNameReason(const std::string& name);

// The folders and the file name that a safe name stands for: "\" and "/"
// both separate folders.
std::vector<std::string> nameParts(const std::string& name);

} // namespace tovrane
