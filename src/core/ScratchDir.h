#pragma once

// A private folder for working files in the user's temporary folder
// (readable by its owner only), removed with everything in it.

#include "FileSystem.h"

#include <string>

namespace tovrane {

class ScratchDir {
public:
    ScratchDir();
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return platform::joinedPath(path_, name); }

private:
    std::string path_;
};

} // namespace tovrane
