#include "CheckedOpen.h"
#include "StormLocale.h"

#include "ArchiveCheck.h"
#include "File.h"
#include "SectorCheck.h"
#include "SignatureMath.h"
#include "StandardStreams.h"
#include "StormEntries.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <tuple>
#include <utility>
#include <vector>

namespace sfmpq {

namespace {

bool stormOpen(const char* path, DWORD flags, HANDLE* storm)
{
    chooseSignatureMath();
    tovrane::platform::keepStandardStreamsTaken();
    // Others may write while StormLib reads, as on Linux: on Windows it
    // would otherwise bar every writer, our own writer on the same file
    // included, for as long as the handle is open.
    const bool opened = SFileOpenArchive(path, 0, flags | STREAM_FLAG_WRITE_SHARE, storm);
    tovrane::platform::keepStandardStreamsTaken();
    return opened;
}

// Whether StormLib reads the whole entry without a fault: a load that fails
// part way leaves StormLib's buffer partly as the heap had it, and its own
// loaders of the list and the attributes use that buffer all the same.
// Where content is given, what was read goes there.
bool readsWhole(HANDLE file, std::string* content)
{
    const DWORD size = archiveInfo(file, SFileInfoFileSize);
    std::vector<char> buffer(std::min<DWORD>(size, 1u << 20));
    for (DWORD done = 0; done < size;) {
        DWORD got = 0;
        const DWORD ask = std::min<DWORD>(size - done, static_cast<DWORD>(buffer.size()));
        if (!::SFileReadFile(file, buffer.data(), ask, &got, nullptr) || got != ask)
            return false;
        if (content)
            content->append(buffer.data(), got);
        done += got;
    }
    return true;
}

// What a handle keeps of each, so that a run that reads them does not
// decompress them a second time: the list of a game of a hundred thousand
// entries, and its attributes, fit.
constexpr DWORD MaxKeptBytes = 8u << 20;

// StormLib reads "(listfile)" and "(attributes)" whole into memory inside
// SFileOpenArchive, before any entry check of ours could run: an open that
// leaves them alone lets them be checked and read once, and their sizes held
// to what a real one needs, 64 MiB of names (about two million) and the few
// words of attributes each entry has. With keep, what was read is kept in
// opened.
bool internalEntriesSound(HANDLE storm, std::size_t blockCount, bool keep, Opened& opened)
{
    const std::tuple<const char*, std::uint64_t, std::optional<std::string>*> internal[] = {
        {"(listfile)", 64u << 20, &opened.list},
        {"(attributes)", 64 + std::uint64_t(blockCount) * 32, &opened.attributes},
    };
    bool sound = true;
    for (const auto& [name, limit, kept] : internal) {
        HANDLE file = nullptr;
        const char* const entry = name;
        if (inLocale(LANG_NEUTRAL, [&] { return ::SFileOpenFileEx(storm, entry, SFILE_OPEN_FROM_MPQ, &file); })) {
            const DWORD size = archiveInfo(file, SFileInfoFileSize);
            std::string content;
            const bool keepThis = keep && size <= MaxKeptBytes;
            sound = sound && size <= limit && sectorTable(storm, file) == Sectors::Sound
                && readsWhole(file, keepThis ? &content : nullptr);
            if (sound && keepThis)
                *kept = std::move(content);
            ::SFileCloseFile(file);
        }
    }
    return sound;
}

// Why StormLib would not open an archive that every check here passed:
// never an empty reason.
std::string stormRefusal(DWORD error)
{
    if (error == ERROR_FILE_CORRUPT || error == ERROR_BAD_FORMAT)
        return "the archive is damaged: the archive library cannot read its tables";
    return "the archive library cannot open it: "
        + tovrane::platform::errorCause(tovrane::platform::errorOfSystem(error));
}

// StormLib opens a layout that it takes for malformed only to read, and
// then refuses every write to it.
bool malformed(HANDLE storm)
{
    return (static_cast<TMPQArchive*>(storm)->dwFlags & MPQ_FLAG_MALFORMED) != 0;
}

bool holdsNeutral(HANDLE storm, const char* name)
{
    return inLocale(LANG_NEUTRAL, [&] { return SFileHasFile(storm, name); });
}

struct EntryWalk {
    std::string damaged; // the first damaged entry, as a player is told of it
    bool unchecked = false;
};

// An entry for a message: its name, or for one the archive does not name,
// its number in the archive's table.
std::string entryForMessage(const std::string& name)
{
    unsigned number = 0;
    char tail = 0;
    if (name.size() == 16 && std::sscanf(name.c_str(), "File%8u.xx%c", &number, &tail) == 2 && tail == 'x')
        return "number " + std::to_string(number) + ", whose name is not listed,";
    return name;
}

// Every entry whose sectors StormLib may walk while it rewrites or compacts
// the archive, checked the way an entry open checks one. An entry of the
// block table that StormLib will not open at all, as one whose size claims
// 2 GiB or more, is damage too: StormLib would leave it behind when it
// compacts the archive.
// A row that no slot names is no entry of the game's: StormLib lists it as
// little as the game reads it, and it stays as it is.
EntryWalk walkEntries(HANDLE storm, const std::vector<check::Block>& blocks)
{
    EntryWalk walk;
    std::vector<bool> seen(blocks.size());
    forEachEntry(storm, static_cast<DWORD>(blocks.size()), [&](DWORD index, const std::string& name, HANDLE file) {
        seen[index] = true;
        const Sectors sectors = sectorTable(storm, file);
        if (sectors == Sectors::Unsound) {
            walk.damaged = entryForMessage(name);
            return false;
        }
        walk.unchecked = walk.unchecked || sectors == Sectors::Unknown;
        return true;
    });
    for (std::size_t i = 0; i < blocks.size() && walk.damaged.empty(); ++i)
        if ((blocks[i].flags & MPQ_FILE_EXISTS) && !seen[i] && blocks[i].named)
            walk.damaged = "number " + std::to_string(i);
    return walk;
}

} // namespace

void readNames(HANDLE storm)
{
    // StormLib reads each language's list under that language, set for the
    // whole process, and sets back whatever it found set: so it reads under
    // the lock of every lookup by name.
    inLocale(LANG_NEUTRAL, [&] { return SFileAddListFile(storm, nullptr); });
}

namespace {

Opened openAfterChecks(const char* path, OpenMode mode)
{
    const bool readOnly = mode == OpenMode::Read;
    Opened opened;
    const check::Verdict verdict = check::inspectArchive(path);
    if (!verdict.layout) {
        opened.refusal = verdict.refusal;
        return opened;
    }
    const check::Layout& layout = *verdict.layout;
    // StormLib stops on an assertion while it opens an archive whose
    // signature entry is named in the hash table but holds nothing, and
    // while it signs one anew whose signature is stored any other way than
    // plainly, as every signature is.
    const std::optional<check::Block> signature = check::neutralBlock(path, layout, "(signature)");
    if (signature && check::holdsNoEntry(*signature)) {
        opened.refusal = "the archive is damaged: its table names a signature that is not there";
        return opened;
    }
    if (signature && !readOnly && signature->flags != MPQ_FILE_EXISTS) {
        opened.refusal = "the archive is damaged: its signature is not stored as a signature is";
        return opened;
    }

    // The classic tables, checked above, list the same entries as the HET
    // and BET tables, and a read-only open (every package is opened so) can
    // have StormLib use them alone: the fewer tables StormLib parses, the
    // less a hostile file can reach. Writing keeps both in step, so a
    // writable open, of the player's own archive, parses them all.
    DWORD openFlags = mode == OpenMode::Write ? 0 : MPQ_OPEN_READ_ONLY;
    if (readOnly && layout.hashedTables && layout.fitsFormat1) {
        openFlags |= MPQ_OPEN_FORCE_MPQ_V1;
    } else {
        opened.refusal = check::hashedTablesRefusal(path, layout);
        if (!opened.refusal.empty())
            return opened;
    }
    // A handle that only reads needs neither StormLib's copy of the
    // attributes, which nothing here asks it for, nor a second open: the
    // checked list of names is read into the handle that checked it, and
    // only once entries are listed (readNames), since finding an entry by
    // name needs no list. A handle that writes is opened anew, so that
    // StormLib loads both the way it keeps them up to date.
    HANDLE storm = nullptr;
    if (!stormOpen(path, openFlags | MPQ_OPEN_READ_ONLY | MPQ_OPEN_NO_LISTFILE | MPQ_OPEN_NO_ATTRIBUTES, &storm)) {
        opened.refusal = stormRefusal(GetLastError());
        return opened;
    }
    if (!readOnly && malformed(storm)) {
        SFileCloseArchive(storm);
        opened.refusal = check::protectedLayout();
        return opened;
    }
    if (!internalEntriesSound(storm, layout.blocks.size(), readOnly, opened)) {
        SFileCloseArchive(storm);
        opened.list.reset();
        opened.attributes.reset();
        opened.refusal = "the archive is damaged: its list of names or its attributes cannot be read";
        return opened;
    }
    opened.namesPending = readOnly && holdsNeutral(storm, "(listfile)");
    if (!readOnly) {
        SFileCloseArchive(storm);
        storm = nullptr;
        if (!stormOpen(path, openFlags, &storm)) {
            opened.refusal = stormRefusal(GetLastError());
            return opened;
        }
        opened.hashes = check::readHashTable(path, layout);
        const EntryWalk walk = walkEntries(storm, layout.blocks);
        if (!walk.damaged.empty()) {
            SFileCloseArchive(storm);
            opened.hashes.clear();
            opened.refusal = "the archive is damaged: its entry " + walk.damaged + " cannot be read";
            return opened;
        }
        opened.unchecked = walk.unchecked;
        bool deletedSlots = false;
        for (std::size_t i = 3; i < opened.hashes.size(); i += 4)
            deletedSlots = deletedSlots || opened.hashes[i] == 0xFFFFFFFE;
        opened.reclaimable = layout.unusedBytes > 0 || layout.freedBlocks > 0 || deletedSlots || !layout.tablesLast;
    }
    opened.storm = storm;
    opened.entries = static_cast<DWORD>(layout.blocks.size());
    opened.inUse = static_cast<DWORD>(std::count_if(layout.blocks.begin(), layout.blocks.end(),
                                                    [](const check::Block& b) { return b.flags & MPQ_FILE_EXISTS; }));
    opened.unreached = layout.unreachedBlocks;
    return opened;
}

} // namespace

Opened openChecked(const char* path, OpenMode mode)
{
    // Whatever check or load a read the system refused stopped, that read
    // is the reason: the file's bytes were never seen, so no damage is claimed.
    const tovrane::platform::ReadFailures failures;
    Opened opened = openAfterChecks(path, mode);
    if (!opened.storm && failures.error()) {
        opened.readError = failures.error();
        opened.refusal = check::unreadable(opened.readError);
    }
    return opened;
}

} // namespace sfmpq
