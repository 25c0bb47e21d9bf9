#include "RecordMatch.h"

#include "ArchiveHandle.h"
#include "FileSystem.h"
#include "PatchErrors.h"
#include "Target.h"
#include "Verification.h"
#include "storm.h"

#include <algorithm>
#include <cerrno>
#include <set>

namespace tovrane {

namespace {

// An entry that cannot be read has changed (another program left it
// damaged), or lies on a disk that fails, which says nothing of what it
// holds. A read that failed once is tried again; one that fails again is
// told apart by the target's own bytes, read through the system: a failing
// disk fails them too. Read once per judgement, and only when an entry
// could not be read twice, as it costs a read of the whole file.
class TargetReading {
public:
    explicit TargetReading(const std::string& path) : path_(path)
    {
        for (int attempt = 0; attempt < 2 && !archive_.isOpen(); ++attempt)
            archive_ = ArchiveHandle(path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
        if (archive_.isOpen())
            return;
        refuseUnreadable();
        throw ETargetOpen(path, sfmpq::MpqDescribeRefusal(path.c_str(), sfmpq::MOAU_OPEN_EXISTING));
    }

    sfmpq::MPQHANDLE get() const { return archive_.get(); }

    // Raises ETargetUnreadable when the file's bytes cannot all be read.
    void refuseUnreadable()
    {
        if (readWhole_)
            return;
        const platform::File file(path_, platform::File::Mode::Read);
        if (!file.isOpen())
            throw ETargetUnreadable(path_, platform::errorCause(file.openError()));
        std::vector<unsigned char> buffer(1u << 20);
        for (std::uint64_t at = 0;;) {
            const long long got = file.readSome(at, buffer.data(), buffer.size());
            if (got < 0)
                throw ETargetUnreadable(path_, platform::errorCause(errno));
            if (got == 0)
                break;
            at += static_cast<std::uint64_t>(got);
        }
        readWhole_ = true;
    }

private:
    std::string path_;
    ArchiveHandle archive_;
    bool readWhole_ = false;
};

bool sameAsInstalled(TargetReading& target, const RecordedEntry& entry)
{
    if (!StormFileExists(target.get(), entry.name, entry.locale))
        return false;
    const auto same = [&] {
        for (std::size_t i = 0; i < entry.digests.size(); ++i) {
            std::uint32_t size = 0;
            const Checksum sum = checksumOfEntry(target.get(), entry.name, static_cast<std::uint32_t>(i * SegmentSize),
                                                 SegmentSize, &size, entry.locale);
            if (size != entry.size || sum.digest() != entry.digests[i])
                return false;
        }
        // A grown entry has more segments than were recorded.
        return entry.digests.size() == std::max<std::size_t>(1, (entry.size + SegmentSize - 1) / SegmentSize);
    };
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            return same();
        } catch (const Exception&) {
        }
    }
    target.refuseUnreadable();
    return false;
}

std::string keyOf(const RecordedEntry& entry)
{
    // The language is part of the key, so two copies of one name are judged apart.
    return archiveKey(EntryName{entry.name, entry.locale});
}

} // namespace

std::vector<std::string> changedSince(const std::string& targetPath, const UndoRecord& record)
{
    TargetReading target(targetPath);
    std::vector<std::string> changed;
    for (const RecordedEntry& entry : record.installed)
        if (!sameAsInstalled(target, entry))
            changed.push_back(entry.name);
    return changed;
}

std::vector<std::string> absentFrom(const std::string& targetPath, const std::vector<EntryName>& names)
{
    const TargetReading target(targetPath);
    std::vector<std::string> absent;
    for (const EntryName& name : names)
        if (!StormFileExists(target.get(), name.name, name.locale))
            absent.push_back(name.name);
    return absent;
}

bool looksStale(const UndoRecord& record, const std::vector<std::string>& changed)
{
    // With three entries installed, three changed means stale and two does not. A record that
    // installed nothing is not stale.
    return !record.installed.empty() && changed.size() == record.installed.size();
}

std::vector<bool> staleRecords(const std::string& targetPath, const std::vector<UndoRecord>& records)
{
    TargetReading target(targetPath);
    std::set<std::string> matchedNewer;
    std::vector<bool> stale;
    for (const UndoRecord& record : records) {
        // One entry still as installed is enough: reading the rest back
        // would cost as much as the run wrote.
        bool judged = false, left = false;
        for (const RecordedEntry& entry : record.installed) {
            if (matchedNewer.count(keyOf(entry)))
                continue;
            judged = true;
            if (sameAsInstalled(target, entry)) {
                left = true;
                break;
            }
        }
        stale.push_back(judged && !left);
        if (!stale.back())
            for (const RecordedEntry& entry : record.installed)
                matchedNewer.insert(keyOf(entry));
    }
    return stale;
}

} // namespace tovrane
