#include "TextFit.h"

#include <vector>

namespace tovrane {
namespace {

// Advance widths in pixels of "MS Sans Serif" 8 points at 96 dots per inch.
// Bytes above 127 (accented letters in the settings' code page, or parts
// of a UTF-8 character) take the width of a plain letter, once per
// character.
int charWidth(unsigned char c)
{
    switch (c) {
    case ' ':
    case '\'':
    case '.':
    case ',':
    case ':':
    case ';':
    case '!':
    case '|':
    case 'i':
    case 'l':
    case 'j': return 2 + (c == ' ' || c == '!' || c == '.' || c == ',');
    case 'f':
    case 't':
    case 'r':
    case 'I':
    case '(':
    case ')':
    case '[':
    case ']':
    case '-':
    case '"':
    case '/':
    case '\\': return 4;
    case 'c':
    case 'k':
    case 's':
    case 'z':
    case 'J': return 5;
    case 'm':
    case 'w': return 8;
    case 'M':
    case '%':
    case '@': return 9;
    case 'W': return 11;
    default: break;
    }
    if (c >= 'A' && c <= 'Z')
        return 7;
    if (c >= 0x80 && c < 0xC0)
        return 0; // a continuation byte of a UTF-8 character already counted
    return 6;
}

// The drawn characters of a label text: the ampersand rule applied.
std::string drawn(const std::string& text)
{
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '&')
            out += text[i];
        else if (i + 1 < text.size() && text[i + 1] == '&')
            out += text[++i];
    }
    return out;
}

int widthOf(const std::string& word)
{
    int width = 0;
    for (unsigned char c : word)
        width += charWidth(c);
    return width;
}

} // namespace

int textLinesNeeded(const std::string& text)
{
    const std::string shown = drawn(text);
    std::vector<std::string> words;
    std::string word;
    for (char c : shown) {
        if (c == ' ') {
            if (!word.empty())
                words.push_back(word);
            word.clear();
        } else
            word += c;
    }
    if (!word.empty())
        words.push_back(word);

    const int space = charWidth(' ');
    int lines = 0;
    int used = 0;
    for (const std::string& w : words) {
        const int width = widthOf(w);
        if (lines > 0 && used + space + width <= TextLabelWidth) {
            used += space + width;
            continue;
        }
        ++lines;
        used = width;
    }
    return lines;
}

} // namespace tovrane
