#include "Package.h"

#include "CompressionChoice.h"

#include "ArchiveHandle.h"
#include "IniFile.h"
#include "Jpeg.h"
#include "Locales.h"
#include "MpqWriter.h"
#include "Paths.h"
#include "PictureKind.h"
#include "Verification.h"
#include "PatchRun.h"
#include "Startup.h"
#include "storm.h"

#include "FileSystem.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <utility>

namespace fs = std::filesystem;

namespace tovrane {

namespace {

std::string readWholeFile(const std::string& path)
{
    std::optional<std::string> data = platform::readWholeFile(path);
    if (!data)
        throw EUnreadableFile(path);
    return std::move(*data);
}

// Folds ASCII letters alone, so bytes above 0x7F compare as they are and the result does not
// depend on the C locale.
std::string upper(std::string text)
{
    for (char& c : text) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return text;
}

// One file of the mod folder. For a file a.txt in the folder sub, relative is "sub/a.txt", used in
// messages, and name is "sub\a.txt", used in the archive.
struct ModFile {
    fs::path path;
    std::string relative; // from the mod folder, "/" between folders
    std::string name;     // the entry's name, a backslash between folders
    std::uint64_t size = 0;
};

std::vector<ModFile> listModFiles(const std::string& dir)
{
    std::error_code error;
    const fs::path folder = platform::fsPath(dir);
    if (!fs::is_directory(folder, error)) {
        const std::string why = unreadableBecause(dir);
        throw EUnreadableFile(dir, why.empty() ? "not a folder" : why);
    }
    std::vector<ModFile> files;
    for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (!it->is_regular_file())
            continue;
        ModFile f;
        f.path = it->path();
        // Lexically: a link keeps the name it has in the folder.
        f.relative = platform::utf8Path(it->path().lexically_relative(folder).generic_u8string());
        f.name = f.relative;
        std::replace(f.name.begin(), f.name.end(), '/', '\\');
        f.size = it->file_size(error);
        if (error)
            throw EUnreadableFile(platform::utf8Path(it->path()));
        files.push_back(std::move(f));
    }
    if (error)
        throw EUnreadableFile(dir);
    std::sort(files.begin(), files.end(), [](const ModFile& a, const ModFile& b) { return a.path < b.path; });
    return files;
}

// Compared in upper case, so "(ListFile)" is refused as well. buildPackage adds the list file
// itself, after the mod's names have been checked.
const char* const ReservedNames[] = {"(listfile)", "(attributes)", "(signature)"};

// Refuses every name that a reader of the package would take for something
// else, before anything is written.
void checkNames(const std::vector<ModFile>& files)
{
    std::map<std::string, const ModFile*> seen;
    for (const ModFile& f : files) {
        if (f.name.find_first_of("\r\n\x1A") != std::string::npos)
            throw EUnlistableName(f.relative);
        const std::string key = upper(f.name);
        for (const char* reserved : ReservedNames)
            if (key == upper(reserved))
                throw EReservedName(f.relative);
        if (key == upper(SettingsEntry))
            throw ESettingsNameTaken(f.relative);
        if (f.size > MaxPackageEntrySize)
            throw EFileTooLarge(f.relative);
        // The format keeps one entry per name whatever its letter case.
        auto [it, fresh] = seen.emplace(key, &f);
        if (!fresh) {
            const ModFile& other = *it->second;
            if (upper(other.relative) == upper(f.relative))
                throw ENameClash(other.name, f.name);
            throw ESameEntry(other.relative, f.relative);
        }
    }
}

std::string readAtMost(const std::string& path, std::uint64_t limit, const std::string& what,
                       const std::string& limitText, const std::string& shownAs)
{
    std::error_code error;
    const std::uintmax_t size = fs::file_size(platform::fsPath(path), error);
    if (error)
        throw EUnreadableFile(path, unreadableBecause(path));
    if (size > limit)
        throw ESourceTooLarge(what, limitText, shownAs);
    std::string data = readWholeFile(path);
    if (data.size() > limit)
        throw ESourceTooLarge(what, limitText, shownAs);
    return data;
}

void refuseOutputInside(const std::string& dir, const std::string& output)
{
    std::error_code error;
    const fs::path base = fs::canonical(platform::fsPath(dir), error);
    if (error)
        return;
    const fs::path out = fs::weakly_canonical(fs::absolute(platform::fsPath(output)), error);
    if (error)
        return;
    const fs::path folder = out.parent_path();
    if (std::mismatch(base.begin(), base.end(), folder.begin(), folder.end()).first == base.end())
        throw EOutputInsideMod(output);
}

// The package while it is written: "<output>.building", locked so that two
// builds of the same package cannot write it at once, removed on every way
// out unless it has become the output.
class BuildingFile {
public:
    explicit BuildingFile(const std::string& output) : output_(output), path_(buildingPath(output))
    {
        // A file left by a killed build is reused; one that another build
        // is writing is not. The lock is checked against the name, in case
        // that build removed the file between our open and our lock.
        for (int attempt = 0; attempt < 3 && !file_.isOpen(); ++attempt) {
            platform::File file(path_, platform::File::Mode::Open);
            if (!file.isOpen())
                throw EPackageWrite(output, std::strerror(file.openError()));
            if (!file.tryLock())
                throw EBuildBusy(output);
            // Another build may also have renamed its file to the output between our open and our
            // lock. The file held here would then be the finished package, and truncating it would
            // destroy it; the name no longer leads to it, so the next pass opens the path again.
            const std::optional<platform::FileIdentity> opened = file.identity();
            if (opened && opened == platform::identityOf(path_))
                file_ = std::move(file);
        }
        if (!file_.isOpen())
            throw EBuildBusy(output);
        // Waits until the lock is held, because before that the bytes could belong to a running
        // build.
        if (const int error = file_.truncate(0)) {
            // The destructor does not run for an object whose constructor throws, so the file is
            // removed by hand.
            discard();
            throw EPackageWrite(output, std::strerror(error));
        }
    }

    ~BuildingFile() { discard(); }
    BuildingFile(const BuildingFile&) = delete;
    BuildingFile& operator=(const BuildingFile&) = delete;

    platform::File& file() { return file_; }
    const std::string& path() const { return path_; }

    // The package reaches the disk before it takes the output's name, and
    // the name reaches it before the build reports success.
    void commit()
    {
        if (const int error = file_.flush())
            throw EPackageWrite(output_, std::strerror(error));
        // Closed first: on Windows an open file takes no new name.
        file_.close();
        if (const int error = platform::replaceFile(path_, output_))
            throw EPackageWrite(output_, std::strerror(error));
        platform::syncFolder(platform::utf8Path(fs::absolute(platform::fsPath(output_)).parent_path()));
    }

private:
    void discard()
    {
        if (!file_.isOpen())
            return;
        // Removed while still locked, so that no other build takes it over
        // half-written (on Windows it goes once the handle closes).
        platform::removeFile(path_);
        file_.close();
    }

    std::string output_;
    std::string path_;
    platform::File file_;
};

// Reads every entry of the finished package back through the archive layer,
// as a run would, and compares it with what was read from disk.
void verifyPackage(const std::string& path, const std::vector<PackageSource>& sources,
                   const std::vector<PackedEntry>& packed, std::uint64_t totalBytes, BuildProgress* progress)
{
    ArchiveHandle package(path.c_str(), sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
    if (!package.isOpen()) {
        const std::string why = sfmpq::MpqDescribeRefusal(path.c_str(),
                                                          sfmpq::MOAU_OPEN_EXISTING | sfmpq::MOAU_READ_ONLY);
        throw EBuildVerifyFailed(why.empty() ? "it does not open" : why);
    }
    std::vector<unsigned char> buffer(PackageSectorSize);
    std::uint64_t bytesDone = 0;
    for (std::size_t i = 0; i < sources.size(); ++i) {
        const std::string& name = sources[i].name;
        bool same = false;
        try {
            const OpenedEntry entry(package.get(), name);
            const sfmpq::MPQFILE file = entry.get();
            const std::uint64_t size = StormFileSize(file);
            std::uint32_t crc = 0;
            for (std::uint64_t done = 0; size == packed[i].size && done < size;) {
                const auto want = static_cast<std::uint32_t>(std::min<std::uint64_t>(buffer.size(), size - done));
                const std::uint32_t got = StormReadFile(file, buffer.data(), want);
                crc = updateCrc(crc, buffer.data(), got);
                done += got;
                bytesDone += got;
                if (progress)
                    progress->advanced(BuildProgress::Phase::Verifying, i, sources.size(), bytesDone, totalBytes);
            }
            same = size == packed[i].size && crc == packed[i].crc;
        } catch (const Exception&) {
            same = false;
        }
        if (!same)
            throw EBuildVerifyFailed(name);
    }
    if (progress)
        progress->advanced(BuildProgress::Phase::Verifying, sources.size(), sources.size(), bytesDone, totalBytes);
}

} // namespace

// Staying in the output's own folder lets a plain rename put the package in place.
std::string buildingPath(const std::string& output)
{
    return output + ".building";
}

BuildSummary buildPackage(const std::string& dir, const std::string& settingsFile, const std::string& output,
                          const BuildOptions& options)
{
    const std::string settings = readAtMost(settingsFile, SettingsSizeLimit, "settings file", "1 MiB", settingsFile);
    std::vector<ModFile> files = listModFiles(dir);
    std::vector<ModFileRef> refs;
    for (const ModFile& f : files) {
        std::error_code error;
        const bool isSettings = fs::equivalent(f.path, platform::fsPath(settingsFile), error);
        refs.push_back({f.name, platform::utf8Path(f.path), isSettings});
    }
    const std::vector<SettingsProblem> strayed = strayedSettingsProblems(refs);
    // The package's own settings file is its settings entry, not a mod file.
    for (std::size_t i = refs.size(); i-- > 0;)
        if (refs[i].isSettings)
            files.erase(files.begin() + static_cast<std::ptrdiff_t>(i));
    checkNames(files);
    refuseOutputInside(dir, output);

    std::vector<std::string> names;
    for (const ModFile& f : files)
        names.push_back(f.name);
    const std::string image = readSettingsFile(settingsFile).image;
    BannerSize banner;
    // A banner named with "/" is a mistake the settings checks name, with
    // the name to write instead. Names match in any letter case, as the
    // archive matches them.
    if (!image.empty() && image.find('/') == std::string::npos) {
        auto at = std::find_if(names.begin(), names.end(),
                               [&](const std::string& name) { return archiveKey(name) == archiveKey(image); });
        if (at == names.end())
            throw EImageMissing(image);
        // Stored under the setting's own spelling: the run leaves out of the
        // install the name that the setting spells, letter for letter.
        *at = image;
        ModFile& picture = files[static_cast<std::size_t>(at - names.begin())];
        picture.name = image;
        const std::string bytes = readAtMost(platform::utf8Path(picture.path), BannerSizeLimit, "banner picture",
                                             "16 MiB", image);
        try {
            const Picture decoded = decodeJpeg(std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
            banner = {decoded.width, decoded.height};
        } catch (const EJpegError& e) {
            const std::string kind = otherPictureKind(bytes.substr(0, PictureSignatureBytes));
            if (!kind.empty())
                throw EImageNotJpeg(image, notJpegReason(kind));
            throw EImageInvalid(image, e.what());
        }
    }

    BuildSummary summary;
    const std::vector<std::string> installed = namesToInstall(names, image);
    summary.installed = installed.size();
    std::vector<SettingsProblem> problems = settingsProblems(settingsFile, installed, banner);
    problems.insert(problems.end(), strayed.begin(), strayed.end());
    for (SettingsProblem& problem : problems) {
        if (problem.refuses || options.strict)
            throw ESettingsMistake(problem.message);
        summary.warnings.push_back(std::move(problem));
    }

    std::vector<PackageSource> sources;
    sources.push_back({SettingsEntry, {}, settings, settings.size()});
    for (const ModFile& f : files)
        sources.push_back({f.name, platform::utf8Path(f.path), {}, f.size});
    std::string list;
    for (const PackageSource& s : sources)
        list += s.name + "\r\n";
    sources.push_back({"(listfile)", {}, list, list.size()});
    summary.entries = sources.size() - 1;
    for (const PackageSource& s : sources)
        summary.contentBytes += s.size;

    BuildingFile building(output);
    const std::size_t entryCount = sources.size();
    const std::uint64_t totalBytes = summary.contentBytes;
    PackProgress written;
    if (options.progress)
        written = [&](std::size_t entries, std::uint64_t bytes) {
            options.progress->advanced(BuildProgress::Phase::Writing, entries, entryCount, bytes, totalBytes);
        };
    const std::vector<PackedEntry> packed = writePackage(building.file(), output, sources, {options.compress, 0},
                                                         written);
    if (options.afterWrite)
        options.afterWrite(building.path());
    verifyPackage(building.path(), sources, packed, totalBytes, options.progress);
    summary.packageBytes = building.file().size().value_or(0);
    building.commit();
    return summary;
}

} // namespace tovrane
