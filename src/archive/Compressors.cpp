#include "Compressors.h"

#include <StormLib.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <optional>
#include <system_error>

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

// Sleeping workers are woken for a quarter of what the writer keeps handed
// over at once, or when it waits for a piece. Each wake and each sleep is a
// system call on Linux, and on wine a round trip to its server as well:
// woken for every few sectors, the workers spent more time being woken than
// compressing. Measured on 2,000 text entries: a batch of 8 took 2.6 times
// Linux's time under wine, one of 120 (a window of 480) 1.5 times.
std::size_t wakeBatchFor(std::size_t ahead)
{
    return std::clamp<std::size_t>(ahead / 4, 1, 128);
}

} // namespace

Compressors::Compressors(unsigned count, std::size_t ahead, int level, Compression method)
    : level_(level), method_(method), workers_(std::max(count, 1u)), wakeBatch_(wakeBatchFor(ahead))
{
    threads_.reserve(workers_);
    threads_.emplace_back([this] { work(); });
}

// Workers are started as the work asks for them, up to their number: a
// small patch needs one or two, and each thread started and ended costs a
// millisecond under wine.
void Compressors::addWorker()
{
    try {
        threads_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
        // Those running do it all.
    }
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
    piece.done.store(false);
    bool wake = false;
    bool grow = false;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back(&piece);
        if (queue_.size() >= wakeBatch_) {
            wake = idle_ > waking_;
            waking_ += wake ? 1 : 0;
            grow = !wake && threads_.size() < workers_;
        }
    }
    if (wake)
        wake_.notify_one();
    if (grow)
        addWorker();
}

void Compressors::wait(const Piece& piece)
{
    // Most pieces are done before they are asked for: no lock then.
    if (piece.done.load())
        return;
    std::unique_lock lock(mutex_);
    // The worker looks at awaited_ after it marks the piece done: either it
    // sees this, or this sees the piece done.
    awaited_.store(&piece);
    if (!piece.done.load()) {
        // Pieces short of a batch wait for no one else.
        if (idle_ > waking_ && !queue_.empty()) {
            waking_ = idle_;
            wake_.notify_all();
        }
        finished_.wait(lock, [&] { return piece.done.load(); });
    }
    awaited_.store(nullptr);
}

void Compressors::work()
{
    const bool zlib = method_ == Compression::Zlib;
    std::optional<Deflater> large, small;
    if (zlib) {
        large.emplace(level_, 15, 9);
        small.emplace(level_, 13, 8);
    }
    std::vector<Piece*> taken;
    for (;;) {
        taken.clear();
        bool wakeAnother = false;
        {
            std::unique_lock lock(mutex_);
            while (!stopping_ && queue_.empty()) {
                ++idle_;
                wake_.wait(lock);
                --idle_;
                waking_ -= waking_ > 0 ? 1 : 0;
            }
            if (queue_.empty())
                break;
            // A share of the queue at a time, the oldest first, so that the
            // workers meet at the lock once for several pieces; never so many
            // that the others stay idle.
            const std::size_t share = std::clamp<std::size_t>(queue_.size() / workers_, 1, 8);
            for (std::size_t i = 0; i < share; ++i) {
                taken.push_back(queue_.front());
                queue_.pop_front();
            }
            wakeAnother = idle_ > waking_ && queue_.size() >= wakeBatch_;
            waking_ += wakeAnother ? 1 : 0;
        }
        // Another worker only for a batch's worth still waiting: where the
        // reading is slower than the compressing, one worker keeps up and
        // the rest sleep on.
        if (wakeAnother)
            wake_.notify_one();
        for (Piece* piece : taken) {
            if (piece->checksums && !repeatsWord(*piece))
                piece->compressed = false;
            else if (!zlib)
                implode(method_, *piece);
            else
                compress(piece->rawSize <= SmallPiece ? small->get() : large->get(), *piece);
            piece->done.store(true);
            if (awaited_.load() == piece) {
                // Taken, the lock waits until the writer sleeps on finished_.
                std::lock_guard lock(mutex_);
                finished_.notify_one();
            }
        }
    }
}

} // namespace tovrane
