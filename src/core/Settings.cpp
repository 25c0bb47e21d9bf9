/*
 * Turns the settings section of an ini file into a Settings value. Both readers end in the same
 * function, so a file on disk and a reader already loaded give the same defaults, and the result
 * holds its own strings and can outlive the reader.
 */
#include "Settings.h"

#include "IniFile.h"

namespace tovrane {

const std::vector<const char*>& settingKeys()
{
    // Built on the first call and kept for the whole program, so the returned reference stays
    // valid.
    static const std::vector<const char*> keys = [] {
        std::vector<const char*> k = {setting::Text, setting::Title, setting::Image, setting::RequiredFile};
        k.insert(k.end(), setting::Credits.begin(), setting::Credits.end());
        k.insert(k.end(), {setting::Url, setting::Undo, setting::Compression, setting::Locale, setting::AllLocales});
        return k;
    }();
    return keys;
}

Settings readSettings(const IniFile* ini)
{
    Settings s;
    if (!ini)
        return s;
    const auto read = [&](const char* key, const std::string& fallback = {}) {
        return ini->readString(SettingsSection, key, fallback);
    };
    s.text = read(setting::Text);
    s.title = read(setting::Title, DefaultTitle);
    s.image = read(setting::Image);
    s.requiredFile = read(setting::RequiredFile);
    for (std::size_t i = 0; i < s.credits.size(); ++i)
        s.credits[i] = read(setting::Credits[i]);
    s.url = read(setting::Url);
    s.undo = read(setting::Undo);
    s.compression = read(setting::Compression);
    s.locale = read(setting::Locale);
    // Only the exact text 1 turns this on; a missing key reads as empty and leaves it off.
    s.allLocales = read(setting::AllLocales) == "1";
    return s;
}

Settings readSettingsFile(const std::string& path)
{
    const IniFile ini(path);
    return readSettings(&ini);
}

} // namespace tovrane
