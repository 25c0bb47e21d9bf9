#pragma once

// Entries of an archive written out as files under a folder, "\" becoming
// folders, and nothing ever written anywhere else: names that would reach
// out (ExtractNames.h) are refused, no link found under the folder is
// followed, and each file is written under a temporary name that takes the
// entry's name only once it is whole.

#include "Exception.h"

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace tovrane {

// The folder to extract into cannot be made or is no folder.
class EExtractFolder : public Exception {
public:
    EExtractFolder(const std::string& folder, const std::string& why)
        : Exception("Unable to extract into " + folder + " (" + why + ")")
    {
    }
};

struct ExtractRequest {
    std::string archive;
    std::string folder;
    // The names to extract; all named entries when empty.
    std::vector<std::string> names;
    // Of a name held in several languages, the copy of this one, or else
    // the neutral one, as a game of that language reads it.
    std::uint16_t locale = 0;
    // Called before each entry: a request to stop is honoured there, where
    // no file is half written.
    std::function<void()> beforeEntry = {};
};

struct NameAndWhy {
    std::string name;
    std::string why;
};

struct ExtractOutcome {
    std::size_t extracted = 0;
    std::uint64_t bytes = 0;
    std::vector<NameAndWhy> refused;  // names that would leave the folder
    std::vector<NameAndWhy> failed;   // entries that could not be read or written
    std::vector<std::string> missing; // asked for, but the archive holds no such name
    // Rows of entries the archive lists no name for: skipped.
    std::vector<std::uint32_t> unnamed;
    // Names extracted in one language (chosen) that the archive also holds
    // in others.
    struct OtherCopies {
        std::string name;
        std::uint16_t chosen = 0;
        std::vector<std::uint16_t> others;
    };
    std::vector<OtherCopies> otherCopies;

    bool complete() const { return refused.empty() && failed.empty() && missing.empty(); }
};

// Raises EArchiveUnopened for an archive that does not open and
// EExtractFolder for a folder that cannot take files; every entry's own
// trouble is reported in the outcome, and the others are extracted still.
ExtractOutcome extractEntries(const ExtractRequest& request);

} // namespace tovrane
