/*
 * Turns what a run records of itself into sealed lines of text and back. Names, title and package
 * pass through escaped() so that each stays one word; the reader splits a line at white space
 * first and unescapes after. A copy's language rides on the key and is taken off before the key is
 * compared. Replaced names and the digests of their originals are matched by position alone, so
 * both lists must keep one order from writer to reader.
 */
#include "RecordMetadata.h"

#include "Hex.h"
#include "Seal.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <sstream>

namespace tovrane {

namespace {

const char* const Magic = "mpqtovrane undo record 2";
// What an earlier version wrote: no checksums of the originals or of the
// metadata itself.
const char* const UncheckedMagic = "mpqtovrane undo record 1";

// Names and titles are written as one word each: bytes that would end it
// (white space, control bytes) and "%" itself are written as %XX.
std::string escaped(const std::string& text)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        // Bytes from 0x80 up, as in UTF-8 names, pass unchanged, since c is unsigned; "a b"
        // becomes "a%20b".
        if (c <= 0x20 || c == '%' || c == 0x7F)
            out += {'%', digits[c >> 4], digits[c & 15]};
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::optional<std::string> unescaped(const std::string& word)
{
    std::string out;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (word[i] != '%') {
            out += word[i];
            continue;
        }
        // Both digits must be there: in "ab%2" the "%" is at 2, and 2 + 2 reaches the size of 4.
        if (i + 2 >= word.size())
            return std::nullopt;
        // unhexBytes() takes lower case only while escaped() writes upper case, so "7F" is lowered
        // to "7f" first.
        const std::optional<std::string> byte = unhexBytes(
            std::string{static_cast<char>(std::tolower(word[i + 1])), static_cast<char>(std::tolower(word[i + 2]))});
        if (!byte)
            return std::nullopt;
        out += *byte;
        i += 2;
    }
    return out;
}

// A copy of a name in a language other than the neutral one is written
// with its language behind the key: "replaced@1031 NAME".
std::string inLocale(std::uint16_t locale)
{
    return locale ? "@" + std::to_string(locale) : std::string();
}

// Cuts the key at its "@": "replaced@1031" leaves "replaced" and sets locale to 1031. Without an
// "@" both stay as the caller passed them, which is how a neutral copy reads.
bool splitLocale(std::string& key, std::uint16_t& locale)
{
    const std::size_t at = key.find('@');
    if (at == std::string::npos)
        return true;
    const std::string digits = key.substr(at + 1);
    key.erase(at);
    // The length is tested before stoul() runs, so its argument is at most 99999 and cannot
    // overflow; 65536 to 99999 then fail the last test.
    if (digits.empty() || digits.size() > 5 || !std::all_of(digits.begin(), digits.end(), ::isdigit)
        || std::stoul(digits) > 0xFFFF)
        return false;
    locale = static_cast<std::uint16_t>(std::stoul(digits));
    return true;
}

} // namespace

std::string originalEntryName(std::size_t index)
{
    return "original\\" + std::to_string(index);
}

std::string recordMetadataText(const RecordMetadata& r)
{
    std::string text = std::string(Magic) + "\n";
    text += "title " + escaped(r.title) + "\n";
    text += "package " + escaped(r.package) + "\n";
    text += "time " + std::to_string(r.time) + "\n";
    for (const EntryName& e : r.added)
        text += "added" + inLocale(e.locale) + " " + escaped(e.name) + "\n";
    // The caller must supply one original's digest for each of these, in this order, or
    // parseRecordMetadata() refuses the text.
    for (const EntryName& e : r.replaced)
        text += "replaced" + inLocale(e.locale) + " " + escaped(e.name) + "\n";
    for (const RecordedEntry& e : r.installed) {
        text += "installed" + inLocale(e.locale) + " " + escaped(e.name) + " " + std::to_string(e.size);
        for (const std::string& digest : e.digests)
            text += " " + digest;
        text += "\n";
    }
    for (const std::string& digest : r.originalDigests)
        text += "original " + digest + "\n";
    return sealed(text);
}

Parsed<RecordMetadata> parseRecordMetadata(const std::string& sealedText)
{
    using Result = Parsed<RecordMetadata>;
    // Only a text that opens with the older magic is read without a seal; all else must pass
    // unsealed() first.
    const bool unchecked = sealedText.rfind(UncheckedMagic + std::string("\n"), 0) == 0;
    const std::optional<std::string> text = unchecked ? sealedText : unsealed(sealedText);
    if (!text)
        return Result::refused("its checksum does not hold");
    std::istringstream in(*text);
    std::string line;
    if (!std::getline(in, line) || line != (unchecked ? UncheckedMagic : Magic))
        return Result::refused("it is no undo record of a known version");
    RecordMetadata r;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, word;
        // An empty title or package is written as a key with no word after it; passing over the
        // line leaves the field empty, as it was.
        if (!(words >> key >> word))
            continue;
        const std::optional<std::string> value = unescaped(word);
        std::uint16_t locale = 0;
        if (!value)
            return Result::refused("a word does not unescape: " + word);
        // splitLocale() shortens the key even when it fails, so the refusal quotes a copy made
        // before.
        if (const std::string written = key; !splitLocale(key, locale))
            return Result::refused("a language is no number below 65536: " + written);
        if (key == "title") {
            r.title = *value;
        } else if (key == "package") {
            r.package = *value;
        } else if (key == "time") {
            try {
                r.time = std::stoll(*value);
            } catch (const std::exception&) {
                return Result::refused("its time is no number");
            }
        } else if (key == "added") {
            r.added.push_back({*value, locale});
        } else if (key == "replaced") {
            r.replaced.push_back({*value, locale});
        } else if (key == "installed") {
            RecordedEntry e{*value, 0, {}, locale};
            // Read as 64 bits, so that a size such as 4294967296 is seen to be past UINT32_MAX and
            // refused before the narrowing cast.
            std::uint64_t size = 0;
            if (!(words >> size) || size > UINT32_MAX)
                return Result::refused("an installed entry's size is no 32-bit number: " + line);
            e.size = static_cast<std::uint32_t>(size);
            for (std::string digest; words >> digest;)
                e.digests.push_back(digest);
            if (e.digests.empty())
                return Result::refused("an installed entry has no checksum: " + line);
            r.installed.push_back(std::move(e));
        } else if (key == "original") {
            r.originalDigests.push_back(*value);
        }
    }
    // Checked after the last line, when both counts are final. Three replaced names with two
    // digests are refused in version 2, since it would be unclear which original lacks one; in
    // version 1 a single "original" line is enough for a refusal.
    if (unchecked ? !r.originalDigests.empty() : r.originalDigests.size() != r.replaced.size())
        return Result::refused("it holds " + std::to_string(r.originalDigests.size()) + " checksums of originals for "
                               + std::to_string(r.replaced.size()) + " replaced names");
    return r;
}

} // namespace tovrane
