#pragma once

// The target and undo record that the record harness starts from: a small
// archive after a recorded run that replaced one of its entries and added
// one. The seed generator writes the same record as the harness's seed.

#include "HarnessPackage.h"
#include "MpqWriter.h"
#include "PatchRun.h"
#include "UndoRecord.h"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzzsupport {

struct RecordFixture {
    std::string target; // the archive's bytes after the recorded run
    std::string record; // the record's bytes
    // How the run, made in place, is undone byte for byte: the line kept
    // beside the record, with the target's device and inode written as
    // @DEV@ and @INO@, since the harness's target is another file.
    std::string reversal;
};

inline std::string fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Works in folder, and leaves in it only the files it was given.
inline RecordFixture makeRecordFixture(const std::string& folder)
{
    const std::string target = folder + "/fixture-target.mpq";
    const std::string package = folder + "/fixture-package.mpq";
    const std::vector<tovrane::MpqEntry> own = {{"data\\p000.dat", std::string(6000, 'o') + "old"},
                                                {"data\\kept.txt", "kept"}};
    tovrane::writeMpq(target, {own, tovrane::listOf(own), 16});
    writeHarnessPackage(package);
    tovrane::PatchJob job{package, target, "", folder + "/fixture.exetemp"};
    job.undoRecord = tovrane::RecordedPackage{"Fuzz", "fixture-package.mpq"};
    job.inPlaceFrom = 0;
    std::vector<std::string> names;
    tovrane::NoProgress progress;
    tovrane::runPatch(job, names, progress);
    const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(target);
    struct stat st {};
    ::stat(target.c_str(), &st);
    std::string reversal = records.at(0).reversal.value_or("");
    const std::string device = std::to_string(st.st_dev) + " " + std::to_string(st.st_ino) + " ";
    if (const std::size_t at = reversal.find(" " + device); at != std::string::npos)
        reversal.replace(at, device.size() + 1, " @DEV@ @INO@ ");
    RecordFixture fixture{fileBytes(target), fileBytes(records.at(0).path), reversal};
    std::filesystem::remove_all(tovrane::undoFolder(target));
    std::filesystem::remove(target);
    std::filesystem::remove(package);
    return fixture;
}

} // namespace fuzzsupport
