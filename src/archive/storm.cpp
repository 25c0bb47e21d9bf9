/*
 * Opens, sizes, reads and closes archive entries through an EntryCalls object, and turns failed
 * opens, reads and closes into exceptions. The short helpers use the library's own calls, or
 * LocaleEntryCalls where a language matters, while StormExtractFile takes the object from its
 * caller and uses it for the whole copy. That copy runs from the open entry through a stack buffer
 * to a DiskFile, with EntryGuard closing the entry if anything throws on the way.
 */
#include "storm.h"

#include "File.h"

namespace tovrane {

bool EntryCalls::open(sfmpq::MPQHANDLE archive, const char* name, sfmpq::MPQFILE* file) const
{
    return sfmpq::SFileOpenFileEx(archive, name, 0, file);
}

bool EntryCalls::close(sfmpq::MPQFILE file) const
{
    return sfmpq::SFileCloseFile(file);
}

std::uint32_t EntryCalls::size(sfmpq::MPQFILE file) const
{
    return sfmpq::SFileGetFileSize(file, nullptr);
}

bool EntryCalls::read(sfmpq::MPQFILE file, void* buffer, std::uint32_t count, std::uint32_t* got) const
{
    return sfmpq::SFileReadFile(file, buffer, count, got, nullptr);
}

std::uint32_t EntryCalls::chunkSize(sfmpq::MPQHANDLE archive) const
{
    return sfmpq::MpqGetChunkSize(archive);
}

bool LocaleEntryCalls::open(sfmpq::MPQHANDLE archive, const char* name, sfmpq::MPQFILE* file) const
{
    return sfmpq::MpqOpenEntryInLocale(archive, name, locale_, file);
}

const EntryCalls& libraryEntryCalls()
{
    // Built on the first call and kept until the program ends, so references to it, such as the
    // one an EntryGuard holds, stay valid.
    static const EntryCalls calls;
    return calls;
}

namespace {

sfmpq::MPQFILE openEntry(const EntryCalls& calls, sfmpq::MPQHANDLE archive, const std::string& name)
{
    sfmpq::MPQFILE file = 0;
    if (!calls.open(archive, name.c_str(), &file))
        throw ESFileOpenFileEx(name);
    return file;
}

void closeEntry(const EntryCalls& calls, sfmpq::MPQFILE file)
{
    if (!calls.close(file))
        throw ESFileCloseFile();
}

std::uint32_t readEntry(const EntryCalls& calls, sfmpq::MPQFILE file, void* buffer, std::uint32_t count)
{
    // Must exist before the read, as it is asked afterwards whether the disk refused one. An error
    // number there means the bytes are unknown; without one the failure is reported as a plain
    // read error.
    const platform::ReadFailures failures;
    std::uint32_t got = 0;
    if (!calls.read(file, buffer, count, &got)) {
        if (failures.error())
            throw EArchiveReadRefused(sfmpq::MpqPathOfEntry(file), failures.cause(), failures.error());
        throw ESFileReadFile();
    }
    // Callers write this many bytes from their buffer, so the result is never more than they asked
    // for.
    return got < count ? got : count;
}

// Closes the entry on every way out; the normal way closes it explicitly so
// that a failed close is reported.
class EntryGuard {
public:
    EntryGuard(const EntryCalls& calls, sfmpq::MPQFILE file) : calls_(calls), file_(file) {}
    ~EntryGuard()
    {
        if (file_)
            calls_.close(file_);
    }
    EntryGuard(const EntryGuard&) = delete;
    EntryGuard& operator=(const EntryGuard&) = delete;

    sfmpq::MPQFILE file() const { return file_; }

    void close()
    {
        // The handle is cleared before the close is tried: if closeEntry throws, the destructor
        // finds 0 and does not close the same entry twice.
        sfmpq::MPQFILE file = file_;
        file_ = 0;
        closeEntry(calls_, file);
    }

private:
    const EntryCalls& calls_;
    sfmpq::MPQFILE file_;
};

class DiskFile {
public:
    explicit DiskFile(const std::string& path) : path_(path), file_(path, platform::File::Mode::Create)
    {
        if (!file_.isOpen())
            throw ECreateFile(path, file_.openError());
    }

    void write(const unsigned char* data, std::uint32_t count)
    {
        if (const int error = file_.writeAt(written_, data, count))
            throw EWriteFile(path_, error);
        // Moves on only after a successful write, so the next piece lands right behind the last.
        written_ += count;
    }

    // Some file systems report a failed write only when the file is closed.
    void close()
    {
        if (const int error = file_.close())
            throw EWriteFile(path_, error);
    }

private:
    std::string path_;
    platform::File file_;
    std::uint64_t written_ = 0;
};

} // namespace

sfmpq::MPQFILE StormOpenFile(sfmpq::MPQHANDLE archive, const std::string& entryName, std::uint16_t locale)
{
    return openEntry(LocaleEntryCalls(locale), archive, entryName);
}

void StormCloseFile(sfmpq::MPQFILE file)
{
    closeEntry(libraryEntryCalls(), file);
}

std::uint32_t StormReadFile(sfmpq::MPQFILE file, void* buffer, std::uint32_t count)
{
    return readEntry(libraryEntryCalls(), file, buffer, count);
}

std::uint32_t StormFileSize(sfmpq::MPQFILE file)
{
    return libraryEntryCalls().size(file);
}

bool StormFileExists(sfmpq::MPQHANDLE archive, const std::string& entryName, std::uint16_t locale)
{
    sfmpq::MPQFILE file = 0;
    // Opening is the test, so a failed open of any kind counts as not there.
    if (!LocaleEntryCalls(locale).open(archive, entryName.c_str(), &file))
        return false;
    sfmpq::SFileCloseFile(file);
    return true;
}

void StormExtractFile(sfmpq::MPQHANDLE archive, const std::string& entryName, const std::string& diskPath,
                      std::uint32_t chunkSize, const EntryCalls& calls)
{
    // Opened before the DiskFile is made: a missing entry throws here, while a file already at
    // diskPath is still whole.
    EntryGuard entry(calls, openEntry(calls, archive, entryName));

    std::uint32_t chunk = chunkSize;
    if (chunk == 0)
        chunk = calls.chunkSize(archive);
    if (chunk == 0)
        chunk = DefaultChunkSize;
    // The buffer is a fixed array, so a larger size, whether the caller's or the archive's, is cut
    // to fit it.
    if (chunk > CopyBufferSize)
        chunk = CopyBufferSize;

    std::uint32_t remaining = calls.size(entry.file());
    DiskFile disk(diskPath);
    unsigned char buffer[CopyBufferSize];
    while (remaining > 0) {
        // The last, partial piece. An entry of 10000 bytes with a chunk of 4096 is read as 4096,
        // 4096 and 1808; one of 8192 takes two full reads and never comes here.
        if (remaining < chunk) {
            std::uint32_t got = readEntry(calls, entry.file(), buffer, remaining);
            disk.write(buffer, got);
            remaining = 0;
        } else {
            std::uint32_t got = readEntry(calls, entry.file(), buffer, chunk);
            disk.write(buffer, got);
            remaining -= got;
        }
    }
    // Both closes are explicit because either can fail, and the copy counts as made only when the
    // disk file has closed without an error.
    entry.close();
    disk.close();
}

std::optional<std::string> ownEntryContent(sfmpq::MPQHANDLE archive, const std::string& name)
{
    // A copy the library keeps for itself goes before the stored entry, which is looked for only
    // when there is none.
    if (std::optional<std::string> kept = sfmpq::MpqKeptInternalEntry(archive, name.c_str()))
        return kept;
    if (!StormFileExists(archive, name))
        return std::nullopt;
    const OpenedEntry entry(archive, name);
    std::string content(StormFileSize(entry.get()), '\0');
    if (!content.empty())
        StormReadFile(entry.get(), content.data(), static_cast<std::uint32_t>(content.size()));
    return content;
}

} // namespace tovrane
