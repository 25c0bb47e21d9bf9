#pragma once

// Which compression a run installs its entries with. A game reads only the
// methods its own reader knows: WarCraft III and later read zlib, StarCraft
// and Diablo II only PKWARE, Diablo only the implode flag. An entry the game
// cannot read makes it stop with "the file data is corrupt", while every
// reader of ours, StormLib included, reads it fine. So a run stores its
// entries the way the target already stores its own, unless the package's
// settings or the command line say otherwise.

#include "Compressors.h"
#include "Exception.h"
#include "SFmpq.h"

#include <optional>
#include <string>

namespace tovrane {

class ECompressionValue : public Exception {
public:
    explicit ECompressionValue(const std::string& value)
        : Exception("Compression=" + value
                    + " is not a compression the tool knows: write auto, zlib, pkware, "
                      "implode or none")
    {
    }
};

// What the user asked for: nothing for "auto" or an empty value, which
// follow the target. Letter case does not matter. Raises ECompressionValue.
std::optional<Compression> parseCompression(const std::string& value);

// The method's name as the user writes it ("zlib", "pkware", ...).
std::string compressionName(Compression method);

struct CompressionChoice {
    Compression method = Compression::Zlib;
    std::string why; // "the target's entries use zlib", "asked for by --compression"
};

// The rule: zlib anywhere in the target gives zlib; otherwise PKWARE behind
// the compress flag gives PKWARE, and the implode flag the implode flag; a
// target with nothing to tell gets zlib.
CompressionChoice followTarget(const sfmpq::CompressionSeen& seen);

// The choice for the target at path: what asked says, in the words of
// askedBy ("the package's settings"), or else what the target shows, read
// through opened, the target opened read-only, when the caller has it.
CompressionChoice chooseCompression(const std::string& target, std::optional<Compression> asked,
                                    const std::string& askedBy, sfmpq::MPQHANDLE opened = 0);

} // namespace tovrane
