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

} // namespace tovrane::platform
