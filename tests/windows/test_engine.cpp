// The engine's parts that differ between the systems, on the system the
// tests run on: the Windows build runs them under wine, with doctest, as Qt
// Test does not exist for MinGW.

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "ArchiveHandle.h"
#include "File.h"
#include "PackageWriter.h"
#include "storm.h"

#include <cstdio>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using tovrane::platform::File;

namespace {

// The engine's paths are UTF-8 strings; std::filesystem's are its own.
fs::path fromUtf8(const std::string& s)
{
    return fs::path(std::u8string(s.begin(), s.end()));
}

std::string toUtf8(const fs::path& p)
{
    const std::u8string u = p.u8string();
    return std::string(u.begin(), u.end());
}

// A folder of its own under the system's temporary one, named in several
// scripts, as players' game folders are.
std::string scratchFolder()
{
    const fs::path folder = fs::temp_directory_path() / fromUtf8("tovrane-Été-日本");
    fs::remove_all(folder);
    fs::create_directories(folder);
    return toUtf8(folder);
}

} // namespace

TEST_CASE("a file reads and writes at offsets, under a path in any script")
{
    const std::string path = scratchFolder() + "/données.bin";
    File file(path, File::Mode::CreateNew);
    REQUIRE(file.isOpen());
    CHECK(file.writeAt(0, "0123456789", 10) == 0);
    CHECK(file.writeAt(4, "ab", 2) == 0);
    char back[10] = {};
    CHECK(file.readAt(0, back, 10));
    CHECK(std::string(back, 10) == "0123ab6789");
    CHECK_FALSE(file.readAt(8, back, 4));
    CHECK(file.size() == std::optional<std::uint64_t>(10));
    CHECK(file.truncate(3) == 0);
    CHECK(file.size() == std::optional<std::uint64_t>(3));
    CHECK(file.flushData() == 0);
    CHECK(file.identity().has_value());
    CHECK(file.identity() == tovrane::platform::identityOf(path));
    CHECK(tovrane::platform::isRegularFile(path));
    CHECK_FALSE(tovrane::platform::isRegularFile(toUtf8(fromUtf8(path).parent_path())));

    File again(path, File::Mode::CreateNew);
    CHECK_FALSE(again.isOpen());
    CHECK(again.openError() == EEXIST);
    CHECK(File(path + ".none", File::Mode::Read).openError() == ENOENT);
}

TEST_CASE("a file's lock keeps a second taker off until the first lets go")
{
    const std::string path = scratchFolder() + "/lock";
    File first(path, File::Mode::Open);
    File second(path, File::Mode::Open);
    REQUIRE(first.isOpen());
    REQUIRE(second.isOpen());
    CHECK(first.tryLock());
    CHECK_FALSE(second.tryLock());
    // The lock bars no reading or writing of the file itself.
    CHECK(second.writeAt(0, "x", 1) == 0);
    first.close();
    CHECK(second.tryLock());
}

TEST_CASE("a package written by the engine reads back through StormLib and the engine's checks")
{
    const std::string path = scratchFolder() + "/paquet.mpq";
    std::string text;
    for (int i = 0; i < 4000; ++i)
        text += "line " + std::to_string(i) + "\r\n";
    const std::vector<tovrane::PackageSource> sources = {
        {"units\\text.txt", "", text, text.size()},
        {"(listfile)", "", "units\\text.txt\r\n", 16},
    };
    {
        File file(path, File::Mode::Create);
        REQUIRE(file.isOpen());
        tovrane::writePackage(file, path, sources, {});
    }
    const tovrane::ArchiveHandle package(path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    REQUIRE(package.isOpen());
    const tovrane::OpenedEntry entry(package.get(), "units\\text.txt");
    std::string back(text.size(), '\0');
    CHECK(tovrane::StormReadFile(entry.get(), back.data(), static_cast<std::uint32_t>(back.size())) == text.size());
    CHECK(back == text);
}
