#include "UndoRecord.h"

#include "ArchiveHandle.h"
#include "FileSystem.h"
#include "PackageWriter.h"
#include "Paths.h"
#include "RecordFolder.h"
#include "SideFiles.h"
#include "TargetFiles.h"
#include "storm.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <future>

namespace tovrane {

namespace {

// The checksum of a kept original's file, read in pieces.
std::string checksumOfFile(const std::string& path, const std::string& folder)
{
    const platform::File file(path, platform::File::Mode::Read, platform::File::Links::Refuse);
    if (!file.isOpen())
        throw ERecordWrite(folder, platform::errorCause(file.openError()));
    Checksum sum;
    std::vector<unsigned char> buffer(CopyPiece);
    for (std::uint64_t at = 0;;) {
        const long long got = file.readSome(at, buffer.data(), buffer.size());
        if (got < 0)
            throw ERecordWrite(folder, platform::errorCause(errno));
        if (got == 0)
            return sum.digest();
        sum.add(buffer.data(), static_cast<std::size_t>(got));
        at += static_cast<std::uint64_t>(got);
    }
}

// The replaced entry's stored bytes, with their encryption taken off, into
// the file kept: so that the record costs a copy of the entry rather than
// decompressing and compressing it again. Nothing where the entry cannot be
// kept that way; the file is then written anew from its content.
std::optional<sfmpq::PlainStorage> keepAsStored(sfmpq::MPQHANDLE archive, const EntryName& entry, const std::string& kept)
{
    const OpenedEntry opened(archive, entry.name, entry.locale);
    platform::File file(kept, platform::File::Mode::Create, platform::File::Links::Refuse);
    if (!file.isOpen())
        return std::nullopt;
    sfmpq::PlainStorage form;
    std::uint64_t at = 0;
    const bool copied = sfmpq::MpqReadPlainStoredEntry(opened.get(), &form,
                                                       [&](const unsigned char* data, std::size_t count) {
                                                           const bool wrote = file.writeAt(at, data, count) == 0;
                                                           at += count;
                                                           return wrote;
                                                       });
    if (!copied || file.close() != 0)
        return std::nullopt;
    return form;
}

std::uint32_t sectorShiftOf(std::uint32_t sectorSize)
{
    std::uint32_t shift = 0;
    while ((512u << shift) < sectorSize)
        ++shift;
    return shift;
}

} // namespace

RecordWriter::RecordWriter(const std::string& target, std::string title, std::string package)
    : target_(target), folder_(checkedFolder(target)), title_(std::move(title)), package_(std::move(package))
{
    const int made = platform::makeFolder(folder_);
    madeFolder_ = made == 0;
    checkedFolder(target);
    if (platform::statusOf(folder_).kind != platform::FileKind::Folder)
        throw ERecordWrite(folderOf(target), made ? platform::errorCause(made) : std::string());
    // The folder's name is on the disk before the change it records can
    // count: a power cut could otherwise keep the change and lose the folder.
    if (const int error = madeFolder_ ? platform::syncFolder(folderOf(target)) : 0) {
        platform::removeEmptyFolder(folder_);
        throw ERecordWrite(folderOf(target), platform::errorCause(error));
    }
    // Numbers only grow, past every file of the folder: a leftover never
    // takes the place of a new record.
    for (const char* suffix : {recordfile::Record, recordfile::Pending, recordfile::State, recordfile::Undoing,
                               recordfile::Originals, recordfile::Reverse}) {
        const auto files = filesOf(folder_, suffix);
        if (!files.empty())
            number_ = std::max(number_, files.rbegin()->first);
    }
    ++number_;
}

RecordWriter::~RecordWriter()
{
    platform::removeTree(numberedPath(folder_, number_, recordfile::Originals));
    if (committed_)
        return;
    // The state goes first: without it, a pending record never counts.
    deleteFile(numberedPath(folder_, number_, recordfile::State));
    deleteFile(numberedPath(folder_, number_, recordfile::Pending));
    // A folder made for this record alone goes with it; one found here stays.
    if (madeFolder_)
        platform::removeEmptyFolder(folder_);
}

void RecordWriter::keepOriginals(const std::string& target, const std::vector<EntryName>& replaced)
{
    replaced_ = replaced;
    if (replaced.empty())
        return;
    const std::string originals = numberedPath(folder_, number_, recordfile::Originals);
    if (const int error = platform::makeFolder(originals))
        throw ERecordWrite(folder_, platform::errorCause(error));
    const platform::ReadFailures failures;
    const auto unreadable = [&](const EntryName& entry) {
        return failures.error() ? EOriginalUnreadable(entry.name, target, platform::errorCause(failures.error()))
                                : EOriginalUnreadable(entry.name);
    };
    const ArchiveHandle archive(target.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        const std::string kept = platform::joinedPath(originals, std::to_string(i));
        std::optional<sfmpq::PlainStorage> form;
        try {
            form = keepAsStored(archive.get(), replaced[i], kept);
            if (!form)
                StormExtractFile(archive.get(), replaced[i].name, kept, 0, LocaleEntryCalls(replaced[i].locale));
            // The checksum is of the content, read by the archive library as
            // the game reads it; undo holds what it restores to it.
            originalDigests_.push_back(form ? std::string() : checksumOfFile(kept, folder_));
        } catch (const ECreateFile& e) {
            // The record's own file could not be written: the target's
            // entry itself was read well.
            throw ERecordWrite(folder_, platform::errorCause(e.errorCode()));
        } catch (const EWriteFile& e) {
            throw ERecordWrite(folder_, platform::errorCause(e.errorCode()));
        } catch (const ERecordWrite&) {
            throw;
        } catch (const Exception&) {
            throw unreadable(replaced[i]);
        }
        if (platform::statusOf(kept).size > MaxPackageEntrySize)
            throw EOriginalUnreadable(replaced[i].name);
        // Every stored form comes from the one target, in its sector size,
        // which the record then takes.
        if (form)
            sectorSize_ = form->sectorSize;
        storedForms_.push_back(form ? std::optional(StoredForm{form->flags & ~sfmpq::MAFA_EXISTS, form->size})
                                    : std::nullopt);
    }
    // The checksum of an original kept as stored is of its content, read by
    // the archive library as the game reads it; undo holds what it restores
    // to it. Decompressing takes a while, and nothing needs the checksums
    // before the record is written, so it runs beside the run's own work.
    // The target's old entries stay as they are until the change counts.
    std::vector<std::pair<std::size_t, EntryName>> toSum;
    for (std::size_t i = 0; i < replaced.size(); ++i)
        if (storedForms_[i])
            toSum.emplace_back(i, replaced[i]);
    if (toSum.empty())
        return;
    storedDigests_ = std::async(std::launch::async, [target, toSum] {
        std::vector<std::pair<std::size_t, std::string>> digests;
        // This thread's own watch: the one above sees only its thread's reads.
        const platform::ReadFailures refused;
        const ArchiveHandle reader(target.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
        for (const auto& [index, entry] : toSum) {
            try {
                digests.emplace_back(
                    index, checksumOfEntry(reader.get(), entry.name, 0, UINT32_MAX, nullptr, entry.locale).digest());
            } catch (const Exception&) {
                if (refused.error())
                    throw EOriginalUnreadable(entry.name, target, platform::errorCause(refused.error()));
                throw EOriginalUnreadable(entry.name);
            }
        }
        return digests;
    });
}

void RecordWriter::write(const std::vector<EntryName>& added, const ExpectedEntries& installed)
{
    RecordMetadata record;
    record.title = title_;
    record.package = package_;
    record.time = static_cast<std::int64_t>(std::time(nullptr));
    record.added = added;
    record.replaced = replaced_;
    if (storedDigests_.valid())
        for (auto& [index, digest] : storedDigests_.get())
            originalDigests_[index] = std::move(digest);
    record.originalDigests = originalDigests_;
    for (const auto& [key, entry] : installed) {
        RecordedEntry e{entry.name, entry.size, {}, entry.locale};
        for (const Checksum& segment : entry.segments)
            e.digests.push_back(segment.digest());
        record.installed.push_back(std::move(e));
    }
    std::vector<PackageSource> sources{{RecordMetadataEntry, "", recordMetadataText(record), 0}};
    const std::string originals = numberedPath(folder_, number_, recordfile::Originals);
    for (std::size_t i = 0; i < replaced_.size(); ++i) {
        const std::string file = platform::joinedPath(originals, std::to_string(i));
        sources.push_back({originalEntryName(i), file, "", platform::statusOf(file).size, storedForms_[i]});
    }
    const std::string pending = numberedPath(folder_, number_, recordfile::Pending);
    platform::File file(pending, platform::File::Mode::Create);
    if (!file.isOpen())
        throw ERecordWrite(folder_, platform::errorCause(file.openError()));
    // The kept originals are read back into the record: a read the disk
    // refused there is the cause too.
    const platform::ReadFailures failures;
    const auto cause = [&](int error) {
        error = error ? error : failures.error();
        return error ? platform::errorCause(error) : std::string();
    };
    try {
        PackageOptions options;
        if (sectorSize_)
            options.sectorShift = sectorShiftOf(sectorSize_);
        writePackage(file, pending, sources, options);
    } catch (const EPackageWrite& e) {
        throw ERecordWrite(folder_, cause(e.errorCode()));
    } catch (const Exception&) {
        throw ERecordWrite(folder_, cause(0));
    }
    if (const int error = file.flush())
        throw ERecordWrite(folder_, platform::errorCause(error));
    if (const int error = file.close())
        throw ERecordWrite(folder_, platform::errorCause(error));
    platform::removeTree(originals);
}

void RecordWriter::atCommitPoint(const std::string& state)
{
    writeDurably(numberedPath(folder_, number_, recordfile::State), state, folder_);
}

void RecordWriter::commit(const std::optional<std::string>& reversal)
{
    committed_ = true;
    // The target is in the record's state by now: were this rename lost, the
    // next run would make it all the same. One that fails now, or a flush of
    // the folder that fails, is settled at once the way that run would.
    int error = platform::replaceFile(numberedPath(folder_, number_, recordfile::Pending),
                                      numberedPath(folder_, number_, recordfile::Record));
    if (!error)
        error = platform::syncFolder(folder_);
    if (error) {
        try {
            settleRecords(target_);
        } catch (const Exception&) {
            throw ERecordUnsettled(folder_, platform::errorCause(error));
        }
    }
    deleteFile(numberedPath(folder_, number_, recordfile::State));
    // The run counts already: without this file its undo is only not exact.
    if (reversal) {
        try {
            writeDurably(numberedPath(folder_, number_, recordfile::Reverse), *reversal, folder_);
        } catch (const Exception&) {
            deleteFile(numberedPath(folder_, number_, recordfile::Reverse));
        }
    }
}

} // namespace tovrane
