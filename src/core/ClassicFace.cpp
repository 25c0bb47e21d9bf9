/*
 * Joins paths as plain text without looking at the disk, so the caller has to test each place, and
 * an empty programFolder gives paths from the root.
 */
#include "ClassicFace.h"

namespace tovrane {

std::string installedClassicFace(const std::string& programFolder)
{
    return programFolder + "/../share/mpqtovrane/" + ClassicFaceFile;
}

std::string installedClassicFaceLicence(const std::string& programFolder)
{
    return programFolder + "/../share/mpqtovrane/" + ClassicFaceLicence;
}

std::vector<std::string> classicFacePlaces(const std::string& programFolder)
{
    return {programFolder + "/" + BundledFaceFolder + "/" + ClassicFaceFile, installedClassicFace(programFolder)};
}

} // namespace tovrane
