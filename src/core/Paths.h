#pragma once

#include <string>
#include <utility>

namespace tovrane {

// Where a path's file name starts: after its last folder separator.
bool isPathSeparator(char c);

// The text up to the last "." of the file name (the whole path when the file
// name has none), followed by newExtension (which brings its own dot).
std::string changeExtension(const std::string& path, const std::string& newExtension);

// The text after the last folder separator.
std::string fileNameOf(const std::string& path);

// A typed name as the open-file prompts complete it: with "." and suffix
// added when its file name has no "." at all and it names no folder. The
// system's own completion differs (Windows appends three letters at most),
// so both windows apply this one.
std::string withDefaultSuffix(const std::string& path, const std::string& suffix);

// The error box's caption: the program's file name up to its first ".", every
// character after the first in lower case ("MPQSETUP.EXE" gives "Mpqsetup").
std::string applicationTitle(const std::string& programPath);

// The full path of the running executable; empty when the system won't say.
std::string currentProgramPath();

bool regularFileExists(const std::string& path);

// Whether this user may create files in the folder that holds path.
bool folderOfWritable(const std::string& path);

// Why the file at path cannot be read, in a user's words ("no such file",
// "permission denied", "is a folder"); empty when it is a file that can.
std::string unreadableBecause(const std::string& path);

// Deletes a file, ignoring every failure: a leftover is no reason to stop.
void deleteFile(const std::string& path);

// Deletes a file when it goes out of scope, whichever way the work in between
// ended, unless told to keep it.
class FileRemover {
public:
    explicit FileRemover(std::string path) : path_(std::move(path)) {}
    ~FileRemover() { deleteFile(path_); }
    FileRemover(const FileRemover&) = delete;
    FileRemover& operator=(const FileRemover&) = delete;

    const std::string& path() const { return path_; }
    void keep() { path_.clear(); }

private:
    std::string path_;
};

} // namespace tovrane
