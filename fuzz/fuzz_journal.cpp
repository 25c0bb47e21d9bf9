// The journal beside a target whose change in place was killed before its
// header switched may be damaged in any way: it is the input. A run then
// either recovers (cutting exactly the appended bytes) and patches, or stops
// with a message; whatever it does, it never cuts into the archive, and a
// refused run leaves the target as it found it or with only appended bytes
// cut. Both ways of changing a target are taken.

#include "AppendAndSwitch.h"
#include "HarnessPackage.h"
#include "JournalFixture.h"
#include "PatchRun.h"
#include "ScratchFile.h"
#include "Seal.h"
#include "SideFiles.h"

#include <sys/stat.h>

#include <cstdint>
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
    static const fuzzsupport::JournalFixture fixture = fuzzsupport::makeJournalFixture(scratch.path("fixture.mpq"));
    const std::string target = scratch.path("target.mpq");
    const std::string journal = scratch.path("target.mpq.patching.journal");
    scratch.path("target.mpq.patching.journal.new");
    fuzzsupport::writeFile(target, reinterpret_cast<const std::uint8_t*>(fixture.stopped.data()), fixture.stopped.size());
    struct stat st {};
    if (::stat(target.c_str(), &st) != 0)
        __builtin_trap();
    std::string text(reinterpret_cast<const char*>(data), size);
    const bool seal = !text.empty() && text[0] == '+';
    if (seal)
        text.erase(0, 1);
    replaceAll(text, "@DEV@", std::to_string(st.st_dev));
    replaceAll(text, "@INO@", std::to_string(st.st_ino));
    if (seal)
        text = tovrane::sealed(text);
    fuzzsupport::writeFile(journal, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());

    if (fuzzsupport::harnessPatchRefused(target, size)) {
        // Only the appended bytes may have gone.
        const std::string now = fuzzsupport::readFile(target);
        if (now.size() < fixture.clean.size() || fixture.stopped.compare(0, now.size(), now) != 0)
            __builtin_trap();
    }
    std::remove(journal.c_str());
    return 0;
}
