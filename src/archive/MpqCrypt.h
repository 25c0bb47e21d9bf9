#pragma once

// The archive format's encryption: the table every key and name hash comes
// from, the name hash, and table encryption both ways. Shared by the writer
// and by the check an archive passes before StormLib opens it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrane::mpqcrypt {

inline const std::array<std::uint32_t, 0x500>& cryptTable()
{
    static const auto table = [] {
        std::array<std::uint32_t, 0x500> t{};
        std::uint32_t seed = 0x00100001;
        for (std::uint32_t i = 0; i < 0x100; ++i) {
            for (std::uint32_t j = 0, index = i; j < 5; ++j, index += 0x100) {
                seed = (seed * 125 + 3) % 0x2AAAAB;
                const std::uint32_t high = (seed & 0xFFFF) << 16;
                seed = (seed * 125 + 3) % 0x2AAAAB;
                t[index] = high | (seed & 0xFFFF);
            }
        }
        return t;
    }();
    return table;
}

// type 0: table position, 1 and 2: the name's two checks, 3: a file key.
inline std::uint32_t hashString(const std::string& text, std::uint32_t type)
{
    std::uint32_t seed1 = 0x7FED7FED;
    std::uint32_t seed2 = 0xEEEEEEEE;
    for (unsigned char c : text) {
        std::uint32_t ch = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
        seed1 = cryptTable()[type * 0x100 + ch] ^ (seed1 + seed2);
        seed2 = ch + seed1 + seed2 + (seed2 << 5) + 3;
    }
    return seed1;
}

// Tables of game archives run to hundreds of thousands of words, so the
// loops hold the table and its stream's slice in locals.
inline void encrypt(std::vector<std::uint32_t>& words, std::uint32_t key)
{
    const std::uint32_t* const stream = cryptTable().data() + 0x400;
    std::uint32_t seed = 0xEEEEEEEE;
    for (std::uint32_t& word : words) {
        seed += stream[key & 0xFF];
        const std::uint32_t plain = word;
        word = plain ^ (key + seed);
        key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
        seed = plain + seed + (seed << 5) + 3;
    }
}

inline void decrypt(std::vector<std::uint32_t>& words, std::uint32_t key)
{
    const std::uint32_t* const stream = cryptTable().data() + 0x400;
    std::uint32_t seed = 0xEEEEEEEE;
    for (std::uint32_t& word : words) {
        seed += stream[key & 0xFF];
        const std::uint32_t plain = word ^ (key + seed);
        key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
        seed = plain + seed + (seed << 5) + 3;
        word = plain;
    }
}

// Encrypts the whole little-endian words of bytes in place, as sectors are
// stored; a tail of fewer than four bytes stays as it is.
inline void encryptBytes(unsigned char* bytes, std::size_t count, std::uint32_t key)
{
    const std::uint32_t* const stream = cryptTable().data() + 0x400;
    std::uint32_t seed = 0xEEEEEEEE;
    for (std::size_t at = 0; at + 4 <= count; at += 4) {
        unsigned char* const word = bytes + at;
        seed += stream[key & 0xFF];
        const std::uint32_t plain = std::uint32_t(word[0]) | std::uint32_t(word[1]) << 8 | std::uint32_t(word[2]) << 16
            | std::uint32_t(word[3]) << 24;
        const std::uint32_t cipher = plain ^ (key + seed);
        for (int i = 0; i < 4; ++i)
            word[i] = static_cast<unsigned char>(cipher >> (8 * i));
        key = ((~key << 0x15) + 0x11111111) | (key >> 0x0B);
        seed = plain + seed + (seed << 5) + 3;
    }
}

// hashString("(hash table)", 3) and hashString("(block table)", 3): the
// keys of every archive's two classic tables.
constexpr std::uint32_t HashTableKey = 0xC3AF3770;
constexpr std::uint32_t BlockTableKey = 0xEC83B3A3;

// The key of an entry comes from its name without folders; an entry whose
// key follows its place (MPQ_FILE_FIX_KEY) mixes in its offset and size.
inline std::uint32_t entryKey(const std::string& name)
{
    const auto slash = name.find_last_of("\\/");
    return hashString(slash == std::string::npos ? name : name.substr(slash + 1), 3);
}

} // namespace tovrane::mpqcrypt
