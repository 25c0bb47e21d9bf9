// An undo record beside the target may be damaged in any way: the whole
// record file is input, beside a target that a recorded run changed. Listing
// the records and undoing the newest either succeed or say what is wrong; a
// refused undo leaves the target exactly as it was, one that succeeds leaves a
// whole archive, and nothing stops the program. Both ways of changing a
// target are taken. The line that undoes a run made in place byte for byte
// is input too.

#include "ArchiveCheck.h"
#include "RecordFixture.h"
#include "ScratchFile.h"
#include "StateLine.h"
#include "UndoRun.h"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace {

void replaceAll(std::string& text, const std::string& from, const std::string& to)
{
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

} // namespace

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
    // An input that starts with "~" is the line that undoes the run byte
    // for byte, sealed as the run writes it, beside the genuine record.
    const bool reversal = size > 0 && data[0] == '~';
    if (reversal) {
        struct stat st {};
        if (::stat(target.c_str(), &st) != 0)
            __builtin_trap();
        std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
        replaceAll(text, "@DEV@", std::to_string(st.st_dev));
        replaceAll(text, "@INO@", std::to_string(st.st_ino));
        const std::string sealed = tovrane::stateFileText(text);
        fuzzsupport::writeFile(tovrane::numberedPath(folder, 1, tovrane::recordfile::Reverse),
                               reinterpret_cast<const std::uint8_t*>(sealed.data()), sealed.size());
        fuzzsupport::writeFile(folder + "/00000001.record",
                               reinterpret_cast<const std::uint8_t*>(fixture.record.data()), fixture.record.size());
    } else {
        fuzzsupport::writeFile(folder + "/00000001.record", data, size);
    }
    try {
        tovrane::readRecords(target);
    } catch (const tovrane::Exception&) {
    }
    tovrane::ChangeOptions options{target};
    options.inPlaceFrom = size % 2 ? 0 : UINT64_MAX;
    tovrane::NoProgress progress;
    try {
        tovrane::undoLastRun(options, progress);
        // Whichever way it took, what the undo leaves is a whole archive.
        if (!sfmpq::check::inspectArchive(target.c_str()).layout)
            __builtin_trap();
    } catch (const tovrane::Exception&) {
        if (fuzzsupport::readFile(target) != fixture.target)
            __builtin_trap();
    }
    std::filesystem::remove_all(folder);
    return 0;
}
