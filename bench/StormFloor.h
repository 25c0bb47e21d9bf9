#pragma once

// The least the archive library needs for a patch: StormLib called directly,
// in place, from files already on disk. Benchmarks only; the program itself
// reaches StormLib through its archive layer.

#include <string>
#include <utility>
#include <vector>

// Adds every (disk file, entry name) with encryption and the compression
// given (StormLib's MPQ_COMPRESSION_ value; zlib unless told), replacing
// entries of the same name, compacts, closes and flushes the archive to disk.
// Returns an empty string, or what failed.
std::string stormFloor(const std::string& archive, const std::vector<std::pair<std::string, std::string>>& files,
                       unsigned compression = 0x02);
