// A player's archive may be damaged in any way: the whole file is input, and
// a fixed small package is installed into it the way "Patch !" does. Whatever
// the target holds, the run either succeeds or leaves the target exactly as
// it was; it never stops the program. This holds for both ways a run changes
// a target.

#include "HarnessPackage.h"
#include "MpqWriter.h"
#include "PatchRun.h"
#include "ScratchFile.h"

#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& scratch = fuzzsupport::scratch();
    const std::string target = scratch.path("target.mpq");
    fuzzsupport::writeFile(target, data, size);
    // A refused run must leave the target byte for byte as it was.
    if (fuzzsupport::harnessPatchRefused(target, size)
        && fuzzsupport::readFile(target) != std::string(reinterpret_cast<const char*>(data), size))
        __builtin_trap();
    return 0;
}
