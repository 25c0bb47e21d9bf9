#include "RecordFolder.h"

#include "FileSystem.h"
#include "Paths.h"
#include "RecordFolderNames.h"
#include "SideFiles.h"
#include "StateLine.h"
#include "TargetFiles.h"
#include "TargetState.h"
#include "UndoRecord.h"

#include <cerrno>
#include <vector>

namespace tovrane {

// Names of another kind, and names that carry no number, are passed over.
std::map<std::uint64_t, std::string> filesOf(const std::string& folder, const std::string& suffix)
{
    std::map<std::uint64_t, std::string> files;
    for (const platform::FolderEntry& e : platform::listFolder(folder).value_or(std::vector<platform::FolderEntry>{}))
        if (const std::optional<std::uint64_t> number = numberOf(e.name, suffix))
            files[*number] = platform::joinedPath(folder, e.name);
    return files;
}

// A state file that fails its checksum was cut short while it was written,
// before the change it belongs to could count, and so names no state; so
// does an earlier version's line without a checksum that was cut short.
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
    return parseStateFile(*text).value();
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
    std::map<std::uint64_t, std::string> records = filesOf(folder, recordfile::Record);
    for (const auto& [number, path] : filesOf(folder, recordfile::Pending)) {
        const std::optional<std::string> state = readState(numberedPath(folder, number, recordfile::State));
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
    const std::optional<std::string> state = readState(numberedPath(folder, newest, recordfile::Undoing));
    if (state && targetIsIn(target, *state))
        return newest;
    return std::nullopt;
}

// A state written whole and flushed before anything that depends on it.
void writeDurably(const std::string& path, const std::string& state, const std::string& folder)
{
    const std::string text = stateFileText(state);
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

void settleRecords(const std::string& target)
{
    const std::string folder = checkedFolder(target);
    if (platform::statusOf(folder).kind != platform::FileKind::Folder)
        return;
    const std::map<std::uint64_t, std::string> records = countingRecords(target, folder);
    bool leftovers = false;
    for (const char* suffix : {recordfile::Pending, recordfile::Undoing, recordfile::State, recordfile::Originals})
        leftovers = leftovers || !filesOf(folder, suffix).empty();
    for (const auto& [number, path] : filesOf(folder, recordfile::Pending)) {
        if (records.count(number)) {
            if (platform::replaceFile(path, numberedPath(folder, number, recordfile::Record)) != 0)
                throw ERecordWrite(folder);
        } else {
            deleteFile(path);
        }
    }
    // A record that cannot be deleted keeps its marker, so that it never
    // counts again.
    std::optional<std::string> keptMarker;
    if (const std::optional<std::uint64_t> undone = undoneNewest(target, folder, records)) {
        const std::string record = numberedPath(folder, *undone, recordfile::Record);
        if (const int error = platform::removeFile(record); error && error != ENOENT)
            keptMarker = numberedPath(folder, *undone, recordfile::Undoing);
    }
    platform::syncFolder(folder);
    for (const auto& [number, path] : filesOf(folder, recordfile::Undoing))
        if (path != keptMarker)
            deleteFile(path);
    for (const auto& [number, path] : filesOf(folder, recordfile::State))
        deleteFile(path);
    for (const auto& [number, path] : filesOf(folder, recordfile::Originals))
        platform::removeTree(path);
    // How to undo a run exactly goes with its record.
    const std::map<std::uint64_t, std::string> kept = filesOf(folder, recordfile::Record);
    for (const auto& [number, path] : filesOf(folder, recordfile::Reverse))
        if (!kept.count(number))
            deleteFile(path);
    // A folder whose last record a killed undo took out goes too; an empty
    // one that held nothing to settle was not ours to remove.
    if (leftovers)
        platform::removeEmptyFolder(folder);
}

} // namespace tovrane
