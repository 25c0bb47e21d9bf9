#pragma once

// The program's layer over the entry-reading calls: failed calls become
// exceptions with fixed messages, and one entry can be copied to a disk file.

#include "Exception.h"
#include "SFmpq.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tovrane {

class ESFileOpenFileEx : public Exception {
public:
    explicit ESFileOpenFileEx(const std::string& entryName) : Exception("Error opening file: " + entryName) {}
};

class ESFileCloseFile : public Exception {
public:
    ESFileCloseFile() : Exception("Error closing file handle") {}
};

class ESFileReadFile : public Exception {
public:
    ESFileReadFile() : Exception("Error reading file") {}

protected:
    explicit ESFileReadFile(const std::string& message) : Exception(message) {}
};

// The disk refused a read of the archive's file, so nothing is known of the
// entry's bytes: it is not damage. cause says why (platform::errorCause),
// errorCode is the system's error number.
class EArchiveReadRefused : public ESFileReadFile {
public:
    EArchiveReadRefused(const std::string& archivePath, const std::string& cause, int errorCode)
        : ESFileReadFile("Unable to read the archive: " + archivePath + " (" + cause + ")"), code_(errorCode)
    {
    }
    int errorCode() const { return code_; }

private:
    int code_;
};

// A copy whose disk file cannot be made or filled must never pass for a good
// one. errorCode: the system's error number.
class ECreateFile : public Exception {
public:
    explicit ECreateFile(const std::string& path, int errorCode = 0)
        : Exception("Unable to create file: " + path), code_(errorCode)
    {
    }
    int errorCode() const { return code_; }

private:
    int code_;
};

class EWriteFile : public Exception {
public:
    explicit EWriteFile(const std::string& path, int errorCode = 0)
        : Exception("Unable to write file: " + path), code_(errorCode)
    {
    }
    int errorCode() const { return code_; }

private:
    int code_;
};

// The entry-level library calls the helpers make. The library's own calls are
// the default; tests wrap them to watch or disturb a copy.
class EntryCalls {
public:
    virtual ~EntryCalls() = default;
    virtual bool open(sfmpq::MPQHANDLE archive, const char* name, sfmpq::MPQFILE* file) const;
    virtual bool close(sfmpq::MPQFILE file) const;
    virtual std::uint32_t size(sfmpq::MPQFILE file) const;
    virtual bool read(sfmpq::MPQFILE file, void* buffer, std::uint32_t count, std::uint32_t* got) const;
    virtual std::uint32_t chunkSize(sfmpq::MPQHANDLE archive) const;
};

const EntryCalls& libraryEntryCalls();

// The library's calls, with entries opened in one language (SFmpq.h).
class LocaleEntryCalls : public EntryCalls {
public:
    explicit LocaleEntryCalls(std::uint16_t locale) : locale_(locale) {}
    bool open(sfmpq::MPQHANDLE archive, const char* name, sfmpq::MPQFILE* file) const override;

private:
    std::uint16_t locale_;
};

constexpr std::uint32_t DefaultChunkSize = 4096;
constexpr std::uint32_t CopyBufferSize = 4097;

// locale opens the copy of that language, never another; 0 the neutral one.
sfmpq::MPQFILE StormOpenFile(sfmpq::MPQHANDLE archive, const std::string& entryName, std::uint16_t locale = 0);
void StormCloseFile(sfmpq::MPQFILE file);
std::uint32_t StormReadFile(sfmpq::MPQFILE file, void* buffer, std::uint32_t count);
std::uint32_t StormFileSize(sfmpq::MPQFILE file);
bool StormFileExists(sfmpq::MPQHANDLE archive, const std::string& entryName, std::uint16_t locale = 0);

// The content of an archive's own entry ("(listfile)", "(attributes)") as
// the archive library reads it; nothing when the archive has none.
std::optional<std::string> ownEntryContent(sfmpq::MPQHANDLE archive, const std::string& name);

// An entry opened by name, as StormOpenFile opens it, and closed when it
// goes out of scope, whichever way that is.
class OpenedEntry {
public:
    OpenedEntry(sfmpq::MPQHANDLE archive, const std::string& entryName, std::uint16_t locale = 0)
        : file_(StormOpenFile(archive, entryName, locale))
    {
    }
    ~OpenedEntry() { sfmpq::SFileCloseFile(file_); }
    OpenedEntry(const OpenedEntry&) = delete;
    OpenedEntry& operator=(const OpenedEntry&) = delete;
    sfmpq::MPQFILE get() const { return file_; }

private:
    sfmpq::MPQFILE file_;
};

// Copies one entry to diskPath, replacing any file there. A missing entry
// raises before the disk file is touched. chunkSize 0 takes the archive's
// preferred size, or 4096; no read asks for more than the copy buffer holds.
void StormExtractFile(sfmpq::MPQHANDLE archive, const std::string& entryName, const std::string& diskPath,
                      std::uint32_t chunkSize, const EntryCalls& calls = libraryEntryCalls());

} // namespace tovrane
