#pragma once

// The target and undo record that the record harness starts from: a small
// archive after a recorded run that replaced one of its entries and added
// one. The seed generator writes the same record as the harness's seed.

#include "HarnessPackage.h"
#include "MpqWriter.h"
#include "PatchRun.h"
#include "UndoRecord.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzzsupport {

struct RecordFixture {
    std::string target; // the archive's bytes after the recorded run
    std::string record; // the record's bytes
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
    std::vector<std::string> names;
    tovrane::NoProgress progress;
    tovrane::runPatch(job, names, progress);
    const std::vector<tovrane::UndoRecord> records = tovrane::readRecords(target);
    RecordFixture fixture{fileBytes(target), fileBytes(records.at(0).path)};
    std::filesystem::remove_all(tovrane::undoFolder(target));
    std::filesystem::remove(target);
    std::filesystem::remove(package);
    return fixture;
}

} // namespace fuzzsupport
