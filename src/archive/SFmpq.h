#pragma once

// The nine archive calls the program makes, with the meaning it relies on.
// They sit in a namespace of ours because StormLib itself exports functions
// named SFileOpenFileEx and friends with other signatures.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sfmpq {

// Opaque values. 0 is what a failed open or a failed entry open yields; every
// call given 0 (or a value already closed) fails without effect.
using MPQHANDLE = std::uint32_t;
using MPQFILE = std::uint32_t;

// Open flags.
constexpr std::uint32_t MOAU_OPEN_EXISTING = 0x04;
constexpr std::uint32_t MOAU_READ_ONLY = 0x10;
constexpr std::uint32_t MOAU_MAINTAIN_LISTFILE = 0x01;

// Add flags.
constexpr std::uint32_t MAFA_REPLACE_EXISTING = 0x00000001;
constexpr std::uint32_t MAFA_COMPRESS = 0x00000200;
// The oldest way: every sector imploded by PKWARE, no compression byte.
constexpr std::uint32_t MAFA_IMPLODE = 0x00000100;
constexpr std::uint32_t MAFA_ENCRYPT = 0x00010000;
constexpr std::uint32_t MAFA_MODCRYPTKEY = 0x00020000;
constexpr std::uint32_t MAFA_EXISTS = 0x80000000;

// Compression types.
constexpr std::uint32_t MAFA_COMPRESS_STANDARD = 0x08; // PKWARE implode
constexpr std::uint32_t MAFA_COMPRESS_DEFLATE = 0x02;
constexpr std::uint32_t MAFA_COMPRESS_BZIP2 = 0x10;

// Flags 0x14 open an existing archive read-only and never write to it; flags 4
// open an existing archive for writing and never create a missing one. Any
// other creation mode is refused. A writable open guarantees room for
// maxFileCount new names beside the entries the archive already holds; its
// table grows only when an added name would not fit.
MPQHANDLE MpqOpenArchiveForUpdate(const char* path, std::uint32_t flags, std::uint32_t maxFileCount);

// Why MpqOpenArchiveForUpdate(path, flags, ...) refuses the file, in a
// player's words ("the archive is damaged: its tables lie outside the
// file"); empty when it is no MPQ archive at all or the file itself is not
// what stops an open. A read the system refuses is said as such ("the
// archive cannot be read: Input/output error"), also where it stopped this
// thread's last open of path and the file reads again now. The file is only
// read, whatever the flags.
std::string MpqDescribeRefusal(const char* path, std::uint32_t flags);

// Whether the archive holds an entry of that name, even one that cannot be
// opened (SFileOpenFileEx fails for both).
bool MpqHasEntry(MPQHANDLE archive, const char* entryName);

// "(listfile)" or "(attributes)" as the check of a read-only open read it,
// without reading it again. Nothing when the handle did not keep it (a
// writable handle, an entry too large to keep, or none): it is then read as
// any other entry is.
std::optional<std::string> MpqKeptInternalEntry(MPQHANDLE archive, const char* name);

// Every entry's name; an entry whose name the archive does not know gets a
// pseudo name ("File00000012.xxx") that opens it by its place in the table.
// A name held in several languages comes once per language; locales, when
// given, receives each entry's (0 for the neutral one).
bool MpqListEntries(MPQHANDLE archive, std::vector<std::string>& names, std::vector<std::uint16_t>* locales = nullptr);

// The languages (Windows language ids, 0x407 for German) the archive holds
// an entry of that name in, neutral (0) included where held; in table order.
std::vector<std::uint16_t> MpqLocalesOf(MPQHANDLE archive, const char* entryName);

// Why the last MpqAddFileToArchiveEx on this archive failed, in a player's
// words ("the disk is full"); empty when the reason is not known.
std::string MpqDescribeAddFailure(MPQHANDLE archive);
// Whether that failure was the disk's (full, failing), not the archive's.
bool MpqAddFailedOnDisk(MPQHANDLE archive);

// Why adding names, in that order and in that language, through a writable
// open of this archive (opened read-only here) would stop for want of room
// in its table, in the words of MpqDescribeAddFailure, and at which name;
// empty when they fit.
std::string MpqRoomRefusal(MPQHANDLE archive, const std::vector<std::string>& names, std::uint16_t locale = 0,
                           std::string* stoppedAt = nullptr);

// Writes the archive's tables (for a writable handle) and ends the handle.
bool MpqCloseUpdatedArchive(MPQHANDLE archive, std::uint32_t unknown);

// Why the archive library's last call on this thread failed, as the C
// library's error number (EIO where it gave none).
int MpqLastError();

// Ends the handle without writing anything more to the archive's file: for
// a copy that a failed run throws away, whatever state its tables are in.
void MpqAbandonArchive(MPQHANDLE archive);

// Stores the disk file under entryName; the disk file is read in full before
// this returns. Deflate runs at the library's fixed level: compressionLevel is
// accepted and ignored.
bool MpqAddFileToArchiveEx(MPQHANDLE archive, const char* diskPath, const char* entryName, std::uint32_t flags,
                           std::uint32_t compressionType, std::uint32_t compressionLevel);

// Stores an entry of size bytes whose content is handed over piece by piece,
// with the flags and compression of MpqAddFileToArchiveEx: no disk file is
// needed. Returns 0 when the entry cannot be started (MpqDescribeAddFailure
// says why, when known). Every byte goes through MpqWriteEntry, which
// refuses more bytes than announced; MpqFinishEntry stores the entry and
// ends the handle, and fails, storing nothing, when bytes are missing.
// Closing the archive first is the same as finishing the entry.
// locale stores the entry as the copy of that language, replacing only that
// language's copy; 0 the neutral one.
MPQFILE MpqCreateEntry(MPQHANDLE archive, const char* entryName, std::uint32_t size, std::uint32_t flags,
                       std::uint32_t compressionType, std::uint16_t locale = 0);
bool MpqWriteEntry(MPQFILE entry, const void* data, std::uint32_t count);
bool MpqFinishEntry(MPQFILE entry);

// Removes the entry of that name (neutral locale) from an archive opened for
// update; its bytes stay behind until a compaction. False when the archive
// holds no such entry or it cannot be removed (MpqDescribeAddFailure says
// why, when known).
bool MpqRemoveEntry(MPQHANDLE archive, const char* entryName, std::uint16_t locale = 0);

// Reclaims the space no entry occupies; an archive with none is left as it
// is. Fails, leaving the archive valid and untouched, when an entry's name is
// not known or the archive is 4 GiB or larger.
bool MpqCompactArchive(MPQHANDLE archive);

// Opens the copy of entryName held for exactly that language; fails when
// the archive holds none (never falls back to another copy). Otherwise as
// SFileOpenFileEx, which opens the neutral copy.
bool MpqOpenEntryInLocale(MPQHANDLE archive, const char* entryName, std::uint16_t locale, MPQFILE* file);

// Entry access. Scope 0 searches the given archive only. Different archives
// may be used from different threads at once; calls on one archive and its
// entries take turns.
bool SFileOpenFileEx(MPQHANDLE archive, const char* entryName, std::uint32_t scope, MPQFILE* file);
bool SFileCloseFile(MPQFILE file);
std::uint32_t SFileGetFileSize(MPQFILE file, std::uint32_t* sizeHigh);
// Reads on from the current position. A read of at least one byte yields at
// least one byte or false; asking for more than is left yields what is left.
bool SFileReadFile(MPQFILE file, void* buffer, std::uint32_t toRead, std::uint32_t* read, void* overlapped);
// The path of the archive that an open entry belongs to, for messages;
// empty for a handle that is not open.
std::string MpqPathOfEntry(MPQFILE file);

// Where an entry's stored bytes lie in the archive's file and how they are
// stored: flags are the archive format's own (MAFA_MODCRYPTKEY marks a key
// that depends on the entry's place). Two entries with equal storage and
// equal stored bytes read the same, unless the key depends on the place
// and the place differs.
struct EntryStorage {
    std::uint64_t offset = 0; // from the file's start
    std::uint32_t storedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
};
bool MpqGetEntryStorage(MPQFILE file, EntryStorage* storage);

// Hands the entry's stored bytes to sink, piece by piece and in order,
// without decompressing anything, and with the encryption that depends on
// the entry's place (MAFA_MODCRYPTKEY) taken off: the same entry stored at
// two places delivers the same bytes. An entry whose name, and so whose
// key, is unknown delivers its bytes as stored. False when the bytes cannot
// be read, or as soon as sink returns false.
using StoredSink = std::function<bool(const unsigned char* data, std::size_t count)>;
bool MpqReadStoredEntry(MPQFILE file, const StoredSink& sink);

// How an entry is stored, with the flags of its encryption taken off: what
// MpqReadPlainStoredEntry delivers can go into another archive of the same
// sector size as it is, without being decompressed and compressed again.
struct PlainStorage {
    std::uint32_t flags = 0; // MAFA_COMPRESS, the implode flag, single unit, sector checksums
    std::uint32_t size = 0;
    std::uint32_t storedSize = 0;
    std::uint32_t sectorSize = 0; // the archive's
};

// Hands the entry's stored bytes to sink with every encryption taken off,
// and says how they are stored. False for an entry that cannot be taken
// that way (encrypted under a key that is not known, a patch or deletion
// marker, laid out in a way not understood), before anything is delivered,
// and for one whose bytes cannot be read, maybe after some were.
bool MpqReadPlainStoredEntry(MPQFILE file, PlainStorage* storage, const StoredSink& sink);

// Moves an entry opened for reading to position, from its start; fails past
// its end. Reading on from there yields the entry's bytes from position.
bool MpqSeekEntry(MPQFILE file, std::uint32_t position);

// How the archive's own entries are compressed, as their flags and the
// compression byte of their first sector show: each a count of entries.
// Whether a game can read an entry depends on it: the oldest know only
// PKWARE, or only the implode flag.
struct CompressionSeen {
    std::uint32_t zlib = 0;
    std::uint32_t pkware = 0;
    std::uint32_t implode = 0; // the implode flag
    std::uint32_t wave = 0;    // Huffman and ADPCM alone, as sounds are stored
    std::uint32_t other = 0;   // bzip2, LZMA, sparse alone
    // Compressed, but how cannot be told: encrypted under a name the
    // archive does not list, or no sector of it shrank.
    std::uint32_t untold = 0;
};
// Looks at every entry, or stops at the first zlib one when firstZlib is set
// (zlib decides the matter wherever it is found). False for a closed handle.
bool MpqSurveyCompression(MPQHANDLE archive, CompressionSeen& seen, bool firstZlib);

// Names this archive layer's version and the underlying library's.
const char* MpqGetVersionString();

// The read size the library prefers for this archive's entries (its sector
// size); 0 when it keeps none.
std::uint32_t MpqGetChunkSize(MPQHANDLE archive);

// Whether the archive carries a strong signature, the block behind it that
// only the archive's maker can renew: any change leaves it no longer valid.
// (A weak signature, the entry "(signature)", is renewed whenever a writable
// archive is closed.)
bool MpqHasStrongSignature(MPQHANDLE archive);

// An entry whose name the archive does not list is known by its row in the
// block table ("File00000012.xxx"), which a rewrite of the archive may move
// (StormLib closes the gaps of freed rows whenever it writes); what stays
// is the hashes of its name and its language. MpqNameHashes gives them for
// a row of the archive at path; MpqRowOfNameHashes finds the row held under
// them in the archive at path.
struct NameHashes {
    std::uint32_t check1 = 0, check2 = 0;
    std::uint16_t locale = 0;
};
std::optional<NameHashes> MpqNameHashes(const char* path, std::uint32_t row);
std::optional<std::uint32_t> MpqRowOfNameHashes(const char* path, const NameHashes& hashes);

// Where several slots name one row (a name's copies for several languages
// sharing their bytes, or two names of the same bytes), StormLib lists the
// row once, under one of them. These are the copies, among names, that the
// slots of such rows hold: name and language. names is asked only where
// some row is shared.
std::vector<std::pair<std::string, std::uint16_t>>
MpqCopiesOnSharedRows(const char* path, const std::function<std::vector<std::string>()>& names);

} // namespace sfmpq
