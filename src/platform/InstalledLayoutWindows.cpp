#include "InstalledLayout.h"

namespace tovrane::platform {

std::string windowsWindowsFolder(const std::string& programFolder)
{
    return programFolder;
}

std::string windowsWindowsHint()
{
    return "keep the programs of the release together in one folder, as its zip holds them";
}

bool makesLinuxBundles()
{
    // The Linux windows and the libraries they need are not here.
    return false;
}

std::string windowProgramFile()
{
    return "mpqtovrane.exe";
}

std::string programFileName(const std::string& base)
{
    return base + ".exe";
}

std::vector<std::string> screenshotWords(const std::string& file)
{
    return {"--screenshot", file};
}

} // namespace tovrane::platform
