#pragma once

// The sectors of an entry that a change rewrites but whose first bytes stay
// as they were, above all the list of names, which a change mostly extends
// at its end: the sectors that still hold the same bytes are taken over as
// stored instead of being compressed again. In an archive of twenty
// thousand names that is most of a megabyte that zlib need not go through.

#include "ArchiveCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

// A sector as it is stored, with all of its encryption taken off: behind
// the compress flag its compression byte and stream, behind the implode
// flag the bare stream; as long as the sector when stored as it is.
struct ReusedSector {
    std::vector<unsigned char> stored;
    bool compressed = false;
};

// The leading whole sectors of the entry in row `old` of the archive at
// path (its header at mpqPos) that decode to the leading bytes of
// `content`, each decoded by the archive library's own decompressor and
// compared before it counts. Stops at the first sector that differs or
// cannot be read or decoded. Nothing when the entry is kept as a single
// unit, or compressed by another kind of flag than implode (implode true)
// or compress (false): the new entry's flag tells how every one of its
// sectors is read. name gives the key.
std::vector<ReusedSector> reusableSectors(const std::string& path, std::uint64_t mpqPos, const sfmpq::check::Block& old,
                                          const std::string& name, std::uint32_t sectorSize, bool implode,
                                          const std::string& content);

} // namespace tovrane
