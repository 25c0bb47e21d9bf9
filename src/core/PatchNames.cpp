/*
 * Turns a package's list of names into the names a run installs. listedNamesToInstall has the list
 * extracted to disk, readInPieces passes its bytes to a splitter, and the splitter hands each name
 * to a NameFilter, whose refusal ends the reading early. namesToInstall puts a list already in
 * memory through the same filter, so both routes share one set of exclusions and one limit.
 */
#include "PatchNames.h"

#include "TargetFiles.h"
#include "storm.h"

#include <algorithm>
#include <cerrno>

namespace tovrane {

namespace {

std::string inOutMessage(int code)
{
    switch (code) {
    case ENOENT: return "File not found";
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return "Invalid filename";
    case EMFILE:
    case ENFILE: return "Too many open files";
    case EACCES:
    case EPERM: return "File access denied";
    default: return "I/O error " + std::to_string(code);
    }
}

// Hands a disk file to sink piece by piece until sink returns false; a
// failure to open, read or close raises the input/output error of its code.
template <class Sink> void readInPieces(const std::string& path, Sink&& sink)
{
    platform::File file(path, platform::File::Mode::Read);
    if (!file.isOpen())
        throw EInOutError(file.openError());
    char buffer[1 << 16];
    for (std::uint64_t at = 0;;) {
        const long long n = file.readSome(at, buffer, sizeof buffer);
        if (n < 0)
            throw EInOutError(errno);
        // Zero bytes read means the end of the file. Both ways out of the loop still reach the
        // close below, so its error is raised even when sink stopped early.
        if (n == 0 || !sink(buffer, static_cast<std::size_t>(n)))
            break;
        // Advances by what was read, not by the buffer's size, so a short read loses nothing:
        // after 65536 and then 100 bytes, the next read starts at 65636.
        at += static_cast<std::uint64_t>(n);
    }
    if (int error = file.close())
        throw EInOutError(error);
}

} // namespace

EInOutError::EInOutError(int errorCode) : Exception(inOutMessage(errorCode)), code_(errorCode) {}

namespace {

bool isSpecialName(const std::string& name, const std::string& imageEntry)
{
    for (const char* special : bookkeepingNames)
        if (name == special)
            return true;
    return name == "mpqtovrane.ini" || name == imageEntry;
}

// Keeps the names that pass the filter, and each special name once.
class NameFilter {
public:
    NameFilter(const std::string& imageEntry, std::vector<std::string>* dropped)
        : imageEntry_(imageEntry), dropped_(dropped)
    {
    }

    bool take(std::string&& name)
    {
        // Tested before the limit, so a special name takes no slot and is still accepted when the
        // table is full.
        if (isSpecialName(name, imageEntry_)) {
            if (dropped_ && std::find(dropped_->begin(), dropped_->end(), name) == dropped_->end())
                dropped_->push_back(std::move(name));
            return true;
        }
        // Exactly PatchListSlots names fit; the next ordinary one sets tooMany. Repeated ordinary
        // names each take a slot.
        if (names.size() == PatchListSlots) {
            tooMany = true;
            return false;
        }
        names.push_back(std::move(name));
        return true;
    }

    std::vector<std::string> names;
    bool tooMany = false;

private:
    // A reference, so the caller's string must outlive the filter.
    const std::string& imageEntry_;
    std::vector<std::string>* dropped_;
};

} // namespace

std::vector<std::string> namesToInstall(const std::vector<std::string>& listed, const std::string& imageEntry)
{
    NameFilter filter(imageEntry, nullptr);
    for (const std::string& name : listed)
        if (!filter.take(std::string(name)))
            throw ETooManyFiles();
    return std::move(filter.names);
}

void readListedNames(const std::string& path, const ListFileSplitter::Take& take)
{
    ListFileSplitter splitter;
    readInPieces(path, [&](const char* data, std::size_t count) {
        splitter.feed(data, count, take);
        return !splitter.ended();
    });
    splitter.finish(take);
}

std::vector<std::string> listedNamesToInstall(std::uint32_t package, const std::string& diskPath,
                                              const std::string& imageEntry, std::vector<std::string>* dropped)
{
    StormExtractFile(package, "(listfile)", diskPath, 0);
    NameFilter filter(imageEntry, dropped);
    readListedNames(diskPath, [&](std::string&& name) { return filter.take(std::move(name)); });
    // The reader returns normally when take refuses a name, so this flag alone tells a list cut
    // short from one read to its end.
    if (filter.tooMany)
        throw ETooManyFiles();
    return std::move(filter.names);
}

} // namespace tovrane
