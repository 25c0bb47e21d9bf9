#pragma once

// The running program as the system sees it: its own path, its number,
// whether another number still runs, and the user's temporary folder.

#include <string>

namespace tovrane::platform {

// The full path of the running executable; empty when the system won't say.
std::string programPath();

unsigned long processId();
// The cores this process may run on: those of its affinity mask (taskset,
// a container's CPU set, a job object), not every core the machine has;
// at least 1.
unsigned usableCores();
// Whether a process of that number still runs; true where it cannot tell.
bool processRunning(unsigned long id);

// Ends the process at once with code, as a kill would: nothing more of the
// program runs, no buffer of its own is written out.
[[noreturn]] void endAtOnce(int code);

// The user's folder for temporary files, without a trailing separator.
std::string temporaryFolder();
// Makes a new folder at prefix followed by a few characters of its own,
// readable by this user only; its path, or empty (errno says why) when
// none could be made.
std::string makeUniqueFolder(const std::string& prefix);

} // namespace tovrane::platform
