#include "Compressors.h"

#include <zlib.h>

#include <new>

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

} // namespace

Compressors::Compressors(unsigned count, int level) : level_(level)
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
    z_stream stream{};
    const bool ready = deflateInit2(&stream, level_, Z_DEFLATED, 15, 9, Z_DEFAULT_STRATEGY) == Z_OK;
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
        compress(ready ? &stream : nullptr, *piece);
        {
            std::lock_guard lock(mutex_);
            piece->done = true;
        }
        finished_.notify_all();
    }
    if (ready)
        deflateEnd(&stream);
}

} // namespace tovrane
