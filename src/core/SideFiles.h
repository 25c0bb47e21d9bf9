#pragma once

// The files a run keeps beside the target (its lock, the journal of a change
// in place, the undo records and their markers) are read back by a later run
// and acted on. By then anything may stand at their paths: a link another
// program put there, a pipe, a file damaged by a power cut or a failing disk.
// So they are opened without following links and only when they are regular
// files, their folder must be a real one of the user's, and what they hold
// carries a checksum of its own that is checked before it is believed (its
// seal, Seal.h; each file kind's layout is in src/formats).

#include "Exception.h"
#include "File.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace tovrane {

// A file of the tool's own beside the target that fails its checksum or
// holds what no run writes.
class ESideFileDamaged : public Exception {
public:
    // advice says what the user can do about it.
    ESideFileDamaged(const std::string& path, const std::string& advice)
        : Exception("A file the tool keeps beside the target is damaged, so nothing was changed: " + path + ". " + advice)
    {
    }
};

// Something that is not the tool's own file stands at one of its paths.
class ESideFileForeign : public Exception {
public:
    // what says what stands there ("a link", "a folder").
    ESideFileForeign(const std::string& path, const std::string& what)
        : Exception("Something else stands where the tool keeps its own files beside the target, so nothing was "
                    "changed: "
                    + path + " (" + what + "). Move it away and try again.")
    {
    }
};

// Whether a regular file stands at path; false when nothing does. Raises
// ESideFileForeign for anything else, a link included.
bool sideFileExists(const std::string& path);

// The content of the regular file at path, read without following a link or
// waiting on a pipe; nothing when no file is there. Raises ESideFileForeign,
// and ESideFileDamaged with advice when it holds more than maxBytes.
std::optional<std::string> readSideFile(const std::string& path, std::size_t maxBytes, const std::string& advice);

// Opens the regular file at path in mode (which may create it) without
// following a link or blocking on a pipe. A failure of the file system (no
// room, no permission) gives a file that is not open, with its error.
// Raises ESideFileForeign for what is not a regular file.
platform::File openSideFile(const std::string& path, platform::File::Mode mode);

// Writes a small file whole and flushed, under a working name first and
// then renamed, so that it is either all there or not there at all, and
// flushes its folder, so that a power cut keeps it. Returns 0, or the error
// code of the file system; where only the folder's flush failed, the file
// stands at path.
int writeSideFileAtomically(const std::string& path, const std::string& text);

// Raises ESideFileForeign unless folder is absent or a real folder (not a
// link) owned by this user or by owner, the target's owner.
void checkSideFolder(const std::string& folder, std::optional<std::uint32_t> owner);

} // namespace tovrane
