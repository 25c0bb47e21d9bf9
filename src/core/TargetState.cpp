/*
 * Describes the state of a target as one line of text and later tells whether the target is still
 * in it. fileState() identifies a file by device and inode alone; headerState() adds a position
 * and the bytes expected there, in hex so that they hold no spaces. targetIsIn() parses either
 * form, and text it cannot parse counts as no match.
 */
#include "TargetState.h"

#include "TargetFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <sstream>

namespace tovrane {

std::string hexBytes(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes)
        out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// Accepts only what hexBytes() writes: pairs of lowercase digits. "4d" gives 4 * 16 + 13 = 77,
// while "4D" and "4d5" are refused.
std::optional<std::string> unhexBytes(const std::string& text)
{
    if (text.size() % 2)
        return std::nullopt;
    std::string out;
    for (std::size_t i = 0; i < text.size(); i += 2) {
        const auto value = [](char c) { return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1; };
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

std::string fileState(const struct stat& file)
{
    return "file " + std::to_string(file.st_dev) + " " + std::to_string(file.st_ino);
}

std::string headerState(const struct stat& file, std::uint64_t headerPos, const std::string& header)
{
    return "header " + std::to_string(file.st_dev) + " " + std::to_string(file.st_ino) + " "
        + std::to_string(headerPos) + " " + hexBytes(header);
}

bool targetIsIn(const std::string& target, const std::string& state)
{
    std::istringstream in(state);
    std::string kind, headerHex;
    std::uint64_t device = 0, inode = 0, headerPos = 0;
    if (!(in >> kind >> device >> inode))
        return false;
    // A target replaced by another file has a different inode and fails here, whatever its
    // content.
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_dev) != device
        || static_cast<std::uint64_t>(st.st_ino) != inode)
        return false;
    // For this kind the content is not looked at, so an edit in place still matches.
    if (kind == "file")
        return true;
    if (kind != "header" || !(in >> headerPos >> headerHex))
        return false;
    const std::optional<std::string> header = unhexBytes(headerHex);
    if (!header || header->empty())
        return false;
    // As many bytes are read as were recorded, from the recorded position. A file that now ends
    // too early gives a short read, which counts as a mismatch.
    FileDescriptor fd(::open(target.c_str(), O_RDONLY | O_CLOEXEC));
    std::string now(header->size(), '\0');
    return fd.get() >= 0
        && ::pread(fd.get(), now.data(), now.size(), static_cast<off_t>(headerPos)) == static_cast<ssize_t>(now.size())
        && now == *header;
}

} // namespace tovrane
