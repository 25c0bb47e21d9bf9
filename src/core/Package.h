#pragma once

// What mod authors and scripts do with packages outside the window: build
// one from a folder, check one as start-up and a patch run would, and plan a
// run without changing anything.

#include "Exception.h"

#include <string>
#include <vector>

namespace tovrane {

class ENameClash : public Exception {
public:
    ENameClash(const std::string& a, const std::string& b)
        : Exception("Names that differ only in letter case cannot both be stored: " + a + " and " + b) {}
};

class EImageMissing : public Exception {
public:
    explicit EImageMissing(const std::string& image)
        : Exception("The Image setting names no file of the folder: " + image) {}
};

class EImageInvalid : public Exception {
public:
    EImageInvalid(const std::string& image, const std::string& why)
        : Exception("The picture does not decode: " + image + " (" + why + ")") {}
};

class EUnreadableFile : public Exception {
public:
    explicit EUnreadableFile(const std::string& path) : Exception("Unable to read file: " + path) {}
};

// A folder for scratch files that is removed with everything in it.
class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct BuildSummary {
    std::size_t entries = 0; // all, the settings file included
    std::size_t installed = 0;
};

// Every file under dir becomes an entry named by its relative path with "\"
// separators; settingsFile is stored as "mpqtovrane.ini". Everything is
// checked before anything is written.
BuildSummary buildPackage(const std::string& dir, const std::string& settingsFile, const std::string& output);

struct PackageReport {
    bool isArchive = false;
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

    // Whether the window would start on the package and a run could install it.
    bool acceptable() const;
};

PackageReport checkPackage(const std::string& packagePath);

struct PlannedEntry {
    std::string name;
    bool replaces = false;
};

// The entries a run would install into the target, and whether each replaces
// one there; imageEntry is the package's Image setting.
std::vector<PlannedEntry> planPatch(const std::string& packagePath, const std::string& targetPath,
                                    const std::string& imageEntry);

// The settings a run of the package needs: its Image and RequiredFile.
struct PackageSettings {
    std::string imageEntry;
    std::string requiredFile;
};
PackageSettings readPackageSettings(const std::string& packagePath);

} // namespace tovrane
