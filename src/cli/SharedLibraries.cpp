#include "SharedLibraries.h"

#include "Exception.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <sstream>

extern char** environ;

namespace {

// Runs ldd on path and returns what it printed; the path goes to it as one
// argument after "--", never through a shell.
std::string loaderReport(const std::string& path)
{
    int pipeEnds[2];
    if (::pipe(pipeEnds) != 0)
        throw tovrane::Exception(std::string("cannot run ldd: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeEnds[1]);
    std::string program = "ldd", separator = "--", file = path;
    char* argv[] = {program.data(), separator.data(), file.data(), nullptr};
    pid_t child = 0;
    const int spawned = ::posix_spawnp(&child, "ldd", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeEnds[1]);
    std::string report;
    if (spawned == 0) {
        std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t n = ::read(pipeEnds[0], buffer.data(), buffer.size());
            if (n > 0)
                report.append(buffer.data(), static_cast<std::size_t>(n));
            else if (n == 0 || errno != EINTR)
                break;
        }
    }
    ::close(pipeEnds[0]);
    if (spawned != 0)
        throw tovrane::Exception(std::string("cannot run ldd, which lists the libraries a program needs: ")
                                 + std::strerror(spawned));
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw tovrane::Exception("ldd cannot list the libraries of " + path
                                 + " (is it a program for this machine?)");
    return report;
}

std::string trimmed(const std::string& text)
{
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

bool startsWith(const std::string& text, const char* prefix)
{
    return text.rfind(prefix, 0) == 0;
}

} // namespace

std::vector<SharedLibrary> parseLoaderReport(const std::string& report)
{
    std::vector<SharedLibrary> libraries;
    std::string missing;
    std::istringstream lines(report);
    std::string line;
    while (std::getline(lines, line)) {
        // "libz.so.1 => /lib/x86_64-linux-gnu/libz.so.1 (0x7f...)"; the
        // loader itself and the kernel's vdso come without "=>".
        const auto arrow = line.find(" => ");
        if (arrow == std::string::npos)
            continue;
        const std::string soname = trimmed(line.substr(0, arrow));
        std::string where = trimmed(line.substr(arrow + 4));
        if (where == "not found") {
            missing += (missing.empty() ? "" : ", ") + soname;
            continue;
        }
        const auto address = where.rfind(" (0x");
        if (address != std::string::npos)
            where.erase(address);
        if (soname.empty() || where.empty() || where[0] != '/')
            continue;
        libraries.push_back({soname, where});
    }
    if (!missing.empty())
        throw tovrane::Exception("this machine lacks libraries the window needs: " + missing);
    return libraries;
}

bool machineProvides(const std::string& soname)
{
    static const char* const Provided[] = {
        // The C library, its parts and its loader.
        "libc.so.", "libm.so.", "libmvec.so.", "libdl.so.", "libpthread.so.", "librt.so.", "libresolv.so.",
        "libutil.so.", "libanl.so.", "libnss_", "ld-linux",
        // The C++ runtime, which the graphics driver loads as well.
        "libstdc++.so.", "libgcc_s.so.",
        // OpenGL's dispatch: the driver behind it is the machine's.
        "libGL.so.", "libGLX.so.", "libEGL.so.", "libOpenGL.so.", "libGLdispatch.so.", "libGLESv2.so.",
        "libdrm.so.", "libgbm.so."};
    for (const char* prefix : Provided)
        if (startsWith(soname, prefix))
            return true;
    return false;
}

std::vector<SharedLibrary> librariesToCarry(const std::string& path)
{
    std::vector<SharedLibrary> carried;
    for (SharedLibrary& library : parseLoaderReport(loaderReport(path)))
        if (!machineProvides(library.soname))
            carried.push_back(std::move(library));
    return carried;
}
