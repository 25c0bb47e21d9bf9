#pragma once

#include <optional>
#include <string>

namespace tovrane {

// The web address comes from a downloaded package and a click hands it to the
// desktop, so only web addresses are let through: http and https, and a bare
// address beginning "www." as http. Anything else (a local path, file:, other
// schemes, control characters) gives nothing.
std::optional<std::string> safeWebAddress(const std::string& text);

} // namespace tovrane
