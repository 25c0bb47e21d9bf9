#pragma once

#include "AppendObserver.h"
#include "Compressors.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace tovrane {

// How a run, or an undo, changes its target.
struct ChangeOptions {
    std::string targetPath; // as the user named it
    // Called with the patched copy's path once it is written, before it is
    // verified; tests use it to damage the copy as a faulty disk would.
    std::function<void(const std::string&)> afterWrite = {};
    // Targets of at least this size are changed in place where they can
    // be (AppendAndSwitch.h); smaller ones cost less to copy than to check.
    std::uint64_t inPlaceFrom = 64u << 20;
    // Hears of every write and flush of a change in place; tests stop or
    // replay a run there.
    AppendObserver appendObserver = {};
    // The compression asked for, and by whom ("--compression"); nothing
    // follows the target (CompressionChoice.h).
    std::optional<Compression> compression = {};
    std::string compressionAskedBy = {};
};

} // namespace tovrane
