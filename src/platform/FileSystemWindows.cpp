#include "FileSystem.h"
#include "WidePath.h"

#include <windows.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace tovrane::platform {

namespace {

HANDLE handleOf(const File& file)
{
    return reinterpret_cast<HANDLE>(file.nativeHandle());
}

FileStatus missing(int error)
{
    FileStatus status;
    status.error = error;
    return status;
}

FileStatus fromInformation(const BY_HANDLE_FILE_INFORMATION& info, DWORD type)
{
    FileStatus status;
    if (type == FILE_TYPE_PIPE)
        status.kind = FileKind::Pipe;
    else if (type != FILE_TYPE_DISK)
        status.kind = FileKind::Device;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        status.kind = FileKind::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        status.kind = FileKind::Folder;
    else
        status.kind = FileKind::Regular;
    status.identity = {info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
    status.size = (std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    status.modified = static_cast<std::int64_t>((std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32)
                                                | info.ftLastWriteTime.dwLowDateTime);
    status.permissions = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    return status;
}

// Opened for its records only, which every sharing allows; a folder too.
HANDLE openForRecords(const std::wstring& wide, bool followLinks)
{
    const DWORD how = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    return ::CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, how, nullptr);
}

// A replace that another program holds up for a moment (a scanner reading
// the new file, an indexer) fails with one of these; a real refusal stays.
bool heldForAMoment(DWORD error)
{
    return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION || error == ERROR_ACCESS_DENIED;
}

} // namespace

bool isPathSeparator(char c)
{
    return c == '\\' || c == '/' || c == ':';
}

char preferredSeparator()
{
    return '\\';
}

FileStatus statusOf(const std::string& path, bool followLinks)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return missing(ENOENT);
    HANDLE h = openForRecords(wide, followLinks);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A file that a game holds without sharing can still be described.
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (error == ERROR_SHARING_VIOLATION && ::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data)) {
            BY_HANDLE_FILE_INFORMATION info{};
            info.dwFileAttributes = data.dwFileAttributes;
            info.ftLastWriteTime = data.ftLastWriteTime;
            info.nFileSizeHigh = data.nFileSizeHigh;
            info.nFileSizeLow = data.nFileSizeLow;
            return fromInformation(info, FILE_TYPE_DISK);
        }
        return missing(errnoOf(error));
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool read = ::GetFileInformationByHandle(h, &info);
    const DWORD type = ::GetFileType(h);
    const DWORD error = ::GetLastError();
    ::CloseHandle(h);
    return read ? fromInformation(info, type) : missing(errnoOf(error));
}

FileStatus statusOf(const File& file)
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!file.isOpen() || !::GetFileInformationByHandle(handleOf(file), &info))
        return missing(file.isOpen() ? errnoOf(::GetLastError()) : EBADF);
    return fromInformation(info, ::GetFileType(handleOf(file)));
}

bool mayRead(const std::string& path)
{
    return File(path, File::Mode::Read).isOpen();
}

bool mayWrite(const std::string& path)
{
    const std::wstring wide = widePath(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY))
        return false;
    // Rights come from access lists, which only an open for writing asks;
    // one that a game's sharing refuses still says the user may.
    HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return ::GetLastError() == ERROR_SHARING_VIOLATION;
    ::CloseHandle(h);
    return true;
}

bool mayCreateIn(const std::string& folder)
{
    // Only a file made there tells: the folder's access list decides, and a
    // read-only attribute on a folder means nothing.
    for (unsigned attempt = 0; attempt < 16; ++attempt) {
        const std::string probe = folder + "\\.mpqtovrane-probe-" + std::to_string(::GetCurrentProcessId()) + "-"
            + std::to_string(attempt);
        const std::wstring wide = widePath(probe);
        HANDLE h = ::CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                 FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            ::CloseHandle(h);
            return true;
        }
        if (::GetLastError() != ERROR_FILE_EXISTS)
            return false;
    }
    return false;
}

bool ownedByUserOr(const FileStatus&, std::optional<std::uint32_t>)
{
    return true;
}

std::optional<std::string> resolvedPath(const std::string& path)
{
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return std::nullopt;
    HANDLE h = openForRecords(wide, true);
    // A file held without sharing cannot be opened even for its records.
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_SHARING_VIOLATION)
        return std::nullopt;
    std::vector<wchar_t> name(32768);
    DWORD n = 0;
    if (h != INVALID_HANDLE_VALUE) {
        n = ::GetFinalPathNameByHandleW(h, name.data(), static_cast<DWORD>(name.size()), FILE_NAME_NORMALIZED);
        ::CloseHandle(h);
    }
    // Where the system will not say where a link leads, the name as given,
    // made full, is the file's.
    if (n == 0 || n >= name.size())
        n = ::GetFullPathNameW(wide.c_str(), static_cast<DWORD>(name.size()), name.data(), nullptr);
    if (n == 0 || n >= name.size())
        return std::nullopt;
    std::wstring resolved(name.data(), n);
    // The long form is kept only where the path needs it.
    if (resolved.rfind(L"\\\\?\\UNC\\", 0) == 0)
        resolved = L"\\\\" + resolved.substr(8);
    else if (resolved.rfind(L"\\\\?\\", 0) == 0)
        resolved = resolved.substr(4);
    return utf8Of(resolved);
}

std::optional<std::vector<FolderEntry>> listFolder(const std::string& folder)
{
    // Through the system's own calls, in the long form where the path needs
    // it: the C runtime's folder reading stops at 260 characters.
    const std::wstring pattern = widePath(folder + "\\*");
    WIN32_FIND_DATAW found{};
    HANDLE search = pattern.empty()
        ? INVALID_HANDLE_VALUE
        : ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) {
        errno = pattern.empty() ? ENOENT : errnoOf(::GetLastError());
        return std::nullopt;
    }
    std::vector<FolderEntry> entries;
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..")
            continue;
        const DWORD a = found.dwFileAttributes;
        const FileKind kind = (a & FILE_ATTRIBUTE_REPARSE_POINT) ? FileKind::Link
            : (a & FILE_ATTRIBUTE_DIRECTORY)                     ? FileKind::Folder
            : (a & FILE_ATTRIBUTE_DEVICE)                        ? FileKind::Device
                                                                 : FileKind::Regular;
        entries.push_back({utf8Of(name), kind});
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return entries;
}

int removeTree(const std::string& path)
{
    heardNameChange(NameChange::Kind::Removed, path);
    const FileStatus status = statusOf(path, false);
    if (status.kind == FileKind::Missing)
        return status.error == ENOENT ? 0 : status.error;
    if (status.kind != FileKind::Folder)
        return status.kind == FileKind::Link && removeEmptyFolder(path) == 0 ? 0 : removeFile(path);
    int first = 0;
    if (const std::optional<std::vector<FolderEntry>> entries = listFolder(path)) {
        for (const FolderEntry& entry : *entries)
            if (const int error = removeTree(path + "\\" + entry.name); error && !first)
                first = error;
    }
    const int error = removeEmptyFolder(path);
    return first ? first : error;
}

int makeFolder(const std::string& path)
{
    heardNameChange(NameChange::Kind::FolderMade, path);
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return ENOENT;
    return ::CreateDirectoryW(wide.c_str(), nullptr) ? 0 : errnoOf(::GetLastError());
}

int removeEmptyFolder(const std::string& path)
{
    heardNameChange(NameChange::Kind::Removed, path);
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return ENOENT;
    return ::RemoveDirectoryW(wide.c_str()) ? 0 : errnoOf(::GetLastError());
}

bool narrowCallsReach(const std::string& path)
{
    return wideText(path).size() <= narrowPathLimit();
}

std::size_t narrowPathLimit()
{
    return MAX_PATH - 1;
}

int removeFile(const std::string& path)
{
    heardNameChange(NameChange::Kind::Removed, path);
    const std::wstring wide = widePath(path);
    if (wide.empty())
        return ENOENT;
    return ::DeleteFileW(wide.c_str()) ? 0 : errnoOf(::GetLastError());
}

int replaceFile(const std::string& from, const std::string& to)
{
    heardNameChange(NameChange::Kind::Replaced, from, to);
    const std::wstring source = widePath(from), target = widePath(to);
    if (source.empty() || target.empty())
        return ENOENT;
    using namespace std::chrono_literals;
    const auto giveUp = std::chrono::steady_clock::now() + 3s;
    for (;;) {
        if (::MoveFileExW(source.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
            return 0;
        const DWORD error = ::GetLastError();
        if (!heldForAMoment(error) || std::chrono::steady_clock::now() >= giveUp)
            return errnoOf(error);
        std::this_thread::sleep_for(50ms);
    }
}

int syncFolder(const std::string&)
{
    // The names in a folder are flushed with the change itself
    // (MOVEFILE_WRITE_THROUGH); a folder cannot be flushed on its own. NTFS
    // logs name changes in the order they are made, so a folder made or a
    // file created before such a change, or before a flushed handle's
    // file, is on the disk with it.
    return 0;
}

int syncFile(const std::string& path)
{
    // Flushing needs a handle that may write.
    File file(path, File::Mode::ReadWrite);
    if (!file.isOpen())
        return file.openError();
    const int error = file.flush();
    const int closed = file.close();
    return error ? error : closed;
}

int copyFile(const std::string& from, const std::string& to)
{
    File in(from, File::Mode::Read);
    if (!in.isOpen())
        return in.openError();
    File out(to, File::Mode::Create, File::Links::Refuse);
    if (!out.isOpen())
        return out.openError();
    std::vector<unsigned char> buffer(1 << 20);
    for (std::uint64_t at = 0;;) {
        const long long got = in.readSome(at, buffer.data(), buffer.size());
        if (got < 0)
            return errno;
        if (got == 0)
            break;
        if (const int error = out.writeAt(at, buffer.data(), static_cast<std::size_t>(got)))
            return error;
        at += static_cast<std::uint64_t>(got);
    }
    return out.close();
}

void keepAccess(const std::string& path, const FileStatus& like)
{
    // The copy inherits the folder's access list, as the target did; only
    // the read-only attribute is the file's own, and a target that had it
    // was refused before.
    (void)path;
    (void)like;
}

File holdWhileReplacing(const std::string&)
{
    return File();
}

} // namespace tovrane::platform
