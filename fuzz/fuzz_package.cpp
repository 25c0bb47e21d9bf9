// A patch package is downloaded from anywhere: the whole file is input, and
// the tool reads it the way start-up and a patch run do.

#include "ArchiveHandle.h"
#include "IniFile.h"
#include "Jpeg.h"
#include "ListFile.h"
#include "PackageCheck.h"
#include "ScratchFile.h"
#include "storm.h"

#include <cstdint>
#include <string>

namespace {

// Bounds a run on inputs whose list names thousands of entries or whose
// entries claim gigabytes; a package is at most 64 KiB here.
constexpr std::size_t MaxNames = 32;
constexpr std::uint32_t MaxEntrySize = 1u << 20;

std::uint32_t entrySize(sfmpq::MPQHANDLE archive, const std::string& name)
{
    sfmpq::MPQFILE file = 0;
    if (!sfmpq::SFileOpenFileEx(archive, name.c_str(), 0, &file))
        return 0;
    std::uint32_t size = sfmpq::SFileGetFileSize(file, nullptr);
    sfmpq::SFileCloseFile(file);
    return size;
}

// The entry's bytes as the tool would find them on disk, or nothing when it
// is missing, too large or unreadable.
std::string extract(sfmpq::MPQHANDLE archive, const std::string& name, const std::string& diskPath)
{
    if (!tovrane::StormFileExists(archive, name) || entrySize(archive, name) > MaxEntrySize)
        return {};
    try {
        tovrane::StormExtractFile(archive, name, diskPath, 0);
    } catch (const tovrane::Exception&) {
        return {};
    }
    return fuzzsupport::readFile(diskPath);
}

// The patch run's verification reads entries piece by piece instead.
void readInPieces(sfmpq::MPQHANDLE archive, const std::string& name)
{
    if (entrySize(archive, name) > MaxEntrySize)
        return;
    try {
        sfmpq::MPQFILE file = tovrane::StormOpenFile(archive, name);
        std::uint32_t remaining = tovrane::StormFileSize(file);
        unsigned char buffer[4096];
        try {
            while (remaining > 0) {
                std::uint32_t ask = remaining < sizeof buffer ? remaining : std::uint32_t(sizeof buffer);
                remaining -= tovrane::StormReadFile(file, buffer, ask);
            }
        } catch (const tovrane::Exception&) {
        }
        tovrane::StormCloseFile(file);
    } catch (const tovrane::Exception&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    auto& scratch = fuzzsupport::scratch();
    const std::string packagePath = scratch.path("package.mpq");
    const std::string entryPath = scratch.path("entry.bin");
    fuzzsupport::writeFile(packagePath, data, size);

    tovrane::ArchiveHandle package(packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!package.isOpen())
        return 0;

    const std::string settings = extract(package.get(), "mpqtovrane.ini", entryPath);
    std::string image;
    if (!settings.empty()) {
        const tovrane::IniFile ini(entryPath);
        image = ini.readString("Tovrane", "Image", "");
        ini.readString("Tovrane", "Text", "");
    }
    if (!image.empty() && !extract(package.get(), image, entryPath).empty()) {
        try {
            tovrane::decodeJpegFile(entryPath);
        } catch (const tovrane::Exception&) {
        }
    }

    const std::string list = extract(package.get(), "(listfile)", entryPath);
    std::size_t tried = 0;
    for (const std::string& name : tovrane::splitListFile(list)) {
        if (name.empty() || name.size() > 1024)
            continue;
        if (++tried > MaxNames)
            break;
        extract(package.get(), name, entryPath);
        if (tried == 1)
            readInPieces(package.get(), name);
    }
    package.close();

    // The command line's check walks the package the way start-up and a
    // patch run do, with no limits of ours.
    try {
        tovrane::checkPackage(packagePath);
    } catch (const tovrane::Exception&) {
    }
    return 0;
}
