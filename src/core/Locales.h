#pragma once

// Names an archive holds in several languages. A game reads the copy of its
// own language first and the neutral one only where there is none, so a run
// that installs the neutral copy changes nothing for players of a language
// the target holds its own copy for: they are told.

#include "Exception.h"
#include "SFmpq.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

class ELocaleValue : public Exception {
public:
    explicit ELocaleValue(const std::string& value)
        : Exception("Locale=" + value
                    + " is not a language: write its number, such as 0x407 for German, or 0 "
                      "for the neutral copy")
    {
    }
};

// A language as the user writes it: "0x407", "1031", "0" or "" (the neutral
// copy). Raises ELocaleValue.
std::uint16_t parseLocale(const std::string& value);

// "German (0x407)"; a language the table does not name, by its number alone.
std::string localeName(std::uint16_t locale);

// The copies of name that the archive holds besides the one of locale:
// those a run replaces too (all of them, with allLocales), and the
// languages it leaves alone (the neutral copy left beside a language's is
// the one players of no language read, and no news).
struct OtherCopies {
    std::vector<std::uint16_t> replaced;
    std::vector<std::uint16_t> left;
};
OtherCopies otherCopies(sfmpq::MPQHANDLE archive, const std::string& name, std::uint16_t locale, bool allLocales);

// "also held for German (0x407), French (0x40c): players in those languages
// read those copies"
std::string alsoHeldText(const std::vector<std::uint16_t>& locales);

struct LocalizedName {
    std::string name;
    std::vector<std::uint16_t> locales;
};

} // namespace tovrane
