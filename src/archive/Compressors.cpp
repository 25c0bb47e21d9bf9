#include "Compressors.h"

#include <StormLib.h>
#include <zlib.h>

#include <cstring>
#include <new>
#include <optional>

namespace tovrane {

namespace {

constexpr unsigned char MethodZlib = 0x02;

// A piece that does not shrink, or that zlib fails on, is stored as it is.
void compress(z_stream* stream, Piece& piece)
{
    piece.compressed = false;
    if (!stream || piece.rawSize == 0)
        return;
    try {
        const uLong bound = deflateBound(stream, static_cast<uLong>(piece.rawSize));
        piece.stored.resize(1 + static_cast<std::size_t>(bound));
    } catch (const std::bad_alloc&) {
        return;
    }
    deflateReset(stream);
    stream->next_in = piece.raw.data();
    stream->avail_in = static_cast<uInt>(piece.rawSize);
    stream->next_out = piece.stored.data() + 1;
    stream->avail_out = static_cast<uInt>(piece.stored.size() - 1);
    if (deflate(stream, Z_FINISH) != Z_STREAM_END)
        return;
    const std::size_t size = 1 + static_cast<std::size_t>(stream->total_out);
    if (size >= piece.rawSize)
        return;
    piece.stored[0] = MethodZlib;
    piece.stored.resize(size);
    piece.compressed = true;
}

// PKWARE, with or without the compression byte before it, as StormLib's
// own writer does it: into a buffer no larger than the sector, and stored
// as it is when it does not shrink.
void implode(Compression method, Piece& piece)
{
    piece.compressed = false;
    if (piece.rawSize == 0)
        return;
    try {
        piece.stored.resize(piece.rawSize);
    } catch (const std::bad_alloc&) {
        return;
    }
    int size = static_cast<int>(piece.stored.size());
    const int done = method == Compression::Implode
        ? SCompImplode(piece.stored.data(), &size, piece.raw.data(), static_cast<int>(piece.rawSize))
        : SCompCompress(piece.stored.data(), &size, piece.raw.data(), static_cast<int>(piece.rawSize),
                        MPQ_COMPRESSION_PKWARE, 0, 0);
    if (!done || size <= 0 || static_cast<std::size_t>(size) >= piece.rawSize)
        return;
    piece.stored.resize(static_cast<std::size_t>(size));
    piece.compressed = true;
}

// Whether some aligned 32-bit word of the piece comes twice.
bool repeatsWord(const Piece& piece)
{
    const std::size_t words = piece.rawSize / 4;
    int bits = 1;
    while (bits < 31 && (std::size_t(1) << bits) < 2 * words)
        ++bits;
    const std::size_t mask = (std::size_t(1) << bits) - 1;
    std::vector<std::uint32_t> seen(mask + 1);
    std::vector<bool> used(mask + 1);
    for (std::size_t i = 0; i < words; ++i) {
        std::uint32_t word;
        std::memcpy(&word, piece.raw.data() + 4 * i, 4);
        std::size_t slot = static_cast<std::uint32_t>(word * 0x9E3779B1u) >> (32 - bits);
        for (; used[slot]; slot = (slot + 1) & mask)
            if (seen[slot] == word)
                return true;
        used[slot] = true;
        seen[slot] = word;
    }
    return false;
}

// A zlib stream, set up once per thread and reset for every piece.
class Deflater {
public:
    Deflater(int level, int windowBits, int memLevel)
        : ready_(deflateInit2(&stream_, level, Z_DEFLATED, windowBits, memLevel, Z_DEFAULT_STRATEGY) == Z_OK)
    {
    }
    ~Deflater()
    {
        if (ready_)
            deflateEnd(&stream_);
    }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;
    z_stream* get() { return ready_ ? &stream_ : nullptr; }

private:
    z_stream stream_{};
    bool ready_;
};

// Games keep their entries in 4 KiB sectors, and each sector is one zlib
// stream, reset for each. A window of 8 KiB still finds every match within
// a sector, and zlib's default hash (memLevel 8) is half the size of the
// largest, so a reset clears 64 KiB instead of 128 KiB. Measured on text
// and on program code in 4 KiB sectors: 4 to 6% faster than the largest
// settings, with output within 0.01% of theirs. A smaller hash is slower:
// its chains grow longer.
constexpr std::size_t SmallPiece = 4096;

} // namespace

Compressors::Compressors(unsigned count, int level, Compression method) : level_(level), method_(method)
{
    for (unsigned i = 0; i < count; ++i)
        threads_.emplace_back([this] { work(); });
}

Compressors::~Compressors()
{
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

void Compressors::submit(Piece& piece)
{
    {
        std::lock_guard lock(mutex_);
        piece.done = false;
        queue_.push_back(&piece);
    }
    wake_.notify_one();
}

void Compressors::wait(const Piece& piece)
{
    std::unique_lock lock(mutex_);
    finished_.wait(lock, [&] { return piece.done; });
}

void Compressors::work()
{
    const bool zlib = method_ == Compression::Zlib;
    std::optional<Deflater> large, small;
    if (zlib) {
        large.emplace(level_, 15, 9);
        small.emplace(level_, 13, 8);
    }
    for (;;) {
        Piece* piece = nullptr;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
            if (queue_.empty())
                break;
            piece = queue_.front();
            queue_.pop_front();
        }
        if (piece->checksums && !repeatsWord(*piece))
            piece->compressed = false;
        else if (!zlib)
            implode(method_, *piece);
        else
            compress(piece->rawSize <= SmallPiece ? small->get() : large->get(), *piece);
        {
            std::lock_guard lock(mutex_);
            piece->done = true;
        }
        finished_.notify_all();
    }
}

} // namespace tovrane
