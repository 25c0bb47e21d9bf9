/*
 * Cuts a list file into names with a state machine that looks at one byte at a time. The half-read
 * name and the line's state stay in the members between calls, so feed can be called for piece
 * after piece; finish comes once, after the last. splitListFile runs both over one string.
 */
#include "ListFile.h"

#include <utility>

namespace tovrane {

namespace {

constexpr char CtrlZ = '\x1A';

} // namespace

void ListFileSplitter::deliver(const Take& take)
{
    if (!take(std::move(name_)))
        ended_ = true;
    // A take that left the name unmoved, or a moved-from string, could still hold text that would
    // lead the next name.
    name_.clear();
    lineStarted_ = false;
}

void ListFileSplitter::feed(const char* data, std::size_t count, const Take& take)
{
    for (std::size_t i = 0; i < count && !ended_; ++i) {
        const char c = data[i];
        if (pendingCr_) {
            pendingCr_ = false;
            if (c == '\n') {
                if (skipping_)
                    skipping_ = false;
                else
                    deliver(take);
                continue;
            }
            // A lone CR: dropped, but the line has begun.
            if (!skipping_)
                lineStarted_ = true;
        }
        if (c == '\r') {
            pendingCr_ = true;
        } else if (skipping_) {
            if (c == '\n')
                skipping_ = false;
            else if (c == CtrlZ)
                ended_ = true;
        } else if (c == '\n') {
            deliver(take);
        } else if (c == CtrlZ) {
            if (!lineStarted_) {
                ended_ = true;
            } else {
                // From "ab", Ctrl-Z, "cd", LF, "ef" this hands over "ab", drops "cd" and goes on
                // with "ef".
                deliver(take);
                skipping_ = true;
            }
        } else {
            name_ += c;
            lineStarted_ = true;
        }
    }
}

void ListFileSplitter::finish(const Take& take)
{
    if (ended_)
        return;
    // A CR as the last byte of all counts as a lone one.
    if (pendingCr_ && !skipping_)
        lineStarted_ = true;
    pendingCr_ = false;
    if (lineStarted_ && !skipping_)
        deliver(take);
    ended_ = true;
}

std::vector<std::string> splitListFile(const std::string& bytes)
{
    std::vector<std::string> names;
    const ListFileSplitter::Take take = [&](std::string&& name) {
        names.push_back(std::move(name));
        return true;
    };
    ListFileSplitter splitter;
    splitter.feed(bytes.data(), bytes.size(), take);
    splitter.finish(take);
    return names;
}

} // namespace tovrane
