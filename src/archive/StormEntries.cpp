#include "StormEntries.h"

#include <algorithm>
#include <cctype>
#include <vector>

namespace sfmpq {

std::string knownName(HANDLE file)
{
    DWORD needed = 0;
    SFileGetFileInfo(file, SFileInfoFileEntry, nullptr, 0, &needed);
    if (needed <= sizeof(TFileEntry) + 1)
        return {};
    std::vector<char> info(needed);
    if (!SFileGetFileInfo(file, SFileInfoFileEntry, info.data(), needed, nullptr) || info.back() != '\0')
        return {};
    return std::string(info.data() + sizeof(TFileEntry));
}

bool sameNameIgnoringCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size()
        && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::toupper(static_cast<unsigned char>(x)) == std::toupper(static_cast<unsigned char>(y));
           });
}

} // namespace sfmpq
