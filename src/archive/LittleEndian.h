#pragma once

// Little-endian words, as every number in an archive and its tables is
// stored, whatever the machine's own order: appended to bytes being built,
// written at a place in them, read from them.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

inline void put16(std::string& out, std::uint16_t value)
{
    out.push_back(static_cast<char>(value & 0xFF));
    out.push_back(static_cast<char>(value >> 8));
}

inline void put32(std::string& out, std::uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// Writes over the count bytes at at, which must exist.
inline void putLeAt(std::string& bytes, std::size_t at, std::uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + i] = static_cast<char>(value >> (8 * i));
}

inline void putLe32(std::string& bytes, std::size_t at, std::uint32_t value)
{
    putLeAt(bytes, at, value, 4);
}

// The words that start at p, which must hold them.
inline std::uint16_t le16(const unsigned char* p)
{
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::uint32_t le32(const unsigned char* p)
{
    return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 | std::uint32_t(p[3]) << 24;
}

inline std::uint64_t le64(const unsigned char* p)
{
    return std::uint64_t(le32(p)) | std::uint64_t(le32(p + 4)) << 32;
}

// The four bytes at at, which must exist.
inline std::uint32_t le32(const std::string& bytes, std::size_t at)
{
    return le32(reinterpret_cast<const unsigned char*>(bytes.data()) + at);
}

inline std::string wordsToBytes(const std::vector<std::uint32_t>& words)
{
    std::string out;
    out.reserve(words.size() * 4);
    for (const std::uint32_t word : words)
        put32(out, word);
    return out;
}

} // namespace tovrane
