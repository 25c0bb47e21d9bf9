#pragma once

// The target that the journal harness starts from: a small archive with
// bytes appended behind it, as a change in place leaves it when it is killed
// before its header switches, and the journal that change wrote. The seed
// generator writes the same journals as the harness's seeds.
//
// An input names the target's file as "@DEV@ @INO@", which the harness
// fills in; one that starts with "+" is sealed with a good checksum by the
// harness, so that fuzzing reaches past the checksum to what the journal
// says.

#include "Hex.h"
#include "MpqWriter.h"
#include "SideFiles.h"
#include "TargetState.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace fuzzsupport {

struct JournalFixture {
    std::string clean;   // the archive before the change
    std::string stopped; // the same with the change's bytes appended
};

inline JournalFixture makeJournalFixture(const std::string& scratchPath)
{
    const std::vector<tovrane::MpqEntry> own = {{"data\\p000.dat", std::string(6000, 'o') + "old"},
                                                {"data\\kept.txt", "kept"}};
    tovrane::writeMpq(scratchPath, {own, tovrane::listOf(own), 16});
    std::ifstream in(scratchPath, std::ios::binary);
    JournalFixture fixture;
    fixture.clean.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    std::remove(scratchPath.c_str());
    fixture.stopped = fixture.clean;
    for (int i = 0; i < 5000; ++i)
        fixture.stopped += static_cast<char>(i * 7 + 3);
    return fixture;
}

// The journal's fields after its first line, for the archive's old length.
inline std::string journalFields(const JournalFixture& fixture, std::uint64_t oldSize)
{
    return "@DEV@ @INO@ " + std::to_string(oldSize) + " 0 " + tovrane::hexBytes(fixture.clean.substr(0, 32)) + "\n";
}

} // namespace fuzzsupport
