// Runs a program from a bundle as a machine without our libraries would:
// every system copy of a library that FOLDER/lib carries reads as an empty
// file, and Qt's plugin folders as empty folders, in a mount namespace of
// this process alone (root only). The mounts are made by system calls from
// here: a mount program would need some of the libraries it hides.
//
//   hide_system_libraries FOLDER PROGRAM [ARG...]
//   hide_system_libraries --check    (whether the system gives the namespace)
//
// Exits 77 when the system refuses a mount namespace (not root, or a
// container that forbids it), 1 on any other failure.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

int main(int argc, char** argv)
{
    const bool checkOnly = argc == 2 && std::strcmp(argv[1], "--check") == 0;
    if (argc < 3 && !checkOnly) {
        std::fprintf(stderr, "usage: hide_system_libraries FOLDER PROGRAM [ARG...]\n");
        return 2;
    }
    if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        std::fprintf(stderr, "hide_system_libraries: no mount namespace of its own: %s\n", std::strerror(errno));
        return 77;
    }
    if (checkOnly)
        return 0;
    char emptyFile[] = "/tmp/hidden-library.XXXXXX";
    const int fd = ::mkstemp(emptyFile);
    if (fd < 0) {
        std::perror("hide_system_libraries: mkstemp");
        return 1;
    }
    ::close(fd);

    std::vector<fs::path> dirs = {"/lib", "/usr/lib", "/lib64", "/usr/lib64", "/usr/local/lib"};
    std::error_code error;
    for (const char* root : {"/lib", "/usr/lib"})
        for (const fs::directory_entry& entry : fs::directory_iterator(root, error))
            if (entry.is_directory() && entry.path().filename().string().ends_with("-linux-gnu"))
                dirs.push_back(entry.path());

    int hidden = 0;
    for (const fs::directory_entry& carried : fs::directory_iterator(fs::path(argv[1]) / "lib", error)) {
        if (!carried.is_regular_file())
            continue;
        for (const fs::path& dir : dirs) {
            const fs::path system = dir / carried.path().filename();
            if (!fs::exists(system))
                continue;
            if (::mount(emptyFile, system.c_str(), nullptr, MS_BIND, nullptr) != 0) {
                std::fprintf(stderr, "hide_system_libraries: cannot hide %s: %s\n", system.c_str(), std::strerror(errno));
                return 1;
            }
            ++hidden;
        }
    }
    for (const fs::path& dir : dirs)
        for (const char* qt : {"qt6", "qt5"})
            if (fs::is_directory(dir / qt) && ::mount("tmpfs", (dir / qt).c_str(), "tmpfs", 0, "size=1m,mode=755") != 0) {
                std::fprintf(stderr, "hide_system_libraries: cannot hide %s: %s\n", (dir / qt).c_str(),
                             std::strerror(errno));
                return 1;
            }
    ::unlink(emptyFile); // the mounts keep it
    if (hidden == 0) {
        std::fprintf(stderr, "hide_system_libraries: no system copy of any library in %s/lib\n", argv[1]);
        return 1;
    }
    ::execv(argv[2], argv + 2);
    std::fprintf(stderr, "hide_system_libraries: cannot start %s: %s\n", argv[2], std::strerror(errno));
    return 1;
}
