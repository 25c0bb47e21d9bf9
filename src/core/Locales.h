#pragma once

// Names an archive holds in several languages. A game reads the copy of its
// own language first and the neutral one only where there is none, so a run
// that installs the neutral copy changes nothing for players of a language
// the target holds its own copy for: they are told.

#include "SFmpq.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

// "German (0x407)"; a language the table does not name, by its number alone.
std::string localeName(std::uint16_t locale);

// The languages other than the neutral one that the archive holds name in.
std::vector<std::uint16_t> otherLocales(sfmpq::MPQHANDLE archive, const std::string& name);

// "also held for German (0x407), French (0x40c): players in those languages
// read those copies"
std::string alsoHeldText(const std::vector<std::uint16_t>& locales);

struct LocalizedName {
    std::string name;
    std::vector<std::uint16_t> locales;
};

} // namespace tovrane
