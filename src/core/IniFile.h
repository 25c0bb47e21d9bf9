#pragma once

#include <string>
#include <vector>

namespace tovrane {

// The settings reader: holds only the path and reads the file afresh at
// every lookup, as the private-profile functions of the original platform do.
//
// - section and key names match without regard to ASCII letter case;
// - a missing file, section or key yields the default;
// - "key=" (nothing after the equals sign) yields the empty text, not the default;
// - blanks (spaces, tabs) around names and values are dropped, and a value in
//   one pair of matching single or double quotes loses them;
// - a value is cut to its first 2047 bytes.
// Texts are returned as the raw 8-bit bytes of the file.
class IniFile {
public:
    explicit IniFile(std::string path);

    const std::string& path() const { return path_; }
    std::string readString(const std::string& section, const std::string& key, const std::string& defaultValue) const;
    // Whether the file has a header of that section.
    bool hasSection(const std::string& section) const;
    // The keys of a section's lines, as written, in file order.
    std::vector<std::string> keysIn(const std::string& section) const;

    static constexpr std::size_t MaxValueLength = 2047;

private:
    std::string path_;
};

} // namespace tovrane
