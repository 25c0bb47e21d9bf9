#pragma once

// The package that the harnesses which run a patch install: it replaces an
// entry that their targets hold ("data\p000.dat") and adds a new one.

#include "MpqWriter.h"
#include "PatchRun.h"
#include "ScratchFile.h"

#include <string>
#include <vector>

namespace fuzzsupport {

inline void writeHarnessPackage(const std::string& path)
{
    const std::vector<tovrane::MpqEntry> payload = {{"data\\p000.dat", std::string(5000, 'n') + "new"},
                                                    {"data\\added.txt", "added by the patch"}};
    std::vector<tovrane::MpqEntry> all = {{"mpqtovrane.ini", "[Tovrane]\r\nTitle=Fuzz\r\n"}};
    all.insert(all.end(), payload.begin(), payload.end());
    tovrane::writeMpq(path, {all, tovrane::listOf(payload), 0});
}

// The package in the process's scratch folder, written once.
inline const std::string& harnessPackage()
{
    static const std::string path = [] {
        const std::string p = scratch().path("package.mpq");
        writeHarnessPackage(p);
        return p;
    }();
    return path;
}

// Installs the package into the target the way "Patch !" does; inputs of
// odd size are changed in place wherever that way takes them, however
// small; recorded keeps an undo record. True when the run refused, as it
// may for any input.
inline bool harnessPatchRefused(const std::string& target, std::size_t size, bool recorded = false)
{
    tovrane::PatchJob job{harnessPackage(), target, "", scratch().path("setup.exetemp")};
    job.inPlaceFrom = size % 2 ? 0 : UINT64_MAX;
    if (recorded)
        job.undoRecord = tovrane::RecordedPackage{"Fuzz", "package.mpq"};
    tovrane::NoProgress progress;
    std::vector<std::string> names;
    try {
        tovrane::runPatch(job, names, progress);
        return false;
    } catch (const tovrane::Exception&) {
        return true;
    }
}

} // namespace fuzzsupport
