/*
 * Turns a stop signal into an ordinary close of the window. The handler writes a byte to one end
 * of a socket pair, and a QSocketNotifier on the other end wakes the event loop, which closes the
 * window and quits. The pair is global because a signal handler gets no object, so only one
 * CloseOnStopSignal can exist at a time.
 */
#include "StopSignals.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QWidget>

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// Written by the handler, read by the event loop: the only thing a
// handler may safely do is write a byte.
int signalPipe[2] = {-1, -1};

const int StopSignals[] = {SIGTERM, SIGINT, SIGHUP};

void onStopSignal(int)
{
    // The handler may interrupt code that is about to read errno.
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
    errno = saved;
}

} // namespace

CloseOnStopSignal::CloseOnStopSignal(QWidget* window) : window_(window)
{
    // Non-blocking, so that the handler cannot hang and the draining loop below ends once the pair
    // is empty. Without a pair no handler is installed.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, signalPipe) != 0)
        return;
    notifier_ = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] {
        char byte;
        while (::read(signalPipe[0], &byte, 1) > 0) {}
        window_->close();
        QCoreApplication::quit();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESETHAND restores the default action of the signal that arrived, so the same one again
    // ends the program.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    for (int number : StopSignals)
        ::sigaction(number, &action, nullptr);
}

CloseOnStopSignal::~CloseOnStopSignal()
{
    // The handlers go first, then the notifier, then the descriptors both of them use.
    for (int number : StopSignals)
        ::signal(number, SIG_DFL);
    delete notifier_;
    for (int& fd : signalPipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
}
