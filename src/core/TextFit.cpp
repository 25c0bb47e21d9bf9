#include "TextFit.h"

#include "Text.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <utility>
#include <vector>

namespace tovrane {
namespace {

struct Advance {
    std::uint32_t codePoint;
    int width;
};

// The face both windows draw the label with; sorted by code point.
constexpr Advance Advances[] = {
#include "ClassicFontWidths.inc"
};

// A character the face lacks is drawn with its default character's width.
constexpr int DefaultWidth = 6;

int charWidth(std::uint32_t c)
{
    const Advance* at = std::lower_bound(std::begin(Advances), std::end(Advances), c,
                                         [](const Advance& a, std::uint32_t code) { return a.codePoint < code; });
    return at != std::end(Advances) && at->codePoint == c ? at->width : DefaultWidth;
}

// The characters of valid UTF-8.
std::vector<std::uint32_t> codePoints(const std::string& utf8)
{
    std::vector<std::uint32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto lead = static_cast<unsigned char>(utf8[i]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        std::uint32_t c = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < utf8.size(); ++k)
            c = (c << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        out.push_back(c);
        i += length;
    }
    return out;
}

} // namespace

std::vector<std::string> labelLines(const std::string& text)
{
    // The label shows the settings' bytes as the windows decode them.
    const std::string decoded = displayText(text);
    const std::vector<std::uint32_t> all = codePoints(decoded);
    // Each word with the spaces before it, and where it lies in the text.
    struct Word {
        int spaces = 0;
        int width = 0;
        std::size_t begin = 0, end = 0; // its characters, spaces before it included
    };
    std::vector<Word> words;
    Word word;
    bool inWord = false;
    bool marked = false; // an "&" that marks the next character
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::uint32_t c = all[i];
        if (c == ' ' && !marked) {
            if (inWord) {
                word.end = i;
                words.push_back(word);
                word = {};
                word.begin = i;
            }
            inWord = false;
            ++word.spaces;
            continue;
        }
        inWord = true;
        if (c == '&' && !marked) {
            marked = true;
            continue;
        }
        marked = false;
        word.width += charWidth(c);
    }
    if (inWord) {
        word.end = all.size();
        words.push_back(word);
    }

    // As the label breaks a line: a word stays on it while the line, the
    // word and the space after it (when one follows) fit its width; where
    // the line breaks, one space goes and any others open the next line.
    const int space = charWidth(' ');
    std::vector<std::pair<std::size_t, std::size_t>> pieces;
    int used = 0;
    for (std::size_t k = 0; k < words.size(); ++k) {
        const Word& w = words[k];
        const int after = w.end < all.size() ? space : 0;
        if (!pieces.empty() && used + w.spaces * space + w.width + after <= TextLabelWidth) {
            used += w.spaces * space + w.width;
            pieces.back().second = w.end;
            continue;
        }
        const int leading = pieces.empty() ? w.spaces : std::max(w.spaces - 1, 0);
        pieces.push_back({w.begin + static_cast<std::size_t>(w.spaces - leading), w.end});
        used = leading * space + w.width;
    }

    // Back to UTF-8, piece by piece.
    std::vector<std::size_t> offset(all.size() + 1, decoded.size());
    for (std::size_t i = 0, at = 0; i < all.size(); ++i) {
        offset[i] = at;
        const auto lead = static_cast<unsigned char>(decoded[at]);
        at += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    }
    std::vector<std::string> lines;
    for (const auto& [begin, end] : pieces)
        lines.push_back(decoded.substr(offset[begin], offset[end] - offset[begin]));
    return lines;
}

int textLinesNeeded(const std::string& text)
{
    return static_cast<int>(labelLines(text).size());
}

} // namespace tovrane
