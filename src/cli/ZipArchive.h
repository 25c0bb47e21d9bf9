#pragma once

// A zip file of a folder, as Windows' own Explorer opens one: every file
// deflated (or stored where that is smaller), under the folder's name, with
// a fixed date so that the same folder always makes the same file.

#include <filesystem>
#include <string>

// Writes output from the folder at parent/folderName; raises EBundleFailed.
// Files of 4 GiB or more, which need the zip64 extension, are refused.
void writeZip(const std::filesystem::path& parent, const std::string& folderName, const std::filesystem::path& output);
