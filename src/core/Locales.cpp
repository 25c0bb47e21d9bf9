/*
 * Turns language numbers into text and back, and sorts the other languages an entry is held in.
 * otherCopies asks the archive for an entry's languages and splits them into those to be replaced
 * and those left alone; alsoHeldText words such a list for the user, naming each one through
 * localeName.
 */
#include "Locales.h"

#include <cstdio>
#include <map>

namespace tovrane {

// A number outside the table is shown bare: 0x409 gives "English (0x409)", 0 gives "0x0".
std::string localeName(std::uint16_t locale)
{
    // The languages Blizzard's games ship in.
    static const std::map<std::uint16_t, const char*> names = {
        {0x404, "Chinese (Taiwan)"}, {0x405, "Czech"},          {0x407, "German"},       {0x409, "English"},
        {0x40a, "Spanish"},          {0x40c, "French"},         {0x410, "Italian"},      {0x411, "Japanese"},
        {0x412, "Korean"},           {0x413, "Dutch"},          {0x415, "Polish"},       {0x416, "Portuguese (Brazil)"},
        {0x419, "Russian"},          {0x804, "Chinese"},        {0x809, "English (UK)"}, {0x80a, "Spanish (Mexico)"},
        {0x816, "Portuguese"},       {0xc0a, "Spanish (Spain)"}};
    char number[16];
    std::snprintf(number, sizeof number, "0x%x", static_cast<unsigned>(locale));
    const auto it = names.find(locale);
    return it == names.end() ? std::string(number) : std::string(it->second) + " (" + number + ")";
}

std::uint16_t parseLocale(const std::string& value)
{
    if (value.empty())
        return 0;
    // "0x" alone is too short to count as hexadecimal and fails below at the "x".
    const bool hex = value.size() > 2 && value[0] == '0' && (value[1] == 'x' || value[1] == 'X');
    const std::string digits = hex ? value.substr(2) : value;
    // The limit on digits, leading zeros included, keeps number from overflowing. Five decimal
    // digits can still reach 99999, hence the range check after the loop.
    if (digits.empty() || digits.size() > (hex ? 4u : 5u))
        throw ELocaleValue(value);
    unsigned long number = 0;
    for (char c : digits) {
        const int d = c >= '0' && c <= '9' ? c - '0'
            : hex && c >= 'a' && c <= 'f'  ? c - 'a' + 10
            : hex && c >= 'A' && c <= 'F'  ? c - 'A' + 10
                                           : -1;
        if (d < 0)
            throw ELocaleValue(value);
        number = number * (hex ? 16 : 10) + static_cast<unsigned long>(d);
    }
    if (number > 0xFFFF)
        throw ELocaleValue(value);
    return static_cast<std::uint16_t>(number);
}

OtherCopies otherCopies(sfmpq::MPQHANDLE archive, const std::string& name, std::uint16_t locale, bool allLocales)
{
    OtherCopies others;
    for (std::uint16_t held : sfmpq::MpqLocalesOf(archive, name.c_str())) {
        if (held == locale)
            continue;
        // The neutral copy is listed among the replaced ones, but not among those left, since the
        // text made from that list speaks of players in a language.
        if (allLocales)
            others.replaced.push_back(held);
        else if (held != 0)
            others.left.push_back(held);
    }
    return others;
}

// Expects at least one locale; {0x407, 0x40c} begins "also held for German (0x407), French
// (0x40c)" and takes the plural ending.
std::string alsoHeldText(const std::vector<std::uint16_t>& locales)
{
    std::string text = "also held for ";
    for (std::size_t i = 0; i < locales.size(); ++i)
        text += (i ? ", " : "") + localeName(locales[i]);
    return text
        + (locales.size() == 1 ? ": players in that language read that copy"
                               : ": players in those languages read those copies");
}

} // namespace tovrane
