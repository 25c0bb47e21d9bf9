#pragma once

// A package as start-up and a patch run would take it, looked at without
// the window: whether it opens, its settings and what it would install.

#include "ArchiveHandle.h"
#include "AuthorChecks.h"
#include "Settings.h"

#include <cstddef>
#include <string>
#include <vector>

namespace tovrane {

struct PackageReport {
    bool isArchive = false;
    std::string archiveError; // why it is no archive the tool opens
    bool hasSettings = false;
    std::string title;
    std::string imageEntry;
    std::string pictureError; // empty when the picture decodes or there is none
    bool hasListFile = false;
    std::vector<std::string> missing; // listed, but not in the package
    std::vector<std::string> dropped; // listed, but never installed
    std::size_t installCount = 0;
    bool tooMany = false;
    std::string requiredFile;
    bool undo = false;                     // Undo=1: the window keeps an undo record
    std::vector<SettingsProblem> problems; // of the settings

    // Whether the window would start on the package and a run could install it.
    // strict: a warning refuses too, for authors' build scripts.
    bool acceptable(bool strict = false) const;
};

PackageReport checkPackage(const std::string& packagePath);

// The package opened, or EPackageInvalid saying why it does not open.
const ArchiveHandle& requireArchive(const ArchiveHandle& archive, const std::string& path);

// The package's settings, read from its settings file (Settings.h).
Settings readPackageSettings(const std::string& packagePath);

} // namespace tovrane
