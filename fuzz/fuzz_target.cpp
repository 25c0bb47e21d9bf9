// A player's archive may be damaged in any way: the whole file is input, and
// a fixed small package is installed into it the way "Patch !" does. Whatever
// the target holds, the run either succeeds or leaves the target exactly as
// it was; it never stops the program. This holds for both ways a run changes
// a target, and for the undo of a recorded run.

#include "HarnessPackage.h"
#include "MpqWriter.h"
#include "PatchRun.h"
#include "ScratchFile.h"
#include "UndoRun.h"

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& scratch = fuzzsupport::scratch();
    const std::string target = scratch.path("target.mpq");
    fuzzsupport::writeFile(target, data, size);
    // Every other pair of sizes keeps an undo record, which copies the
    // replaced entry out of the target as it is stored, and then takes the
    // run back out with it.
    const bool recorded = (size / 2) % 2 == 1;
    // A refused run must leave the target byte for byte as it was.
    if (fuzzsupport::harnessPatchRefused(target, size, recorded)
        && fuzzsupport::readFile(target) != std::string(reinterpret_cast<const char*>(data), size))
        __builtin_trap();
    if (recorded && std::filesystem::exists(tovrane::undoFolder(target))) {
        const std::string patched = fuzzsupport::readFile(target);
        tovrane::ChangeOptions options{target};
        options.inPlaceFrom = size % 2 ? 0 : UINT64_MAX;
        tovrane::NoProgress progress;
        try {
            tovrane::undoLastRun(options, progress);
        } catch (const tovrane::Exception&) {
            if (fuzzsupport::readFile(target) != patched)
                __builtin_trap();
        }
        std::filesystem::remove_all(tovrane::undoFolder(target));
    }
    return 0;
}
