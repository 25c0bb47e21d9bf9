// Any archive an author points list, info, verify or extract at: the whole
// file is input, read the way those commands read it.

#include "AnyArchive.h"
#include "ArchiveFacts.h"
#include "AttributesFile.h"
#include "EntryFacts.h"
#include "EntryVerifier.h"
#include "ExtractNames.h"
#include "ScratchFile.h"
#include "storm.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Entries that claim more are decompressed sector by sector for as long as
// they claim; an archive here is at most 64 KiB.
constexpr std::uint32_t MaxEntrySize = 1u << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& scratch = fuzzsupport::scratch();
    const std::string path = scratch.path("archive.mpq");
    fuzzsupport::writeFile(path, data, size);
    // The attributes reader takes any bytes, whatever the archive.
    sfmpq::parseAttributes(std::string(reinterpret_cast<const char*>(data), size), size % 64);

    tovrane::ArchiveHandle archive;
    try {
        archive = tovrane::openAnyArchive(path);
    } catch (const tovrane::Exception&) {
        return 0;
    }
    sfmpq::ArchiveFacts facts;
    sfmpq::MpqArchiveFacts(archive.get(), facts);
    std::vector<sfmpq::EntryFacts> entries;
    sfmpq::MpqEntryFacts(archive.get(), entries);
    bool small = true;
    for (const sfmpq::EntryFacts& e : entries) {
        sfmpq::compressionText(e);
        sfmpq::flagNames(e.flags);
        tovrane::unsafeNameReason(e.name);
        small = small && e.size <= MaxEntrySize;
    }
    if (small) {
        sfmpq::Verification verification;
        sfmpq::MpqVerifyArchive(archive.get(), verification);
    }
    return 0;
}
