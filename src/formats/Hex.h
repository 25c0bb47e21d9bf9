#pragma once

// Bytes as text in the files kept beside a target: two lower-case hex
// digits a byte ("4d50511a" for "MPQ\x1a"), read back only in lower case.

#include <optional>
#include <string>

namespace tovrane {

std::string hexBytes(const std::string& bytes);
// Nothing for an odd count of digits or a character that is no lower-case
// hex digit.
std::optional<std::string> unhexBytes(const std::string& text);

} // namespace tovrane
