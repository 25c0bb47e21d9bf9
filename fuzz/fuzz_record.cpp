// An undo record beside the target may be damaged in any way: the whole
// record file is input, beside a target that a recorded run changed. Listing
// the records and undoing the newest either succeed or say what is wrong; a
// refused undo leaves the target exactly as it was, and nothing stops the
// program. Both ways of changing a target are taken.

#include "RecordFixture.h"
#include "ScratchFile.h"
#include "UndoRun.h"

#include <cstdint>
#include <filesystem>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& scratch = fuzzsupport::scratch();
    static const fuzzsupport::RecordFixture fixture = [&] {
        const std::string folder = scratch.path("fixture");
        std::filesystem::create_directory(folder);
        fuzzsupport::RecordFixture made = fuzzsupport::makeRecordFixture(folder);
        std::filesystem::remove_all(folder);
        return made;
    }();
    const std::string target = scratch.path("target.mpq");
    const std::string folder = tovrane::undoFolder(target);
    fuzzsupport::writeFile(target, reinterpret_cast<const std::uint8_t*>(fixture.target.data()), fixture.target.size());
    std::filesystem::create_directory(folder);
    fuzzsupport::writeFile(folder + "/00000001.record", data, size);
    try {
        tovrane::readRecords(target);
    } catch (const tovrane::Exception&) {
    }
    tovrane::ChangeOptions options{target};
    options.inPlaceFrom = size % 2 ? 0 : UINT64_MAX;
    tovrane::NoProgress progress;
    try {
        tovrane::undoLastRun(options, progress);
    } catch (const tovrane::Exception&) {
        if (fuzzsupport::readFile(target) != fixture.target)
            __builtin_trap();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
