#pragma once

// Targets laid out the way shipping games lay them out, written by StormLib
// itself (an independent writer, like smpq) or by our format-1 writer, and
// the independent checks a patched target must pass.

#include "MpqWriter.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

enum class ListKind { Full, None, Half };
enum class Prefix { None, UserData, MapHeader };
// Which games' way of storing entries: one entry of every way (as WarCraft
// III and later mix them, zlib among them); StarCraft's, PKWARE behind the
// compress flag and its sounds in Huffman and ADPCM, no zlib; Diablo's,
// every entry under the implode flag.
enum class Game { Mixed, StarCraft, Diablo };

struct GameArchiveKind {
    const char* label;
    int format = 1; // 1 to 4
    ListKind list = ListKind::Full;
    bool attributes = true;
    // An entry removed after writing, leaving a deleted slot in the hash table.
    bool deletedSlot = false;
    Prefix prefix = Prefix::None;
    // Written by our own format-1 writer (stored entries only) instead of StormLib.
    bool ownWriter = false;
    // Signed with a weak signature, the entry "(signature)", as games sign
    // their archives.
    bool weakSignature = false;
    Game game = Game::Mixed;
    // Names held in several languages, as localized games ship them:
    // "units\a.txt" in the neutral locale and in German (0x407), and
    // "rez\stat.tbl" in German and French (0x40c) only.
    bool locales = false;
    // Room for this many entries in the hash table (StormLib makes it the
    // next power of two), as Diablo gives its archives 2,048 slots.
    std::uint32_t maxFiles = 32;
};

// Every kind of target that games ship, one of each layout the tests patch.
const std::vector<GameArchiveKind>& shippedKinds();

// The compression that a run gives each game's targets: their games read
// nothing else ("zlib", "pkware", "implode").
std::string compressionFor(Game game);

// The copies a localized target holds beside its other entries: name,
// locale, content.
struct LocalizedEntry {
    std::string name;
    std::uint16_t locale;
    std::string data;
};
std::vector<LocalizedEntry> localizedEntries();

// Takes the copy of name held for that locale out of the archive, through
// StormLib, as a faulty writer might lose it.
void stormRemoveLocale(const std::string& archivePath, const std::string& name, std::uint16_t locale);

// An entry in one locale as StormLib reads it; nothing when absent.
std::optional<std::string> stormReadLocale(const std::string& archivePath, const std::string& name, std::uint16_t locale);

struct GameEntry {
    std::string name;
    std::string storage; // how it is stored, for messages
};

// Writes the target and returns every entry it holds, internal ones aside.
// Each StormLib target holds one entry of every storage kind games use.
std::vector<GameEntry> writeGameArchive(const std::string& path, const GameArchiveKind& kind);

// The mod the corpus tests install into a target written with entries: it
// replaces the first two (the second one its list may not name) and adds
// two names.
std::vector<tovrane::MpqEntry> modFor(const std::vector<GameEntry>& entries);

// An archive of the given format holding one entry, stored by StormLib
// exactly as asked, sensible for games or not.
void writeOneEntryArchive(const std::string& path, int format, const std::string& name, const std::string& data,
                          std::uint32_t flags, std::uint32_t compression, ListKind list = ListKind::Full);

// An archive of many entries as Blizzard's tools leave one: the list and
// attributes (CRC, time, MD5) stored with internalFlags (block-table flags;
// by default compressed and encrypted under a key fixed to their place, as
// format 1 keeps them). The entries are stored as they are, as media that
// do not shrink are, so that the archive is as large as their bytes.
// hashSlots: a power of two.
constexpr std::uint32_t ShippedInternalFlags = 0x00000200 | 0x00010000 | 0x00020000;
void writeShippedArchive(const std::string& path, const std::vector<tovrane::MpqEntry>& entries,
                         std::uint32_t hashSlots, int format = 1, std::uint32_t internalFlags = ShippedInternalFlags);

// A format-2 archive that runs past 4 GiB: stored entries of zeros,
// "data\first.bin" and "data\second.bin" of BigEntrySize bytes each and
// "data\pad.bin", then the entry "data\tail.txt" beyond them.
constexpr std::uint32_t BigEntrySize = 0x7FFFF000;
void writeArchivePastFourGiB(const std::string& path);

// One sector compressed by StormLib's own compressor with those methods
// (its compression byte first, as an archive stores the sector);
// huffmanType picks the tree Huffman starts from (0 to 8).
std::string stormCompressSector(const std::string& data, unsigned methods, int huffmanType = 0);

// Gives the archive at path a weak signature, through StormLib.
void signWeakly(const std::string& path);

// Appends a strong signature to the archive at path: "NGIS" and 256 bytes
// that only the archive's maker could have computed, so it never holds.
void appendStrongSignature(const std::string& path);

// The archive's signature as StormLib checks it: "none", "weak, holds",
// "weak, broken", "strong, holds" or "strong, broken".
std::string stormSignature(const std::string& archivePath);

// An entry's size as StormLib states it.
std::optional<std::uint64_t> stormSize(const std::string& archivePath, const std::string& name);

// An entry as StormLib reads it, opened read-only and directly.
std::optional<std::string> stormRead(const std::string& archivePath, const std::string& name);

// The integrity records that disagree with an entry's content, checked by
// StormLib: sector CRCs, "(attributes)" CRC32 and MD5. Empty when all agree.
std::string stormVerify(const std::string& archivePath, const std::string& name);

// What the archive's "(listfile)" names, as StormLib reads it; nothing when absent.
std::optional<std::string> stormListFile(const std::string& archivePath);

// How the entry is stored, from its flags and the first byte of its first
// compressed sector, read from the file with StormLib's own key for it:
// "zlib", "pkware", "implode", "huffman+adpcm" (mono, or Huffman alone),
// "huffman+adpcm stereo", "pkware+adpcm" (mono), "other" or "stored".
std::string storedCompression(const std::string& archivePath, const std::string& name);

// The hash table's slot count, read by StormLib.
std::uint32_t stormHashSlots(const std::string& archivePath);

} // namespace testsupport
