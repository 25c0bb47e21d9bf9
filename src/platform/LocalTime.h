#pragma once

// The calendar time the user's clock shows for a moment, as each system's
// C library gives it safely from several threads.

#include <ctime>
#include <optional>

namespace tovrane::platform {

std::optional<std::tm> localTimeOf(std::time_t moment);

} // namespace tovrane::platform
