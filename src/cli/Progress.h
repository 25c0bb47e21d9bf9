#pragma once

// What the command line shows while it works, and how it stops when told to:
// a bar on a terminal's standard error, and Ctrl-C or a polite kill taken at
// the next step, so that the working files go with the run.

#include "Package.h"
#include "Console.h"
#include "PatchRun.h"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>

std::string mib(std::uint64_t bytes);
// bytes in KiB under a MiB, else in MiB: a small file reads as more than 0.0.
std::string readableSize(std::uint64_t bytes);

// A request to stop (Ctrl-C, a polite kill), thrown from the run's next
// step. Not one of the engine's exceptions, so that none of its handlers
// takes it for a failure of its own.
class Interrupted : public std::exception {
public:
    explicit Interrupted(int exitCode) : exitCode_(exitCode) {}
    // 130 for Ctrl-C, 143 for a polite kill.
    int exitCode() const { return exitCode_; }
    const char* what() const noexcept override { return "interrupted"; }

private:
    int exitCode_;
};

// While alive, a request to stop only is noted.
using StopOnSignal = tovrane::platform::StopRequests;

// Throws Interrupted when a request to stop came.
void stopIfAsked();

// One line on standard error that rewrites itself, only when someone watches
// it on a terminal: scripts that read the output see only the result. The
// line fits the terminal's width as it is at each drawing, so it never wraps.
class ProgressBar {
public:
    explicit ProgressBar(bool quiet);
    ~ProgressBar() { clear(); }
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // bytes count when their total is known; entries otherwise.
    void show(const char* what, std::size_t entries, std::size_t totalEntries, std::uint64_t bytes,
              std::uint64_t totalBytes);
    // Leaves the line empty for whatever is printed next.
    void clear();

private:
    using Clock = std::chrono::steady_clock;
    bool enabled_;
    bool drawn_ = false;
    std::string phase_;
    Clock::time_point phaseStart_{};
    Clock::time_point lastDrawn_{};
};

// A run's progress as the bar shows it: the entries of the list, the last
// step (finalizing) aside, so that the counts end where they said they would.
// doing names the work ("installing", "undoing").
class ApplyProgress : public tovrane::PatchProgress {
public:
    ApplyProgress(ProgressBar& bar, const char* doing) : bar_(bar), doing_(doing) {}
    void setMaximum(int maximum) override;
    void setStatus(const std::string&) override {}
    void step() override;
    void idle() override;
    void copied(std::uint64_t done, std::uint64_t total) override;

private:
    void draw();

    ProgressBar& bar_;
    const char* doing_;
    int entries_ = 0;
    int done_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t totalBytes_ = 0;
};

class BuildBar : public tovrane::BuildProgress {
public:
    explicit BuildBar(ProgressBar& bar) : bar_(bar) {}
    void advanced(Phase phase, std::size_t entries, std::size_t totalEntries, std::uint64_t bytes,
                  std::uint64_t totalBytes) override;

private:
    ProgressBar& bar_;
};
