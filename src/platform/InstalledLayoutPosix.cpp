#include "InstalledLayout.h"

namespace tovrane::platform {

std::string windowsWindowsFolder(const std::string& programFolder)
{
    return programFolder + "/../lib/mpqtovrane/windows";
}

std::string windowsWindowsHint()
{
    return "the Debian package installs them; in a source tree, scripts/windows.sh builds them and puts them there";
}

bool makesLinuxBundles()
{
    return true;
}

std::string windowProgramFile()
{
    return "mpqtovrane";
}

std::string programFileName(const std::string& base)
{
    return base;
}

std::vector<std::string> screenshotWords(const std::string& file)
{
    // Qt's own option: the window draws into memory, on no screen.
    return {"-platform", "offscreen", "--screenshot", file};
}

} // namespace tovrane::platform
