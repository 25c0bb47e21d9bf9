#pragma once

// A run's progress handed from the thread that runs it to the window's
// thread: the run reports here at its pace, and the window takes what
// changed at its own, so that the window keeps answering and painting
// through every step, the copy of a small target and the reading back
// included.

#include "PatchRun.h"
#include "Text.h"

#include <cstdint>
#include <mutex>
#include <utility>
#include <string>

namespace tovrane {

class ProgressRelay : public PatchProgress {
public:
    // On the run's thread.
    void setMaximum(int maximum) override;
    void setStatus(const std::string& text) override;
    void step() override;
    void idle() override {}
    void copied(std::uint64_t done, std::uint64_t total) override;

    // On the window's thread: hands on what changed since the last call.
    void deliverTo(PatchProgress& window);

private:
    std::mutex mutex_;
    bool maximumChanged_ = false;
    int maximum_ = 0;
    bool statusChanged_ = false;
    std::string status_;
    int steps_ = 0;
    bool copiedChanged_ = false;
    std::uint64_t done_ = 0, total_ = 0;
};

// Progress on its way to a window's status line, which names the entry a
// run is at: a name from an archive may carry control characters.
class ShownProgress : public PatchProgress {
public:
    explicit ShownProgress(PatchProgress& window) : window_(window) {}
    void setMaximum(int maximum) override { window_.setMaximum(maximum); }
    void setStatus(const std::string& text) override { window_.setStatus(visibleText(text)); }
    void step() override { window_.step(); }
    void idle() override { window_.idle(); }
    void copied(std::uint64_t done, std::uint64_t total) override { window_.copied(done, total); }

private:
    PatchProgress& window_;
};

} // namespace tovrane
