#include "AppendAndSwitch.h"

#include "AppendInstall.h"
#include "ArchiveCheck.h"
#include "ArchiveHandle.h"
#include "Journal.h"
#include "NameReach.h"
#include "Paths.h"
#include "PatchErrors.h"
#include "Reversal.h"
#include "SideFiles.h"
#include "Target.h"
#include "TargetFiles.h"
#include "TargetState.h"
#include "storm.h"

#include <cstdio>

namespace tovrane {

namespace {

const char* const JournalAdvice = "The archive itself is whole; delete that file and try again.";

using Journal = AppendJournal;

// The journal at path; nothing when there is none, or when an earlier
// version's journal was cut short (it wrote it before appending anything).
// Raises ESideFileDamaged for one that fails its checksum.
std::optional<Journal> readJournal(const std::string& path)
{
    const std::optional<std::string> text = readSideFile(path, MaxJournalBytes, JournalAdvice);
    if (!text)
        return std::nullopt;
    const Parsed<std::optional<Journal>> journal = parseJournal(*text);
    if (!journal)
        throw ESideFileDamaged(path, JournalAdvice);
    return *journal;
}

// The journal is written whole and flushed before the first byte is
// appended, and renamed into place: a journal that fails its checksum is
// damage, never a run cut short, and is refused rather than guessed at.
// Its name is on the disk before the target changes: were it lost to a
// power cut, nothing would cut the bytes behind the old header, and the
// target, though it read as before, would no longer have the length that an
// earlier run's exact undo holds it to. Nothing has changed yet when it
// fails, and it goes.
void writeJournal(const std::string& target, const Journal& journal)
{
    if (int error = writeSideFileAtomically(journalPath(target), journalText(journal))) {
        deleteFile(journalPath(target));
        failWriting(error, target);
    }
}

void removeJournal(const std::string& target)
{
    deleteFile(journalPath(target));
}

// Cuts what a killed change appended, when the target is still the file
// the journal names with its old header: then the archive is the old one,
// and the old length may neither cut into it nor lie past today's end.
void cutAppendedBytes(const std::string& target, const Journal& journal, const std::string& path)
{
    platform::File file(target, platform::File::Mode::ReadWrite);
    std::string header(journal.oldHeader.size(), '\0');
    const platform::FileStatus st = platform::statusOf(file);
    if (!file.isOpen() || st.kind == platform::FileKind::Missing
        || st.identity != platform::FileIdentity{journal.device, journal.inode}
        || !file.readAt(journal.headerPos, header.data(), header.size()) || header != journal.oldHeader
        || st.size == journal.oldSize)
        return;
    const auto layout = sfmpq::check::inspectArchive(target.c_str()).layout;
    if (!layout || layout->mpqPos != journal.headerPos || journal.oldSize < layout->end || journal.oldSize > st.size)
        throw ESideFileDamaged(path, JournalAdvice);
    if (file.truncate(journal.oldSize) != 0 || file.flush() != 0)
        throw ETargetWrite(target);
}

} // namespace

void recoverInterruptedChange(const std::string& target)
{
    const std::string path = journalPath(target);
    // A journal never renamed into place was written before anything was appended.
    deleteFile(path + ".new");
    if (const std::optional<Journal> journal = readJournal(path))
        cutAppendedBytes(target, *journal, path);
    removeJournal(target);
}

namespace {

// Whether file, the target's, is still exactly as the change that r
// describes left it, so that switching back gives the target it had.
bool leftAsChanged(const platform::File& file, const std::string& target, const Reversal& r)
{
    const platform::FileStatus st = platform::statusOf(file);
    std::string header(r.newHeader.size(), '\0');
    if (!file.isOpen() || st.kind == platform::FileKind::Missing
        || st.identity != platform::FileIdentity{r.before.device, r.before.inode} || st.size != r.newSize
        || !file.readAt(r.before.headerPos, header.data(), header.size()) || header != r.newHeader)
        return false;
    // What the file would be must be a whole archive that the cut leaves
    // intact, as a killed change's journal must; one that is not is never
    // written, and the undo takes the other way.
    const auto layout =
        sfmpq::check::inspectArchiveAs(target.c_str(), r.before.oldSize, r.before.headerPos, r.before.oldHeader).layout;
    return layout && layout->mpqPos == r.before.headerPos && layout->end <= r.before.oldSize;
}

// The tables read back are not what the run wrote, or the disk refused to
// read them back, which proves nothing either way and is said as such.
[[noreturn]] void tablesNotReadBack(const platform::ReadFailures& failures, const std::string& target)
{
    if (failures.error())
        throw EVerifyUnreadable(target, platform::errorCause(failures.error()));
    throw EVerifyFailed("the archive's tables");
}

// Why the target could not be taken in hand, where the disk refused a read
// of it; empty where it did not.
std::string unreadBecause(const platform::ReadFailures& failures)
{
    return failures.error() ? sfmpq::check::unreadable(failures.error()) : std::string();
}

} // namespace

bool canSwitchBack(const std::string& target, const std::string& reversal)
{
    const Parsed<Reversal> r = parseReversal(reversal);
    return r && leftAsChanged(platform::File(target, platform::File::Mode::Read), target, *r);
}

bool switchBack(const std::string& target, const std::string& reversal,
                const std::function<void(const std::string& state)>& atCommitPoint, const AppendObserver& observer)
{
    const Parsed<Reversal> r = parseReversal(reversal);
    if (!r)
        return false;
    platform::File file(target, platform::File::Mode::ReadWrite);
    if (!leftAsChanged(file, target, *r))
        return false;
    const platform::FileStatus st = platform::statusOf(file);
    std::string header(r->newHeader.size(), '\0');
    // From the header's switch on, the journal cuts the file to its old
    // length should this be killed before it does.
    writeJournal(target, r->before);
    try {
        atCommitPoint(headerState(st, r->before.headerPos, r->before.oldHeader));
    } catch (const Exception&) {
        // Nothing was switched: the journal would cut nothing either.
        removeJournal(target);
        throw;
    }
    const std::string& old = r->before.oldHeader;
    if (const int error = file.writeAt(r->before.headerPos, old.data(), old.size())) {
        // The header as it was, the journal would cut nothing.
        if (file.readAt(r->before.headerPos, header.data(), header.size()) && header == r->newHeader)
            removeJournal(target);
        throw ETargetWrite(target, platform::errorCause(error));
    }
    if (observer.wrote)
        observer.wrote(r->before.headerPos, old);
    // From here on the target reads as it was: a failure is no refusal. The
    // cut waits for the header's flush, as a cut before it could leave the
    // new header naming bytes that are gone.
    using Step = ESwitchBackUnfinished::Step;
    if (const int error = file.flush())
        throw ESwitchBackUnfinished(target, Step::HeaderFlush, error);
    if (const int error = file.truncate(r->before.oldSize))
        throw ESwitchBackUnfinished(target, Step::Cut, error);
    if (observer.wrote)
        observer.wrote(r->before.oldSize, {});
    if (const int error = file.flush())
        throw ESwitchBackUnfinished(target, Step::LastFlush, error);
    removeJournal(target);
    return true;
}

bool AppendAndSwitch::suits(const std::string& target, std::size_t names, std::uint64_t bytes, sfmpq::MPQHANDLE opened)
{
    if (!AppendWriter::unsuitable(target, names, bytes).empty())
        return false;
    const auto layout = sfmpq::check::inspectArchive(target.c_str()).layout;
    const platform::FileStatus st = platform::statusOf(target);
    // Much unused space is left to the library's way, which reclaims it,
    // unless that way would drop entries no name reaches.
    if (!layout || st.kind == platform::FileKind::Missing
        || (layout->unusedBytes + std::uint64_t(layout->freedBlocks) * 16 > st.size / 4 && layout->unreachedBlocks == 0))
        return false;
    ArchiveHandle own;
    if (!opened) {
        own = ArchiveHandle(target.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
        opened = own.get();
    }
    if (!opened)
        return false;
    const std::optional<std::string> attributes = ownEntryContent(opened, "(attributes)");
    return !attributes || attributesCarryOver(*attributes, layout->blocks.size());
}

AppendAndSwitch::AppendAndSwitch(std::string target, std::string shownPath, AppendObserver observer,
                                 sfmpq::MPQHANDLE opened)
    : target_(std::move(target)), shownPath_(std::move(shownPath)), observer_(std::move(observer)), opened_(opened)
{
}

AppendAndSwitch::~AppendAndSwitch()
{
    if (!writer_ || committed_)
        return;
    // Another program's change is not undone; the appended bytes stay unused.
    if (othersChangedIt_) {
        removeJournal(target_);
        return;
    }
    try {
        writer_->undo();
        removeJournal(target_);
    } catch (const std::exception&) {
        // The journal stays, and the next run cuts the appended bytes off.
    }
}

void AppendAndSwitch::begin(const std::vector<EntryName>&, bool)
{
    const platform::ReadFailures failures;
    // Entries the change leaves alone are held to the checks a rewrite of
    // the archive passes, as in the other way: damage is found before
    // anything is written, whichever way the run takes.
    if (const std::string refusal = sfmpq::MpqDescribeRefusal(target_.c_str(), sfmpq::MOAU_OPEN_EXISTING);
        !refusal.empty())
        throw ETargetOpen(shownPath_, refusal);
    {
        ArchiveHandle own;
        sfmpq::MPQHANDLE archive = opened_;
        if (!archive) {
            own = ArchiveHandle(target_.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
            archive = own.get();
        }
        if (!archive)
            throw ETargetOpen(shownPath_, sfmpq::MpqDescribeRefusal(target_.c_str(), sfmpq::MOAU_OPEN_EXISTING));
        list_ = ownEntryContent(archive, "(listfile)");
        attributes_ = ownEntryContent(archive, "(attributes)");
        opened_ = 0;
    }
    const platform::FileStatus st = platform::statusOf(target_);
    const auto layout = sfmpq::check::inspectArchive(target_.c_str()).layout;
    if (!layout || st.kind == platform::FileKind::Missing)
        throw ETargetOpen(shownPath_, unreadBecause(failures));
    std::string header(layout->version == 0 ? 32 : 44, '\0');
    {
        sfmpq::check::DiskBytes disk(target_.c_str());
        if (!disk.read(layout->mpqPos, header.data(), header.size()))
            throw ETargetOpen(shownPath_, unreadBecause(failures));
    }
    journal_ = {st.identity.device, st.identity.index, st.size, layout->mpqPos, header};
    writeJournal(target_, journal_);
    try {
        writer_ = std::make_unique<AppendWriter>(target_, observer_, compression());
        writer_->takeChecksumsFor(attributes_);
    } catch (const EAppendFailed&) {
        removeJournal(target_);
        throw ETargetOpen(shownPath_, unreadBecause(failures));
    }
}

bool AppendAndSwitch::holds(const EntryName& entry)
{
    return writer_->holds(entry.name, entry.locale);
}

InstalledEntry AppendAndSwitch::install(sfmpq::MPQHANDLE package, const std::string& from, const EntryName& target,
                                        const std::function<void(std::uint32_t)>& copied)
{
    InstalledEntry entry = appendEntry(*writer_, package, from, target, copied, folderOf(target_));
    lastInstalled_ = target.name;
    return entry;
}

void AppendAndSwitch::remove(const EntryName& entry)
{
    if (!writer_->remove(entry.name, entry.locale))
        throw ERemoveFile(entry.name, "the target holds no such entry");
}

void AppendAndSwitch::write()
{
    try {
        writer_->writeTables(list_, attributes_);
        const platform::ReadFailures failures;
        if (!writer_->untouchedByOthers()) {
            // A header the disk refused to read back may well be ours.
            if (failures.error())
                throw ETargetUnreadable(shownPath_, platform::errorCause(failures.error()));
            othersChangedIt_ = true;
            throw ETargetChanged(shownPath_);
        }
        platform::FileStatus st = platform::statusOf(target_);
        if (st.kind == platform::FileKind::Missing)
            throw ETargetWrite(shownPath_);
        reachCommitPoint(headerState(st, writer_->headerPos(), writer_->newHeader()));
        writer_->switchHeader();
        st = platform::statusOf(target_);
        if (st.kind != platform::FileKind::Missing && writer_->headerPos() == journal_.headerPos)
            reversal_ = reversalLine({journal_, st.size, writer_->newHeader()});
    } catch (const EAppendFailed& e) {
        failWritingAppended(e, lastInstalled_, target_, shownPath_);
    }
}

void AppendAndSwitch::verify(const ExpectedEntries& installed)
{
    const platform::ReadFailures failures;
    // The target's own entries were never written: their bytes are where
    // they were, so their table rows must be too.
    const auto layout = sfmpq::check::inspectArchive(target_.c_str()).layout;
    if (!layout)
        tablesNotReadBack(failures, target_);
    std::vector<std::uint32_t> blocks;
    for (const sfmpq::check::Block& b : layout->blocks)
        blocks.insert(blocks.end(), {static_cast<std::uint32_t>(b.pos), b.storedSize, b.size, b.flags});
    std::vector<std::uint32_t> oldHashes = writer_->oldHashes(), oldBlocks = writer_->oldBlocks();
    for (std::uint32_t slot : writer_->touchedSlots())
        std::copy_n(&writer_->newHashes()[std::size_t(slot) * 4], 4, &oldHashes[std::size_t(slot) * 4]);
    for (std::uint32_t row : writer_->touchedRows())
        std::copy_n(&writer_->newBlocks()[std::size_t(row) * 4], 4, &oldBlocks[std::size_t(row) * 4]);
    oldBlocks.insert(oldBlocks.end(), writer_->newBlocks().begin() + static_cast<std::ptrdiff_t>(oldBlocks.size()),
                     writer_->newBlocks().end());
    const std::vector<std::uint32_t> hashes = sfmpq::check::readHashTable(target_.c_str(), *layout);
    if (hashes != oldHashes || blocks != oldBlocks)
        tablesNotReadBack(failures, target_);
    // Slots may share rows and name rows that hold nothing: every name the
    // run left alone must still reach what it reached, whatever the rows'
    // numbers, and none may reach what it did not.
    std::vector<sfmpq::check::NamedCopy> changed;
    for (const auto& [key, entry] : installed)
        changed.push_back({entry.name, entry.locale});
    for (const char* bookkeeping : bookkeepingNames)
        changed.push_back({bookkeeping, 0});
    if (sfmpq::check::firstSlotReachedOtherwise(writer_->oldHashes(), writer_->oldBlocks(), hashes, blocks, changed))
        tablesNotReadBack(failures, target_);
    verifyResult(target_, installed, {});
}

void AppendAndSwitch::commit()
{
    committed_ = true;
    removeJournal(target_);
}

std::optional<std::string> AppendAndSwitch::reversal() const
{
    return committed_ ? reversal_ : std::nullopt;
}

} // namespace tovrane
