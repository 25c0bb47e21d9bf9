#pragma once

// What the in-place writer does to a file, one call each, for tests that
// stop or replay a run at every step: apart from the writer, so that the
// options of a run name it without the writer's whole header.

#include <cstdint>
#include <functional>
#include <string>

namespace tovrane {

struct AppendObserver {
    std::function<void(std::uint64_t offset, const std::string& bytes)> wrote;
    std::function<void()> flushed;
};

} // namespace tovrane
