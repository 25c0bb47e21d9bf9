#include "AppendedTables.h"

#include "LittleEndian.h"

#include <algorithm>
#include <ctime>
#include <unordered_set>
#include <vector>

namespace tovrane {

namespace {

constexpr std::uint32_t AttributesVersion = 100;
constexpr std::uint32_t AttributeCrc = 1, AttributeTime = 2, AttributeMd5 = 4;

std::string upper(std::string name)
{
    for (char& c : name)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return name;
}

std::size_t bytesPerRow(std::uint32_t flags)
{
    return ((flags & AttributeCrc) ? 4 : 0) + ((flags & AttributeTime) ? 8 : 0) + ((flags & AttributeMd5) ? 16 : 0);
}

} // namespace

std::string listWith(const std::string& oldList, const std::vector<std::string>& added,
                     const std::vector<std::string>& removed)
{
    // Only the change's own names are looked for: a list of a game archive
    // holds tens of thousands of lines, and each is passed over once.
    std::unordered_set<std::string> wanted, gone;
    for (const std::string& name : added)
        wanted.insert(upper(name));
    for (const std::string& name : removed)
        gone.insert(upper(name));
    std::unordered_set<std::string> listed;
    std::string list, key;
    if (gone.empty())
        list = oldList;
    // Names are split at separators as a reader of the list splits them;
    // removed names are dropped by whole lines, which keep their own form.
    // Only a name as long as one looked for is compared.
    std::vector<bool> lengths;
    for (const std::string& name : wanted) {
        lengths.resize(std::max(lengths.size(), name.size() + 1));
        lengths[name.size()] = true;
    }
    const char* const text = oldList.data();
    std::size_t from = 0;
    for (std::size_t at = 0; at <= oldList.size(); ++at) {
        if (at < oldList.size() && text[at] != ';' && text[at] != '\r' && text[at] != '\n')
            continue;
        const std::size_t length = at - from;
        if (length < lengths.size() && lengths[length]) {
            key = upper(oldList.substr(from, length));
            // A removed name's lines go, so it counts as unlisted.
            if (wanted.count(key) && !gone.count(key))
                listed.insert(key);
        }
        from = at + 1;
    }
    if (!gone.empty()) {
        // The list keeps its own lines, less those of removed names.
        std::size_t at = 0;
        while (at < oldList.size()) {
            const std::size_t to = oldList.find_first_of("\r\n", at);
            const std::string line = oldList.substr(at, to == std::string::npos ? std::string::npos : to - at);
            at = to == std::string::npos ? oldList.size() : oldList.find_first_not_of("\r\n", to);
            if (at == std::string::npos)
                at = oldList.size();
            if (!line.empty() && !gone.count(upper(line)))
                list += line + "\r\n";
        }
    }
    if (!list.empty() && list.back() != '\n')
        list += "\r\n";
    for (const std::string& name : added)
        if (listed.insert(upper(name)).second)
            list += name + "\r\n";
    return list;
}

bool attributesCarryOver(const std::string& content, std::size_t blockRows)
{
    if (content.size() < 8 || le32(content, 0) != AttributesVersion)
        return false;
    const std::uint32_t flags = le32(content, 4);
    if (flags & ~(AttributeCrc | AttributeTime | AttributeMd5))
        return false;
    const std::size_t perRow = bytesPerRow(flags);
    return perRow > 0 && (content.size() - 8) % perRow == 0 && (content.size() - 8) / perRow <= blockRows;
}

std::string attributesWith(const std::string& old, std::size_t rows, const std::vector<AttributesRow>& written,
                           const std::vector<std::uint32_t>& freed)
{
    const std::uint32_t flags = le32(old, 4);
    const std::size_t perRow = bytesPerRow(flags);
    const std::size_t oldRows = perRow ? (old.size() - 8) / perRow : 0;
    const std::size_t keptRows = std::min(rows, oldRows);
    const std::uint64_t now = (static_cast<std::uint64_t>(std::time(nullptr)) + 11644473600ull) * 10000000ull;
    std::string out(8 + rows * perRow, '\0');
    putLe32(out, 0, AttributesVersion);
    putLe32(out, 4, flags);
    // Each array in turn, CRCs, times, MD5s: the old one as a whole, freed
    // rows emptied, the change's rows written over it.
    std::size_t from = 8, to = 8;
    for (const auto& [flag, width] : {std::pair{AttributeCrc, 4u}, {AttributeTime, 8u}, {AttributeMd5, 16u}}) {
        if (!(flags & flag))
            continue;
        std::copy_n(old.data() + from, keptRows * width, out.data() + to);
        for (const std::uint32_t row : freed)
            if (row < rows)
                std::fill_n(out.data() + to + std::size_t(row) * width, width, '\0');
        for (const AttributesRow& w : written) {
            if (w.block >= rows)
                continue;
            const std::size_t at = to + std::size_t(w.block) * width;
            if (flag == AttributeCrc)
                putLeAt(out, at, w.crc, 4);
            else if (flag == AttributeTime)
                putLeAt(out, at, now, 8);
            else
                std::copy_n(w.md5.data(), std::min<std::size_t>(16, w.md5.size()), out.data() + at);
        }
        from += oldRows * width;
        to += rows * width;
    }
    return out;
}

} // namespace tovrane
