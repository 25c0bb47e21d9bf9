#include "Package.h"

#include "ArchiveHandle.h"
#include "IniFile.h"
#include "Jpeg.h"
#include "MpqWriter.h"
#include "PatchRun.h"
#include "Startup.h"
#include "storm.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

namespace fs = std::filesystem;

namespace tovrane {

namespace {

std::string readWholeFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in.is_open())
        throw EUnreadableFile(path);
    std::ostringstream data;
    data << in.rdbuf();
    if (in.bad())
        throw EUnreadableFile(path);
    return data.str();
}

std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

std::string settingOf(const std::string& settingsPath, const std::string& key, const std::string& fallback = {})
{
    return IniFile(settingsPath).readString(SettingsSection, key, fallback);
}

const ArchiveHandle& requireArchive(const ArchiveHandle& archive, const std::string& path)
{
    if (!archive.isOpen())
        throw EPackageInvalid(path);
    return archive;
}

} // namespace

namespace {

constexpr const char* ScratchPrefix = "mpqtovrane-";

// Scratch folders carry their process's number: one whose process is gone
// was left by a killed run, and nothing else would ever remove it.
void removeAbandonedScratch(const fs::path& tmp)
{
    std::error_code error;
    for (fs::directory_iterator it(tmp, error), end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(ScratchPrefix, 0) != 0)
            continue;
        const std::string rest = name.substr(std::string(ScratchPrefix).size());
        const std::size_t dash = rest.find('-');
        if (dash == 0 || dash == std::string::npos
            || !std::all_of(rest.begin(), rest.begin() + static_cast<long>(dash), ::isdigit))
            continue;
        const long pid = std::strtol(rest.substr(0, dash).c_str(), nullptr, 10);
        if (pid > 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
            std::error_code ignored;
            fs::remove_all(it->path(), ignored);
        }
    }
}

} // namespace

ScratchDir::ScratchDir()
{
    const fs::path tmp = fs::temp_directory_path();
    removeAbandonedScratch(tmp);
    std::string pattern = (tmp / (ScratchPrefix + std::to_string(::getpid()) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw Exception("Unable to create a scratch folder in " + tmp.string());
    path_ = pattern;
}

ScratchDir::~ScratchDir()
{
    std::error_code ignored;
    fs::remove_all(path_, ignored);
}

BuildSummary buildPackage(const std::string& dir, const std::string& settingsFile, const std::string& output)
{
    std::vector<MpqEntry> entries{{SettingsEntry, readWholeFile(settingsFile)}};
    std::error_code error;
    if (!fs::is_directory(dir, error))
        throw EUnreadableFile(dir);
    std::vector<fs::path> files;
    for (fs::recursive_directory_iterator it(dir, error), end; !error && it != end; it.increment(error)) {
        if (it->is_regular_file())
            files.push_back(it->path());
    }
    if (error)
        throw EUnreadableFile(dir);
    std::sort(files.begin(), files.end());

    std::vector<std::string> names;
    for (const fs::path& file : files) {
        std::string name = fs::relative(file, dir).generic_string();
        std::replace(name.begin(), name.end(), '/', '\\');
        names.push_back(name);
    }

    // The format keeps one entry per name whatever its letter case.
    std::map<std::string, std::string> seen{{upper(SettingsEntry), SettingsEntry}};
    for (const std::string& name : names) {
        auto [it, fresh] = seen.emplace(upper(name), name);
        if (!fresh)
            throw ENameClash(it->second, name);
    }

    const std::string image = settingOf(settingsFile, "Image");
    if (!image.empty()) {
        auto at = std::find(names.begin(), names.end(), image);
        if (at == names.end())
            throw EImageMissing(image);
        try {
            std::string bytes = readWholeFile(files[static_cast<std::size_t>(at - names.begin())].string());
            decodeJpeg(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
        } catch (const EJpegError& e) {
            throw EImageInvalid(image, e.what());
        }
    }

    BuildSummary summary;
    summary.installed = namesToInstall(names, image).size();

    for (std::size_t i = 0; i < files.size(); ++i)
        entries.push_back({names[i], readWholeFile(files[i].string())});
    writeMpq(output, {entries, listOf(entries), 0});
    summary.entries = entries.size();
    return summary;
}

bool PackageReport::acceptable() const
{
    return isArchive && hasSettings && pictureError.empty() && hasListFile && !tooMany;
}

PackageReport checkPackage(const std::string& packagePath)
{
    PackageReport report;
    ArchiveHandle package(packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    report.isArchive = package.isOpen();
    report.hasSettings = StormFileExists(package.get(), SettingsEntry);
    if (!report.hasSettings)
        return report;

    ScratchDir scratch;
    const std::string settings = scratch.file("settings.ini");
    extractSettings(package.get(), settings);
    report.title = settingOf(settings, "Title", DefaultTitle);
    report.imageEntry = settingOf(settings, "Image");
    report.requiredFile = settingOf(settings, "RequiredFile");
    if (!report.imageEntry.empty()) {
        try {
            extractBanner(package.get(), report.imageEntry, scratch.file("picture.jpg"));
            decodeJpegFile(scratch.file("picture.jpg"));
        } catch (const Exception& e) {
            report.pictureError = e.what();
        }
    }

    report.hasListFile = StormFileExists(package.get(), "(listfile)");
    if (!report.hasListFile)
        return report;
    std::vector<std::string> names;
    try {
        names = listedNamesToInstall(package.get(), scratch.file("list"), report.imageEntry, &report.dropped);
    } catch (const ETooManyFiles&) {
        report.tooMany = true;
        return report;
    }
    for (const std::string& name : names) {
        if (StormFileExists(package.get(), name))
            ++report.installCount;
        else
            report.missing.push_back(name);
    }
    return report;
}

PackageSettings readPackageSettings(const std::string& packagePath)
{
    ArchiveHandle package(packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!StormFileExists(requireArchive(package, packagePath).get(), SettingsEntry))
        throw EPackageInvalid(packagePath);
    ScratchDir scratch;
    extractSettings(package.get(), scratch.file("settings.ini"));
    return {settingOf(scratch.file("settings.ini"), "Image"), settingOf(scratch.file("settings.ini"), "RequiredFile")};
}

std::vector<PlannedEntry> planPatch(const std::string& packagePath, const std::string& targetPath,
                                    const std::string& imageEntry)
{
    ArchiveHandle package(packagePath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    ScratchDir scratch;
    std::vector<std::string> names = listedNamesToInstall(package.get(), scratch.file("list"), imageEntry);

    ArchiveHandle target(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!target.isOpen())
        throw ETargetOpen(targetPath, sfmpq::MpqDescribeRefusal(targetPath.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY));
    std::vector<PlannedEntry> plan;
    for (const std::string& name : names) {
        if (StormFileExists(package.get(), name))
            plan.push_back({name, StormFileExists(target.get(), name)});
    }
    return plan;
}

} // namespace tovrane
