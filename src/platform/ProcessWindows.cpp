#include "Process.h"
#include "WidePath.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <random>
#include <thread>
#include <vector>

namespace tovrane::platform {

std::string programPath()
{
    std::vector<wchar_t> buffer(32768);
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0 || n >= buffer.size())
        return {};
    std::wstring path(buffer.data(), n);
    if (path.rfind(L"\\\\?\\", 0) == 0 && path.rfind(L"\\\\?\\UNC\\", 0) != 0)
        path = path.substr(4);
    return utf8Of(path);
}

unsigned usableCores()
{
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process) {
        unsigned count = 0;
        for (; process; process &= process - 1)
            ++count;
        return count;
    }
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned long processId()
{
    return ::GetCurrentProcessId();
}

bool processRunning(unsigned long id)
{
    HANDLE process = ::OpenProcess(SYNCHRONIZE, FALSE, id);
    if (!process)
        return ::GetLastError() != ERROR_INVALID_PARAMETER;
    const bool running = ::WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    ::CloseHandle(process);
    return running;
}

void endAtOnce(int code)
{
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(code));
    ::ExitProcess(static_cast<UINT>(code));
}

std::string temporaryFolder()
{
    std::vector<wchar_t> buffer(MAX_PATH + 2);
    const DWORD n = ::GetTempPathW(static_cast<DWORD>(buffer.size()), buffer.data());
    std::string folder = n == 0 || n >= buffer.size() ? std::string(".") : utf8Of(std::wstring(buffer.data(), n));
    while (folder.size() > 3 && (folder.back() == '\\' || folder.back() == '/'))
        folder.pop_back();
    return folder;
}

std::string makeUniqueFolder(const std::string& prefix)
{
    // A folder made in the user's own temporary folder inherits its access
    // list, which only the user and the system hold.
    std::random_device seed;
    std::mt19937 pick(seed() ^ ::GetCurrentProcessId() ^ ::GetTickCount());
    static const char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string path = prefix;
        for (int i = 0; i < 6; ++i)
            path += letters[pick() % (sizeof letters - 1)];
        const std::wstring wide = widePath(path);
        if (!wide.empty() && ::CreateDirectoryW(wide.c_str(), nullptr))
            return path;
        if (::GetLastError() != ERROR_ALREADY_EXISTS) {
            errno = errnoOf(::GetLastError());
            return {};
        }
    }
    errno = EEXIST;
    return {};
}

} // namespace tovrane::platform
