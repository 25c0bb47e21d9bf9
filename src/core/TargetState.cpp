#include "TargetState.h"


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

std::string fileState(const platform::FileStatus& file)
{
    return "file " + std::to_string(file.identity.device) + " " + std::to_string(file.identity.index);
}

std::string headerState(const platform::FileStatus& file, std::uint64_t headerPos, const std::string& header)
{
    return "header " + std::to_string(file.identity.device) + " " + std::to_string(file.identity.index) + " "
        + std::to_string(headerPos) + " " + hexBytes(header);
}

bool targetIsIn(const std::string& target, const std::string& state)
{
    std::istringstream in(state);
    std::string kind, headerHex;
    std::uint64_t device = 0, inode = 0, headerPos = 0;
    if (!(in >> kind >> device >> inode))
        return false;
    if (platform::identityOf(target) != platform::FileIdentity{device, inode})
        return false;
    if (kind == "file")
        return true;
    if (kind != "header" || !(in >> headerPos >> headerHex))
        return false;
    const std::optional<std::string> header = unhexBytes(headerHex);
    if (!header || header->empty())
        return false;
    const platform::File file(target, platform::File::Mode::Read);
    std::string now(header->size(), '\0');
    return file.isOpen() && file.readAt(headerPos, now.data(), now.size()) && now == *header;
}

} // namespace tovrane
