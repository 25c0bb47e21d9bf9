/*
 * Turns a package into a folder, and on request a tar.gz and a zip, that can be handed to players.
 * writeBundle settles the names, refuses what cannot work and lists the libraries to copy before
 * it creates anything. It then fills a temporary folder beside the target, for Linux or for
 * Windows, and renames it to the requested name once its contents are complete; the archives are
 * packed from the renamed folder. Faults surface as exceptions, and the remover objects on the
 * stack clear away unfinished folders and archives as those unwind, so the point where each
 * remover is told to keep its path matters.
 */
#include "Bundle.h"

#include "ClassicFace.h"

#include "Licences.h"
#include "PlayerReadme.h"
#include "ZipArchive.h"
#include "PackageCheck.h"
#include "Paths.h"
#include "Process.h"
#include "Progress.h"
#include "SharedLibraries.h"
#include "Subprocess.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <vector>

using tovrane::platform::ProgramRun;
using tovrane::platform::runProgram;

namespace fs = std::filesystem;

namespace {

using tovrane::platform::fsPath;
using tovrane::platform::utf8Path;

// The bundle's own files, which the window's name must not take.
const char* const ReadmeName = "README.txt";
const char* const QtConfName = "qt.conf";
const char* const LibraryFolder = "lib";
// It lies below LibraryFolder, so creating this path creates "lib" as well; fillFolder relies on
// that when it copies the libraries.
const char* const PluginFolder = "lib/plugins/platforms";
const char* const LicenceFolder = "licenses";

// Mode 0755. It also serves for the bundle's folder itself, where the execute bits are what let
// other users enter it.
const fs::perms Executable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec
    | fs::perms::others_read | fs::perms::others_exec;
const fs::perms Readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read
    | fs::perms::others_read;

// "out/Mod//" becomes "out/Mod". With a slash left at the end, adding ".tar.gz" would name a file
// inside the folder, and filename() would be empty when the archives are made. A lone "/" stays as
// it is.
std::string withoutTrailingSlashes(std::string path)
{
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The undo window's name beside the window's: "Mod-undo" beside "Mod", and
// "Mod-undo.exe" beside "Mod.exe".
std::string undoProgramName(const std::string& name)
{
    const std::string exe = ".exe";
    // The strict size test leaves a name that is just ".exe" to the last return, so the result
    // does not begin with "-undo".
    if (name.size() > exe.size() && name.compare(name.size() - exe.size(), exe.size(), exe) == 0)
        return name.substr(0, name.size() - exe.size()) + "-undo" + exe;
    return name + "-undo";
}

// Settles the window's file name, from which the names of the package and the undo window are
// derived later. Without a requested name it takes the package's: "mods/Mod.mpq" gives "Mod". The
// checks run on the final name, whichever way it came about, and throw EBundleFailed.
std::string programName(const BundleRequest& request)
{
    std::string name = request.name;
    if (name.empty()) {
        name = tovrane::fileNameOf(request.package);
        const auto dot = name.rfind('.');
        // A dot in first place does not start an extension; cutting there would leave an empty
        // name.
        if (dot != std::string::npos && dot > 0)
            name.erase(dot);
    }
    // A slash would put the file into another folder, and a zero byte would end the name early
    // once it reaches the system as a C string.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\0') != std::string::npos)
        throw EBundleFailed("the name \"" + name + "\" cannot be a file name: give --name a name without a slash");
    // The ending is added and not exchanged, so "Mod 1.2" becomes "Mod 1.2.exe" and keeps its "2".
    if (request.windows && tovrane::changeExtension(name, ".exe") != name)
        name += ".exe";
    const std::string package = tovrane::changeExtension(name, ".mpq");
    // The window and its package lie side by side in one folder, so they need two different names.
    if (package == name)
        throw EBundleFailed("the name \"" + name
                            + "\" is the package's own: give --name a name without the extension .mpq");
    // Three files take their names from this one, the window, the package and the undo window, and
    // none of them may land on a name the bundle uses itself. The undo name is tested even for a
    // package that brings no undo window.
    for (const char* own : {ReadmeName, QtConfName, LibraryFolder, LicenceFolder, tovrane::BundledFaceFolder})
        if (name == own || package == own || undoProgramName(name) == own)
            throw EBundleFailed("the name \"" + name + "\" is taken by the bundle's " + own + ": choose another --name");
    return name;
}

// A bare name such as "Mod" has an empty parent path, which names no folder; "." stands for the
// current one in the checks and for the archivers.
fs::path parentOf(const fs::path& folder)
{
    return folder.has_parent_path() ? folder.parent_path() : fs::path(".");
}

// The ending is added to the path's text, because replacing an extension would turn "Mod-1.2" into
// "Mod-1.tar.gz".
fs::path archivePath(const fs::path& folder)
{
    return fsPath(utf8Path(folder) + ".tar.gz");
}

fs::path zipPath(const fs::path& folder)
{
    return fsPath(utf8Path(folder) + ".zip");
}

// An error counts as not empty, so a folder that cannot be read is refused like one that holds
// files.
bool isEmptyFolder(const fs::path& path)
{
    std::error_code error;
    return fs::is_directory(path, error) && fs::is_empty(path, error);
}

// Removes a folder this run made unless told that it is finished.
class FolderRemover {
public:
    explicit FolderRemover(fs::path path) : path_(std::move(path)) {}
    // It may run while an exception unwinds, where a second one would end the program, so a failed
    // removal is passed over.
    ~FolderRemover()
    {
        if (!path_.empty()) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    // A copy would remove the folder at the end of its own life, while the other object still
    // guards it.
    FolderRemover(const FolderRemover&) = delete;
    FolderRemover& operator=(const FolderRemover&) = delete;
    void keep() { path_.clear(); }

private:
    // Empty once keep() was called, which is how the destructor knows that nothing is left to
    // remove.
    fs::path path_;
};

// Copies one file and gives it the stated permissions in place of those the source has. The target
// must not exist yet: copy_file gets no option to overwrite, so two files meant for the same name
// end in EBundleFailed.
void copyFile(const std::string& from, const fs::path& to, fs::perms permissions)
{
    stopIfAsked();
    std::error_code error;
    fs::copy_file(fsPath(from), to, error);
    if (!error)
        fs::permissions(to, permissions, error);
    // Covers both steps, since the permissions are set only when the copy left no error.
    if (error)
        throw EBundleFailed("cannot copy " + from + " to " + utf8Path(to) + ": " + error.message());
}

// Binary mode writes the line ends just as the caller chose them, LF or CR LF.
void writeText(const fs::path& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    // Closing comes before the test because buffered text may reach the disk only now, and a full
    // disk would show only here.
    out.close();
    if (!out)
        throw EBundleFailed("cannot write " + utf8Path(path));
}

// The highest version of a symbol set ("GLIBC_2.34") that a file asks for:
// the version names stand as plain text among its symbols' names.
struct Version {
    // Compared as numbers, part by part: {2, 34} is above {2, 4}, while as text "2.34" would sort
    // below "2.4".
    std::vector<int> parts;
    std::string text;
};

// Searches the raw bytes for the prefix and raises highest when a greater version turns up. The
// caller passes the same Version for file after file, so it ends as the maximum over them all. The
// prefix "GLIBC_" does not match inside "GLIBCXX_", so the two sets stay apart.
void raiseToVersionsIn(const fs::path& file, const std::string& prefix, Version& highest)
{
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (auto at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) {
        auto end = at + prefix.size();
        while (end < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[end])) || bytes[end] == '.'))
            ++end;
        const std::string number = bytes.substr(at + prefix.size(), end - at - prefix.size());
        // Only a whole version name counts: digits and dots that start with a digit, do not end in
        // a dot, and run up to a zero byte or the end of the file. "GLIBC_PRIVATE" yields an empty
        // number and is passed over.
        if (number.empty() || !std::isdigit(static_cast<unsigned char>(number[0])) || number.back() == '.'
            || (end < bytes.size() && bytes[end] != '\0'))
            continue;
        Version v{{}, prefix + number};
        // For "2.34" the first dot is at 1, giving 2; from 2 on no dot is left, so the end at 4 is
        // taken, giving 34; from is then 5, past the size, and the loop ends.
        for (std::size_t from = 0; from <= number.size();) {
            const auto dot = std::min(number.find('.', from), number.size());
            v.parts.push_back(std::atoi(number.substr(from, dot - from).c_str()));
            from = dot + 1;
        }
        // Vectors compare element by element, and a starting value without parts is below any
        // version found, so its text remains only if no file names one.
        if (v.parts > highest.parts)
            highest = v;
    }
}

// The package's title as a line of plain text: as the window shows it, with
// no control character that a terminal showing the file would act on.
std::string plainTitle(const std::string& bytes)
{
    std::string title = tovrane::displayText(bytes);
    // Bytes from 0x80 up stay untouched, so characters of several UTF-8 bytes survive; a line
    // break becomes a space.
    for (char& c : title)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = ' ';
    return title;
}

void runTar(const fs::path& parent, const std::string& folderName, const fs::path& output)
{
    // Changing to the parent first makes the archive's paths start at the bundle's own folder.
    // Owner and group are written as 0, so the packer's account does not travel along, and entries
    // are sorted by name. The "--" lets the folder's name begin with a dash.
    const ProgramRun tar = runProgram({"tar", "--create", "--gzip", "--file", utf8Path(output), "--owner=0",
                                       "--group=0", "--numeric-owner", "--sort=name", "--directory", utf8Path(parent),
                                       "--", folderName});
    // Looked at before the exit code, so that a tar ended by the same request to stop is not
    // reported as a failure to write.
    stopIfAsked();
    if (!tar.started)
        throw EBundleFailed("cannot run tar, which --tar needs");
    if (tar.exitCode != 0)
        throw EBundleFailed("tar could not write " + utf8Path(output));
}

// Adds up the lengths of the regular files, not the space they take on the disk. The iterator is
// used without an error code, so a folder that cannot be read throws.
std::uint64_t folderBytes(const fs::path& folder)
{
    std::uint64_t bytes = 0;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file())
            bytes += entry.file_size();
    return bytes;
}

// The refusals, all before anything is written: the package as check sees
// it, the programs to copy, and the names of the folder and the archive.
tovrane::PackageReport refuseWhatCannotBeBundled(const BundleRequest& request, const fs::path& folder)
{
    tovrane::PackageReport report = tovrane::checkPackage(request.package);
    // The message gives the most basic reason first: not an archive, then no settings, and
    // otherwise a pointer to the check command, which lists the details.
    if (!report.acceptable())
        throw EBundleFailed(request.package + " is refused by check, so players could not use it: "
                            + (!report.isArchive         ? report.archiveError
                                   : !report.hasSettings ? std::string("it holds no mpqtovrane.ini")
                                                         : "'mpqtovrane-pack check " + request.package + "' says why"));
    // The Windows bundle needs only its window programs; the platform plugin, the face and its
    // licence are required for Linux alone.
    if (request.windows) {
        if (!tovrane::regularFileExists(request.windowsWindow))
            throw EBundleFailed("the Windows window is not installed with mpqtovrane-pack: " + request.windowsWindow
                                + " (" + request.windowsHint + ")");
        if (report.undo && !tovrane::regularFileExists(request.windowsUndoWindow))
            throw EBundleFailed("the Windows undo window, which a package with Undo=1 carries, is not installed with "
                                "mpqtovrane-pack: "
                                + request.windowsUndoWindow + " (" + request.windowsHint + ")");
    } else if (!tovrane::regularFileExists(request.window))
        throw EBundleFailed("the window's program is not where it is installed beside mpqtovrane-pack: " + request.window);
    else if (report.undo && !tovrane::regularFileExists(request.undoWindow))
        throw EBundleFailed("the undo window's program, which a package with Undo=1 carries, is not where it is "
                            "installed beside mpqtovrane-pack: "
                            + request.undoWindow);
    else if (!tovrane::regularFileExists(request.platformPlugin))
        throw EBundleFailed("Qt's X11 platform plugin is missing (Debian's package qt6-qpa-plugins has it): "
                            + request.platformPlugin);
    else if (!tovrane::regularFileExists(request.face) || !tovrane::regularFileExists(request.faceLicence))
        throw EBundleFailed("the face the windows draw with is not where it is installed beside mpqtovrane-pack: "
                            + request.face);

    std::error_code error;
    if (!fs::is_directory(parentOf(folder), error))
        throw EBundleFailed("the folder " + utf8Path(parentOf(folder)) + " that should hold the bundle does not exist");
    // symlink_status looks at the link itself, so a dangling link counts as existing too. An empty
    // folder is let through because the final rename can take its place.
    if (fs::exists(fs::symlink_status(folder, error)) && !isEmptyFolder(folder))
        throw EBundleFailed(utf8Path(folder)
                            + " already exists: bundle writes a new folder, so choose another "
                              "name or remove it");
    // Renaming onto an existing file would replace it without a word, so the archive's name must
    // be free beforehand.
    if (request.tar && fs::exists(fs::symlink_status(archivePath(folder), error)))
        throw EBundleFailed(utf8Path(archivePath(folder)) + " already exists: remove it or choose another folder name");
    if (request.zip && fs::exists(fs::symlink_status(zipPath(folder), error)))
        throw EBundleFailed(utf8Path(zipPath(folder)) + " already exists: remove it or choose another folder name");
    return report;
}

// The window's libraries, then those that only the undo window (when it
// goes along) or the platform plugin loads.
std::vector<SharedLibrary> carriedLibraries(const BundleRequest& request, bool undo)
{
    // The window's own libraries form the start of the list, and their sonames seed the set that
    // keeps later duplicates out.
    std::vector<SharedLibrary> libraries = librariesToCarry(request.window);
    std::set<std::string> sonames;
    for (const SharedLibrary& library : libraries)
        sonames.insert(library.soname);
    std::vector<std::string> others = {request.platformPlugin};
    if (undo)
        others.insert(others.begin(), request.undoWindow);
    // A library is added only when its soname is new. If the window and the plugin both need
    // libxcb.so.1, it is listed once; a second entry would make the copy into "lib" fail on the
    // existing file.
    for (const std::string& program : others)
        for (SharedLibrary& library : librariesToCarry(program))
            if (sonames.insert(library.soname).second)
                libraries.push_back(std::move(library));
    return libraries;
}

// Writes everything into root; returns the carried files whose licence text
// was not found.
std::vector<std::string> fillFolder(const fs::path& root, const BundleRequest& request, const std::string& name,
                                    const std::string& undoName, const std::string& title,
                                    const std::vector<SharedLibrary>& libraries)
{
    const std::string packageName = tovrane::changeExtension(name, ".mpq");
    copyFile(request.window, root / fsPath(name), Executable);
    if (!undoName.empty())
        copyFile(request.undoWindow, root / fsPath(undoName), Executable);
    copyFile(request.package, root / fsPath(packageName), Readable);
    std::error_code error;
    // The folders must stand before the libraries and the plugin are copied, since copyFile
    // creates none.
    fs::create_directories(root / PluginFolder, error);
    fs::create_directories(root / LicenceFolder, error);
    if (error)
        throw EBundleFailed("cannot make the folders in " + utf8Path(root) + ": " + error.message());
    // The copy is named by its soname, the name the loader asks for, whatever the source file is
    // called: libQt6Core.so.6.4.2 goes in as libQt6Core.so.6.
    for (const SharedLibrary& library : libraries)
        copyFile(library.path, root / LibraryFolder / library.soname, Readable);
    copyFile(request.platformPlugin, root / PluginFolder / fsPath(request.platformPlugin).filename(), Readable);
    fs::create_directories(root / tovrane::BundledFaceFolder, error);
    if (error)
        throw EBundleFailed("cannot make the folders in " + utf8Path(root) + ": " + error.message());
    copyFile(request.face, root / tovrane::BundledFaceFolder / tovrane::ClassicFaceFile, Readable);
    copyFile(request.faceLicence, root / LicenceFolder / tovrane::ClassicFaceLicence, Readable);
    // Qt looks for its plugins where the system's Qt keeps them unless told
    // otherwise, and a plugin of another Qt would not load into this one.
    writeText(root / QtConfName, "[Paths]\nPrefix=.\nPlugins=lib/plugins\n");

    // The licences travel with what they cover: the LGPL's, Qt's, among them.
    std::vector<std::string> carriedFiles = {request.platformPlugin};
    for (const SharedLibrary& library : libraries)
        carriedFiles.push_back(library.path);
    // Asked with the paths on this system and not those of the copies, because dpkg knows files by
    // where they were installed.
    const Licences licences = licencesOf(carriedFiles);
    writeText(root / LicenceFolder / "mpqtovrane.LICENSE", OwnLicence);
    writeText(root / LicenceFolder / "THIRD-PARTY-NOTICES", ThirdPartyNotices);
    for (const LicenceFile& licence : licences.files)
        copyFile(licence.path, root / LicenceFolder / (licence.package + ".copyright"), Readable);

    // These texts reach the readme if no copied file names a version of the set.
    Version glibc{{}, "GLIBC_2.0"}, libstdcxx{{}, "GLIBCXX_3.4"};
    // Runs after the programs and libraries are in place, so the readme states what the whole
    // folder needs. The package is left out: it holds the mod's data, and bytes in it that look
    // like a version would say nothing about the system.
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root))
        if (entry.is_regular_file() && entry.path().filename() != packageName) {
            raiseToVersionsIn(entry.path(), "GLIBC_", glibc);
            raiseToVersionsIn(entry.path(), "GLIBCXX_", libstdcxx);
        }
    // Cutting six characters drops "GLIBC_", so "GLIBC_2.34" is shown as "2.34"; the libstdc++
    // version keeps its full symbol name.
    writeText(root / ReadmeName, playerReadme(title, name, packageName, undoName, glibc.text.substr(6), libstdcxx.text));
    return licences.unknown;
}

// The folder for Windows players: the window, its package, the readme and
// the licences of what is built into the window.
void fillWindowsFolder(const fs::path& root, const BundleRequest& request, const std::string& name,
                       const std::string& undoName, const std::string& title)
{
    const std::string packageName = tovrane::changeExtension(name, ".mpq");
    copyFile(request.windowsWindow, root / fsPath(name), Executable);
    if (!undoName.empty())
        copyFile(request.windowsUndoWindow, root / fsPath(undoName), Executable);
    copyFile(request.package, root / fsPath(packageName), Readable);
    std::error_code error;
    fs::create_directories(root / LicenceFolder, error);
    if (error)
        throw EBundleFailed("cannot make the folders in " + utf8Path(root) + ": " + error.message());
    // Windows' Notepad wants CR LF.
    const auto crlf = [](const std::string& text) {
        // Every LF gains a CR, so the texts passed in must have bare LF line ends; "\r\n" would
        // come out as "\r\r\n".
        std::string out;
        for (char c : text)
            out += c == '\n' ? std::string("\r\n") : std::string(1, c);
        return out;
    };
    writeText(root / LicenceFolder / "mpqtovrane.LICENSE.txt", crlf(OwnLicence));
    writeText(root / LicenceFolder / "THIRD-PARTY-NOTICES.txt", crlf(WindowsNotices));
    writeText(root / ReadmeName, crlf(windowsReadme(title, name, packageName, undoName)));
}

} // namespace

// Order carries the guarantees here: checks, then the temporary folder, then the rename, then the
// archives. A new step that can fail belongs before the last keep() if its failure should undo the
// folder.
BundleSummary writeBundle(const BundleRequest& request)
{
    const std::string name = programName(request);
    const fs::path folder = fsPath(withoutTrailingSlashes(request.folder));
    const tovrane::PackageReport report = refuseWhatCannotBeBundled(request, folder);
    // A machine that lacks a library fails here, before any file is written.
    const std::vector<SharedLibrary> libraries = request.windows ? std::vector<SharedLibrary>()
                                                                 : carriedLibraries(request, report.undo);
    // Only a package whose window keeps undo records has a run to take out.
    const std::string undoName = report.undo ? undoProgramName(name) : std::string();

    // Made beside the target and not in the system's temporary folder, because a rename works only
    // within one file system.
    const std::string staging = tovrane::platform::makeUniqueFolder(utf8Path(folder) + ".bundling.");
    if (staging.empty())
        throw EBundleFailed("cannot make a folder beside " + utf8Path(folder) + ": " + std::strerror(errno));
    // From here on, an exception removes the temporary folder with all that was copied into it.
    FolderRemover removeStaging{fsPath(staging)};
    const fs::path root = fsPath(staging);
    std::error_code error;
    // The folder is kept to its owner at first; players unpack it as anyone.
    fs::permissions(root, Executable, error);

    BundleSummary summary;
    if (request.windows)
        fillWindowsFolder(root, request, name, undoName, plainTitle(report.title));
    else
        summary.unlicensed = fillFolder(root, request, name, undoName, plainTitle(report.title), libraries);
    summary.bytes = folderBytes(root);
    summary.libraries = libraries.size();
    // The last chance to stop before the folder appears under its final name.
    stopIfAsked();
    // Over an empty folder of that name, or under a name nobody took.
    fs::rename(root, folder, error);
    if (error)
        throw EBundleFailed("cannot name the bundle " + utf8Path(folder) + ": " + error.message());
    // The temporary name is gone after the rename, so guarding passes to the final one. Until the
    // archives are done, a failure still takes the folder away.
    removeStaging.keep();
    FolderRemover removeFolder{folder};
    summary.program = utf8Path(folder / fsPath(name));
    summary.package = utf8Path(folder / fsPath(tovrane::changeExtension(name, ".mpq")));
    if (!undoName.empty())
        summary.undoProgram = utf8Path(folder / fsPath(undoName));

    if (request.tar) {
        const fs::path tarPath = archivePath(folder);
        // The archive grows under this name, so a half-written file is never found under the final
        // one; removePartial deletes it if tar or the rename fails.
        const std::string partial = utf8Path(tarPath) + ".partial";
        tovrane::FileRemover removePartial(partial);
        runTar(parentOf(folder), utf8Path(folder.filename()), fsPath(partial));
        fs::rename(fsPath(partial), tarPath, error);
        if (error)
            throw EBundleFailed("cannot name the archive " + utf8Path(tarPath) + ": " + error.message());
        removePartial.keep();
        summary.tarPath = utf8Path(tarPath);
        summary.tarBytes = fs::file_size(tarPath, error);
    }
    if (request.zip) {
        const fs::path zip = zipPath(folder);
        const std::string partial = utf8Path(zip) + ".partial";
        tovrane::FileRemover removePartial(partial);
        writeZip(parentOf(folder), utf8Path(folder.filename()), fsPath(partial));
        // Checked between writing and renaming, so a stop leaves only the partial file, which its
        // remover deletes.
        stopIfAsked();
        fs::rename(fsPath(partial), zip, error);
        if (error)
            throw EBundleFailed("cannot name the archive " + utf8Path(zip) + ": " + error.message());
        removePartial.keep();
        summary.zipPath = utf8Path(zip);
        summary.zipBytes = fs::file_size(zip, error);
    }
    // Everything asked for now exists, so the folder may outlive this call.
    removeFolder.keep();
    return summary;
}
