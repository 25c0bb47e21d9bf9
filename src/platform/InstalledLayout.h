#pragma once

// Where an installed tool keeps its programs, as each system lays them out.
// On Linux the Windows windows that `bundle --windows` copies are files of
// the tool's under lib, never run there; on Windows every program sits in
// one folder, the one the release unzips to.

#include <string>

namespace tovrane::platform {

// The folder that holds mpqtovrane.exe and mpqtovrane-undo.exe for a
// mpqtovrane-pack installed in programFolder, in this system's separators.
std::string windowsWindowsFolder(const std::string& programFolder);

// What puts those windows in place where they are missing, said to this
// system's user.
std::string windowsWindowsHint();

// Whether this system can make bundles of its own Linux windows; where it
// cannot, every bundle is a Windows one.
bool makesLinuxBundles();

} // namespace tovrane::platform
