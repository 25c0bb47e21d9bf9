#pragma once

// The package's settings: the file "mpqtovrane.ini" inside it and its one
// section, [Tovrane]. Every key an author may write is named here once,
// with what it holds, its default and its limits; start-up, the window,
// build and check all read them through readSettings.

#include <array>
#include <string>
#include <vector>

namespace tovrane {

class IniFile;

inline constexpr const char* SettingsSection = "Tovrane";
// The window's title where the settings give none.
inline constexpr const char* DefaultTitle = "MPQ tovrane";

namespace setting {
// The text under the banner, as written (the window's code page): the
// window shows two lines (TextFit.h). Default: none.
inline constexpr const char* Text = "Text";
// The window's title. Default: DefaultTitle.
inline constexpr const char* Title = "Title";
// The banner: a JPEG entry of the package, at most 16 MiB, shown at most
// BannerRoom pixels wide. Default: none.
inline constexpr const char* Image = "Image";
// The entry an acceptable target must hold. Default: none, any archive.
inline constexpr const char* RequiredFile = "RequiredFile";
// The About box's six lines of credits.
inline constexpr std::array<const char*, 6> Credits = {"c1", "c2", "c3", "c4", "c5", "c6"};
// The About box's web address: http or https alone open (WebAddress.h).
inline constexpr const char* Url = "Url";
// "1": the window keeps an undo record of each run; anything else none.
inline constexpr const char* Undo = "Undo";
// zlib, pkware, implode, none or auto (CompressionChoice.h). Default: auto.
inline constexpr const char* Compression = "Compression";
// The language installed entries are given, a Windows language number such
// as 0x407 (Locales.h). Default: 0, neutral.
inline constexpr const char* Locale = "Locale";
// "1": each entry also replaces the name's copy in every language the
// target holds it in.
inline constexpr const char* AllLocales = "AllLocales";
} // namespace setting

// Every key above, as the section may hold them.
const std::vector<const char*>& settingKeys();

// The settings as written, defaults in place of what is missing; values
// that need parsing (Compression, Locale) stay text for their own parsers,
// which say what is wrong with them.
struct Settings {
    std::string text;
    std::string title = DefaultTitle;
    std::string image;
    std::string requiredFile;
    std::array<std::string, 6> credits;
    std::string url;
    std::string undo; // as written
    bool keepsUndoRecord() const { return undo == "1"; }
    std::string compression;
    std::string locale;
    bool allLocales = false;
};

// The settings of ini; every default without one (a package not loaded).
Settings readSettings(const IniFile* ini);
// The same from a settings file on disk.
Settings readSettingsFile(const std::string& path);

} // namespace tovrane
