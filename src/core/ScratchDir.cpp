/*
 * Makes a folder of its own for working files and removes it when the object goes. The constructor
 * first sweeps out folders whose process has ended, then creates one whose name carries this
 * process's number, which is what lets a later sweep judge it in turn.
 */
#include "ScratchDir.h"

#include "Exception.h"

#include "FileSystem.h"
#include "Process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace fs = std::filesystem;

namespace tovrane {

namespace {

constexpr const char* ScratchPrefix = "mpqtovrane-";

// Scratch folders carry their process's number: one whose process is gone
// was left by a killed run, and nothing else would ever remove it.
void removeAbandonedScratch(const std::string& tmp)
{
    // A failure to read the folder ends the sweep quietly; it never stops the new folder from
    // being made.
    std::error_code error;
    for (fs::directory_iterator it(platform::fsPath(tmp), error), end; !error && it != end; it.increment(error)) {
        const std::string name = platform::utf8Path(it->path().filename());
        if (name.rfind(ScratchPrefix, 0) != 0)
            continue;
        const std::string rest = name.substr(std::string(ScratchPrefix).size());
        // Only digits up to the next dash count as a process number: mpqtovrane-123-x gives 123,
        // while a name with no number or no second dash is left alone.
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos
            || !std::all_of(rest.begin(), rest.begin() + static_cast<long>(dash), ::isdigit))
            continue;
        const unsigned long pid = std::strtoul(rest.substr(0, dash).c_str(), nullptr, 10);
        // A number since given to another running process keeps the old folder until a later
        // sweep.
        if (pid > 0 && !platform::processRunning(pid)) {
            platform::removeTree(platform::utf8Path(it->path()));
        }
    }
}

} // namespace

ScratchDir::ScratchDir()
{
    const std::string tmp = platform::temporaryFolder();
    removeAbandonedScratch(tmp);
    path_ = platform::makeUniqueFolder(tmp + platform::preferredSeparator() + ScratchPrefix
                                       + std::to_string(platform::processId()) + "-");
    if (path_.empty())
        throw Exception("Unable to create a scratch folder in " + tmp);
}

ScratchDir::~ScratchDir()
{
    platform::removeTree(path_);
}

} // namespace tovrane
