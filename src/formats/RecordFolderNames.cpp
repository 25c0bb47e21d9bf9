/*
 * Builds the paths of a run's files beside the target, and reads the run's number back out of a
 * file's name.
 */
#include "RecordFolderNames.h"

#include "FileSystem.h"

#include <algorithm>
#include <cctype>

namespace tovrane {

std::string undoFolder(const std::string& target)
{
    return target + ".undo";
}

std::string numberedPath(const std::string& folder, std::uint64_t number, const char* suffix)
{
    std::string digits = std::to_string(number);
    if (digits.size() < 8)
        digits.insert(0, 8 - digits.size(), '0');
    return platform::joinedPath(folder, digits + suffix);
}

std::optional<std::uint64_t> numberOf(const std::string& name, const std::string& suffix)
{
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
        return std::nullopt;
    const std::string digits = name.substr(0, name.size() - suffix.size());
    // Eighteen digits stay below 2^64, so stoull() cannot overflow. Padding zeros count toward the
    // limit: "00000012.state" has eight digits and gives 12.
    if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
        return std::nullopt;
    return std::stoull(digits);
}

} // namespace tovrane
