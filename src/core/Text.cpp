#include "Text.h"

#include <cstdint>
#include <cctype>
#include <cstdio>

namespace tovrane {

namespace {

// Strict UTF-8 as Unicode defines it: shortest form only, no surrogates,
// nothing above U+10FFFF, no sequence cut short.
bool isValidUtf8(const std::string& s)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    while (i < n) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        if (b0 < 0x80) {
            ++i;
            continue;
        }
        std::size_t length = 0;
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (b0 >= 0xC2 && b0 <= 0xDF) {
            length = 2;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            length = 3;
            if (b0 == 0xE0)
                low = 0xA0; // below is an overlong form
            else if (b0 == 0xED)
                high = 0x9F; // above are the surrogates D800-DFFF
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            length = 4;
            if (b0 == 0xF0)
                low = 0x90;
            else if (b0 == 0xF4)
                high = 0x8F; // above is beyond U+10FFFF
        } else {
            return false; // a continuation byte, C0/C1 (overlong) or F5-FF
        }
        if (n - i < length)
            return false;
        const auto b1 = static_cast<unsigned char>(s[i + 1]);
        if (b1 < low || b1 > high)
            return false;
        for (std::size_t k = 2; k < length; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if (b < 0x80 || b > 0xBF)
                return false;
        }
        i += length;
    }
    return true;
}

// 0x80-0x9F of Windows-1252. The five bytes the code page leaves undefined
// map to the same code point, as Windows' own conversion does.
constexpr std::uint16_t Cp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

} // namespace

std::string displayText(const std::string& bytes)
{
    if (isValidUtf8(bytes))
        return bytes;
    std::string out;
    out.reserve(bytes.size() * 2);
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        appendUtf8(out, (b >= 0x80 && b <= 0x9F) ? Cp1252High[b - 0x80] : b);
    }
    return out;
}

std::string visibleText(const std::string& bytes)
{
    const std::string text = displayText(bytes);
    // The control character that starts at i, if one does: C0, DEL, or C1,
    // which UTF-8 writes as C2 80 to C2 9F.
    const auto controlAt = [&](std::size_t i) -> int {
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x20 || b == 0x7F)
            return b;
        if (b == 0xC2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) <= 0x9F)
            return static_cast<unsigned char>(text[i + 1]);
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (const int code = controlAt(i); code >= 0) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02x", static_cast<unsigned>(code));
            out += escape;
            i += code >= 0x80;
            continue;
        }
        out += text[i];
        const auto hexAt = [&](std::size_t at) {
            return at < text.size() && std::isxdigit(static_cast<unsigned char>(text[at]));
        };
        const bool escapeFollows = i + 1 < text.size()
            && ((text[i + 1] == 'x' && hexAt(i + 2) && hexAt(i + 3)) || text[i + 1] == '\\' || controlAt(i + 1) >= 0);
        if (text[i] == '\\' && escapeFollows)
            out += '\\';
    }
    return out;
}

std::string asciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

} // namespace tovrane
