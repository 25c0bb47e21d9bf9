/*
 * Turns bytes into two hex digits each and back, so that binary values can stand as one word in a
 * line of text.
 */
#include "Hex.h"

namespace tovrane {

std::string hexBytes(const std::string& bytes)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    // Taken as unsigned, so that a byte of 0x80 or more shifts to an index from 8 to 15 and not to
    // a negative one.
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
        const auto value = [](char c) {
            return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        };
        const int high = value(text[i]), low = value(text[i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        out += static_cast<char>(high * 16 + low);
    }
    return out;
}

} // namespace tovrane
