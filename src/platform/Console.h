#pragma once

// The console the command line talks to: whether a person watches its
// standard error, how wide it is, and a request to stop (Ctrl-C, or a polite
// kill where the system has one) noted instead of ending the program.

namespace tovrane::platform {

bool standardErrorIsTerminal();
bool standardOutputIsTerminal();
// The width in columns now: it may change between two lines.
unsigned terminalWidth();

// While alive, a request to stop only is noted.
class StopRequests {
public:
    StopRequests();
    ~StopRequests();
    StopRequests(const StopRequests&) = delete;
    StopRequests& operator=(const StopRequests&) = delete;

    // The exit code the request asks for (130 for Ctrl-C, 143 for a polite
    // kill), or 0 while none came.
    static int pending();
};

} // namespace tovrane::platform
