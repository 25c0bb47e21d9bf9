/*
 * Appends entries and fresh tables behind the end of an MPQ archive, then turns its header to
 * them. write() cuts content into sectors for the compressing threads, and pending_ keeps those
 * sectors in the order they were queued. retireOldest() takes them from the front, encrypts them
 * and gathers them in output_, which writeOutput() sends to the file. Placing happens on the
 * calling thread, so end_, output_ and tables_ need no lock. A caller finishes one entry before it
 * begins the next, calls writeTables() after the last one, and only then switchHeader().
 */
#include "AppendWriter.h"

#include "AppendedTables.h"
#include "ArchiveCheck.h"
#include "LittleEndian.h"
#include "MpqCrypt.h"
#include "ReusedSectors.h"
#include "TableEncoder.h"
#include "Process.h"

#include <tomcrypt.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <set>
#include <thread>

namespace tovrane {

namespace {

using mpqcrypt::entryKey;

// finishEntry() combines these: a non-empty entry compressed with zlib gets 0x80000000 + 0x200 +
// 0x10000 = 0x80010200, an empty one 0x80000000 alone.
constexpr std::uint32_t FileExists = 0x80000000;
constexpr std::uint32_t FileImplode = 0x00000100;
constexpr std::uint32_t FileCompress = 0x00000200;
constexpr std::uint32_t FileEncrypted = 0x00010000;
using tables::SlotDeleted;
// Level 5, as the package writer uses: within about 1% of zlib's default
// in size at 1.4 times its speed.
constexpr int CompressionLevel = 5;
// Sectors on their way per compressing thread: enough that no thread waits
// for the one that places them.
constexpr std::size_t PiecesPerThread = 32;
// A threshold, not a limit: output_ is written once it has reached this size, so it can run over
// by what was appended last.
constexpr std::size_t OutputPiece = 512 * 1024;

using tables::encryptedBytes;

// An empty string means the read failed; openLayout() relies on that, since a header that was read
// has 32 or 44 bytes.
std::string readHeader(const std::string& path, const sfmpq::check::Layout& layout)
{
    sfmpq::check::DiskBytes disk(path.c_str());
    std::string header(layout.version == 0 ? 32 : 44, '\0');
    if (!disk.read(layout.mpqPos, header.data(), header.size()))
        return {};
    return header;
}

struct Opened {
    sfmpq::check::Layout layout;
    std::string header;
    std::vector<std::uint32_t> hashes;
};

// Shared by unsuitable() and the constructor, so that both refuse the same archives. On refusal
// the result is empty and why holds the reason.
std::optional<Opened> openLayout(const std::string& path, std::string& why)
{
    sfmpq::check::Verdict verdict = sfmpq::check::inspectArchive(path.c_str());
    if (!verdict.layout) {
        why = verdict.refusal.empty() ? "not an archive" : verdict.refusal;
        return std::nullopt;
    }
    Opened opened{std::move(*verdict.layout), {}, {}};
    const sfmpq::check::Layout& layout = opened.layout;
    // The version counts from zero: 0 and 1 are formats 1 and 2.
    if (layout.version > 1 || layout.hashedTables) {
        why = "format 3 or 4";
        return std::nullopt;
    }
    opened.header = readHeader(path, layout);
    if (opened.header.empty()) {
        why = "its header cannot be read";
        return std::nullopt;
    }
    // These header fields hold the upper parts of 64-bit positions. With all of them zero, 32-bit
    // positions reach everything, which the narrowing casts further down depend on.
    if (layout.version == 1
        && (le32(opened.header, 32) != 0 || le32(opened.header, 36) != 0 || le32(opened.header, 40) != 0)) {
        why = "its tables or entries lie 4 GiB or more from its start";
        return std::nullopt;
    }
    opened.hashes = sfmpq::check::readHashTable(path.c_str(), layout);
    if (opened.hashes.size() != std::size_t(layout.hashSlots) * 4) {
        why = "its hash table cannot be read";
        return std::nullopt;
    }
    return opened;
}

} // namespace

// The state of one entry from beginEntry() until retireOldest() meets its end marker. entries_
// owns it on the heap, so the plain pointers in writing_ and pending_ stay valid while the deque
// grows and shrinks.
struct AppendWriter::Writing {
    std::string name;
    std::uint16_t locale = 0;
    std::uint32_t key = 0;
    std::uint32_t size = 0;
    std::uint32_t slot = 0;
    std::uint32_t block = 0;
    bool placed = false;
    std::uint64_t start = 0;  // in the file, once placed
    std::uint64_t cursor = 0; // in the file
    // Relative to start: where the first sector begins, then where each placed sector ends, so one
    // more than there are sectors.
    std::vector<std::uint32_t> offsets;
    // Also the number of the next sector, which retireOldest() adds to the key.
    std::uint32_t queued = 0; // sectors
    std::uint32_t received = 0;
    std::uint32_t crc = 0;
    hash_state md5{};
    // The attributes themselves: mostly checksums, and their own row holds
    // none of them, so none is taken.
    bool attributes = false;
};

std::string AppendWriter::unsuitable(const std::string& path, std::size_t newNames, std::uint64_t addedBytes)
{
    std::string why;
    const std::optional<Opened> opened = openLayout(path, why);
    if (!opened)
        return why;
    const sfmpq::check::Layout& layout = opened->layout;
    if (sfmpq::check::neutralBlockIndex(opened->hashes, "(signature)"))
        return "it is signed";
    sfmpq::check::DiskBytes disk(path.c_str());
    char tail[4] = {};
    // A signature would follow directly behind the archive size given in the header. A failed read
    // here means that the file ends first, and so counts as unsigned.
    const std::uint64_t archiveEnd = layout.mpqPos + le32(opened->header, 8);
    if (disk.read(archiveEnd, tail, 4) && std::memcmp(tail, "NGIS", 4) == 0)
        return "it is signed";
    // In a table whose size is not a power of two, readers reach only the
    // slots whose number is all bits of size - 1.
    std::size_t free = 0;
    const auto slots = static_cast<std::uint32_t>(opened->hashes.size() / 4);
    // A slot's fourth word is its block row; values from SlotDeleted up mark a slot as not taken.
    // The test below asks for one slot more than the new names: 3 names need 4 free slots.
    for (std::uint32_t slot = 0; slot < slots; ++slot)
        free += tables::reachable(slot, slots) && opened->hashes[std::size_t(slot) * 4 + 3] >= SlotDeleted;
    // The list and the attributes take new slots only where they exist, so
    // they take the slots of their old selves.
    if (free < newNames + 1)
        return "its hash table has no room for the new names";
    // Compression that fails to shrink keeps sectors as they are, so the
    // content's size bounds the entries' bytes, and each entry adds a table.
    const std::uint64_t tables = std::uint64_t(layout.hashSlots) * 16
        + (layout.blocks.size() + newNames + 2) * std::uint64_t(16 + 16 + 32) + newNames * std::uint64_t(300);
    // Positions count from the archive's start, so bytes before mpqPos do not matter. The 64th
    // part covers the sector offset tables: 4 bytes per sector is 1/128 of the content even with
    // 512-byte sectors. Another 64 MiB is kept as a margin.
    if (disk.size() - layout.mpqPos + addedBytes + addedBytes / 64 + tables + (64u << 20) >= (1ull << 32))
        return "it would reach 4 GiB";
    return {};
}

AppendWriter::AppendWriter(const std::string& path, AppendObserver observer, Compression compression, Flushes flushes)
    : path_(path), observer_(std::move(observer)), compression_(compression), flushes_(flushes)
{
    std::string why;
    std::optional<Opened> opened = openLayout(path, why);
    if (!opened)
        throw EAppendFailed("cannot append to " + path + ": " + why);
    file_ = platform::File(path, platform::File::Mode::ReadWrite);
    // Empty both when the file did not open and when its size cannot be told; the message below
    // tells the two apart.
    const std::optional<std::uint64_t> size = file_.size();
    if (!size)
        throw EAppendFailed("cannot open " + path + ": " + std::strerror(file_.isOpen() ? EIO : file_.openError()));
    const sfmpq::check::Layout& layout = opened->layout;
    mpqPos_ = layout.mpqPos;
    oldHeader_ = opened->header;
    oldSize_ = *size;
    // Output starts at the end of the file, not of the archive, so bytes that already lie behind
    // the archive survive, and undo() can cut at oldSize_.
    end_ = outputStart_ = oldSize_;
    sectorSize_ = layout.sectorSize;
    std::vector<std::uint32_t> blocks;
    // Four words per row: position, stored size, size, flags. addWhole() reads the old list's row
    // in this order.
    for (const sfmpq::check::Block& b : layout.blocks)
        blocks.insert(blocks.end(), {static_cast<std::uint32_t>(b.pos), b.storedSize, b.size, b.flags});
    tables_ = TableChange(std::move(opened->hashes), std::move(blocks));
}

// Defined here because destroying entries_ needs the complete Writing, which the header only
// declares. The threads stop first, while the pieces they work on still exist.
AppendWriter::~AppendWriter()
{
    compressors_.reset();
}

void AppendWriter::writeAt(std::uint64_t offset, const std::string& bytes)
{
    if (const int error = file_.writeAt(offset, bytes.data(), bytes.size())) {
        // In the words the copy's failures use, so that both read alike.
        throw EAppendFailed(platform::errorCause(error), error);
    }
    // Told only after the write has succeeded, so a failed write is never reported as done.
    if (observer_.wrote)
        observer_.wrote(offset, bytes);
}

void AppendWriter::flush()
{
    if (flushes_ == Flushes::ByCaller)
        return;
    if (const int error = file_.flushData())
        throw EAppendFailed(std::string("cannot flush the archive: ") + std::strerror(error), error);
    if (observer_.flushed)
        observer_.flushed();
}

std::uint32_t AppendWriter::slotFor(const std::string& name, std::uint16_t locale, bool& replaces) const
{
    const std::optional<std::uint32_t> slot = tables_.slotFor(name, locale, replaces);
    if (!slot)
        throw EAppendFailed("the archive's hash table is full");
    return *slot;
}

void AppendWriter::takeChecksumsFor(const std::optional<std::string>& attributes)
{
    // The second word of the attributes says which columns they keep: 1 is the CRC32, 4 the MD5,
    // so 5 takes both. Missing or too short attributes take neither.
    const std::uint32_t flags = attributes && attributes->size() >= 8 ? le32(*attributes, 4) : 0;
    takesCrc_ = (flags & 1) != 0;
    takesMd5_ = (flags & 4) != 0;
}

// Runs over the plain bytes in the order they arrive, before compression, so the sums do not
// depend on how the sectors are stored.
void AppendWriter::sum(Writing& w, const unsigned char* data, std::size_t count) const
{
    if (w.attributes)
        return;
    if (takesCrc_)
        w.crc = static_cast<std::uint32_t>(crc32(w.crc, data, static_cast<uInt>(count)));
    if (takesMd5_)
        md5_process(&w.md5, data, static_cast<unsigned long>(count));
}

bool AppendWriter::holds(const std::string& name, std::uint16_t locale) const
{
    bool replaces = false;
    try {
        // A full table without the name makes slotFor() throw; for this question that just means
        // no.
        slotFor(name, locale, replaces);
    } catch (const EAppendFailed&) {
        return false;
    }
    return replaces;
}

void AppendWriter::beginEntry(const std::string& name, std::uint32_t size, std::uint16_t locale)
{
    auto w = std::make_unique<Writing>();
    w->name = name;
    w->locale = locale;
    w->key = entryKey(name);
    w->size = size;
    bool replaces = false;
    w->slot = slotFor(name, locale, replaces);
    // Done even when no MD5 is taken, because finishEntry() closes the state in either case.
    md5_init(&w->md5);
    writing_ = w.get();
    entries_.push_back(std::move(w));
}

void AppendWriter::queueSector()
{
    // The threads start with the first sector that needs compressing. With 8 usable cores
    // maxPending_ becomes 32 * 8 = 256.
    if (!compressors_) {
        const unsigned threads = tovrane::platform::usableCores();
        maxPending_ = PiecesPerThread * threads;
        compressors_ = std::make_unique<Compressors>(threads, maxPending_, CompressionLevel, compression_);
    }
    filling_->checksums = writing_->attributes;
    // The piece is handed over by reference and then moved into pending_; only the pointer moves,
    // so the threads keep a valid piece.
    compressors_->submit(*filling_);
    queued(std::move(filling_), true);
}

void AppendWriter::queued(std::unique_ptr<Piece> piece, bool compressing)
{
    pending_.push_back({std::move(piece), writing_, writing_->queued++, compressing});
    // Keeps the memory in use bounded: once the queue is full, the caller waits for the oldest
    // sector. While maxPending_ is still 0, as for reused sectors before any compression, each one
    // is placed at once.
    while (pending_.size() >= std::max<std::size_t>(maxPending_, 1))
        retireOldest();
}

// An entry's place is where the bytes before it end: its sector offset
// table first, filled in once its last sector is placed.
void AppendWriter::place(Writing& w)
{
    w.placed = true;
    w.start = end_;
    // Rounds up: 10000 bytes in sectors of 4096 make 3 sectors. Their table has 4 words, so the
    // first sector starts 16 bytes behind start. An empty entry has neither table nor sectors.
    const std::uint32_t sectors = (w.size + sectorSize_ - 1) / sectorSize_;
    w.offsets.reserve(sectors + 1);
    w.cursor = w.start + (w.size ? (sectors + 1) * 4u : 0u);
    w.offsets.push_back(static_cast<std::uint32_t>(w.cursor - w.start));
    output(std::string(w.cursor - w.start, '\0'));
}

void AppendWriter::retireOldest()
{
    Pending p = std::move(pending_.front());
    pending_.pop_front();
    Writing& w = *p.entry;
    if (!w.placed)
        place(w);
    if (p.piece) {
        if (p.compressing)
            compressors_->wait(*p.piece);
        const Piece& piece = *p.piece;
        // A piece that did not shrink is stored raw, and only its rawSize bytes count, since the
        // buffer is always a full sector.
        const unsigned char* bytes = piece.compressed ? piece.stored.data() : piece.raw.data();
        const std::size_t size = piece.compressed ? piece.stored.size() : piece.rawSize;
        const std::size_t at = output_.size();
        output_.append(reinterpret_cast<const char*>(bytes), size);
        // Encrypted in output_ rather than in the piece. The key depends on the sector's number,
        // so a sector placed out of order could not be read.
        mpqcrypt::encryptBytes(reinterpret_cast<unsigned char*>(output_.data()) + at, size, w.key + p.index);
        end_ += size;
        w.cursor += size;
        w.offsets.push_back(static_cast<std::uint32_t>(w.cursor - w.start));
        spare_.push_back(std::move(p.piece));
        if (output_.size() >= OutputPiece)
            writeOutput();
        return;
    }
    if (w.size > 0) {
        // The offsets are complete only now. The zeros that place() left for them are either still
        // in output_ or already in the file, never split, because writeOutput() empties the buffer
        // as a whole.
        const std::string table = encryptedBytes(w.offsets, w.key - 1);
        if (w.start >= outputStart_)
            output_.replace(w.start - outputStart_, table.size(), table);
        else
            writeAt(w.start, table);
    }
    tables_.place(w.block, static_cast<std::uint32_t>(w.start - mpqPos_), static_cast<std::uint32_t>(w.cursor - w.start));
    // Comes last, as it destroys w. Entries end in the order they began, so the front one is this
    // one.
    entries_.pop_front();
}

void AppendWriter::output(const std::string& bytes)
{
    output_ += bytes;
    end_ += bytes.size();
    if (output_.size() >= OutputPiece)
        writeOutput();
}

void AppendWriter::writeOutput()
{
    if (output_.empty())
        return;
    // outputStart_ moves on only after the write, which keeps end_ equal to outputStart_ plus the
    // size of output_.
    writeAt(outputStart_, output_);
    outputStart_ += output_.size();
    output_.clear();
}

void AppendWriter::drain()
{
    while (!pending_.empty())
        retireOldest();
    writeOutput();
}

void AppendWriter::write(const unsigned char* data, std::size_t count)
{
    Writing& w = *writing_;
    // received never exceeds size, so the subtraction cannot wrap. Nothing has been taken in yet
    // when this throws.
    if (count > w.size - w.received)
        throw EAppendFailed("more bytes than announced for " + w.name);
    w.received += static_cast<std::uint32_t>(count);
    sum(w, data, count);
    while (count > 0) {
        if (!filling_) {
            if (!spare_.empty()) {
                filling_ = std::move(spare_.back());
                spare_.pop_back();
            } else {
                filling_ = std::make_unique<Piece>();
                filling_->raw.resize(sectorSize_);
            }
            filling_->rawSize = 0;
        }
        // With 3000 bytes in a 4096-byte sector and 2000 more given, 1096 fill it and send it off,
        // and 904 start the next.
        const std::size_t take = std::min<std::size_t>(count, sectorSize_ - filling_->rawSize);
        std::memcpy(filling_->raw.data() + filling_->rawSize, data, take);
        filling_->rawSize += take;
        data += take;
        count -= take;
        if (filling_->rawSize == sectorSize_)
            queueSector();
    }
}

void AppendWriter::finishEntry()
{
    Writing& w = *writing_;
    if (w.received != w.size)
        throw EAppendFailed("fewer bytes than announced for " + w.name);
    if (filling_ && filling_->rawSize > 0)
        queueSector();
    std::uint32_t flags = FileExists;
    if (w.size > 0)
        flags |= (compression_ == Compression::Implode ? FileImplode : FileCompress) | FileEncrypted;
    // Where the entry lies is known once its sectors are placed.
    w.block = tables_.enter(w.slot, w.name, w.locale, w.size, flags);
    Added added{w.block, w.crc, {}};
    md5_done(&w.md5, added.md5);
    added_.push_back(added);
    // Marks the entry's end behind its last sector, so that retireOldest() fills in the offset
    // table and the row once all sectors are placed.
    pending_.push_back({nullptr, writing_, 0});
    writing_ = nullptr;
}

bool AppendWriter::remove(const std::string& name, std::uint16_t locale)
{
    bool holds = false;
    slotFor(name, locale, holds);
    return holds && tables_.remove(name, locale);
}

void AppendWriter::addWhole(const std::string& name, const std::string& content, Whole kind)
{
    std::vector<ReusedSector> reused;
    if (kind == Whole::List) {
        const std::vector<std::uint32_t>& oldBlocks = tables_.oldBlocks();
        // Looked up in the old tables, since the sectors to reuse are those of the list the
        // archive was opened with.
        if (const std::optional<std::uint32_t> row = sfmpq::check::neutralBlockIndex(tables_.oldHashes(), name);
            row && *row < oldBlocks.size() / 4) {
            const std::uint32_t* b = &oldBlocks[std::size_t(*row) * 4];
            reused = reusableSectors(path_, mpqPos_, {b[0], b[1], b[2], b[3]}, name, sectorSize_,
                                     compression_ == Compression::Implode, content);
        }
    }
    beginEntry(name, static_cast<std::uint32_t>(content.size()));
    const auto* data = reinterpret_cast<const unsigned char*>(content.data());
    // Reused sectors are whole ones, so the rest begins on a sector boundary: 3 of them at 4096
    // bytes count 12288 bytes as received, and write() gets what follows.
    const std::size_t kept = reused.size() * std::size_t(sectorSize_);
    Writing& w = *writing_;
    w.attributes = kind == Whole::Attributes;
    w.received = static_cast<std::uint32_t>(kept);
    sum(w, data, kept);
    for (std::size_t i = 0; i < reused.size(); ++i) {
        auto piece = std::make_unique<Piece>();
        piece->raw.assign(data + i * sectorSize_, data + (i + 1) * sectorSize_);
        piece->rawSize = sectorSize_;
        piece->compressed = reused[i].compressed;
        piece->stored = std::move(reused[i].stored);
        // Not compressing, so retireOldest() does not wait for it, but it does encrypt it under
        // its number like any other sector.
        queued(std::move(piece), false);
    }
    write(data + kept, content.size() - kept);
    finishEntry();
}

void AppendWriter::writeTables(const std::optional<std::string>& oldList, const std::optional<std::string>& oldAttributes)
{
    // The list goes before the attributes, so that its own checksums are in added_ when their rows
    // are made.
    if (oldList)
        addWhole("(listfile)", listWith(*oldList, tables_.addedNames(), tables_.removedNames()), Whole::List);
    if (oldAttributes) {
        // The attributes' own row, the one they are about to take, holds
        // nothing about them.
        bool replaces = false;
        const std::uint32_t own = tables_.rowFor(slotFor("(attributes)", 0, replaces));
        std::vector<AttributesRow> rows;
        for (const Added& a : added_)
            rows.push_back({a.block, a.crc, std::string(reinterpret_cast<const char*>(a.md5), 16)});
        std::vector<std::uint32_t> empty = tables_.touchedRows();
        empty.push_back(own);
        addWhole("(attributes)",
                 attributesWith(*oldAttributes, std::max<std::size_t>(tables_.rows(), own + 1), rows, empty),
                 Whole::Attributes);
    }
    // Needed before the tables are encoded: placing the last sectors is what enters the positions
    // of their entries in tables_.
    drain();
    tablesPos_ = end_;
    const std::string hashBytes = tables::encryptedHashTable(tables_.hashes());
    const std::string blockBytes = tables::encryptedBlockTable(tables_.blocks());
    writeAt(end_, hashBytes);
    end_ += hashBytes.size();
    writeAt(end_, blockBytes);
    end_ += blockBytes.size();
    flush();
}

bool AppendWriter::untouchedByOthers() const
{
    // Both checks are needed: the header shows a change made within this file, the identity shows
    // that path_ now names another file.
    std::string header(oldHeader_.size(), '\0');
    const std::optional<platform::FileIdentity> mine = file_.identity();
    return file_.readAt(mpqPos_, header.data(), header.size()) && header == oldHeader_ && mine
        && mine == platform::identityOf(path_);
}

// Meaningful only after writeTables(), which sets tablesPos_ and the final end_. The block table
// follows the hash table directly: 4096 hash words are 1024 slots and put it 16384 bytes behind
// tablesPos_.
std::string AppendWriter::newHeader() const
{
    const std::size_t hashWords = tables_.hashes().size();
    return tables::withTables(oldHeader_,
                              {end_ - mpqPos_, tablesPos_ - mpqPos_, tablesPos_ - mpqPos_ + hashWords * 4,
                               static_cast<std::uint32_t>(hashWords / 4), tables_.rows()});
}

void AppendWriter::switchHeader()
{
    writeAt(mpqPos_, newHeader());
    flush();
}

void AppendWriter::undo()
{
    // The header goes back before the cut. The other way round, a stop in between would leave a
    // header that points at tables no longer in the file.
    writeAt(mpqPos_, oldHeader_);
    if (const int error = file_.truncate(oldSize_))
        throw EAppendFailed(std::string("cannot cut the archive back: ") + std::strerror(error), error);
    flush();
}

} // namespace tovrane
