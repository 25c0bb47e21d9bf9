#pragma once

#include "Exception.h"
#include "PatchRun.h"
#include "IniFile.h"
#include "Settings.h"
#include "Jpeg.h"
#include "ScratchDir.h"

#include <array>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <vector>

namespace tovrane {

inline constexpr const char* SettingsEntry = "mpqtovrane.ini";
// Pic's height when its picture has no size.
inline constexpr int EmptyBannerHeight = 9;

class EPackageMissing : public Exception {
public:
    explicit EPackageMissing(const std::string& packagePath) : Exception("Unable to find File: " + packagePath) {}
};

// A settings file or banner far larger than any real one: the package is
// damaged or hostile, and reading it would take memory without bound.
class EEntryTooLarge : public Exception {
public:
    EEntryTooLarge(const std::string& what, const std::string& limit, const std::string& entry)
        : Exception("The " + what + " in the package is larger than " + limit + ": " + entry)
    {
    }
};

inline constexpr std::uint32_t SettingsSizeLimit = 1u << 20;
inline constexpr std::uint32_t BannerSizeLimit = 16u << 20;

// Extracts the settings file, or the banner picture, refusing one larger
// than its limit before anything is written.
void extractSettings(std::uint32_t package, const std::string& diskPath);
void extractBanner(std::uint32_t package, const std::string& entry, const std::string& diskPath);

class EPackageInvalid : public Exception {
public:
    // reason, when given, says what is wrong with the file.
    explicit EPackageInvalid(const std::string& packagePath, const std::string& reason = {})
        : Exception("Invalid mpq tovrane file: " + packagePath + (reason.empty() ? std::string() : " (" + reason + ")"))
    {
    }
};

// What the main window knows from start-up until it closes.
struct AppState {
    std::string programPath;
    // The path the window's working files are named after: programPath, or
    // the same name in a private scratch folder where the program's own
    // folder cannot be written (unpacked by an administrator into a system
    // folder), so that the window still starts.
    std::string filesBase;
    std::unique_ptr<ScratchDir> scratch;
    std::string packagePath;
    std::string settingsPath;
    std::string imageEntry;
    std::string targetPath;
    bool startFailed = false;
    std::unique_ptr<IniFile> settings; // absent until start-up extracts the settings file
    // The package was found, but start-up refused its settings file.
    bool settingsRefused = false;
    std::vector<std::string> patchList; // the names the last patch run installs

    // The package's settings as the settings file holds them now; every
    // default while there is no settings reader.
    Settings current() const;
};

// The window as start-up fills it. Texts are the settings' raw bytes.
class StartupView {
public:
    virtual ~StartupView() = default;
    virtual void setText(const std::string& text) = 0;
    virtual void setTitle(const std::string& title) = 0;
    // Shows the picture and moves every control down by height, growing the window.
    virtual void showBanner(const Picture& picture, int height) = 0;
    virtual void centre() = 0;
};

// Fills the window from the patch package beside the program. Raises on the
// first failure, leaving what was done before it; the package is closed and
// the temporary picture file deleted on every way out.
void runStartup(AppState& state, StartupView& view);

// Releases the settings reader and deletes the extracted settings file, and
// the scratch folder when there is one.
void closeDown(AppState& state);

// The working files, named from AppState::filesBase.
std::string temporaryPicturePath(const std::string& filesBase);
std::string runTemporaryPath(const std::string& filesBase);

struct AboutTexts {
    std::array<std::string, 6> lines;
    std::string url;
};

// The About dialog's credit lines c1..c6 and web address, read afresh.
AboutTexts readAboutTexts(const AppState& state);

// The undo record a run from the window keeps: none, unless the package's
// settings ask for one with Undo=1.
std::optional<RecordedPackage> windowUndoRecord(const AppState& state);

// What the package's settings choose for a run from the window: the
// compression (Compression=, or else what the target shows), the language
// the entries are installed in (Locale=) and whether every language's copy
// is replaced too (AllLocales=1). Raises ECompressionValue and ELocaleValue
// for values the tool does not know.
void setWindowChoices(const AppState& state, PatchJob& job);

} // namespace tovrane
