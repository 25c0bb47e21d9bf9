/*
 * Answers the console questions through isatty and ioctl, and turns SIGINT and SIGTERM into a
 * noted number that pending() reports while a StopRequests object stands in for the earlier
 * handlers.
 */
#include "Console.h"

#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <atomic>

namespace tovrane::platform {

namespace {

std::atomic<int> stopSignal{0};
struct sigaction oldInterrupt {};
struct sigaction oldTerminate {};

extern "C" void noteStop(int signal)
{
    stopSignal = signal;
}

} // namespace

bool standardErrorIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

bool standardOutputIsTerminal()
{
    return ::isatty(STDOUT_FILENO) == 1;
}

unsigned terminalWidth()
{
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
    return 80;
}

StopRequests::StopRequests()
{
    // Cleared before the handlers go in, so a request left from an earlier object does not stop
    // this run.
    stopSignal = 0;
    struct sigaction stop {};
    stop.sa_handler = noteStop;
    sigemptyset(&stop.sa_mask);
    // Calls under way go on; the run looks at the request between its steps.
    stop.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &stop, &oldInterrupt);
    ::sigaction(SIGTERM, &stop, &oldTerminate);
}

StopRequests::~StopRequests()
{
    ::sigaction(SIGINT, &oldInterrupt, nullptr);
    ::sigaction(SIGTERM, &oldTerminate, nullptr);
}

int StopRequests::pending()
{
    const int signal = stopSignal.load();
    // SIGINT is 2 and gives 130; SIGTERM is 15 and gives 143.
    return signal ? 128 + signal : 0;
}

} // namespace tovrane::platform
