#pragma once

// JSON texts of what the commands print with --json.

#include <string>
#include <vector>

// A JSON string of a package's text, in UTF-8 as the window shows it.
std::string jsonString(const std::string& bytes);
// The string, or null where there is none.
std::string jsonOrNull(bool present, const std::string& bytes);
std::string jsonList(const std::vector<std::string>& items);
