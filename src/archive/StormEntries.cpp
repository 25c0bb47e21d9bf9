/*
 * Pairs rows of the file table with names by hashing, so that a walk need not open each entry by
 * number. guessRowNames copies StormLib's hash table, maps each slot's pair of name hashes to its
 * row, then hashes the lines of the archive's list and looks them up. The results are candidates:
 * forEachEntry confirms one through rowOf and knownName before using it.
 */
#include "StormEntries.h"

#include "MpqCrypt.h"

#include <algorithm>
#include <cctype>
#include <unordered_map>
#include <vector>

namespace sfmpq {

std::string knownName(HANDLE file)
{
    DWORD needed = 0;
    SFileGetFileInfo(file, SFileInfoFileEntry, nullptr, 0, &needed);
    // The call above only asks for the size; a structure plus a lone terminator holds no name.
    if (needed <= sizeof(TFileEntry) + 1)
        return {};
    std::vector<char> info(needed);
    // The final zero guarantees that the string built below ends inside the buffer.
    if (!SFileGetFileInfo(file, SFileInfoFileEntry, info.data(), needed, nullptr) || info.back() != '\0')
        return {};
    return std::string(info.data() + sizeof(TFileEntry));
}

namespace {

// The archive's list as StormLib reads it; empty when there is none. Its
// open checked that it reads whole.
std::string listContent(HANDLE storm)
{
    HANDLE file = nullptr;
    if (!inLocale(LANG_NEUTRAL, [&] { return ::SFileOpenFileEx(storm, "(listfile)", SFILE_OPEN_FROM_MPQ, &file); }))
        return {};
    DWORD size = 0;
    ::SFileGetFileInfo(file, SFileInfoFileSize, &size, sizeof size, nullptr);
    std::string content(size, '\0');
    DWORD got = 0;
    // A short read drops the whole list, so no truncated name is hashed.
    if (size == 0 || !::SFileReadFile(file, content.data(), size, &got, nullptr) || got != size)
        content.clear();
    ::SFileCloseFile(file);
    return content;
}

} // namespace

std::vector<RowGuess> guessRowNames(HANDLE storm, DWORD tableSize)
{
    DWORD bytes = 0;
    ::SFileGetFileInfo(storm, SFileMpqHashTable, nullptr, 0, &bytes);
    std::vector<TMPQHash> slots(bytes / sizeof(TMPQHash));
    if (slots.empty() || !::SFileGetFileInfo(storm, SFileMpqHashTable, slots.data(), bytes, nullptr))
        return {};
    std::vector<RowGuess> guesses(tableSize);
    std::vector<DWORD> holders(tableSize);
    std::unordered_multimap<std::uint64_t, DWORD> byName; // name hashes to rows
    for (const TMPQHash& slot : slots) {
        const DWORD row = MPQ_BLOCK_INDEX((&slot));
        if (row >= tableSize)
            continue;
        if (++holders[row] == 1)
            guesses[row].locale = slot.lcLocale;
        // One name in two languages gives two slots with equal hashes, hence a multimap.
        byName.emplace(std::uint64_t(slot.dwName1) << 32 | slot.dwName2, row);
    }
    for (DWORD row = 0; row < tableSize; ++row)
        if (holders[row] != 1)
            guesses[row].locale = 0;
    const std::string list = listContent(storm);
    for (std::size_t at = 0; at < list.size();) {
        // For "a\r\nb" the ends are 1, 2 and 4: the empty piece between CR and LF is skipped, and
        // min turns npos into the length.
        const std::size_t end = std::min(list.find_first_of("\r\n", at), list.size());
        const std::string name = list.substr(at, end - at);
        at = end + 1;
        if (name.empty())
            continue;
        using tovrane::mpqcrypt::hashString;
        const auto [from, to] = byName.equal_range(std::uint64_t(hashString(name, 1)) << 32 | hashString(name, 2));
        for (auto it = from; it != to; ++it)
            if (guesses[it->second].name.empty())
                guesses[it->second].name = name;
    }
    return guesses;
}

DWORD rowOf(HANDLE file)
{
    // Stays if the query fails, and equals no row that forEachEntry visits.
    DWORD row = 0xFFFFFFFF;
    ::SFileGetFileInfo(file, SFileInfoFileIndex, &row, sizeof row, nullptr);
    return row;
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // toupper is undefined for negative values, which a plain char may hold.
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace sfmpq
