#include "Console.h"

#include <windows.h>

#include <io.h>

#include <atomic>
#include <cstdio>

namespace tovrane::platform {

namespace {

std::atomic<int> stopCode{0};

// Runs on a thread of the system's own: it notes the request and says it
// was handled, so that the run stops at its next step. Closing the console
// window, logging off and shutting down end the process once this returns,
// as they do for every program; the journal and the working copy let the
// next run settle what was left.
BOOL WINAPI noteStop(DWORD event)
{
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: stopCode = 130; return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: stopCode = 143; return TRUE;
    default: return FALSE;
    }
}

} // namespace

bool standardErrorIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_ERROR_HANDLE), &mode) != 0;
}

bool standardOutputIsTerminal()
{
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

unsigned terminalWidth()
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (::GetConsoleScreenBufferInfo(::GetStdHandle(STD_ERROR_HANDLE), &info)) {
        const int width = info.srWindow.Right - info.srWindow.Left + 1;
        if (width > 0)
            return static_cast<unsigned>(width);
    }
    return 80;
}

StopRequests::StopRequests()
{
    stopCode = 0;
    ::SetConsoleCtrlHandler(noteStop, TRUE);
}

StopRequests::~StopRequests()
{
    ::SetConsoleCtrlHandler(noteStop, FALSE);
}

int StopRequests::pending()
{
    return stopCode.load();
}

} // namespace tovrane::platform
