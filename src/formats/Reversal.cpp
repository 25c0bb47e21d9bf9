/*
 * Writes both ends of a change in place, the target before and after, as one line, and reads it
 * back with checks on how the two fit together. The line carries no seal of its own.
 */
#include "Reversal.h"

#include "Hex.h"

#include <sstream>

namespace tovrane {

namespace {

const char* const Word = "reverse";

} // namespace

std::string reversalLine(const Reversal& r)
{
    return std::string(Word) + " " + std::to_string(r.before.device) + " " + std::to_string(r.before.inode) + " "
        + std::to_string(r.before.oldSize) + " " + std::to_string(r.before.headerPos) + " "
        + hexBytes(r.before.oldHeader) + " " + std::to_string(r.newSize) + " " + hexBytes(r.newHeader);
}

Parsed<Reversal> parseReversal(const std::string& line)
{
    std::istringstream in(line);
    std::string word, oldHeader, newHeader;
    Reversal r;
    if (!(in >> word >> r.before.device >> r.before.inode >> r.before.oldSize >> r.before.headerPos >> oldHeader
          >> r.newSize >> newHeader)
        || word != Word)
        return Parsed<Reversal>::refused("it is no reversal line");
    std::optional<std::string> before = unhexBytes(oldHeader), after = unhexBytes(newHeader);
    if (!before || !after || before->empty() || before->size() != after->size())
        return Parsed<Reversal>::refused("its headers are not two of one length");
    // With the header at 512, an old size of 512 is refused, as it leaves no room for a header; so
    // is an old size of 5000 with a new size of 4096. Equal old and new sizes pass.
    if (r.before.oldSize <= r.before.headerPos || r.before.oldSize > r.newSize)
        return Parsed<Reversal>::refused("its sizes do not hold the old archive");
    r.before.oldHeader = std::move(*before);
    r.newHeader = std::move(*after);
    return r;
}

} // namespace tovrane
