#pragma once

#include <cstdint>
#include <string>

namespace tovrane {

// What a run shows while it works; the window and a command line each
// implement it their own way.
class PatchProgress {
public:
    virtual ~PatchProgress() = default;
    // The bar's maximum, its position back to 0.
    virtual void setMaximum(int maximum) = 0;
    virtual void setStatus(const std::string& text) = 0;
    // One step of the bar; it never passes its maximum.
    virtual void step() = 0;
    // Let pending input through and repaint what changed.
    virtual void idle() = 0;
    // How many bytes of the entries to install have been copied so far, out
    // of all of them; called as the run streams them. A bar of entries alone
    // ignores it.
    virtual void copied(std::uint64_t /*done*/, std::uint64_t /*total*/) {}
};

// Progress that nobody watches: benchmarks, fuzzing, tests that only want
// the result.
class NoProgress : public PatchProgress {
public:
    void setMaximum(int) override {}
    void setStatus(const std::string&) override {}
    void step() override {}
    void idle() override {}
};

} // namespace tovrane
