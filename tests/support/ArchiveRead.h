#pragma once

// Reads entries back through the program's own archive layer.

#include <optional>
#include <string>

namespace testsupport {

// An entry's bytes, read read-only; nothing when the archive or entry cannot be read.
std::optional<std::string> readEntry(const std::string& archivePath, const std::string& name);

} // namespace testsupport
