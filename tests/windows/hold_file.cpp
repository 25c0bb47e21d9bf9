// Holds a file open as a running game holds its archive: without sharing
// it with anyone, so that every other open fails with a sharing violation.
// Prints "held" once it does, and lets go when the file named second
// appears.
//
//   hold_file.exe FILE RELEASE

#include <windows.h>

#include <cstdio>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: hold_file FILE RELEASE\n");
        return 2;
    }
    HANDLE held = ::CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "hold_file: cannot open the file: error %lu\n", ::GetLastError());
        return 1;
    }
    std::printf("held\n");
    std::fflush(stdout);
    // A minute at most, so that a failed test leaves nothing behind.
    for (int i = 0; i < 600 && ::GetFileAttributesW(argv[2]) == INVALID_FILE_ATTRIBUTES; ++i)
        ::Sleep(100);
    ::CloseHandle(held);
    return 0;
}
