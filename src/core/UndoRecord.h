#pragma once

// What a run keeps beside the target so that it can be taken back out: the
// original content of every entry it replaced, the names it added, and a
// checksum of every entry as it installed it. Records stack in a folder
// beside the target, "<target>.undo", whose name no game loads: one archive
// file per run, numbered, the newest with the highest number.
//
// A record is written whole before the run's change becomes the target's,
// with the state that change leaves the target in (TargetState.h), and it
// counts once the target is in that state: a run that failed or was killed
// leaves none, and one that finished always has one, even when it was
// killed right after its change counted. Taking a record out works the same
// way backwards. The next run or undo settles what a killed one left.
//
// The folder's files and the record's text are laid out in
// RecordFolderNames.h and RecordMetadata.h; the folder's protocol is
// RecordFolder.h's, the writer's steps RecordWriter.cpp's.

#include "Exception.h"
#include "PackageWriter.h"
#include "RecordFolderNames.h"
#include "RecordMetadata.h"
#include "SFmpq.h"
#include "Verification.h"

#include <cstdint>
#include <future>
#include <optional>
#include <string>
#include <vector>

namespace tovrane {

// A record that cannot be read, or whose content fails the checksums it
// carries: its run cannot be taken out. cause, where the disk refused the
// reads, says why (platform::errorCause).
class ERecordUnreadable : public Exception {
public:
    explicit ERecordUnreadable(const std::string& path, const std::string& cause = {})
        : Exception("The undo record cannot be read: " + path + (cause.empty() ? std::string() : " (" + cause + ")")
                    + ". Nothing was changed; its run cannot be undone, and deleting the record lets undo reach "
                      "the runs before it.")
    {
    }
};

// Where the disk refused the reads, cause says why (platform::errorCause)
// and target names the file.
class EOriginalUnreadable : public Exception {
public:
    explicit EOriginalUnreadable(const std::string& entryName, const std::string& target = {},
                                 const std::string& cause = {})
        : Exception("The target's own entry cannot be read, so it could not be kept for undo: " + entryName
                    + (cause.empty() ? std::string() : ", in " + target + " (" + cause + ")"))
    {
    }
};

// cause, when known, says why (platform::errorCause).
class ERecordWrite : public Exception {
public:
    explicit ERecordWrite(const std::string& folder, const std::string& cause = {})
        : Exception("Unable to write the undo record in " + folder + (cause.empty() ? std::string() : " (" + cause + ")"))
    {
    }
};

// The change counts and its record is written, but the record could not
// take its name, or the folder holding it be flushed, even when tried
// again: it counts already, and the next run or undo settles the rest.
class ERecordUnsettled : public Exception {
public:
    ERecordUnsettled(const std::string& folder, const std::string& cause)
        : Exception("The change is made and its undo record is written, but the record could not be put in place in "
                    + folder + " (" + cause + "). The next run or undo settles it.")
    {
    }
};

class ERecordForget : public Exception {
public:
    ERecordForget(const std::string& path, const std::string& why)
        : Exception("Unable to delete the undo record: " + path + " (" + why + ")")
    {
    }
};

// A record as read from its folder: what its metadata says (RecordMetadata.h),
// and where it stands.
struct UndoRecord : RecordMetadata {
    std::uint64_t number = 0;
    std::string path;        // the record's file
    std::uint64_t bytes = 0; // its size on disk
    // How to give the target back byte for byte (TargetChange::reversal),
    // kept beside a record whose run changed the target in place.
    std::optional<std::string> reversal;
};

// The records that count, newest first. Raises ERecordUnreadable for a
// record that cannot be read, and ESideFileForeign (SideFiles.h) for a
// folder or file at their paths that is not the tool's.
std::vector<UndoRecord> readRecords(const std::string& target);

// Reads every original that record keeps, from its archive, against the
// checksum taken when it was kept; raises ERecordUnreadable when one differs.
void checkOriginals(const UndoRecord& record, sfmpq::MPQHANDLE archive);

// Deletes a record that no longer describes its target; under the lock.
// The last one gone, the folder goes too.
void forgetRecord(const UndoRecord& record);

// Settles what a killed run or undo left in the folder; under the lock.
void settleRecords(const std::string& target);

// A run's record, from its start to the moment its change counts. Destroyed
// before commit(), it takes away everything it wrote.
class RecordWriter {
public:
    RecordWriter(const std::string& target, std::string title, std::string package);
    ~RecordWriter();
    RecordWriter(const RecordWriter&) = delete;
    RecordWriter& operator=(const RecordWriter&) = delete;

    // Copies out the original content of every name the target holds now,
    // before the run changes it. Raises EOriginalUnreadable.
    void keepOriginals(const std::string& target, const std::vector<EntryName>& replaced);
    // Writes the record, flushed, under its pending name.
    void write(const std::vector<EntryName>& added, const ExpectedEntries& installed);
    // Called at the change's commit point with the target's coming state.
    void atCommitPoint(const std::string& state);
    // The change counts: so does the record, with the change's reversal.
    // Raises ERecordUnsettled.
    void commit(const std::optional<std::string>& reversal = std::nullopt);

private:
    std::string target_;
    std::string folder_;
    bool madeFolder_ = false;
    std::uint64_t number_ = 0;
    std::string title_, package_;
    std::vector<EntryName> replaced_;
    std::vector<std::string> originalDigests_;
    // How each original is kept: as the target stores it, or as content.
    std::vector<std::optional<StoredForm>> storedForms_;
    // The checksums of the originals kept as stored, by index, on their way.
    std::future<std::vector<std::pair<std::size_t, std::string>>> storedDigests_;
    std::uint32_t sectorSize_ = 0; // of the stored forms, the target's
    bool committed_ = false;
};

// Taking the newest record out together with the undo's change.
class RecordRemoval {
public:
    explicit RecordRemoval(const UndoRecord& record);
    ~RecordRemoval();
    RecordRemoval(const RecordRemoval&) = delete;
    RecordRemoval& operator=(const RecordRemoval&) = delete;

    void atCommitPoint(const std::string& state);
    // The undo counts. Returns why its record could not be removed, or
    // nothing when it is gone; a record left is marked as undone all the
    // same, so that it never counts again.
    std::optional<std::string> commit();
    // The undo counted, but the target is not yet as it must stay (its last
    // flush or cut failed): the record stays with its marker, which the next
    // run settles by the target's state, like an undo killed there.
    void leaveToSettle() { committed_ = true; }

private:
    std::string folder_, recordPath_, markerPath_, reversePath_;
    bool committed_ = false;
};

} // namespace tovrane
