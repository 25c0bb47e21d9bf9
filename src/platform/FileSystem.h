#pragma once

// What the program asks of the file system beyond one open file: what stands
// at a path, removing and replacing files, flushing a folder's names, and
// who may do what. Paths are UTF-8; failures are the C library's error
// numbers on both systems, as in File.h.

#include "File.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tovrane::platform {

// Where a path's file name starts: after its last folder separator ("/";
// on Windows also "\\" and a drive's ":").
bool isPathSeparator(char c);
// The separator this system writes between a folder and a name.
char preferredSeparator();
// folder and name joined by that separator, as messages show paths.
inline std::string joinedPath(const std::string& folder, const std::string& name)
{
    return folder + preferredSeparator() + name;
}

enum class FileKind { Missing, Regular, Folder, Link, Pipe, Device };

struct FileStatus {
    FileKind kind = FileKind::Missing;
    // Why nothing could be read, when kind is Missing.
    int error = 0;
    FileIdentity identity;
    std::uint64_t size = 0;
    // The last change of the content, in the system's own unit: only ever
    // compared with another reading of the same file.
    std::int64_t modified = 0;
    // The permission bits (07777 of a Unix mode); on Windows 0444 for a
    // read-only file and 0666 for any other.
    std::uint32_t permissions = 0;
    // The owner and group where the system has numbers for them.
    std::optional<std::uint32_t> owner, group;
};

// What stands at path, following links unless told not to (a link itself
// is then FileKind::Link).
FileStatus statusOf(const std::string& path, bool followLinks = true);
// The same for an open file.
FileStatus statusOf(const File& file);

// The same file, not changed since the earlier reading.
bool sameUnchangedFile(const FileStatus& earlier, const FileStatus& now);

// Whether this user may read, or write, the file at path.
bool mayRead(const std::string& path);
bool mayWrite(const std::string& path);
// Whether this user may create files in folder.
bool mayCreateIn(const std::string& folder);
// Whether a folder found by statusOf(..., false) belongs to this user, or
// to owner; always where the system keeps no such numbers.
bool ownedByUserOr(const FileStatus& folder, std::optional<std::uint32_t> owner);

// The full path of the file that path names, links followed; nothing when
// it cannot be found.
std::optional<std::string> resolvedPath(const std::string& path);

// The whole content of the file at path; nothing when it cannot be read
// (a folder included).
std::optional<std::string> readWholeFile(const std::string& path);
// Writes data as the whole content of the file at path; 0 or the error.
int writeWholeFile(const std::string& path, const std::string& data);

struct FolderEntry {
    std::string name;
    FileKind kind; // a link as a link
};
// What folder holds, "." and ".." left out; nothing (errno says why) when
// it cannot be read.
std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder);
// Removes path and, where it is a folder, all it holds, never following a
// link; 0 or the first error.
int removeTree(const std::string& path);

// Makes a folder that only this user may change; 0 or the error (EEXIST
// where something stands there).
int makeFolder(const std::string& path);
// Removes the folder at path when it is empty; 0 or the error.
int removeEmptyFolder(const std::string& path);

// Whether a library that takes paths as char* (StormLib) reaches path: on
// Windows such a path goes through the system's ANSI calls, which stop at
// 259 characters, however long a path the program itself may use.
bool narrowCallsReach(const std::string& path);
// The longest path those calls reach; 0 where there is no such limit.
std::size_t narrowPathLimit();

// Removes the file at path (never a folder); 0 or the error.
int removeFile(const std::string& path);
// Gives from's file the name to, replacing the file there, in one step that
// a power cut leaves either way. On Windows a replace that a scanner or an
// indexer holds up for a moment is tried again for a short while.
int replaceFile(const std::string& from, const std::string& to);
// Flushes the names in folder to the disk, where the system keeps them
// apart from the files (0 where it does not). Without it, a power cut may
// lose a file made, replaced or removed there, and a folder made, even
// once the file's own content is on the disk.
int syncFolder(const std::string& folder);
// Opens path and flushes it to the disk; 0, or the error of the step that
// failed (opening, flushing, closing).
int syncFile(const std::string& path);
// Copies from to a new file at to (not following a link there); 0 or the
// error of the first step that failed (no room, no permission).
int copyFile(const std::string& from, const std::string& to);
// Gives path the permissions of like, and where this user may, its owner.
void keepAccess(const std::string& path, const FileStatus& like);

// A change to a folder's names, as heard before it is made: which of them
// a power cut could lose depends on the folder flushes that follow.
struct NameChange {
    enum class Kind {
        FolderMade,  // path
        FileCreated, // path, a file opened to be created (it may exist already)
        Replaced,    // path given the name to
        Removed,     // path, a file, an empty folder or a whole tree
        Flushed,     // path, the folder whose names are flushed
    };
    Kind kind;
    std::string path, to;
};
// Who hears of every name change the program makes, for tests that tell
// what a power cut could leave; nobody unless set. Not for several threads
// at once: set it before a run and clear it after.
void observeNameChanges(std::function<void(const NameChange&)> observer);
// Tells the observer, where there is one.
void heardNameChange(NameChange::Kind kind, const std::string& path, const std::string& to = {});

// The file about to be replaced at path, held open where closing it is what
// makes the file system free its space (Linux), so that this happens after
// the replace, away from the user's wait; nothing where an open file cannot
// be replaced at all (Windows).
File holdWhileReplacing(const std::string& path);

// std::filesystem's paths from and to the program's UTF-8, on both systems
// alike: on Windows a plain string would go through the ANSI code page.
inline std::filesystem::path fsPath(const std::string& utf8)
{
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string utf8Path(const std::filesystem::path& path)
{
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

} // namespace tovrane::platform
