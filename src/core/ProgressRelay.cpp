/*
 * Collects a run's progress under one mutex and replays it when deliverTo is called. Maximum,
 * status and copied amounts keep just their latest values, while steps are counted, so that none
 * is lost unless a new maximum drops those still undelivered.
 */
#include "ProgressRelay.h"

namespace tovrane {

void ProgressRelay::setMaximum(int maximum)
{
    std::lock_guard lock(mutex_);
    maximumChanged_ = true;
    maximum_ = maximum;
    // The bar starts again: steps before this one belong to the old maximum.
    steps_ = 0;
}

void ProgressRelay::setStatus(const std::string& text)
{
    std::lock_guard lock(mutex_);
    statusChanged_ = true;
    status_ = text;
}

void ProgressRelay::step()
{
    std::lock_guard lock(mutex_);
    ++steps_;
}

void ProgressRelay::copied(std::uint64_t done, std::uint64_t total)
{
    std::lock_guard lock(mutex_);
    copiedChanged_ = true;
    done_ = done;
    total_ = total;
}

void ProgressRelay::deliverTo(PatchProgress& window)
{
    bool maximumChanged, statusChanged, copiedChanged;
    int maximum, steps;
    std::string status;
    std::uint64_t done, total;
    {
        // One locked block takes a consistent set; the lock is released before the window is
        // called, so slow painting does not hold up the run.
        std::lock_guard lock(mutex_);
        maximumChanged = std::exchange(maximumChanged_, false);
        statusChanged = std::exchange(statusChanged_, false);
        copiedChanged = std::exchange(copiedChanged_, false);
        maximum = maximum_;
        steps = std::exchange(steps_, 0);
        status = status_;
        done = done_;
        total = total_;
    }
    // The maximum goes first: the steps taken with it were counted after it was set.
    if (maximumChanged)
        window.setMaximum(maximum);
    if (statusChanged)
        window.setStatus(status);
    for (int i = 0; i < steps; ++i)
        window.step();
    if (copiedChanged)
        window.copied(done, total);
}

} // namespace tovrane
