// The package's "(listfile)" is whatever its author (or an attacker) wrote.

#include "ListFile.h"

#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto names = tovrane::splitListFile(bytes);

    // Every name is a piece of one line: a name holding a line break or a
    // Ctrl-Z, or more name bytes than input bytes, means the split went wrong.
    std::size_t total = 0;
    for (const std::string& name : names) {
        if (name.find_first_of("\n\x1A") != std::string::npos)
            std::abort();
        total += name.size();
    }
    if (total > size || names.size() > size)
        std::abort();
    return 0;
}
