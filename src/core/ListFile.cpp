#include "ListFile.h"

#include <utility>

namespace tovrane {

namespace {

constexpr char CtrlZ = '\x1A';

} // namespace

std::vector<std::string> splitListFile(const std::string& bytes)
{
    std::vector<std::string> names;
    std::string name;
    // True once any byte of the current line has been read, a dropped lone
    // CR included: only a Ctrl-Z that is truly a line's first byte ends the
    // list, and a line made of a lone CR alone is still an (empty) name.
    bool lineStarted = false;
    const std::size_t n = bytes.size();
    std::size_t i = 0;

    auto isLineEnd = [&](std::size_t at) {
        return bytes[at] == '\n' || (bytes[at] == '\r' && at + 1 < n && bytes[at + 1] == '\n');
    };
    auto skipLineEnd = [&](std::size_t at) { return at + (bytes[at] == '\r' ? 2 : 1); };

    while (i < n) {
        const char c = bytes[i];
        if (isLineEnd(i)) {
            names.push_back(std::move(name));
            name.clear();
            lineStarted = false;
            i = skipLineEnd(i);
        } else if (c == '\r') {
            lineStarted = true;
            ++i;
        } else if (c == CtrlZ) {
            if (!lineStarted)
                return names;
            names.push_back(std::move(name));
            name.clear();
            lineStarted = false;
            ++i;
            while (i < n && !isLineEnd(i)) {
                if (bytes[i] == CtrlZ)
                    return names;
                ++i;
            }
            if (i < n)
                i = skipLineEnd(i);
        } else {
            name += c;
            lineStarted = true;
            ++i;
        }
    }
    if (lineStarted)
        names.push_back(std::move(name));
    return names;
}

} // namespace tovrane
