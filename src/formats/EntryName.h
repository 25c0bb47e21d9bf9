#pragma once

#include <cstdint>
#include <string>

namespace tovrane {

// A copy of a name in one language (a Windows language id, 0x407 for
// German); 0 is the neutral copy, which a run installs unless told otherwise.
struct EntryName {
    std::string name;
    std::uint16_t locale = 0;
    bool operator==(const EntryName& other) const = default;
};

} // namespace tovrane
