#pragma once

// Threads that compress sectors, in any order, while the thread
// that hands them over reads the next ones and writes out the oldest in
// order. Shared by both writers of compressed entries: the package writer
// and the writer that appends to a target.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrane {

// How entries are compressed, by the methods games read: zlib since
// WarCraft III; PKWARE behind the compress flag for StarCraft and Diablo II,
// which know no zlib; the implode flag for Diablo, which knows only that.
enum class Compression { Zlib, Pkware, Implode, None };

// One unit of compression: a whole small file or one sector of a large one.
struct Piece {
    std::vector<unsigned char> raw;
    std::size_t rawSize = 0;
    std::vector<unsigned char> stored;
    // stored holds what the method made of raw: a compression byte and its
    // stream behind the compress flag, the bare stream for the implode flag.
    bool compressed = false;
    // Set where raw is mostly checksums, as an archive's attributes are:
    // when no word of it repeats, it is kept as it is without trying, for
    // checksums never shrink and zlib spends as long failing on them as on
    // a text it halves. Repeated words (zeros, equal files, times) are
    // what zlib can shrink, and such a piece is compressed as any other.
    bool checksums = false;
    std::atomic<bool> done{false};
};

class Compressors {
public:
    // Up to count threads compressing by method; zlib at that level. The writer
    // keeps at most ahead pieces handed over and not yet waited for.
    Compressors(unsigned count, std::size_t ahead, int level, Compression method = Compression::Zlib);
    // Finishes what was handed over, then stops the threads.
    ~Compressors();
    Compressors(const Compressors&) = delete;
    Compressors& operator=(const Compressors&) = delete;

    // The piece must stay where it is until wait() returns for it. One
    // thread submits and waits.
    void submit(Piece& piece);
    void wait(const Piece& piece);

private:
    void addWorker();
    void work();

    int level_;
    Compression method_;
    const unsigned workers_; // at most
    std::size_t wakeBatch_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable finished_;
    std::deque<Piece*> queue_;
    unsigned idle_ = 0;                          // workers asleep on wake_
    unsigned waking_ = 0;                        // of them, those woken and not yet running
    std::atomic<const Piece*> awaited_{nullptr}; // what wait() sleeps for
    bool stopping_ = false;
    std::vector<std::thread> threads_; // started and joined by the writer's thread
};

} // namespace tovrane
