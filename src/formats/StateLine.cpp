/*
 * Writes a StateLine as one line of text and reads it back, and wraps such a line in a sealed file
 * text. The two layers are separate: parseStateFile() returns the line without looking at its
 * words, and parseStateLine() then judges them.
 */
#include "StateLine.h"

#include "Hex.h"
#include "Seal.h"

#include <algorithm>
#include <sstream>

namespace tovrane {

std::string stateLine(const StateLine& state)
{
    const std::string file = std::to_string(state.device) + " " + std::to_string(state.index);
    if (state.kind == StateLine::Kind::File)
        return "file " + file;
    return "header " + file + " " + std::to_string(state.headerPos) + " " + hexBytes(state.header);
}

Parsed<StateLine> parseStateLine(const std::string& line)
{
    std::istringstream in(line);
    std::string kind, headerHex;
    StateLine state;
    if (!(in >> kind >> state.device >> state.index))
        return Parsed<StateLine>::refused("it names no file");
    // Returns before the header's words are read, so headerPos stays 0 and header empty.
    if (kind == "file")
        return state;
    if (kind != "header")
        return Parsed<StateLine>::refused("it names no known kind of state: " + kind);
    state.kind = StateLine::Kind::Header;
    if (!(in >> state.headerPos >> headerHex))
        return Parsed<StateLine>::refused("it names no header");
    const std::optional<std::string> header = unhexBytes(headerHex);
    if (!header || header->empty())
        return Parsed<StateLine>::refused("its header is not hex bytes");
    state.header = *header;
    return state;
}

std::string stateFileText(const std::string& line)
{
    return sealed(line + "\n");
}

Parsed<std::string> parseStateFile(const std::string& text)
{
    // A failed seal falls back to the bare line only when the first "\n" is the last byte, as in
    // "file 8 42\n". A sealed text cut within its check line has its "\n" earlier and is refused.
    // The test for empty text is needed because npos equals size() - 1 there.
    std::optional<std::string> body = unsealed(text);
    // Version 1's line stands alone.
    if (!body && !text.empty() && text.find('\n') == text.size() - 1)
        body = text;
    if (!body)
        return Parsed<std::string>::refused("its checksum does not hold");
    // A size below 2 catches "\n" alone, an empty line.
    if (body->size() < 2 || std::count(body->begin(), body->end(), '\n') != 1)
        return Parsed<std::string>::refused("it holds no single line");
    // The body ends in "\n" on both ways here, so with a count of one this removes the only one.
    body->pop_back();
    return *body;
}

} // namespace tovrane
