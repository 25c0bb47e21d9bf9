// The settings file comes out of the package byte for byte.

#include "IniFile.h"
#include "ScratchFile.h"
#include "TextFit.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

namespace {

const std::vector<std::pair<std::string, std::string>>& fixedLookups()
{
    static const std::vector<std::pair<std::string, std::string>> lookups = {
        {"Tovrane", "Text"},
        {"tovrane", "TITLE"},
        {"Tovrane", "Image"},
        {"Tovrane", "c6"},
        {"Tovrane", "Url"},
        {"", ""},
        {"Tovrane", ""},
        {std::string(5000, 'S'), std::string(5000, 'k')},
        {"[Tovrane]", "Text=x"},
        {"\xEF\xBB\xBFTovrane", "\xFF\xFE"},
        {std::string("To\0vrane", 8), std::string("Te\0xt", 5)},
        {" Tovrane ", " Text "},
    };
    return lookups;
}

void check(const tovrane::IniFile& ini, const std::string& section, const std::string& key)
{
    static const std::string fallback = "\x01"
                                        "default\x01";
    const std::string value = ini.readString(section, key, fallback);
    if (value == fallback)
        return;
    // A value never runs past its line nor past the length limit.
    if (value.size() > tovrane::IniFile::MaxValueLength || value.find_first_of("\r\n") != std::string::npos)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string path = fuzzsupport::scratch().path("settings.ini");
    fuzzsupport::writeFile(path, data, size);
    const tovrane::IniFile ini(path);
    for (const auto& [section, key] : fixedLookups())
        check(ini, section, key);
    // The window's text, as build and check count its lines.
    if (tovrane::textLinesNeeded(ini.readString("Tovrane", "Text", "")) < 0)
        std::abort();

    // Names taken from the input itself let the fuzzer reach matching
    // sections and keys that no fixed list foresees.
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = bytes.find('\0');
    if (cut != std::string::npos && cut < 64) {
        const std::string section = bytes.substr(0, cut);
        const std::string rest = bytes.substr(cut + 1, 64);
        check(ini, section, rest.substr(0, rest.find('\0')));
    }
    return 0;
}
