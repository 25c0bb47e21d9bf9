#pragma once

// What a look at a file found, kept with every read the look made. A run
// asks about one archive many times over, and decrypting the tables of a game
// archive of tens of thousands of entries is most of each answer; reading
// them again and comparing costs a tenth of that. A look whose result
// follows from its reads alone gives the same result when the same reads
// return the same bytes, so a kept result is exactly what the look would
// find again, never a guess about whether the file changed.

#include "DiskBytes.h"

#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sfmpq::check {

template <class Result> class ReadMemo {
public:
    // The kept result for key when the file behind disk still reads the same.
    std::optional<Result> find(const std::string& key, DiskBytes& disk)
    {
        std::vector<std::shared_ptr<const Kept>> candidates;
        {
            std::lock_guard lock(mutex_);
            for (const auto& kept : kept_)
                if (kept->key == key && kept->size == disk.size())
                    candidates.push_back(kept);
        }
        for (const auto& kept : candidates)
            if (readsSame(disk, kept->reads))
                return kept->result;
        return std::nullopt;
    }

    void keep(std::string key, std::uint64_t size, std::vector<DiskBytes::Read> reads, const Result& result)
    {
        std::size_t bytes = 0;
        for (const DiskBytes::Read& read : reads) {
            if (!read.ok && !read.outOfBounds)
                return; // a failure of the disk may not repeat
            bytes += read.bytes.size();
        }
        if (bytes > MaxBytes)
            return;
        auto kept = std::make_shared<const Kept>(Kept{std::move(key), size, std::move(reads), result});
        std::lock_guard lock(mutex_);
        kept_.push_front(std::move(kept));
        if (kept_.size() > MaxKept)
            kept_.pop_back();
    }

private:
    // Two archives at a time, the target and the package or the record,
    // and no more than game archives' tables take.
    static constexpr std::size_t MaxKept = 2;
    static constexpr std::size_t MaxBytes = 8u << 20;

    struct Kept {
        std::string key;
        std::uint64_t size;
        std::vector<DiskBytes::Read> reads;
        Result result;
    };

    static bool readsSame(DiskBytes& disk, const std::vector<DiskBytes::Read>& reads)
    {
        for (const DiskBytes::Read& read : reads) {
            if (read.outOfBounds)
                continue; // the same size refuses the same range
            // Tables of game archives run to megabytes: read into memory
            // that nothing fills first.
            const auto now = std::make_unique_for_overwrite<char[]>(read.bytes.size());
            if (!disk.read(read.offset, now.get(), read.bytes.size())
                || std::memcmp(now.get(), read.bytes.data(), read.bytes.size()) != 0)
                return false;
        }
        return true;
    }

    std::mutex mutex_;
    std::deque<std::shared_ptr<const Kept>> kept_; // newest first
};

} // namespace sfmpq::check
