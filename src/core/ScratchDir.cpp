/*
 * Gives its owner a new folder under the system's temporary folder and removes it with its
 * contents on destruction. Before creating it, the constructor clears out folders whose process
 * has ended. Both steps depend on the same name layout: prefix, process number, dash, random
 * ending.
 */
#include "ScratchDir.h"

#include "Exception.h"

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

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
void removeAbandonedScratch(const fs::path& tmp)
{
    std::error_code error;
    for (fs::directory_iterator it(tmp, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(ScratchPrefix, 0) != 0)
            continue;
        const std::string rest = name.substr(std::string(ScratchPrefix).size());
        const std::size_t dash = rest.find('-');
        // "123-ab" passes with the dash at 3; names without a number before a dash are left alone.
        if (dash == 0 || dash == std::string::npos
            || !std::all_of(rest.begin(), rest.begin() + static_cast<long>(dash), ::isdigit))
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        // Signal 0 only probes. A process of another user fails with EPERM instead of ESRCH, so
        // its folder stays.
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

} // namespace

ScratchDir::ScratchDir()
{
    std::error_code error;
    fs::path tmp = fs::temp_directory_path(error);
    if (error)
        tmp = "/tmp";
    removeAbandonedScratch(tmp);
    std::string pattern = (tmp / (ScratchPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    // mkdtemp writes the chosen letters over the X's, so pattern then holds the real path.
    if (!::mkdtemp(pattern.data()))
        throw Exception("Unable to create a scratch folder in " + tmp.string());
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

} // namespace tovrane
