/*
 * Judges whether an entry name may become a path below a folder, and cuts names into parts.
 * unsafeNameReason works on the text alone, without a look at the disk: it splits the name with
 * nameParts, tests the parts from left to right and returns the first objection. An empty result
 * means that no test objected.
 */
#include "ExtractNames.h"

#include "Text.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace tovrane {

namespace {

// Windows opens a device for these names in any folder and with any
// extension ("aux.txt"), whatever blanks and dots end the base.
bool isWindowsDevice(const std::string& part)
{
    std::string base = asciiLower(part.substr(0, part.find('.')));
    // The cut at the first dot can leave blanks behind: "aux .txt" gives "aux ", which must still
    // match "aux".
    while (!base.empty() && (base.back() == ' ' || base.back() == '.'))
        base.pop_back();
    if (base == "con" || base == "prn" || base == "aux" || base == "nul" || base == "conin$" || base == "conout$")
        return true;
    return base.size() == 4 && (base.compare(0, 3, "com") == 0 || base.compare(0, 3, "lpt") == 0) && base[3] >= '1'
        && base[3] <= '9';
}

} // namespace

std::vector<std::string> nameParts(const std::string& name)
{
    // One empty part to begin with keeps back() valid, and a separator at the end leaves an empty
    // last part.
    std::vector<std::string> parts(1);
    for (char c : name) {
        if (c == '\\' || c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    return parts;
}

std::string unsafeNameReason(const std::string& name)
{
    if (name.empty())
        return "it is empty";
    if (name[0] == '\\' || name[0] == '/')
        return "it starts with a separator, as a path from the top of a disk does";
    for (const std::string& part : nameParts(name)) {
        if (part.empty())
            return "it holds an empty folder name (two separators in a row, or one at the end)";
        if (part == "..")
            return "it climbs out of the folder with \"..\"";
        if (part == ".")
            return "it holds a folder named \".\", the folder itself";
        if (part.find(':') != std::string::npos)
            return "it holds a \":\", which names a drive (\"C:\") or a hidden stream on Windows";
        // Unsigned, so that bytes from 0x80 up are not taken for control codes. A zero byte is
        // caught before strchr, which would match its own terminator.
        for (unsigned char c : part)
            if (c < 0x20 || c == 0x7f || std::strchr("<>\"|?*", c))
                return "it holds a character that Windows allows in no file name";
        if (part.back() == '.' || part.back() == ' ')
            return "a part of it ends in a dot or a blank, which Windows drops, so it would be another file there";
        if (isWindowsDevice(part))
            return "\"" + part + "\" names a device on Windows, in every folder";
    }
    return {};
}

} // namespace tovrane
