#include "Process.h"

#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

namespace tovrane::platform {

std::string programPath()
{
    std::vector<char> buffer(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n <= 0 || static_cast<std::size_t>(n) >= buffer.size())
        return {};
    return std::string(buffer.data(), static_cast<std::size_t>(n));
}

unsigned long processId()
{
    return static_cast<unsigned long>(::getpid());
}

unsigned usableCores()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
        return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

bool processRunning(unsigned long id)
{
    return !(::kill(static_cast<pid_t>(id), 0) != 0 && errno == ESRCH);
}

void endAtOnce(int code)
{
    ::_exit(code);
}

std::string temporaryFolder()
{
    std::error_code error;
    std::string folder = std::filesystem::temp_directory_path(error).string();
    if (error || folder.empty())
        return "/tmp";
    while (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    return folder;
}

std::string makeUniqueFolder(const std::string& prefix)
{
    std::string pattern = prefix + "XXXXXX";
    return ::mkdtemp(pattern.data()) ? pattern : std::string();
}

} // namespace tovrane::platform
