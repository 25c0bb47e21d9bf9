#include "CopyAndRename.h"

#include "AppendInstall.h"
#include "ChangeChoice.h"
#include "PatchRun.h"
#include "Target.h"
#include "TargetFiles.h"
#include "TargetState.h"
#include "storm.h"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

namespace tovrane {

namespace {

// The archive layer's flags and compression byte for a method.
std::pair<std::uint32_t, std::uint32_t> addFlags(Compression method)
{
    constexpr std::uint32_t always = sfmpq::MAFA_EXISTS | sfmpq::MAFA_ENCRYPT | sfmpq::MAFA_REPLACE_EXISTING;
    switch (method) {
    case Compression::Pkware: return {always | sfmpq::MAFA_COMPRESS, sfmpq::MAFA_COMPRESS_STANDARD};
    case Compression::Implode: return {always | sfmpq::MAFA_IMPLODE, 0};
    case Compression::None: return {always, 0};
    case Compression::Zlib: break;
    }
    return {always | sfmpq::MAFA_COMPRESS, sfmpq::MAFA_COMPRESS_DEFLATE}; // 0x80010201
}

// An entry of the working copy being written; one left unfinished by an
// error is ended without being stored.
class WritingEntry {
public:
    explicit WritingEntry(sfmpq::MPQFILE file) : file_(file) {}
    ~WritingEntry()
    {
        if (file_)
            sfmpq::MpqFinishEntry(file_);
    }
    WritingEntry(const WritingEntry&) = delete;
    WritingEntry& operator=(const WritingEntry&) = delete;
    sfmpq::MPQFILE get() const { return file_; }
    bool finish() { return sfmpq::MpqFinishEntry(std::exchange(file_, 0)); }

private:
    sfmpq::MPQFILE file_;
};

// Copies one package entry into the working copy as it reads it, without a
// disk file between them, and returns the checksums of the bytes it copied.
InstalledEntry copyEntry(sfmpq::MPQHANDLE package, const std::string& from, sfmpq::MPQHANDLE archive,
                         const EntryName& target, const std::string& folder, Compression method,
                         const std::function<void(std::uint32_t)>& copied)
{
    const std::string& name = target.name;
    const std::pair<std::uint32_t, std::uint32_t> how = addFlags(method);
    const std::uint32_t flags = how.first, compression = how.second;
    const auto failed = [&] {
        return EAddFile(name, sfmpq::MpqDescribeAddFailure(archive),
                        sfmpq::MpqAddFailedOnDisk(archive) ? folder : std::string());
    };
    std::optional<WritingEntry> out;
    InstalledEntry entry = streamEntry(
        package, from, name,
        [&](std::uint32_t size) {
            out.emplace(sfmpq::MpqCreateEntry(archive, name.c_str(), size, flags, compression, target.locale));
            if (!out->get())
                throw failed();
        },
        [&](const unsigned char* data, std::uint32_t count) {
            if (!sfmpq::MpqWriteEntry(out->get(), data, count))
                throw failed();
        },
        copied);
    if (!out->finish())
        throw failed();
    entry.locale = target.locale;
    return entry;
}

} // namespace

CopyAndRename::CopyAndRename(std::string target, const platform::FileStatus& targetStat, std::string shownPath,
                             std::function<void(const std::string&)> afterWrite, bool append, sfmpq::MPQHANDLE appendTo)
    : target_(std::move(target)), targetStat_(targetStat), shownPath_(std::move(shownPath)),
      afterWrite_(std::move(afterWrite)), work_(workingCopyPath(target_)), compactionLeftover_(work_.path() + ".tmp"),
      append_(append), appendTo_(append ? appendTo : 0)
{
}

CopyAndRename::~CopyAndRename()
{
    stopReading_ = true;
    // A copy still open here is thrown away: nothing more is written to it.
    writer_.reset();
    if (archive_)
        archive_->abandon();
}

std::string CopyAndRename::libraryRefusal(const std::string& target)
{
    const std::uint32_t unreached = unreachedEntries(target);
    if (unreached == 0)
        return {};
    return "it holds " + std::to_string(unreached) + (unreached == 1 ? " entry" : " entries")
        + " that no name reaches, which the game never reads; this change could not keep "
        + (unreached == 1 ? "it" : "them") + " as " + (unreached == 1 ? "it is" : "they are");
}

void CopyAndRename::begin(const std::vector<EntryName>& names, bool verify)
{
    const auto reserve = static_cast<std::uint32_t>(names.size());
    if (int error = platform::copyFile(target_, work_.path()))
        failCopying(error, shownPath_, work_.path());
    ArchiveHandle view;
    if (append_ && !appendTo_) {
        view = ArchiveHandle(target_.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
        appendTo_ = view.get();
    }
    if (appendTo_) {
        // The copy is held to every check a write by the library makes,
        // each entry's sector table included: an entry that reaches where
        // the change appends would read what it appends.
        const std::string refusal = sfmpq::MpqDescribeRefusal(work_.path().c_str(), sfmpq::MOAU_OPEN_EXISTING);
        if (!refusal.empty())
            throw ETargetOpen(shownPath_, refusal);
        list_ = ownEntryContent(appendTo_, "(listfile)");
        attributes_ = ownEntryContent(appendTo_, "(attributes)");
        appendTo_ = 0;
        try {
            writer_ = std::make_unique<AppendWriter>(work_.path(), AppendObserver{}, compression(),
                                                     AppendWriter::Flushes::ByCaller);
            writer_->takeChecksumsFor(attributes_);
        } catch (const EAppendFailed&) {
            // The library writes the copy instead.
        }
    }
    if (verify)
        own_ = std::async(std::launch::async, ownEntries, target_, names, std::cref(stopReading_));
    if (writer_)
        return;
    if (const std::string refusal = libraryRefusal(target_); !refusal.empty())
        throw ETargetOpen(shownPath_, refusal);
    // Room for exactly the names to install: a table sized from anything
    // larger would grow with every run on the same target.
    archive_ = std::make_unique<ArchiveHandle>(work_.path().c_str(), sfmpq::MOAU_OPEN_EXISTING, reserve);
    if (!archive_->isOpen())
        throw ETargetOpen(shownPath_, sfmpq::MpqDescribeRefusal(work_.path().c_str(), sfmpq::MOAU_OPEN_EXISTING));
}

bool CopyAndRename::hasStrongSignature()
{
    // Our writer takes no signed archive.
    return !writer_ && sfmpq::MpqHasStrongSignature(archive_->get());
}

bool CopyAndRename::holds(const EntryName& entry)
{
    if (writer_)
        return writer_->holds(entry.name, entry.locale);
    return StormFileExists(archive_->get(), entry.name, entry.locale);
}

InstalledEntry CopyAndRename::install(sfmpq::MPQHANDLE package, const std::string& from, const EntryName& entry,
                                      const std::function<void(std::uint32_t)>& copied)
{
    if (writer_) {
        InstalledEntry installed = appendEntry(*writer_, package, from, entry, copied, folderOf(target_));
        lastInstalled_ = entry.name;
        return installed;
    }
    return copyEntry(package, from, archive_->get(), entry, folderOf(target_), compression(), copied);
}

void CopyAndRename::remove(const EntryName& entry)
{
    if (writer_) {
        if (!writer_->remove(entry.name, entry.locale))
            throw ERemoveFile(entry.name, "the target holds no such entry");
        return;
    }
    if (!sfmpq::MpqRemoveEntry(archive_->get(), entry.name.c_str(), entry.locale))
        throw ERemoveFile(entry.name, sfmpq::MpqDescribeAddFailure(archive_->get()));
}

void CopyAndRename::compact()
{
    // Appending leaves what it replaces as unused space, as a change in
    // place does, until the share that makes a run take the library's way.
    if (writer_)
        return;
    // A refused compaction (names the archive does not list) leaves every
    // entry in place; only the reclaimed space is lost.
    sfmpq::MpqCompactArchive(archive_->get());
}

void CopyAndRename::write()
{
    if (writer_) {
        try {
            writer_->writeTables(list_, attributes_);
            writer_->switchHeader();
        } catch (const EAppendFailed& e) {
            failWritingAppended(e, lastInstalled_, target_, shownPath_);
        }
        writer_.reset();
    } else if (!archive_->close()) {
        throw ETargetWrite(shownPath_, platform::errorCause(sfmpq::MpqLastError()));
    }
    if (afterWrite_)
        afterWrite_(work_.path());
    // The copy must be on disk before it takes the target's place, and keep
    // the target's permissions and, where allowed, its owner. Writing it out
    // waits on the disk while reading it back works from memory: both at once.
    platform::keepAccess(work_.path(), targetStat_);
    synced_ = std::async(std::launch::async, platform::syncFile, std::cref(work_.path()));
}

void CopyAndRename::verify(const ExpectedEntries& installed)
{
    verifyResult(work_.path(), installed, own_.get());
}

void CopyAndRename::commit()
{
    if (const int error = synced_.get())
        throw ETargetWrite(shownPath_, platform::errorCause(error));
    // Another program may have replaced or changed the target meanwhile:
    // its version wins over a copy of what was there before.
    if (!platform::sameUnchangedFile(targetStat_, platform::statusOf(target_)))
        throw ETargetChanged(shownPath_);
    // The file system frees the replaced archive's space when its last
    // handle closes, which for a large archive takes a noticeable moment:
    // that happens behind the run, not before "Done".
    platform::File replaced = platform::holdWhileReplacing(target_);
    const platform::FileStatus copy = platform::statusOf(work_.path());
    if (copy.kind == platform::FileKind::Missing)
        throw ETargetWrite(shownPath_);
    reachCommitPoint(fileState(copy));
    if (const int error = platform::replaceFile(work_.path(), target_)) {
        if (error == EBUSY)
            throw ETargetInUse(shownPath_);
        throw ETargetWrite(shownPath_, platform::errorCause(error));
    }
    work_.keep();
    platform::syncFolder(folderOf(target_));
    closeInBackground(std::move(replaced));
}

} // namespace tovrane
