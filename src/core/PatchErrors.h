#pragma once

// Every failure a patch run reports, one class per kind; the messages are
// what the player reads.

#include "Exception.h"

#include <cctype>
#include <string>

namespace tovrane {

// The count of ordinary names a list may hold: the 2048th is still kept and the next one raises
// ETooManyFiles. Special names take no slot.
inline constexpr std::size_t PatchListSlots = 2048;

// Reading the list file failed; the message follows the system's error code.
class EInOutError : public Exception {
public:
    explicit EInOutError(int errorCode);
    int errorCode() const { return code_; }

private:
    // Kept because the message can't be turned back into a code: ENOTDIR and ELOOP both read
    // "Invalid filename".
    int code_;
};

class ETooManyFiles : public Exception {
public:
    ETooManyFiles() : Exception("Too many files to install: the list names more than " + std::to_string(PatchListSlots))
    {
    }
};

class ETargetOpen : public Exception {
public:
    // reason, when known, says what is wrong with the file itself.
    explicit ETargetOpen(const std::string& targetPath, const std::string& reason = {})
        : Exception("Unable to open the target for update: " + targetPath
                    + (reason.empty() ? std::string() : " (" + reason + ")"))
    {
    }
};

class EAddFile : public Exception {
public:
    // reason, when known, says why (platform::errorCause), and names the
    // target's folder where it failed.
    explicit EAddFile(const std::string& entryName, const std::string& reason = {}, const std::string& folder = {})
        : Exception("Unable to add file to the target: " + entryName
                    + (reason.empty() ? std::string()
                                      : " (" + reason + (folder.empty() ? std::string() : " in " + folder) + ")"))
    {
    }
};

class ERemoveFile : public Exception {
public:
    explicit ERemoveFile(const std::string& entryName, const std::string& reason = {})
        : Exception("Unable to remove file from the target: " + entryName
                    + (reason.empty() ? std::string() : " (" + reason + ")"))
    {
    }
};

// Only the way through a working copy makes one; cause is the disk's or
// the account's share of it (platform::errorCause).
class EDiskFull : public Exception {
public:
    explicit EDiskFull(const std::string& folder, const std::string& cause = "the disk is full")
        : Exception(char(std::toupper(static_cast<unsigned char>(cause[0]))) + cause.substr(1)
                    + ": there is no room for a working copy of the target in " + folder)
    {
    }
};

// The target could not be copied to its working copy for another cause
// (an input/output error on either).
class EWorkingCopy : public Exception {
public:
    EWorkingCopy(const std::string& copyPath, const std::string& cause)
        : Exception("Unable to copy the target to its working copy: " + copyPath + " (" + cause + ")")
    {
    }
};

// A small file the run keeps beside the target (its journal) could not be
// written; nothing was changed.
class EWriteBeside : public Exception {
public:
    EWriteBeside(const std::string& folder, const std::string& cause)
        : Exception("Unable to write the tool's files beside the target in " + folder + " (" + cause + ")")
    {
    }
};

// The lock that keeps two runs off one target could not be made.
class ELockFailed : public Exception {
public:
    ELockFailed(const std::string& lockPath, const std::string& cause)
        : Exception("Unable to make the lock file beside the target, so nothing was changed: " + lockPath + " (" + cause
                    + ")")
    {
    }
};

class EFolderNotWritable : public Exception {
public:
    explicit EFolderNotWritable(const std::string& folder)
        : Exception("The target's folder cannot be written, and the tool keeps its working files beside the "
                    "target: "
                    + folder + ". Your account needs the right to change files in that folder")
    {
    }
};

// Another program, most often the game itself while it runs, holds the
// target open and lets nobody else change it.
class ETargetInUse : public Exception {
public:
    explicit ETargetInUse(const std::string& targetPath)
        : Exception("The target is open in another program, probably the game, so nothing was changed: " + targetPath
                    + ". Close the game and patch again")
    {
    }
};

class ETargetBusy : public Exception {
public:
    explicit ETargetBusy(const std::string& targetPath) : Exception(targetPath + " is being patched by another run") {}
};

class ETargetChanged : public Exception {
public:
    explicit ETargetChanged(const std::string& targetPath)
        : Exception("Another program changed the target during the run, so it was left as it is: " + targetPath)
    {
    }
};

class ETargetWrite : public Exception {
public:
    explicit ETargetWrite(const std::string& targetPath, const std::string& cause = {})
        : Exception("Unable to write the target: " + targetPath + (cause.empty() ? std::string() : " (" + cause + ")"))
    {
    }
};

class ETargetIsPackage : public Exception {
public:
    explicit ETargetIsPackage(const std::string& targetPath)
        : Exception("The target is the patch package itself: " + targetPath)
    {
    }
};

class EVerifyFailed : public Exception {
public:
    explicit EVerifyFailed(const std::string& entryName)
        : Exception("The patched target did not read back correctly, so it was left as it was: " + entryName)
    {
    }
};

// Reading the changed archive back failed in the disk, not in its bytes:
// nothing is known to differ, yet nothing is proven either. path is the
// file that could not be read; cause says why (platform::errorCause).
class EVerifyUnreadable : public Exception {
public:
    EVerifyUnreadable(const std::string& path, const std::string& cause)
        : Exception("The patched target could not be read back, so it was left as it was: " + path + " (" + cause + ")")
    {
    }
};

} // namespace tovrane
