#include "PackageWriter.h"

#include "Compressors.h"
#include "LittleEndian.h"
#include "TableEncoder.h"
#include "Process.h"

#include <zlib.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tovrane {
namespace {

constexpr std::uint32_t FileExists = 0x80000000;
constexpr std::uint32_t FileCompress = 0x00000200;
constexpr std::uint32_t FileSingleUnit = 0x01000000;
// On text-like game data in 1 MiB sectors, level 5 comes within about 3% of
// gzip -9 at 1.4 times the speed of zlib's default, level 6 (1%); level 4
// falls 8% behind. The speed is what lets a build, reading its package back
// included, take half the time of a one-core archiver.
constexpr int CompressionLevel = 5;
constexpr std::uint64_t FourGiB = 0x100000000ull;
using tables::Format1HeaderSize;
using tables::Format2HeaderSize;
// Pieces read ahead of the one being written, per thread: enough to keep
// every thread busy while the oldest piece waits for its turn.
constexpr std::size_t PiecesPerThread = 3;

// Plain descriptor I/O at explicit offsets: tables are filled in behind the
// data once its sizes are known.
class PackageFile {
public:
    PackageFile(platform::File& file, const std::string& path) : file_(file), path_(path) {}

    void writeAt(std::uint64_t offset, const void* data, std::size_t count)
    {
        if (const int error = file_.writeAt(offset, data, count))
            throw EPackageWrite(path_, platform::errorCause(error), error);
    }

    void append(const void* data, std::size_t count)
    {
        writeAt(end_, data, count);
        end_ += count;
    }

    void skip(std::uint64_t count) { end_ += count; }
    std::uint64_t end() const { return end_; }

private:
    platform::File& file_;
    std::string path_;
    std::uint64_t end_ = 0;
};

// A source file read front to back, held to the size it had when listed.
class SourceReader {
public:
    explicit SourceReader(const PackageSource& source) : source_(source)
    {
        if (source.diskPath.empty())
            return;
        file_ = platform::File(source.diskPath, platform::File::Mode::Read);
        if (!file_.isOpen())
            throw EUnreadableFile(source.diskPath);
    }

    // Fills out with exactly count bytes.
    void read(unsigned char* out, std::size_t count)
    {
        if (source_.diskPath.empty()) {
            std::copy_n(source_.bytes.data() + offset_, count, out);
            offset_ += count;
            return;
        }
        if (!file_.readAt(offset_, out, count)) {
            const std::optional<std::uint64_t> size = file_.size();
            if (size && *size < offset_ + count)
                throw EFileChanged(source_.name);
            throw EUnreadableFile(source_.diskPath);
        }
        offset_ += count;
    }

    // A file that grew after it was listed would be cut short in silence.
    void expectEnd()
    {
        if (source_.diskPath.empty())
            return;
        // A byte more is read rather than the size asked for: some files,
        // as those of /proc, state a size that is not what they hold.
        unsigned char byte = 0;
        if (file_.readAt(offset_, &byte, 1))
            throw EFileChanged(source_.name);
        const std::optional<std::uint64_t> size = file_.size();
        if (!size || *size > offset_)
            throw EUnreadableFile(source_.diskPath);
    }

private:
    const PackageSource& source_;
    platform::File file_;
    std::uint64_t offset_ = 0;
};

struct BlockEntry {
    std::uint64_t pos = 0; // from the header
    std::uint32_t storedSize = 0;
    std::uint32_t size = 0;
    std::uint32_t flags = 0;
};

std::uint64_t sectorCount(std::uint64_t size, std::uint32_t sectorSize)
{
    return (size + sectorSize - 1) / sectorSize;
}

// A bound on the package's size, data and tables, before anything is compressed.
std::uint64_t largestPackage(const std::vector<PackageSource>& sources, std::uint32_t hashSlots, std::uint32_t sectorSize)
{
    std::uint64_t total = Format2HeaderSize + std::uint64_t(hashSlots) * 16 + sources.size() * 18;
    for (const PackageSource& s : sources)
        total += s.size + (s.size > sectorSize ? 4 * (sectorCount(s.size, sectorSize) + 1) : 0);
    return total;
}

// Where one entry stands while its pieces are written.
struct EntryInProgress {
    std::size_t index = 0;
    std::uint64_t start = 0;
    std::vector<std::uint32_t> offsets; // sector offsets, from the entry's start
    bool anyCompressed = false;
};

// A piece on its way: read, being compressed, waiting to be written.
struct Pending {
    std::unique_ptr<Piece> piece;
    std::size_t entry = 0;
    bool singleUnit = false;
    bool lastOfEntry = false;
};

class Writer {
public:
    Writer(platform::File& file, const std::string& path, const std::vector<PackageSource>& sources,
           const PackageOptions& options, const PackProgress& progress)
        : path_(path), file_(file, path), sources_(sources), options_(options), progress_(progress),
          blocks_(sources.size()), packed_(sources.size()), sectorSize_(512u << options.sectorShift)
    {
        hashSlots_ = 16;
        while (hashSlots_ < 2 * sources.size())
            hashSlots_ *= 2;
        // Whether the package can reach 4 GiB is known before anything is
        // compressed; whether it does, only at the end. Room for the larger
        // header keeps both ways open.
        headerRoom_ = largestPackage(sources, hashSlots_, sectorSize_) >= FourGiB ? Format2HeaderSize : Format1HeaderSize;
        file_.skip(headerRoom_);
    }

    std::vector<PackedEntry> run()
    {
        const unsigned threads = options_.threads ? options_.threads : tovrane::platform::usableCores();
        maxPending_ = PiecesPerThread * threads;
        std::unique_ptr<Compressors> compressors;
        if (options_.compress)
            compressors = std::make_unique<Compressors>(threads, maxPending_, CompressionLevel);
        compressors_ = compressors.get();

        for (std::size_t i = 0; i < sources_.size(); ++i) {
            const PackageSource& source = sources_[i];
            const std::uint64_t size = source.diskPath.empty() ? source.bytes.size() : source.size;
            if (size > MaxPackageEntrySize)
                throw EPackageWrite(path_, source.name + " is 2 GiB or more, and no reader opens such an entry");
            SourceReader reader(source);
            if (source.stored || !compressors_ || size == 0)
                storeWhole(i, reader, size);
            else if (size <= sectorSize_)
                queue(i, reader, static_cast<std::size_t>(size), true, true);
            else
                for (std::uint64_t done = 0; done < size; done += sectorSize_) {
                    const std::uint64_t n = std::min<std::uint64_t>(sectorSize_, size - done);
                    queue(i, reader, static_cast<std::size_t>(n), false, done + n == size);
                }
            reader.expectEnd();
        }
        while (!pending_.empty())
            retireOldest();
        // The threads stop before anything they might still touch goes away.
        compressors.reset();
        compressors_ = nullptr;
        writeTables();
        return packed_;
    }

private:
    // Uncompressed entries, and stored forms, go straight from the file to
    // the package. A stored form's CRC is of its stored bytes.
    void storeWhole(std::size_t index, SourceReader& reader, std::uint64_t size)
    {
        while (!pending_.empty())
            retireOldest();
        BlockEntry& block = blocks_[index];
        const std::optional<StoredForm>& stored = sources_[index].stored;
        block = {file_.end(), static_cast<std::uint32_t>(size),
                 stored ? stored->size : static_cast<std::uint32_t>(size), FileExists | (stored ? stored->flags : 0)};
        std::vector<unsigned char> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(size, PackageSectorSize)));
        std::uint32_t crc = 0;
        for (std::uint64_t done = 0; done < size;) {
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - done));
            reader.read(buffer.data(), n);
            crc = updateCrc(crc, buffer.data(), n);
            file_.append(buffer.data(), n);
            done += n;
            bytesDone_ += n;
            report();
        }
        packed_[index] = {size, crc};
        ++entriesDone_;
        report();
    }

    void queue(std::size_t index, SourceReader& reader, std::size_t count, bool singleUnit, bool last)
    {
        std::unique_ptr<Piece> piece;
        if (!spare_.empty()) {
            piece = std::move(spare_.back());
            spare_.pop_back();
        } else {
            piece = std::make_unique<Piece>();
        }
        if (piece->raw.size() < count)
            piece->raw.resize(count);
        piece->rawSize = count;
        reader.read(piece->raw.data(), count);
        PackedEntry& packed = packed_[index];
        packed.crc = updateCrc(packed.crc, piece->raw.data(), count);
        packed.size += count;
        compressors_->submit(*piece);
        pending_.push_back({std::move(piece), index, singleUnit, last});
        while (pending_.size() >= maxPending_)
            retireOldest();
    }

    void retireOldest()
    {
        Pending p = std::move(pending_.front());
        pending_.pop_front();
        compressors_->wait(*p.piece);
        const Piece& piece = *p.piece;
        const unsigned char* data = piece.compressed ? piece.stored.data() : piece.raw.data();
        const std::size_t count = piece.compressed ? piece.stored.size() : piece.rawSize;
        const std::uint64_t size = sourceSize(p.entry);

        if (p.singleUnit) {
            blocks_[p.entry] = {file_.end(), static_cast<std::uint32_t>(count), static_cast<std::uint32_t>(size),
                                piece.compressed ? FileExists | FileCompress | FileSingleUnit : FileExists};
            file_.append(data, count);
        } else {
            if (!current_ || current_->index != p.entry) {
                // The sector offset table is written once the sectors' sizes are known.
                current_ = EntryInProgress{p.entry, file_.end(), {}, false};
                const std::uint64_t sectors = sectorCount(size, sectorSize_);
                current_->offsets.reserve(static_cast<std::size_t>(sectors + 1));
                current_->offsets.push_back(static_cast<std::uint32_t>(4 * (sectors + 1)));
                file_.skip(4 * (sectors + 1));
            }
            file_.append(data, count);
            current_->offsets.push_back(static_cast<std::uint32_t>(file_.end() - current_->start));
            if (p.lastOfEntry) {
                const std::string table = wordsToBytes(current_->offsets);
                file_.writeAt(current_->start, table.data(), table.size());
                blocks_[p.entry] = {current_->start, current_->offsets.back(), static_cast<std::uint32_t>(size),
                                    FileExists | FileCompress};
                current_.reset();
            }
        }
        bytesDone_ += piece.rawSize;
        if (p.lastOfEntry)
            ++entriesDone_;
        spare_.push_back(std::move(p.piece));
        report();
    }

    std::uint64_t sourceSize(std::size_t index) const
    {
        const PackageSource& s = sources_[index];
        return s.diskPath.empty() ? s.bytes.size() : s.size;
    }

    void report() const
    {
        if (progress_)
            progress_(entriesDone_, bytesDone_);
    }

    void writeTables()
    {
        std::vector<std::uint32_t> hashes = tables::emptyHashTable(hashSlots_);
        std::vector<std::uint32_t> blockWords;
        std::vector<std::uint16_t> highWords;
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            const BlockEntry& b = blocks_[i];
            blockWords.insert(blockWords.end(), {static_cast<std::uint32_t>(b.pos), b.storedSize, b.size, b.flags});
            highWords.push_back(static_cast<std::uint16_t>(b.pos >> 32));
            // The table has twice the slots of the names.
            if (!tables::placeName(hashes, sources_[i].name, 0, static_cast<std::uint32_t>(i)))
                throw std::logic_error("the package's hash table was made too small");
        }

        const std::uint64_t hashPos = file_.end();
        const std::uint64_t blockPos = hashPos + std::uint64_t(hashSlots_) * 16;
        const std::uint64_t highPos = blockPos + sources_.size() * 16;
        // Format 1 counts every offset and the archive's size in 32 bits.
        const bool format2 = highPos >= FourGiB;
        if (format2 && headerRoom_ < Format2HeaderSize)
            throw std::logic_error("a package past 4 GiB was taken for a small one");
        const std::uint64_t end = format2 ? highPos + sources_.size() * 2 : highPos;
        const std::string hashBytes = tables::encryptedHashTable(hashes);
        const std::string blockBytes = tables::encryptedBlockTable(blockWords);
        file_.append(hashBytes.data(), hashBytes.size());
        file_.append(blockBytes.data(), blockBytes.size());
        if (format2) {
            std::string high;
            for (std::uint16_t w : highWords)
                put16(high, w);
            file_.append(high.data(), high.size());
        }

        // Past 4 GiB the 32-bit size field is cut short, as StormLib writes
        // it too; readers take such an archive to the end of the file.
        const std::string header = tables::encodeHeader(
            {end, hashPos, blockPos, hashSlots_, static_cast<std::uint32_t>(sources_.size())},
            static_cast<std::uint16_t>(options_.sectorShift),
            format2 ? std::optional<std::uint64_t>(highPos) : std::nullopt);
        file_.writeAt(0, header.data(), header.size());
    }

    std::string path_;
    PackageFile file_;
    const std::vector<PackageSource>& sources_;
    const PackageOptions& options_;
    const PackProgress& progress_;
    std::vector<BlockEntry> blocks_;
    std::vector<PackedEntry> packed_;
    std::uint32_t sectorSize_;
    std::uint32_t hashSlots_ = 16;
    std::uint32_t headerRoom_ = Format1HeaderSize;
    Compressors* compressors_ = nullptr;
    std::size_t maxPending_ = 1;
    std::deque<Pending> pending_;
    std::vector<std::unique_ptr<Piece>> spare_;
    std::optional<EntryInProgress> current_;
    std::size_t entriesDone_ = 0;
    std::uint64_t bytesDone_ = 0;
};

} // namespace

std::uint32_t updateCrc(std::uint32_t crc, const void* data, std::size_t count)
{
    const auto* at = static_cast<const Bytef*>(data);
    while (count > 0) {
        const auto n = static_cast<uInt>(std::min<std::size_t>(count, 1u << 30));
        crc = static_cast<std::uint32_t>(crc32(crc, at, n));
        at += n;
        count -= n;
    }
    return crc;
}

std::vector<PackedEntry> writePackage(platform::File& file, const std::string& path,
                                      const std::vector<PackageSource>& sources, const PackageOptions& options,
                                      const PackProgress& progress)
{
    return Writer(file, path, sources, options, progress).run();
}

} // namespace tovrane
