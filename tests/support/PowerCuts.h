#pragma once

// What a power cut could leave of a target and the files kept beside it,
// under two models of the disk. Under the lenient one (ext4's ordered mode)
// every change to a folder's names made before the cut is kept. Under the
// strict one (POSIX) a change (a file created, replaced or removed, a
// folder made) lasts only once its folder has been flushed after it; until
// then a cut may keep or lose each on its own, a later change of the same
// name being lost with an earlier one. Contents are taken as written at the
// cut and, for the target, also as last flushed, where the test tells of
// its flushes.

#include <QString>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace testsupport {

// A file or a folder as a cut could leave it. A file keeps its identity
// (its inode), which the journal and the records hold the target to.
struct StoredFile {
    bool folder = false;
    std::string content;
    std::uint64_t inode = 0;
};
// What stands under the watched folder, by path.
using FileTree = std::map<std::string, StoredFile>;

class PowerCutLog {
public:
    // Watches, from now until finish(), the files in folder whose names start
    // with target's name: the target itself, its side files and the tree of
    // its record folder. Every file seen keeps a link in a folder of the
    // log's own beside them, so that a state puts each file back as itself.
    PowerCutLog(const QString& folder, const QString& target);
    ~PowerCutLog();
    PowerCutLog(const PowerCutLog&) = delete;
    PowerCutLog& operator=(const PowerCutLog&) = delete;

    // A moment a cut may come at besides each name change: after a write of
    // the target, and after its flush.
    void wrote();
    void flushed();
    // The last moment; the log stops listening.
    void finish();

    struct State {
        FileTree files;
        bool strict; // only the strict model can leave it
        std::string what;
    };
    // The states a cut could leave, each once: at every moment, the lenient
    // one, and of the strict ones all subsets of the changes a cut could
    // lose where they are few, else a sample.
    std::vector<State> states(std::mt19937& random) const;
    // Puts state in place of the watched files.
    void restore(const State& state) const;

private:
    struct Change {
        int kind; // platform::NameChange::Kind
        std::string path, to;
        std::size_t before; // the moment just before it
    };
    struct Moment {
        FileTree files;
        std::size_t changes;   // how many name changes came before it
        std::size_t flushedAt; // the moment whose target is the last flushed
    };
    FileTree read() const;
    StoredFile kept(const std::filesystem::path& path) const;
    void moment();
    void heard(int kind, const std::string& path, const std::string& to);
    std::optional<std::string> relative(const std::string& path) const;
    // Whether the change made a name appear or go (a failed one does not).
    bool changedNames(std::size_t change) const;
    FileTree losing(std::size_t at, const std::vector<std::size_t>& lost) const;

    std::string folder_, prefix_, inodes_;
    std::vector<Moment> moments_;
    std::vector<Change> changes_;
    std::size_t lastFlushed_ = 0;
    bool targetFlushes_ = false;
    bool listening_ = true;
};

} // namespace testsupport
