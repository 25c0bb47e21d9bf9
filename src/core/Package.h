#pragma once

// Building a package from a mod folder, as authors and their scripts do.

#include "ArchiveHandle.h"
#include "AuthorChecks.h"
#include "ScratchDir.h"
#include "Exception.h"
#include "PackageWriter.h"
#include "Settings.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tovrane {

class ENameClash : public Exception {
public:
    ENameClash(const std::string& a, const std::string& b)
        : Exception("Names that differ only in letter case cannot both be stored: " + a + " and " + b)
    {
    }
};

// The clash a backslash inside a file's name makes with a folder of that name.
class ESameEntry : public Exception {
public:
    ESameEntry(const std::string& a, const std::string& b) : Exception(a + " and " + b + " would be the same entry") {}
};

// Readers take these names for the archive's own bookkeeping, whatever
// their letter case, and never install them.
class EReservedName : public Exception {
public:
    explicit EReservedName(const std::string& file)
        : Exception("The archive keeps this name for its own bookkeeping, so no mod file may have it: " + file)
    {
    }
};

class ESettingsNameTaken : public Exception {
public:
    explicit ESettingsNameTaken(const std::string& file)
        : Exception("The package's settings file has this name, so no mod file may have it: " + file)
    {
    }
};

// The package's list keeps one name a line: such a name would be read back
// as other names.
class EUnlistableName : public Exception {
public:
    explicit EUnlistableName(const std::string& file)
        : Exception("A name with a line break or Ctrl-Z cannot be listed in the package: " + file)
    {
    }
};

class EFileTooLarge : public Exception {
public:
    explicit EFileTooLarge(const std::string& file)
        : Exception("Files of 2 GiB or more cannot be stored in a package, as the archive library reads no entry "
                    "that large: "
                    + file)
    {
    }
};

// The window refuses settings and banners above its limits.
class ESourceTooLarge : public Exception {
public:
    ESourceTooLarge(const std::string& what, const std::string& limit, const std::string& file)
        : Exception("The " + what + " is larger than " + limit + ", which the tool refuses: " + file)
    {
    }
};

class EOutputInsideMod : public Exception {
public:
    explicit EOutputInsideMod(const std::string& output)
        : Exception("The package cannot be written inside the mod folder, which it would then be part of: " + output)
    {
    }
};

class EBuildBusy : public Exception {
public:
    explicit EBuildBusy(const std::string& output) : Exception("Another build is writing this package: " + output) {}
};

class EBuildVerifyFailed : public Exception {
public:
    explicit EBuildVerifyFailed(const std::string& what)
        : Exception("The package did not read back correctly, so it was not kept: " + what)
    {
    }
};

class EImageMissing : public Exception {
public:
    explicit EImageMissing(const std::string& image)
        : Exception("The Image setting names no file of the folder: " + image)
    {
    }
};

class EImageInvalid : public Exception {
public:
    EImageInvalid(const std::string& image, const std::string& why)
        : Exception("The picture does not decode: " + image + " (" + why + ")")
    {
    }
};

// A banner of another picture kind, which the window cannot show.
class EImageNotJpeg : public Exception {
public:
    EImageNotJpeg(const std::string& image, const std::string& reason)
        : Exception("The banner is no JPEG: " + image + " is " + reason)
    {
    }
};

struct BuildSummary {
    std::size_t entries = 0; // all, the settings file included
    std::size_t installed = 0;
    std::uint64_t contentBytes = 0; // the files' and the settings' sizes
    std::uint64_t packageBytes = 0;
    // What the author may want to change: settings the window would take
    // differently from what they seem to say.
    std::vector<SettingsProblem> warnings;
};

// What a build shows while it works: entries and bytes of content done so
// far in the phase, out of all of them.
class BuildProgress {
public:
    enum class Phase { Writing, Verifying };
    virtual ~BuildProgress() = default;
    virtual void advanced(Phase phase, std::size_t entries, std::size_t totalEntries, std::uint64_t bytes,
                          std::uint64_t totalBytes) = 0;
};

struct BuildOptions {
    bool compress = true;
    // Every warning refuses the build, for authors' build scripts.
    bool strict = false;
    BuildProgress* progress = nullptr;
    // Called with the written package's path before it is read back; tests
    // use it to damage the package as a faulty disk would.
    std::function<void(const std::string&)> afterWrite = {};
};

// Every file under dir becomes an entry named by its relative path with "\"
// separators; settingsFile is stored as "mpqtovrane.ini"; "(listfile)" names
// them all. Everything is checked before anything is written. The package
// is written as buildingPath(output), read back and compared with what was
// read from disk, and only then renamed to output: a failed or killed build
// never leaves a package under the output name, and the next build clears
// what a killed one left.
BuildSummary buildPackage(const std::string& dir, const std::string& settingsFile, const std::string& output,
                          const BuildOptions& options = {});

std::string buildingPath(const std::string& output);

} // namespace tovrane
