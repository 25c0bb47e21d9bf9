/*
 * Writes the state a change in place starts from as sealed text, and reads it back. Both versions
 * share fields() for their two lines and differ in what surrounds it. The older magic is tried
 * first and goes straight to the fields, while any other text must pass its seal before its magic
 * and fields are looked at.
 */
#include "Journal.h"

#include "Hex.h"
#include "Seal.h"

#include <sstream>

namespace tovrane {

namespace {

const char* const Magic = "mpqtovrane journal 2";
// What an earlier version wrote: the same fields without a checksum.
const char* const UnsealedMagic = "mpqtovrane journal 1";

std::optional<AppendJournal> fields(const std::string& text)
{
    std::istringstream in(text);
    std::string magic, header;
    AppendJournal journal;
    // A journal without device and inode fails here: its hex "4d50..." lands in oldSize, which
    // takes the 4, and headerPos then meets "d".
    if (!std::getline(in, magic)
        || !(in >> journal.device >> journal.inode >> journal.oldSize >> journal.headerPos >> header))
        return std::nullopt;
    std::optional<std::string> bytes = unhexBytes(header);
    if (!bytes || bytes->empty())
        return std::nullopt;
    journal.oldHeader = std::move(*bytes);
    return journal;
}

} // namespace

std::string journalPath(const std::string& target)
{
    return target + ".patching.journal";
}

std::string journalText(const AppendJournal& journal)
{
    return sealed(std::string(Magic) + "\n" + std::to_string(journal.device) + " " + std::to_string(journal.inode) + " "
                  + std::to_string(journal.oldSize) + " " + std::to_string(journal.headerPos) + " "
                  + hexBytes(journal.oldHeader) + "\n");
}

Parsed<std::optional<AppendJournal>> parseJournal(const std::string& text)
{
    using Result = Parsed<std::optional<AppendJournal>>;
    // Nothing from fields() is still a value here, not a refusal; in a sealed journal the same
    // result is refused.
    if (text.rfind(UnsealedMagic + std::string("\n"), 0) == 0)
        return fields(text);
    const std::optional<std::string> body = unsealed(text);
    if (!body)
        return Result::refused("its checksum does not hold");
    if (body->rfind(Magic + std::string("\n"), 0) != 0)
        return Result::refused("it is no journal of a known version");
    std::optional<AppendJournal> journal = fields(*body);
    if (!journal)
        return Result::refused("its fields are not a journal's");
    return Result(std::move(journal));
}

} // namespace tovrane
