#pragma once

#include <functional>
#include <string>
#include <vector>

namespace tovrane {

// Splits a list file's bytes into entry names, piece by piece as they are
// read: a line ends at LF or CR LF, a lone CR is dropped, nothing is trimmed,
// an empty line is an empty name, and Ctrl-Z ends the text (at the start of
// a line it ends the list; inside a line it ends the name and the rest of
// that line is skipped). The pieces may be cut anywhere, even between a CR
// and its LF.
class ListFileSplitter {
public:
    // Receives each name; returning false ends the list there.
    using Take = std::function<bool(std::string&&)>;

    void feed(const char* data, std::size_t count, const Take& take);
    // The end of the file ends the last line.
    void finish(const Take& take);
    bool ended() const { return ended_; }

private:
    void deliver(const Take& take);

    std::string name_;
    // True once any byte of the current line has been read, a dropped lone
    // CR included: only a Ctrl-Z that is truly a line's first byte ends the
    // list, and a line made of a lone CR alone is still an (empty) name.
    bool lineStarted_ = false;
    bool pendingCr_ = false; // a CR whose next byte decides what it is
    bool skipping_ = false;  // the rest of a line after a Ctrl-Z
    bool ended_ = false;
};

std::vector<std::string> splitListFile(const std::string& bytes);

} // namespace tovrane
