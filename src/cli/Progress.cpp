/*
 * Draws a one-line progress bar on standard error and turns a noted stop request into an
 * Interrupted exception. ApplyProgress and BuildBar adapt the callbacks of an apply and of a build
 * to ProgressBar::show(), and both call stopIfAsked() before they draw, so these callbacks are
 * where a run can be stopped. show() works out the share done and the time left, and fitLine()
 * cuts the result to the terminal.
 */
#include "Progress.h"

#include "Console.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// The line in fewer columns than the terminal has, so that the cursor never
// wraps: the bar's graphic shrinks and then goes, then the time left, then
// the end of the line.
std::string fitLine(const std::string& what, double part, const std::string& counts, const std::string& left,
                    std::size_t width)
{
    // One column stays free for the cursor. The test keeps a width of 0 from wrapping around to a
    // huge unsigned number.
    const std::size_t room = width > 1 ? width - 1 : 0;
    const std::string tail = counts + ", " + left + " left";
    constexpr std::size_t WidestBar = 24;
    constexpr std::size_t NarrowestBar = 8;
    const std::size_t around = what.size() + 4 + tail.size(); // " [", "] "
    if (around + NarrowestBar <= room) {
        // With 34 characters around it, the bar gets 24 columns on an 80-column terminal (79 - 34
        // is more than the widest) and 10 on a 45-column one. At 42 columns only 7 remain, so the
        // bar is dropped.
        const std::size_t barWidth = std::min(WidestBar, room - around);
        std::string bar(static_cast<std::size_t>(part * static_cast<double>(barWidth)), '#');
        bar.resize(barWidth, '.');
        return what + " [" + bar + "] " + tail;
    }
    for (const std::string& line : {what + " " + tail, what + " " + counts})
        if (line.size() <= room)
            return line;
    return (what + " " + counts).substr(0, room);
}

} // namespace

std::string mib(std::uint64_t bytes)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / (1024.0 * 1024.0));
    return text;
}

std::string readableSize(std::uint64_t bytes)
{
    // 1536 bytes read "1.5 KiB"; exactly 1048576 bytes already read "1.0 MiB".
    if (bytes >= 1024 * 1024)
        return mib(bytes);
    char text[32];
    std::snprintf(text, sizeof text, "%.1f KiB", static_cast<double>(bytes) / 1024.0);
    return text;
}

void stopIfAsked()
{
    if (const int code = tovrane::platform::StopRequests::pending())
        throw Interrupted(code);
}

ProgressBar::ProgressBar(bool quiet) : enabled_(!quiet && tovrane::platform::standardErrorIsTerminal()) {}

void ProgressBar::show(const char* what, std::size_t entries, std::size_t totalEntries, std::uint64_t bytes,
                       std::uint64_t totalBytes)
{
    if (!enabled_)
        return;
    const auto now = Clock::now();
    // phase_ is a string, so this compares text, not pointers. A new phase is drawn at once and
    // restarts the clock that the estimate uses; within a phase, redraws wait 100 ms unless the
    // last entry is reached.
    if (what != phase_) {
        phase_ = what;
        phaseStart_ = now;
    } else if (now - lastDrawn_ < std::chrono::milliseconds(100) && entries < totalEntries) {
        return;
    }
    lastDrawn_ = now;
    double part = 0;
    if (totalBytes > 0)
        part = static_cast<double>(bytes) / static_cast<double>(totalBytes);
    else if (totalEntries > 0)
        part = static_cast<double>(entries) / static_cast<double>(totalEntries);
    part = std::clamp(part, 0.0, 1.0);
    const double elapsed = std::chrono::duration<double>(now - phaseStart_).count();
    std::string left = part >= 1 ? "0:00" : "--:--";
    // The time left assumes a steady pace: 10 s for a quarter of the work gives 10 * 0.75 / 0.25 =
    // 30, shown as "0:30". Under a second there is too little to judge by, and part must not be 0
    // as it divides.
    if (part > 0 && part < 1 && elapsed >= 1) {
        const long seconds = std::lround(elapsed * (1 - part) / part);
        char text[32];
        std::snprintf(text, sizeof text, "%ld:%02ld", seconds / 60, seconds % 60);
        left = text;
    }
    std::string counts = std::to_string(entries) + "/" + std::to_string(totalEntries) + " entries";
    if (totalBytes > 0)
        counts += ", " + mib(bytes) + " of " + mib(totalBytes);
    const std::string line = fitLine(what, part, counts, left, tovrane::platform::terminalWidth());
    // Returns to the first column and erases the old line, so that a shorter line leaves no
    // remains of a longer one.
    std::fprintf(stderr, "\r\033[K%s", line.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::clear()
{
    if (enabled_ && drawn_) {
        std::fprintf(stderr, "\r\033[K");
        std::fflush(stderr);
    }
    // Once cleared, a second call, such as the destructor's, erases nothing that was printed in
    // between.
    drawn_ = false;
}

void ApplyProgress::setMaximum(int maximum)
{
    // A maximum of 11 means 10 entries and the closing step. step() stops at entries_, so that the
    // eleventh step still shows 10/10.
    entries_ = std::max(maximum - 1, 0);
    done_ = 0;
}

void ApplyProgress::step()
{
    done_ = std::min(done_ + 1, entries_);
}

void ApplyProgress::idle()
{
    stopIfAsked();
    draw();
}

void ApplyProgress::copied(std::uint64_t done, std::uint64_t total)
{
    stopIfAsked();
    bytes_ = done;
    totalBytes_ = total;
    draw();
}

void ApplyProgress::draw()
{
    bar_.show(doing_, static_cast<std::size_t>(done_), static_cast<std::size_t>(entries_), bytes_, totalBytes_);
}

void BuildBar::advanced(Phase phase, std::size_t entries, std::size_t totalEntries, std::uint64_t bytes,
                        std::uint64_t totalBytes)
{
    stopIfAsked();
    bar_.show(phase == Phase::Writing ? "packing" : "verifying", entries, totalEntries, bytes, totalBytes);
}
