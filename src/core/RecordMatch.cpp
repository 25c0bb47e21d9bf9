/*
 * Tells whether a target still holds what a recorded run installed, by reading entries back and
 * comparing their sizes and segment digests with the record. The target is opened read-only, once
 * per call. One comparison of a single entry serves both the check of one record and the pass over
 * a whole stack of them.
 */
#include "RecordMatch.h"

#include "ArchiveHandle.h"
#include "PatchErrors.h"
#include "Verification.h"
#include "storm.h"

#include <algorithm>
#include <set>

namespace tovrane {

namespace {

ArchiveHandle openTarget(const std::string& targetPath)
{
    ArchiveHandle archive(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!archive.isOpen())
        throw ETargetOpen(targetPath, sfmpq::MpqDescribeRefusal(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING));
    return archive;
}

bool sameAsInstalled(sfmpq::MPQHANDLE archive, const RecordedEntry& entry)
{
    if (!StormFileExists(archive, entry.name, entry.locale))
        return false;
    try {
        // Segment i starts at i * SegmentSize. An empty entry still counts as one segment, so its
        // record must hold one digest to match.
        for (std::size_t i = 0; i < entry.digests.size(); ++i) {
            std::uint32_t size = 0;
            const Checksum sum = checksumOfEntry(archive, entry.name, static_cast<std::uint32_t>(i * SegmentSize),
                                                 SegmentSize, &size, entry.locale);
            if (size != entry.size || sum.digest() != entry.digests[i])
                return false;
        }
        // A grown entry has more segments than were recorded.
        return entry.digests.size() == std::max<std::size_t>(1, (entry.size + SegmentSize - 1) / SegmentSize);
    } catch (const Exception&) {
        // An entry that cannot be read back counts as changed.
        return false;
    }
}

std::string keyOf(const RecordedEntry& entry)
{
    // The language is part of the key, so two copies of one name are judged apart.
    return archiveKey(EntryName{entry.name, entry.locale});
}

} // namespace

std::vector<std::string> changedSince(const std::string& targetPath, const UndoRecord& record)
{
    const ArchiveHandle archive = openTarget(targetPath);
    std::vector<std::string> changed;
    // One name is added per changed copy, so a name may appear twice; looksStale relies on that
    // when it compares counts.
    for (const RecordedEntry& entry : record.installed)
        if (!sameAsInstalled(archive.get(), entry))
            changed.push_back(entry.name);
    return changed;
}

bool looksStale(const UndoRecord& record, const std::vector<std::string>& changed)
{
    // With three entries installed, three changed means stale and two does not. A record that
    // installed nothing is not stale.
    return !record.installed.empty() && changed.size() == record.installed.size();
}

std::vector<bool> staleRecords(const std::string& targetPath, const std::vector<UndoRecord>& records)
{
    const ArchiveHandle archive = openTarget(targetPath);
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
            if (sameAsInstalled(archive.get(), entry)) {
                left = true;
                break;
            }
        }
        // A record whose entries all belong to newer matching records was never judged, and is not
        // stale. A stale record claims no keys, so an older record with the same entries is still
        // judged on them.
        stale.push_back(judged && !left);
        if (!stale.back())
            for (const RecordedEntry& entry : record.installed)
                matchedNewer.insert(keyOf(entry));
    }
    return stale;
}

} // namespace tovrane
