#pragma once

// The files a run keeps beside the target: the working copy, the lock, and
// the checks that the target is still the file the run started on.

#include "File.h"
#include "FileSystem.h"

#include <string>

namespace tovrane {

// The folder holding path, without a trailing separator: messages end in a
// full stop, which must not read as part of the name.
std::string folderOf(const std::string& path);

// The target as a regular file that may be replaced: links are followed so
// that the replacement lands where the user's archive really is. status
// receives what the file was then.
std::string resolveTarget(const std::string& targetPath, platform::FileStatus& status);

// Only one run at a time may work on a target: two would clear and rewrite
// each other's working copy. The lock file beside the target is removed at
// the end while still held; a run that locked a file already removed tries
// again on the new one.
class TargetLock {
public:
    explicit TargetLock(const std::string& target);
    ~TargetLock();
    TargetLock(const TargetLock&) = delete;
    TargetLock& operator=(const TargetLock&) = delete;

private:
    std::string path_;
    platform::File file_;
};

// A failure to write a small file beside the target (its journal), in
// words that say why.
[[noreturn]] void failWriting(int error, const std::string& target);
// A failure to copy the target (as shown) to its working copy, in words
// that say why; the way through a copy alone makes one.
[[noreturn]] void failCopying(int error, const std::string& target, const std::string& copy);

// Closes file on a thread of its own: the file system frees a large replaced
// file's space when its last handle closes, which takes a moment.
void closeInBackground(platform::File file);

} // namespace tovrane
