#pragma once

// Other programs that the command line asks for help (ldd, dpkg-query, tar):
// started with their words as they are, never through a shell, so that no
// file name can change what they do.

#include <string>
#include <vector>

namespace tovrane::platform {

struct ProgramRun {
    bool started = false; // false when the program is not installed
    int exitCode = -1;    // -1 when it ended by a signal
    std::string output;   // its standard output
};

// Standard error stays the user's unless the program's complaints are expected.
enum class ErrorOutput { Shown, Discarded };

ProgramRun runProgram(const std::vector<std::string>& words, ErrorOutput errors = ErrorOutput::Shown);

} // namespace tovrane::platform
