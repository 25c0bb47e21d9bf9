/*
 * Appends a checksum line to a text and takes it off again, handing the body back only when the
 * checksum computed afresh over it matches.
 */
#include "Seal.h"

#include "Checksum.h"

namespace tovrane {

namespace {

const char* const SealWord = "check ";

std::string checksumOf(const std::string& text)
{
    Checksum sum;
    sum.add(reinterpret_cast<const unsigned char*>(text.data()), text.size());
    return sum.digest();
}

} // namespace

// The text has to be empty or end in "\n": "abc" would give the last line "abccheck ...", which
// unsealed() refuses.
std::string sealed(const std::string& text)
{
    return text + SealWord + checksumOf(text) + "\n";
}

std::optional<std::string> unsealed(const std::string& text)
{
    if (text.empty() || text.back() != '\n')
        return std::nullopt;
    // The search starts before the final "\n". For "\n" alone the position wraps round to npos,
    // the search finds that same "\n", and the empty line is refused below.
    const std::size_t lineStart = text.rfind('\n', text.size() - 2);
    const std::size_t start = lineStart == std::string::npos ? 0 : lineStart + 1;
    const std::string line = text.substr(start, text.size() - 1 - start);
    const std::string body = text.substr(0, start);
    // The prefix test comes first: once it holds, the line has at least six characters, so
    // substr() cannot throw.
    if (line.compare(0, std::string(SealWord).size(), SealWord) != 0
        || line.substr(std::string(SealWord).size()) != checksumOf(body))
        return std::nullopt;
    return body;
}

} // namespace tovrane
