#include "Startup.h"

#include "ArchiveHandle.h"
#include "Paths.h"
#include "storm.h"

namespace tovrane {

namespace {

void showBanner(AppState& state, sfmpq::MPQHANDLE package, StartupView& view)
{
    FileRemover picturePath(temporaryPicturePath(state.programPath));
    StormExtractFile(package, state.imageEntry, picturePath.path(), 0);
    Picture picture = decodeJpegFile(picturePath.path());
    int height = picture.width > 0 && picture.height > 0 ? picture.height : EmptyBannerHeight;
    view.showBanner(picture, height);
}

} // namespace

std::string AppState::setting(const std::string& key, const std::string& defaultValue) const
{
    if (!settings)
        return defaultValue;
    return settings->readString(SettingsSection, key, defaultValue);
}

std::string temporaryPicturePath(const std::string& programPath)
{
    return programPath + "temp.jpg";
}

void runStartup(AppState& state, StartupView& view)
{
    state.startFailed = false;
    state.packagePath = changeExtension(state.programPath, ".mpq");
    if (!regularFileExists(state.packagePath)) {
        state.startFailed = true;
        throw EPackageMissing(state.packagePath);
    }

    ArchiveHandle package(state.packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!StormFileExists(package.get(), SettingsEntry)) {
        state.startFailed = true;
        throw EPackageInvalid(state.packagePath);
    }

    state.settingsPath = changeExtension(state.programPath, ".ini");
    StormExtractFile(package.get(), SettingsEntry, state.settingsPath, 0);
    state.settings = std::make_unique<IniFile>(state.settingsPath);

    view.setText(state.setting("Text"));
    view.setTitle(state.setting("Title", DefaultTitle));
    state.imageEntry = state.setting("Image");
    if (!state.imageEntry.empty())
        showBanner(state, package.get(), view);

    package.close();
    view.centre();
}

void closeDown(AppState& state)
{
    state.settings.reset();
    deleteFile(state.settingsPath);
}

AboutTexts readAboutTexts(const AppState& state)
{
    AboutTexts texts;
    for (std::size_t i = 0; i < texts.lines.size(); ++i)
        texts.lines[i] = state.setting("c" + std::to_string(i + 1));
    texts.url = state.setting("Url");
    return texts;
}

} // namespace tovrane
