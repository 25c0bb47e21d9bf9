#include "UndoRecord.h"

#include "ArchiveHandle.h"
#include "FileSystem.h"
#include "PackageWriter.h"
#include "SideFiles.h"
#include "Paths.h"
#include "TargetFiles.h"
#include "TargetState.h"
#include "storm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <future>
#include <map>
#include <sstream>


namespace tovrane {

namespace {

const char* const Magic = "mpqtovrane undo record 2";
// What an earlier version wrote: no checksums of the originals or of the
// metadata itself.
const char* const UncheckedMagic = "mpqtovrane undo record 1";
const char* const MetadataEntry = "record.txt";
// Far more than the names and checksums of the largest run take: a larger
// claim is damage, not something to read into memory.
constexpr std::uint32_t MaxMetadataSize = 16u << 20;

// In a folder of its own, each run's files carry its number: the record
// "N.record"; while the run writes, "N.originals/" and "N.pending"; from its
// commit point until the record counts, "N.state"; beside the record of a
// run made in place, "N.reverse"; while an undo takes it out, "N.undoing".
std::string numbered(const std::string& folder, std::uint64_t number, const char* suffix)
{
    std::string digits = std::to_string(number);
    if (digits.size() < 8)
        digits.insert(0, 8 - digits.size(), '0');
    return folder + "/" + digits + suffix;
}

// Names and titles are written as one word each: bytes that would end it
// (white space, control bytes) and "%" itself are written as %XX.
std::string escaped(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (c <= 0x20 || c == '%' || c == 0x7F)
            out += {'%', digits[c >> 4], digits[c & 15]};
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& word)
{
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        if (i + 2 >= word.size())
            return std::nullopt;
        const std::optional<std::string> byte = unhexBytes(std::string{static_cast<char>(std::tolower(word[i + 1])),
                                                                       static_cast<char>(std::tolower(word[i + 2]))});
        if (!byte)
            return std::nullopt;
        out += *byte;
        i += 2;
    }
    return out;
}

// A copy of a name in a language other than the neutral one is written
// with its language behind the key: "replaced@1031 NAME".
std::string inLocale(std::uint16_t locale)
{
    return locale ? "@" + std::to_string(locale) : std::string();
}

bool splitLocale(std::string& key, std::uint16_t& locale)
{
    const std::size_t at = key.find('@');
    if (at == std::string::npos)
        return true;
    const std::string digits = key.substr(at + 1);
    key.erase(at);
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)
        || std::stoul(digits) > 0xFFFF)
        return false;
    locale = static_cast<std::uint16_t>(std::stoul(digits));
    return true;
}

std::string metadataText(const UndoRecord& r)
{
    std::string text = std::string(Magic) + "\n";
    text += "title " + escaped(r.title) + "\n";
    text += "package " + escaped(r.package) + "\n";
    text += "time " + std::to_string(r.time) + "\n";
    for (const EntryName& e : r.added)
        text += "added" + inLocale(e.locale) + " " + escaped(e.name) + "\n";
    for (const EntryName& e : r.replaced)
        text += "replaced" + inLocale(e.locale) + " " + escaped(e.name) + "\n";
    for (const RecordedEntry& e : r.installed) {
        text += "installed" + inLocale(e.locale) + " " + escaped(e.name) + " " + std::to_string(e.size);
        for (const std::string& digest : e.digests)
            text += " " + digest;
        text += "\n";
    }
    for (const std::string& digest : r.originalDigests)
        text += "original " + digest + "\n";
    return sealed(text);
}

bool parseMetadata(const std::string& sealedText, UndoRecord& r)
{
    const bool unchecked = sealedText.rfind(UncheckedMagic + std::string("\n"), 0) == 0;
    const std::optional<std::string> text = unchecked ? sealedText : unsealed(sealedText);
    if (!text)
        return false;
    std::istringstream in(*text);
    std::string line;
    if (!std::getline(in, line) || line != (unchecked ? UncheckedMagic : Magic))
        return false;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, word;
        if (!(words >> key >> word))
            continue;
        const std::optional<std::string> value = unescaped(word);
        std::uint16_t locale = 0;
        if (!value || !splitLocale(key, locale))
            return false;
        if (key == "title") {
            r.title = *value;
        } else if (key == "package") {
            r.package = *value;
        } else if (key == "time") {
            try {
                r.time = std::stoll(*value);
            } catch (const std::exception&) {
                return false;
            }
        } else if (key == "added") {
            r.added.push_back({*value, locale});
        } else if (key == "replaced") {
            r.replaced.push_back({*value, locale});
        } else if (key == "installed") {
            RecordedEntry e{*value, 0, {}, locale};
            std::uint64_t size = 0;
            if (!(words >> size) || size > UINT32_MAX)
                return false;
            e.size = static_cast<std::uint32_t>(size);
            for (std::string digest; words >> digest;)
                e.digests.push_back(digest);
            if (e.digests.empty())
                return false;
            r.installed.push_back(std::move(e));
        } else if (key == "original") {
            r.originalDigests.push_back(*value);
        }
    }
    return unchecked ? r.originalDigests.empty() : r.originalDigests.size() == r.replaced.size();
}

UndoRecord readRecord(const std::string& path, std::uint64_t number)
{
    const platform::ReadFailures failures;
    UndoRecord record;
    record.number = number;
    record.path = path;
    sideFileExists(path);
    const platform::FileStatus st = platform::statusOf(path);
    record.bytes = st.size;
    const ArchiveHandle archive(path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (st.kind != platform::FileKind::Regular || !archive.isOpen() || !StormFileExists(archive.get(), MetadataEntry))
        throw ERecordUnreadable(path, failures.cause());
    std::string text;
    try {
        const OpenedEntry entry(archive.get(), MetadataEntry);
        const std::uint32_t size = StormFileSize(entry.get());
        if (size > MaxMetadataSize)
            throw ERecordUnreadable(path, failures.cause());
        text.resize(size);
        for (std::size_t done = 0; done < text.size();)
            done += StormReadFile(entry.get(), text.data() + done, static_cast<std::uint32_t>(text.size() - done));
    } catch (const Exception&) {
        throw ERecordUnreadable(path, failures.cause());
    }
    if (!parseMetadata(text, record))
        throw ERecordUnreadable(path, failures.cause());
    for (std::size_t i = 0; i < record.replaced.size(); ++i)
        if (!StormFileExists(archive.get(), originalEntryName(i)))
            throw ERecordUnreadable(path, failures.cause());
    return record;
}

// The folder's files of one kind, by number.
std::map<std::uint64_t, std::string> filesOf(const std::string& folder, const std::string& suffix)
{
    std::map<std::uint64_t, std::string> files;
    for (const platform::FolderEntry& e : platform::listFolder(folder).value_or(std::vector<platform::FolderEntry>{})) {
        const std::string& name = e.name;
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
            continue;
        const std::string digits = name.substr(0, name.size() - suffix.size());
        if (digits.empty() || digits.size() > 18 || !std::all_of(digits.begin(), digits.end(), ::isdigit))
            continue;
        files[std::stoull(digits)] = folder + "/" + name;
    }
    return files;
}

// The state a file beside the target names (TargetState.h). One that
// fails its checksum was cut short while it was written, before the change
// it belongs to could count, and so names no state; so does an earlier
// version's line without a checksum that was cut short.
std::optional<std::string> readState(const std::string& path)
{
    std::optional<std::string> text;
    try {
        text = readSideFile(path, 1u << 16, "");
    } catch (const ESideFileDamaged&) {
        return std::nullopt;
    }
    if (!text)
        return std::nullopt;
    std::optional<std::string> body = unsealed(*text);
    if (!body && !text->empty() && text->find('\n') == text->size() - 1)
        body = text;
    if (!body || body->size() < 2 || std::count(body->begin(), body->end(), '\n') != 1)
        return std::nullopt;
    body->pop_back();
    return body;
}

// The folder of records beside the target, once it is known to be a real
// folder of the user's: what the run deletes in it must never be elsewhere.
std::string checkedFolder(const std::string& target)
{
    const std::string folder = undoFolder(target);
    const platform::FileStatus st = platform::statusOf(target);
    checkSideFolder(folder, st.owner);
    return folder;
}

// A run's records count from its commit point: the ones renamed, and the
// pending ones whose target is in the state they name.
std::map<std::uint64_t, std::string> countingRecords(const std::string& target, const std::string& folder)
{
    std::map<std::uint64_t, std::string> records = filesOf(folder, ".record");
    for (const auto& [number, path] : filesOf(folder, ".pending")) {
        const std::optional<std::string> state = readState(numbered(folder, number, ".state"));
        if (state && targetIsIn(target, *state))
            records[number] = path;
    }
    return records;
}

// The newest record's number, when an undo of it reached its commit point:
// only the newest run can be taken out, so a marker of any other is a
// leftover and hides nothing.
std::optional<std::uint64_t> undoneNewest(const std::string& target, const std::string& folder,
                                          const std::map<std::uint64_t, std::string>& records)
{
    if (records.empty())
        return std::nullopt;
    const std::uint64_t newest = records.rbegin()->first;
    const std::optional<std::string> state = readState(numbered(folder, newest, ".undoing"));
    if (state && targetIsIn(target, *state))
        return newest;
    return std::nullopt;
}

// A state written whole and flushed before anything that depends on it.
void writeDurably(const std::string& path, const std::string& state, const std::string& folder)
{
    const std::string text = sealed(state + "\n");
    platform::File file = openSideFile(path, platform::File::Mode::Create);
    int error = file.isOpen() ? 0 : file.openError();
    if (!error)
        error = file.writeAt(0, text.data(), text.size());
    if (!error)
        error = file.flush();
    if (const int closed = file.close(); !error)
        error = closed;
    if (!error)
        error = platform::syncFolder(folder);
    if (error) {
        // A state that cannot be counted on is no state: it goes.
        platform::removeFile(path);
        throw ERecordWrite(folder, platform::errorCause(error));
    }
}

// remove_all takes a link away without following it; the folder around
// path is known to be the user's own.
void removeTree(const std::string& path)
{
    platform::removeTree(path);
}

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
    const bool copied = sfmpq::MpqReadPlainStoredEntry(opened.get(), &form, [&](const unsigned char* data, std::size_t count) {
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

std::string undoFolder(const std::string& target)
{
    return target + ".undo";
}

std::string originalEntryName(std::size_t index)
{
    return "original\\" + std::to_string(index);
}

void checkOriginals(const UndoRecord& record, sfmpq::MPQHANDLE archive)
{
    const platform::ReadFailures failures;
    for (std::size_t i = 0; i < record.originalDigests.size(); ++i) {
        try {
            if (checksumOfEntry(archive, originalEntryName(i)).digest() != record.originalDigests[i])
                throw ERecordUnreadable(record.path, failures.cause());
        } catch (const Exception&) {
            throw ERecordUnreadable(record.path, failures.cause());
        }
    }
}

std::vector<UndoRecord> readRecords(const std::string& target)
{
    const std::string folder = checkedFolder(target);
    // Read as the next run will settle them, without settling anything.
    std::map<std::uint64_t, std::string> records = countingRecords(target, folder);
    if (const std::optional<std::uint64_t> undone = undoneNewest(target, folder, records))
        records.erase(*undone);
    std::vector<UndoRecord> read;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        read.push_back(readRecord(it->second, it->first));
        read.back().reversal = readState(numbered(folder, it->first, ".reverse"));
    }
    return read;
}

void settleRecords(const std::string& target)
{
    const std::string folder = checkedFolder(target);
    if (platform::statusOf(folder).kind != platform::FileKind::Folder)
        return;
    const std::map<std::uint64_t, std::string> records = countingRecords(target, folder);
    bool leftovers = false;
    for (const char* suffix : {".pending", ".undoing", ".state", ".originals"})
        leftovers = leftovers || !filesOf(folder, suffix).empty();
    for (const auto& [number, path] : filesOf(folder, ".pending")) {
        if (records.count(number)) {
            if (platform::replaceFile(path, numbered(folder, number, ".record")) != 0)
                throw ERecordWrite(folder);
        } else {
            deleteFile(path);
        }
    }
    // A record that cannot be deleted keeps its marker, so that it never
    // counts again.
    std::optional<std::string> keptMarker;
    if (const std::optional<std::uint64_t> undone = undoneNewest(target, folder, records)) {
        const std::string record = numbered(folder, *undone, ".record");
        if (const int error = platform::removeFile(record); error && error != ENOENT)
            keptMarker = numbered(folder, *undone, ".undoing");
    }
    platform::syncFolder(folder);
    for (const auto& [number, path] : filesOf(folder, ".undoing"))
        if (path != keptMarker)
            deleteFile(path);
    for (const auto& [number, path] : filesOf(folder, ".state"))
        deleteFile(path);
    for (const auto& [number, path] : filesOf(folder, ".originals"))
        removeTree(path);
    // How to undo a run exactly goes with its record.
    const std::map<std::uint64_t, std::string> kept = filesOf(folder, ".record");
    for (const auto& [number, path] : filesOf(folder, ".reverse"))
        if (!kept.count(number))
            deleteFile(path);
    // A folder whose last record a killed undo took out goes too; an empty
    // one that held nothing to settle was not ours to remove.
    if (leftovers)
        platform::removeEmptyFolder(folder);
}

void forgetRecord(const UndoRecord& record)
{
    const std::string folder = folderOf(record.path);
    if (const int error = platform::removeFile(record.path); error && error != ENOENT)
        throw ERecordForget(record.path, platform::errorCause(error));
    platform::syncFolder(folder);
    deleteFile(numbered(folder, record.number, ".reverse"));
    platform::removeEmptyFolder(folder);
}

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
    for (const char* suffix : {".record", ".pending", ".state", ".undoing", ".originals", ".reverse"}) {
        const auto files = filesOf(folder_, suffix);
        if (!files.empty())
            number_ = std::max(number_, files.rbegin()->first);
    }
    ++number_;
}

RecordWriter::~RecordWriter()
{
    removeTree(numbered(folder_, number_, ".originals"));
    if (committed_)
        return;
    // The state goes first: without it, a pending record never counts.
    deleteFile(numbered(folder_, number_, ".state"));
    deleteFile(numbered(folder_, number_, ".pending"));
    // A folder made for this record alone goes with it; one found here stays.
    if (madeFolder_)
        platform::removeEmptyFolder(folder_);
}

void RecordWriter::keepOriginals(const std::string& target, const std::vector<EntryName>& replaced)
{
    replaced_ = replaced;
    if (replaced.empty())
        return;
    const std::string originals = numbered(folder_, number_, ".originals");
    if (const int error = platform::makeFolder(originals))
        throw ERecordWrite(folder_, platform::errorCause(error));
    const platform::ReadFailures failures;
    const auto unreadable = [&](const EntryName& entry) {
        return failures.error() ? EOriginalUnreadable(entry.name, target, platform::errorCause(failures.error()))
                                : EOriginalUnreadable(entry.name);
    };
    const ArchiveHandle archive(target.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    for (std::size_t i = 0; i < replaced.size(); ++i) {
        const std::string kept = originals + "/" + std::to_string(i);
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
    UndoRecord record;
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
    std::vector<PackageSource> sources{{MetadataEntry, "", metadataText(record), 0}};
    const std::string originals = numbered(folder_, number_, ".originals");
    for (std::size_t i = 0; i < replaced_.size(); ++i) {
        const std::string file = originals + "/" + std::to_string(i);
        sources.push_back({originalEntryName(i), file, "", platform::statusOf(file).size, storedForms_[i]});
    }
    const std::string pending = numbered(folder_, number_, ".pending");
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
    removeTree(originals);
}

void RecordWriter::atCommitPoint(const std::string& state)
{
    writeDurably(numbered(folder_, number_, ".state"), state, folder_);
}

void RecordWriter::commit(const std::optional<std::string>& reversal)
{
    committed_ = true;
    // The target is in the record's state by now: were this rename lost, the
    // next run would make it all the same. One that fails now, or a flush of
    // the folder that fails, is settled at once the way that run would.
    int error = platform::replaceFile(numbered(folder_, number_, ".pending"), numbered(folder_, number_, ".record"));
    if (!error)
        error = platform::syncFolder(folder_);
    if (error) {
        try {
            settleRecords(target_);
        } catch (const Exception&) {
            throw ERecordUnsettled(folder_, platform::errorCause(error));
        }
    }
    deleteFile(numbered(folder_, number_, ".state"));
    // The run counts already: without this file its undo is only not exact.
    if (reversal) {
        try {
            writeDurably(numbered(folder_, number_, ".reverse"), *reversal, folder_);
        } catch (const Exception&) {
            deleteFile(numbered(folder_, number_, ".reverse"));
        }
    }
}

RecordRemoval::RecordRemoval(const UndoRecord& record)
    : folder_(folderOf(record.path)),
      recordPath_(record.path),
      markerPath_(numbered(folder_, record.number, ".undoing")),
      reversePath_(numbered(folder_, record.number, ".reverse"))
{
}

RecordRemoval::~RecordRemoval()
{
    if (!committed_)
        deleteFile(markerPath_);
}

void RecordRemoval::atCommitPoint(const std::string& state)
{
    writeDurably(markerPath_, state, folder_);
}

std::optional<std::string> RecordRemoval::commit()
{
    committed_ = true;
    if (const int error = platform::removeFile(recordPath_); error && error != ENOENT)
        return platform::errorCause(error);
    platform::syncFolder(folder_);
    deleteFile(markerPath_);
    deleteFile(reversePath_);
    // The last record gone, the folder goes too; one that holds more stays.
    platform::removeEmptyFolder(folder_);
    return std::nullopt;
}

} // namespace tovrane
