#include "File.h"
#include "FileSystem.h"
#include "WidePath.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace tovrane::platform {

namespace {

HANDLE handleOf(std::intptr_t value)
{
    return reinterpret_cast<HANDLE>(value);
}

// Other programs may read, write and delete the file while it is open, as
// they may on Linux; a game that holds its archive open without sharing it
// makes the open fail with a sharing violation instead.
constexpr DWORD Sharing = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Reads and writes at an offset go to the native calls. ReadFile and
// WriteFile take the offset only inside an OVERLAPPED, and an OVERLAPPED
// with no event of its own asks for a completion packet: wine answers that
// with a round trip to its server on every call, which made a patch run
// spend most of its time there. The native calls take the offset without
// asking for one, and so cost no more than a read on Linux.
struct IoStatus {
    LONG status;
    ULONG_PTR information;
};
extern "C" LONG NTAPI NtReadFile(HANDLE file, HANDLE event, void* apc, void* apcContext, IoStatus* io, void* buffer,
                                 ULONG length, LARGE_INTEGER* offset, ULONG* key);
extern "C" LONG NTAPI NtWriteFile(HANDLE file, HANDLE event, void* apc, void* apcContext, IoStatus* io,
                                  const void* buffer, ULONG length, LARGE_INTEGER* offset, ULONG* key);
extern "C" ULONG NTAPI RtlNtStatusToDosError(LONG status);
constexpr LONG StatusEndOfFile = static_cast<LONG>(0xC0000011);

// How much of count one call takes: a gigabyte at most, well within what
// one call moves.
ULONG pieceOf(std::size_t count)
{
    return static_cast<ULONG>(std::min<std::size_t>(count, 1u << 30));
}

} // namespace

bool isRegularFile(const std::string& path)
{
    const std::wstring wide = widePath(path);
    const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE));
}

std::optional<FileIdentity> identityOf(const std::string& path)
{
    return File(path, File::Mode::Read).identity();
}

bool isDiskFull(int error)
{
    return error == ENOSPC || error == EFBIG;
}

bool isNotPermitted(int error)
{
    return error == EACCES || error == EPERM;
}

bool isDiskFullSystemError(unsigned long error)
{
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL || error == ERROR_FILE_TOO_LARGE;
}

// Windows reports a used-up quota as a full disk (ERROR_DISK_FULL).
bool isQuotaFull(int)
{
    return false;
}

int errorOfSystem(unsigned long error)
{
    return errnoOf(error);
}

File::File(const std::string& path, Mode mode, Links links)
{
    DWORD access = GENERIC_READ | GENERIC_WRITE;
    DWORD disposition = OPEN_EXISTING;
    switch (mode) {
    case Mode::Read: access = GENERIC_READ; break;
    case Mode::ReadWrite: break;
    case Mode::Create: disposition = CREATE_ALWAYS; break;
    case Mode::Open: disposition = OPEN_ALWAYS; break;
    case Mode::CreateNew: disposition = CREATE_NEW; break;
    }
    // A link (a reparse point) is opened as itself, and then refused.
    const DWORD how = FILE_ATTRIBUTE_NORMAL | (links == Links::Refuse ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    if (mode != Mode::Read && mode != Mode::ReadWrite)
        heardNameChange(NameChange::Kind::FileCreated, path);
    const std::wstring wide = widePath(path);
    HANDLE h = wide.empty() ? INVALID_HANDLE_VALUE
                            : ::CreateFileW(wide.c_str(), access, Sharing, nullptr, disposition, how, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        // A folder cannot be opened as a file at all.
        const DWORD attributes = wide.empty() ? INVALID_FILE_ATTRIBUTES : ::GetFileAttributesW(wide.c_str());
        openError_ = wide.empty() ? ENOENT
            : error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES
                && (attributes & FILE_ATTRIBUTE_DIRECTORY)
            ? (links == Links::Refuse ? EINVAL : EISDIR)
            : errnoOf(error);
        return;
    }
    if (links == Links::Refuse) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileType(h) != FILE_TYPE_DISK || !::GetFileInformationByHandle(h, &info)
            || (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
            ::CloseHandle(h);
            openError_ = EINVAL;
            return;
        }
    }
    handle_ = reinterpret_cast<std::intptr_t>(h);
}

std::optional<std::uint64_t> File::size() const
{
    LARGE_INTEGER size{};
    if (!isOpen() || !::GetFileSizeEx(handleOf(handle_), &size))
        return std::nullopt;
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::optional<FileIdentity> File::identity() const
{
    BY_HANDLE_FILE_INFORMATION info{};
    if (!isOpen() || !::GetFileInformationByHandle(handleOf(handle_), &info))
        return std::nullopt;
    return FileIdentity{info.dwVolumeSerialNumber, (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

long long File::readSome(std::uint64_t offset, void* buffer, std::size_t count) const
{
    IoStatus io{};
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    const LONG status = NtReadFile(handleOf(handle_), nullptr, nullptr, nullptr, &io, buffer, pieceOf(count), &at,
                                   nullptr);
    if (status >= 0)
        return static_cast<long long>(io.information);
    if (status == StatusEndOfFile)
        return 0;
    errno = errnoOf(RtlNtStatusToDosError(status));
    heardReadFailure(errno);
    return -1;
}

int File::writeAt(std::uint64_t offset, const void* data, std::size_t count)
{
    const auto* at = static_cast<const unsigned char*>(data);
    while (count > 0) {
        IoStatus io{};
        LARGE_INTEGER place{};
        place.QuadPart = static_cast<LONGLONG>(offset);
        const LONG status = NtWriteFile(handleOf(handle_), nullptr, nullptr, nullptr, &io, at, pieceOf(count), &place,
                                        nullptr);
        if (status < 0)
            return errnoOf(RtlNtStatusToDosError(status));
        const auto done = static_cast<std::size_t>(io.information);
        if (done == 0)
            return ENOSPC;
        at += done;
        offset += done;
        count -= done;
    }
    return 0;
}

int File::truncate(std::uint64_t size)
{
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
    return ::SetFileInformationByHandle(handleOf(handle_), FileEndOfFileInfo, &end, sizeof end)
        ? 0
        : errnoOf(::GetLastError());
}

int File::flushData()
{
    return ::FlushFileBuffers(handleOf(handle_)) ? 0 : errnoOf(::GetLastError());
}

int File::flush()
{
    return flushData();
}

bool File::tryLock()
{
    // A lock on Windows bars every other handle from the bytes it covers,
    // so it covers one byte far past any end the file reaches.
    OVERLAPPED beyond{};
    beyond.OffsetHigh = 0x7FFFFFFF;
    return ::LockFileEx(handleOf(handle_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &beyond) != 0;
}

int File::close()
{
    const std::intptr_t h = std::exchange(handle_, -1);
    return h != -1 && !::CloseHandle(handleOf(h)) ? errnoOf(::GetLastError()) : 0;
}

} // namespace tovrane::platform
