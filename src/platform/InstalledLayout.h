#pragma once

// Where an installed tool keeps its programs, as each system lays them out.
// On Linux the Windows windows that `bundle --windows` copies are files of
// the tool's under lib, never run there; on Windows every program sits in
// one folder, the one the release unzips to.

#include <string>
#include <vector>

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

// The window's program as it is installed beside mpqtovrane-pack, and a
// program file named base as this system names programs.
std::string windowProgramFile();
std::string programFileName(const std::string& base);

// The words after the window's own name that make it write a PNG of itself
// to file and end: on Linux with no display needed.
std::vector<std::string> screenshotWords(const std::string& file);

} // namespace tovrane::platform
