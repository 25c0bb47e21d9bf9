#pragma once

// A package's run into a target and its undo, as the tests of odd targets
// make them: in place or through a copy, with an undo record or without.
// Header-only, for the test programs that link the core.

#include "PatchRun.h"
#include "UndoRun.h"

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

inline tovrane::PatchOutcome runInto(const std::string& package, const std::string& target, bool inPlace, bool record)
{
    tovrane::PatchJob job{package, target, "", package + ".exetemp"};
    job.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
    if (record)
        job.undoRecord = tovrane::RecordedPackage{"Test", "setup.mpq"};
    std::vector<std::string> names;
    tovrane::NoProgress progress;
    return tovrane::runPatch(job, names, progress);
}

inline void undoLastRunOf(const std::string& target, bool inPlace)
{
    tovrane::ChangeOptions options{target};
    options.inPlaceFrom = inPlace ? 0 : UINT64_MAX;
    tovrane::NoProgress progress;
    tovrane::undoLastRun(options, progress);
}

} // namespace testsupport
