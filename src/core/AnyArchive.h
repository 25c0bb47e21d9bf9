#pragma once

// Any MPQ archive opened to be looked into, package or not, game archive or
// map: the commands that list, extract, describe and verify one.

#include "ArchiveHandle.h"
#include "Exception.h"

#include <string>

namespace tovrane {

class EArchiveUnopened : public Exception {
public:
    EArchiveUnopened(const std::string& path, const std::string& why)
        : Exception("Unable to open the archive: " + path + " (" + why + ")")
    {
    }
};

// The archive at path opened read-only, or EArchiveUnopened saying why the
// file is no archive the tool reads: missing, not an MPQ archive, damaged.
ArchiveHandle openAnyArchive(const std::string& path);

} // namespace tovrane
