/*
 * Records what a folder holds around each name change made in it, then works out the file trees a
 * power cut could have left and puts them back on disk. Construction takes the first moment and
 * hooks the name-change observer; heard(), wrote() and flushed() add further moments, and finish()
 * takes the last and unhooks. From those moments and the list of changes, states() takes back sets
 * of changes whose folders were not flushed, and restore() recreates one result. Only names that
 * begin with the target's file name are tracked, and hard links in a side folder keep the recorded
 * inodes alive.
 */
#include "PowerCuts.h"

#include "FileSystem.h"
#include "TestFiles.h"

#include <QFileInfo>

#include <filesystem>
#include <functional>
#include <set>
#include <stdexcept>

#include <sys/stat.h>

namespace testsupport {

namespace {

namespace fs = std::filesystem;
using Kind = tovrane::platform::NameChange::Kind;

// Whether path is root or lies under it.
bool within(const std::string& path, const std::string& root)
{
    // The slash test keeps "a.mpq2" from counting as lying under "a.mpq".
    return path == root
        || (path.size() > root.size() && path.compare(0, root.size(), root) == 0 && path[root.size()] == '/');
}

bool overlap(const std::string& a, const std::string& b)
{
    // Changes of one name leave their second path empty; without the empty tests, two such changes
    // would overlap whatever they touched.
    return !a.empty() && !b.empty() && (within(a, b) || within(b, a));
}

std::string parentOf(const std::string& path)
{
    const std::size_t at = path.rfind('/');
    // A name without a slash gives "", the same string relative() returns for the watched folder,
    // so a flush of that folder matches its top-level names.
    return at == std::string::npos ? std::string() : path.substr(0, at);
}

void eraseTree(FileTree& files, const std::string& root)
{
    for (auto it = files.begin(); it != files.end();)
        it = within(it->first, root) ? files.erase(it) : std::next(it);
}

void copyTree(FileTree& files, const FileTree& from, const std::string& root)
{
    // Clearing first also covers a root that from does not hold: then nothing is left under it.
    eraseTree(files, root);
    for (const auto& [path, content] : from)
        if (within(path, root))
            files[path] = content;
}

// What image was before change, as from held it just before.
void takeBack(FileTree& image, int kind, const std::string& path, const std::string& to, const FileTree& before)
{
    switch (static_cast<Kind>(kind)) {
    case Kind::FolderMade:
    case Kind::FileCreated: eraseTree(image, path); break;
    case Kind::Replaced: {
        // The entries come from image, not before, so writes made after the rename survive under
        // the old name: undoing "a.tmp" > "a" moves the present "a" to "a.tmp" and brings back the
        // earlier "a". They are gathered first because copyTree() clears the destination.
        FileTree moved;
        for (const auto& [name, content] : image)
            if (within(name, to))
                moved[path + name.substr(to.size())] = content;
        copyTree(image, before, to);
        eraseTree(image, path);
        // insert() does not overwrite, hence the erasure of path just before.
        image.insert(moved.begin(), moved.end());
        break;
    }
    case Kind::Removed: copyTree(image, before, path); break;
    case Kind::Flushed: break;
    }
}

std::size_t keyOf(const FileTree& files)
{
    std::size_t key = files.size();
    for (const auto& [path, file] : files) {
        // Inodes count as well as bytes: two trees with equal content but different files behind a
        // name are different states.
        const std::size_t h = std::hash<std::string>{}(path)*31
            + (file.folder ? 7 : std::hash<std::string>{}(file.content) + file.inode);
        key ^= h + 0x9e3779b97f4a7c15ull + (key << 6) + (key >> 2);
    }
    return key;
}

} // namespace

PowerCutLog::PowerCutLog(const QString& folder, const QString& target)
    : folder_(QFileInfo(folder).canonicalFilePath().toStdString()), prefix_(QFileInfo(target).fileName().toStdString()),
      inodes_(folder_ + "/power-cut-inodes")
{
    // Must precede the first moment, whose read() already makes links in here.
    fs::create_directory(inodes_);
    moment();
    // The observer holds this object's address, so the log must stay in place until finish() or
    // the destructor clears it.
    tovrane::platform::observeNameChanges([this](const tovrane::platform::NameChange& change) {
        heard(static_cast<int>(change.kind), change.path, change.to);
    });
}

PowerCutLog::~PowerCutLog()
{
    if (listening_)
        tovrane::platform::observeNameChanges({});
}

std::optional<std::string> PowerCutLog::relative(const std::string& path) const
{
    // Normalizing may leave a trailing slash, as in "/t/x/", which would defeat the comparison
    // with folder_.
    std::string p = fs::path(path).lexically_normal().string();
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    if (p == folder_)
        return std::string();
    if (p.size() <= folder_.size() + 1 || p.compare(0, folder_.size(), folder_) != 0 || p[folder_.size()] != '/')
        return std::nullopt;
    std::string rest = p.substr(folder_.size() + 1);
    if (rest.compare(0, prefix_.size(), prefix_) != 0)
        return std::nullopt;
    return rest;
}

FileTree PowerCutLog::read() const
{
    FileTree files;
    for (const fs::directory_entry& top : fs::directory_iterator(folder_)) {
        const std::string name = top.path().filename().string();
        if (name.compare(0, prefix_.size(), prefix_) != 0)
            continue;
        files[name] = kept(top.path());
        if (top.is_directory())
            for (const fs::directory_entry& e : fs::recursive_directory_iterator(top.path()))
                files[fs::relative(e.path(), folder_).string()] = kept(e.path());
    }
    return files;
}

StoredFile PowerCutLog::kept(const fs::path& path) const
{
    if (fs::is_directory(path))
        return {true, {}, 0};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        throw std::runtime_error("cannot read " + path.string());
    std::error_code ignored;
    // The link keeps the inode from being freed and its number reused after the file is removed,
    // and lets restore() bring that same file back. It fails harmlessly when an earlier moment has
    // already linked the inode.
    fs::create_hard_link(path, inodes_ + "/" + std::to_string(st.st_ino), ignored);
    return {false, readBytes(QString::fromStdString(path.string())), static_cast<std::uint64_t>(st.st_ino)};
}

void PowerCutLog::moment()
{
    moments_.push_back({read(), changes_.size(), lastFlushed_});
}

void PowerCutLog::heard(int kind, const std::string& path, const std::string& to)
{
    const std::optional<std::string> from = relative(path),
                                     into = to.empty() ? std::optional<std::string>() : relative(to);
    if (!from && !into)
        return;
    // Taken before the change is listed, so this moment shows the files without it and does not
    // count it; the change's effect appears in the next moment.
    moment();
    changes_.push_back({kind, from.value_or(path), into.value_or(to), moments_.size() - 1});
}

void PowerCutLog::wrote()
{
    moment();
}

void PowerCutLog::flushed()
{
    // Lets states() tell a real flush from the index alone.
    targetFlushes_ = true;
    moment();
    lastFlushed_ = moments_.size() - 1;
    // The moment's own index is known only once it is stored, so moment() first gave it the
    // previous flush.
    moments_.back().flushedAt = lastFlushed_;
}

void PowerCutLog::finish()
{
    // Without this moment, the effect of the last change would never be seen by states().
    moment();
    tovrane::platform::observeNameChanges({});
    // Keeps the destructor from clearing an observer that someone else has set since.
    listening_ = false;
}

bool PowerCutLog::changedNames(std::size_t index) const
{
    // Compares the moments on either side of the change, so one that failed or found its folder
    // already there is not treated as something a cut could lose. A later moment must exist.
    const Change& c = changes_[index];
    const FileTree& before = moments_[c.before].files;
    const FileTree& after = moments_[c.before + 1].files;
    switch (static_cast<Kind>(c.kind)) {
    case Kind::FolderMade:
    case Kind::FileCreated: return !before.count(c.path) && after.count(c.path);
    case Kind::Replaced:
    case Kind::Removed: return before.count(c.path) && !after.count(c.path);
    case Kind::Flushed: break;
    }
    return false;
}

FileTree PowerCutLog::losing(std::size_t at, const std::vector<std::size_t>& lost) const
{
    FileTree image = moments_[at].files;
    // Newest first, since each step expects the tree as it stood right after its own change.
    for (auto it = lost.rbegin(); it != lost.rend(); ++it) {
        const Change& c = changes_[*it];
        takeBack(image, c.kind, c.path, c.to, moments_[c.before].files);
    }
    return image;
}

std::vector<PowerCutLog::State> PowerCutLog::states(std::mt19937& random) const
{
    std::vector<State> states;
    std::set<std::size_t> seen;
    const auto add = [&](FileTree files, bool strict, const std::string& what) {
        // For equal trees the first one added stays, with its strict flag and description.
        if (seen.insert(keyOf(files)).second)
            states.push_back({std::move(files), strict, what});
    };
    for (std::size_t at = 0; at < moments_.size(); ++at) {
        const std::size_t made = moments_[at].changes;
        // The changes a cut here could lose: no flush of their folders since.
        std::vector<std::size_t> open;
        for (std::size_t c = 0; c < made; ++c) {
            if (!changedNames(c))
                continue;
            const auto flushedSince = [&](const std::string& name) {
                for (std::size_t f = c + 1; f < made; ++f)
                    if (static_cast<Kind>(changes_[f].kind) == Kind::Flushed && changes_[f].path == parentOf(name))
                        return true;
                return false;
            };
            // A rename is settled only when the folders of both its names have been flushed after
            // it.
            if (!flushedSince(changes_[c].path) || (!changes_[c].to.empty() && !flushedSince(changes_[c].to)))
                open.push_back(c);
        }
        // Bit i of a pick means open[i] is lost; 0 is a cut that loses no name change.
        std::vector<std::uint64_t> picks{0};
        // Up to six open changes give at most 64 picks, so all subsets are tried. Beyond that:
        // each change alone, all together, and 32 random subsets, whose repeats add() drops.
        if (open.size() <= 6) {
            for (std::uint64_t mask = 1; mask < (1u << open.size()); ++mask)
                picks.push_back(mask);
        } else {
            for (std::size_t i = 0; i < open.size(); ++i)
                picks.push_back(1ull << i);
            picks.push_back((1ull << open.size()) - 1);
            for (int i = 0; i < 32; ++i)
                picks.push_back(random() & ((1ull << open.size()) - 1));
        }
        for (const std::uint64_t mask : picks) {
            // A later change of a lost name, or of what lies in a lost
            // folder, is lost with it.
            std::vector<std::size_t> lost;
            std::string what;
            for (std::size_t c = 0; c < made; ++c) {
                bool losesIt = false;
                for (std::size_t i = 0; i < open.size(); ++i)
                    losesIt = losesIt || (open[i] == c && (mask >> i) & 1);
                // Runs in order of time, so losses chain: if creating "a.tmp" is lost, so is the
                // later "a.tmp" > "a", even when that rename's folder was flushed.
                for (const std::size_t l : lost) {
                    const Change &a = changes_[c], &b = changes_[l];
                    losesIt = losesIt
                        || (static_cast<Kind>(a.kind) != Kind::Flushed
                            && (overlap(a.path, b.path) || overlap(a.path, b.to) || overlap(a.to, b.path)
                                || overlap(a.to, b.to)));
                }
                if (losesIt) {
                    lost.push_back(c);
                    what += " " + changes_[c].path + (changes_[c].to.empty() ? "" : ">" + changes_[c].to);
                }
            }
            FileTree files = losing(at, lost);
            const std::string when = "cut at moment " + std::to_string(at) + " of " + std::to_string(moments_.size());
            const std::string lostText = lost.empty() ? "" : ", losing" + what;
            const StoredFile* flushedTarget = nullptr;
            if (const auto it = moments_[moments_[at].flushedAt].files.find(prefix_);
                targetFlushes_ && it != moments_[moments_[at].flushedAt].files.end())
                flushedTarget = &it->second;
            // Only the same inode can fall back to its flushed bytes; a file renamed over the
            // target since is another file. Where the bytes differ, both outcomes are added: later
            // writes lost, and later writes kept.
            if (flushedTarget && files.count(prefix_) && files[prefix_].inode == flushedTarget->inode
                && files[prefix_].content != flushedTarget->content) {
                FileTree asFlushed = files;
                asFlushed[prefix_].content = flushedTarget->content;
                add(std::move(asFlushed), !lost.empty(), when + ", the target as last flushed" + lostText);
            }
            add(std::move(files), !lost.empty(), when + lostText);
        }
    }
    return states;
}

void PowerCutLog::restore(const State& state) const
{
    for (const fs::directory_entry& top : fs::directory_iterator(folder_))
        if (top.path().filename().string().compare(0, prefix_.size(), prefix_) == 0)
            fs::remove_all(top.path());
    // A folder must come before its contents in the tree, as create_directory() makes one level
    // only.
    for (const auto& [path, file] : state.files) {
        const std::string full = folder_ + "/" + path;
        if (file.folder) {
            fs::create_directory(full);
        } else {
            // Linking the kept file back restores its inode number; its bytes may date from
            // another moment, so they are written afterwards.
            fs::create_hard_link(inodes_ + "/" + std::to_string(file.inode), full);
            writeBytes(QString::fromStdString(full), file.content);
        }
    }
}

} // namespace testsupport
