// Prints what `mpqtovrane-pack build` costs against the tools an author
// would otherwise use: the package's size against gzip -9 of the same files
// one by one, its time against smpq building the same archive, and the
// memory a build of a 1 GiB mod takes beyond the program's idle memory.
//
//   bench_pack [WORK_DIR]      (default: a fresh folder under /tmp)
//
// Two mods of text-like game data (records of keys and values with prose,
// about a third of its size after compression): 2,000 files of 20 KiB, and
// one file of 512 MiB. Times are medians of a few rounds, each round
// running both tools one after the other in alternating order, so that the
// machine's drift weighs on both alike.

#include "ProcStatus.h"
#include "Package.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

constexpr int SmallFiles = 2000;
constexpr std::size_t SmallSize = 20 * 1024;
constexpr std::uint64_t HugeSize = 512ull << 20;
// Built from whole copies of the huge file, so keep it a multiple of HugeSize: the division in
// main would round anything else down.
constexpr std::uint64_t MemoryModSize = 1ull << 30;

// A small generator of our own, so that the data is the same everywhere.
class Random {
public:
    // The state must not be 0, since shifts and xors of 0 stay 0 for good. The added 1 makes seed
    // 0 start at 1, and the multiplier spreads neighbouring seeds far apart.
    explicit Random(std::uint64_t seed) : state_(seed * 0x9E3779B97F4A7C15ull + 1) {}
    std::uint64_t next()
    {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    // Uniform in [0, n).
    std::uint32_t below(std::uint32_t n) { return static_cast<std::uint32_t>(next() % n); }
    // Uniform in [0, 1): the top 53 bits over 2^53, which a double holds exactly, so 1.0 itself is
    // not reached.
    double unit() { return static_cast<double>(next() >> 11) / 9007199254740992.0; }

private:
    std::uint64_t state_;
};

// Game data as mods carry it: unit records of keys and values, paths, and
// descriptions in words of English-like letters whose use follows Zipf's law.
class TextLike {
public:
    TextLike()
    {
        // A fixed seed gives one vocabulary to every run; the seed given to make() only chooses
        // among these words.
        Random r(7);
        const std::string letters = "etaoinshrdlcumwfgypbvkjxqz";
        const double letterWeight[] = {12.7, 9.1, 8.2, 7.5, 7.0, 6.7, 6.3, 6.1, 6.0, 4.3,  4.0,  2.8, 2.8,
                                       2.4,  2.4, 2.2, 2.0, 2.0, 1.9, 1.5, 1.0, 0.8, 0.15, 0.15, 0.1, 0.07};
        const double lengthWeight[] = {3, 17, 20, 16, 11, 9, 8, 6, 4, 3, 2, 1}; // 1 to 12 letters
        // Draws an index with a chance proportional to its weight, by taking weights off x until
        // it falls below 0. The lengths' weights add up to 100: x = 25 goes to 22, 5, then -15 at
        // index 2, so a word of 3 letters.
        auto pick = [&](const double* weights, std::size_t n) {
            double total = 0;
            for (std::size_t i = 0; i < n; ++i)
                total += weights[i];
            double x = r.unit() * total;
            for (std::size_t i = 0; i < n; ++i)
                if ((x -= weights[i]) < 0)
                    return i;
            // Reached only when rounding leaves x at 0 or above after the last weight.
            return n - 1;
        };
        // Repeated words are thrown away and drawn again, so that each word has one rank and the
        // loop ends with exactly 4,000.
        while (words_.size() < 4000) {
            std::string w;
            const std::size_t length = 1 + pick(lengthWeight, 12);
            for (std::size_t i = 0; i < length; ++i)
                w += letters[pick(letterWeight, letters.size())];
            if (std::find(words_.begin(), words_.end(), w) == words_.end())
                words_.push_back(w);
        }
        double total = 0;
        // Running totals of 1 / (rank + 2.7): 0.370, then 0.641 and so on. They rise strictly, as
        // the binary search in word() requires.
        for (std::size_t i = 0; i < words_.size(); ++i)
            cumulative_.push_back(total += 1.0 / (static_cast<double>(i) + 2.7));
    }

    // Appends whole records until size is reached, then cuts. The generator is local, so a text
    // depends on size and seed alone and not on what was made before it.
    std::string make(std::size_t size, std::uint64_t seed) const
    {
        static const char* const races[] = {"human", "orc", "undead", "nightelf", "neutral"};
        static const char* const numbers[] = {"HitPoints", "Mana", "Armor", "Range", "Speed", "Cost", "BuildTime"};
        Random r(seed);
        std::string out;
        // The last record runs past size; the slack takes it without moving the whole buffer.
        out.reserve(size + 4096);
        while (out.size() < size) {
            const char* race = races[r.below(5)];
            out += "[" + std::string(race) + "_" + std::to_string(r.below(100000)) + "]\r\n";
            out += "Name=" + capital(word(r)) + " " + capital(word(r)) + "\r\n";
            out += "Race=" + std::string(races[r.below(5)]) + "\r\n";
            // Each key is left out of one record in five on average, so the records do not all
            // have the same shape.
            for (const char* key : numbers)
                if (r.below(5) != 0)
                    out += std::string(key) + "=" + std::to_string(r.below(2000)) + "\r\n";
            // The upper figure is above the lower by 1 to 20: low = 10 and a draw of 4 give 10-15.
            const std::uint32_t low = 1 + r.below(60);
            out += "Damage=" + std::to_string(low) + "-" + std::to_string(low + 1 + r.below(20)) + "\r\n";
            out += "Model=models\\" + std::string(race) + "\\" + word(r) + "\\" + word(r) + ".mdx\r\n";
            out += "Icon=icons\\" + std::string(race) + "\\" + word(r) + ".blp\r\n";
            out += "Tooltip=" + sentence(r) + "\r\n";
            out += "Description=";
            // The count is drawn once, before the loop: 1 to 4 sentences.
            for (std::uint32_t i = 0, n = 1 + r.below(4); i < n; ++i)
                out += (i ? " " : "") + sentence(r);
            out += "\r\n\r\n";
        }
        // May cut a record in the middle, but every text has exactly the size asked for.
        out.resize(size);
        return out;
    }

private:
    const std::string& word(Random& r) const
    {
        // Turns a uniform draw into a rank: the first running total above x wins. x = 0.5 lies
        // between 0.370 and 0.641 and gives index 1. The clamp covers an x rounded up to the last
        // total, for which the search returns the end.
        const double x = r.unit() * cumulative_.back();
        const auto at = std::upper_bound(cumulative_.begin(), cumulative_.end(), x) - cumulative_.begin();
        return words_[std::min<std::size_t>(static_cast<std::size_t>(at), words_.size() - 1)];
    }
    // Needs a non-empty word starting with a to z, which the vocabulary guarantees: its words have
    // 1 to 12 lower-case letters.
    static std::string capital(std::string w)
    {
        w[0] = static_cast<char>(w[0] - 'a' + 'A');
        return w;
    }
    std::string sentence(Random& r) const
    {
        // 4 to 16 words: this one and the 3 to 15 of the loop.
        std::string s = capital(word(r));
        for (std::uint32_t i = 0, n = 3 + r.below(13); i < n; ++i)
            s += " " + word(r);
        return s + ".";
    }

    // The index is the rank: words nearer the front are used more often.
    std::vector<std::string> words_;
    // Parallel to words_, one total for each word; the last is the sum of all weights.
    std::vector<double> cumulative_;
};

// Replaces what the path held. The folder must exist already: a failed open also ends in the
// exception.
void writeFile(const fs::path& path, const std::string& data)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

struct Spawned {
    // As waitpid gives it, to be read with WIFEXITED and WEXITSTATUS; -1 until the child has been
    // waited for.
    int status = -1;
    std::uint64_t outBytes = 0;
};

// Runs a program in dir, its standard input from inPath when given, and
// counts the bytes it writes to standard output.
Spawned spawnCounting(const std::vector<std::string>& argv, const fs::path& dir, const fs::path& inPath = {})
{
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries these actions out in the order added: the pipe must become standard output
    // before its original descriptors are closed.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    if (!inPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, inPath.c_str(), O_RDONLY, 0);
    // Comes after the open above, so a relative inPath is resolved in the parent's folder, not in
    // dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    std::vector<char*> args;
    // The pointers lead into argv's own strings, which outlive the call; the cast only satisfies
    // the C signature.
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    Spawned result;
    if (spawned == 0) {
        char buffer[1 << 16];
        // read returns 0 only when no write end is left open, hence the parent's own was closed
        // first. Draining the pipe before waiting matters too: a child facing a full pipe would
        // never exit. An interrupted read is tried again, any other error ends the count.
        for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) != 0;)
            if (n > 0)
                result.outBytes += static_cast<std::uint64_t>(n);
            else if (errno != EINTR)
                break;
        ::waitpid(pid, &result.status, 0);
    }
    ::close(out[0]);
    // A program that could not start, was killed by a signal or returned non-zero throws, so
    // callers only ever see results of successful runs.
    if (spawned != 0 || !WIFEXITED(result.status) || WEXITSTATUS(result.status) != 0)
        throw std::runtime_error(argv[0] + " failed");
    return result;
}

// Covers starting the process, reading its output to the end and its exit. A failed run throws and
// leaves no time behind.
double timed(const std::vector<std::string>& argv, const fs::path& dir)
{
    const auto start = std::chrono::steady_clock::now();
    spawnCounting(argv, dir);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Takes a copy, so the caller's list keeps its order. The list must not be empty; an even count
// averages the middle two, so 1, 2, 3, 4 give 2.5.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

struct Mod {
    const char* title;
    fs::path dir;                   // the mod folder
    std::vector<std::string> files; // relative to dir
    // At least 1, as median() needs a value.
    int rounds;
};

// Sums gzip's output over the single files, then times both archivers round by round and prints
// sizes and medians. Both archives are deleted at the end to free the disk for the next mod.
void compare(const Mod& mod, const fs::path& work, const std::string& tool)
{
    std::uint64_t gzipBytes = 0, contentBytes = 0;
    for (const std::string& f : mod.files) {
        // -n keeps name and time out of gzip's header, so only the content counts.
        gzipBytes += spawnCounting({"gzip", "-9", "-n", "-c"}, mod.dir, mod.dir / f).outBytes;
        contentBytes += fs::file_size(mod.dir / f);
    }
    const fs::path ours = work / "ours.mpq";
    const fs::path smpqOut = work / "smpq.mpq";
    const std::vector<std::string> build = {
        tool, "build",       mod.dir.string(), "--settings", (work / "settings.ini").string(),
        "-o", ours.string(), "--quiet"};
    // Format 1, zlib, no attributes: the package's own layout.
    std::vector<std::string> smpq = {"smpq", "-c", "-q", "-M", "1", "-A", "-C", "ZLIB", smpqOut.string()};
    // The names are relative, which works because smpq is started in mod.dir.
    smpq.insert(smpq.end(), mod.files.begin(), mod.files.end());

    std::vector<double> ourTimes, smpqTimes, ratios;
    for (int round = 0; round < mod.rounds; ++round) {
        // Each round builds from nothing; neither tool meets an archive left by the round before.
        fs::remove(ours);
        fs::remove(smpqOut);
        double a = 0, b = 0;
        if (round % 2 == 0) {
            a = timed(build, mod.dir);
            b = timed(smpq, mod.dir);
        } else {
            b = timed(smpq, mod.dir);
            a = timed(build, mod.dir);
        }
        ourTimes.push_back(a);
        smpqTimes.push_back(b);
        // Paired within the round, and not the same as dividing the medians: 2, 3, 4 s against 4,
        // 4, 10 s give ratios 0.5, 0.75, 0.4 with median 0.5, while the medians give 0.75.
        ratios.push_back(a / b);
    }
    // The sizes are those of the last round's archives.
    const double packageBytes = static_cast<double>(fs::file_size(ours));
    const double smpqBytes = static_cast<double>(fs::file_size(smpqOut));
    std::printf("\n%s: %zu files, %.1f MiB\n", mod.title, mod.files.size(), static_cast<double>(contentBytes) / 1048576);
    std::printf("  package %.2f MiB, gzip -9 file by file %.2f MiB, smpq %.2f MiB\n", packageBytes / 1048576,
                static_cast<double>(gzipBytes) / 1048576, smpqBytes / 1048576);
    std::printf("  package size / gzip -9 size: %.3f (goal: at most 1.05)\n",
                packageBytes / static_cast<double>(gzipBytes));
    std::printf("  build %.2f s, smpq %.2f s (medians of %d rounds)\n", median(ourTimes), median(smpqTimes), mod.rounds);
    std::printf("  build time / smpq time: %.2f (median of the rounds' ratios; goal: at most 0.60)\n", median(ratios));
    fs::remove(ours);
    fs::remove(smpqOut);
}

int memoryChild(const std::string& mod, const std::string& settings, const std::string& output)
{
    // Must be read before the build starts. VmRSS is what is resident now, while VmHWM below only
    // ever rises and so can be read after the build has finished.
    const long idle = statusKiB("VmRSS:");
    tovrane::BuildSummary summary = tovrane::buildPackage(mod, settings, output);
    const long peak = statusKiB("VmHWM:");
    std::printf("\n1 GiB mod (%.0f MiB of content): idle %.1f MiB, peak %.1f MiB\n",
                static_cast<double>(summary.contentBytes) / 1048576, static_cast<double>(idle) / 1024,
                static_cast<double>(peak) / 1024);
    // The figures are in KiB: a peak of 60,000 over an idle 8,000 prints 50.8 MiB.
    std::printf("  peak above idle: %.1f MiB (goal: at most 64)\n", static_cast<double>(peak - idle) / 1024);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    // Tested first, or the flag would be taken for WORK_DIR. Five arguments are the program, the
    // flag and the three paths that the execl below passes.
    if (argc == 5 && std::string(argv[1]) == "--memory-child")
        return memoryChild(argv[2], argv[3], argv[4]);
    // The process id keeps runs at the same time out of each other's folders.
    const fs::path work = argc > 1 ? fs::path(argv[1])
                                   : fs::temp_directory_path() / ("bench-pack-" + std::to_string(::getpid()));
    fs::create_directories(work);
    std::printf("generating the mods in %s\n", work.c_str());
    std::fflush(stdout);
    writeFile(work / "settings.ini", "[Tovrane]\r\nTitle=Bench\r\n");
    const TextLike text;

    Mod small{"2,000 files of 20 KiB", work / "small", {}, 5};
    fs::create_directories(small.dir / "data");
    for (int i = 0; i < SmallFiles; ++i) {
        small.files.push_back("data/text" + std::to_string(i) + ".txt");
        // Seeds 1 to 2,000, one for each file, so no two are alike; the huge file's start at
        // 100,000 and do not meet them.
        writeFile(small.dir / small.files.back(), text.make(SmallSize, static_cast<std::uint64_t>(i) + 1));
    }

    Mod huge{"one file of 512 MiB", work / "huge", {"huge.txt"}, 3};
    fs::create_directories(huge.dir);
    {
        std::ofstream out(huge.dir / "huge.txt", std::ios::binary | std::ios::trunc);
        // Eight pieces of 64 MiB, each with its own seed, so the text does not repeat and only one
        // piece is in memory at a time.
        for (std::uint64_t done = 0, part = 0; done < HugeSize; done += 64ull << 20, ++part) {
            const std::string piece = text.make(64u << 20, 100000 + part);
            out.write(piece.data(), static_cast<std::streamsize>(piece.size()));
        }
        // One check is enough: after a failed write the stream stays failed and ignores the rest.
        if (!out)
            throw std::runtime_error("cannot write the 512 MiB file");
    }

    const std::string tool = PACK_TOOL;
    compare(small, work, tool);
    std::fflush(stdout);
    compare(huge, work, tool);
    std::fflush(stdout);

    // The 1 GiB mod: the large file twice over.
    const fs::path memoryMod = work / "gigabyte";
    fs::create_directories(memoryMod);
    {
        std::ofstream out(memoryMod / "twice.txt", std::ios::binary | std::ios::trunc);
        // 1 GiB / 512 MiB = 2 passes. Each opens the source anew to start at its beginning and
        // copies through the stream buffers, without loading the file whole.
        for (int i = 0; i < static_cast<int>(MemoryModSize / HugeSize); ++i) {
            std::ifstream in(huge.dir / "huge.txt", std::ios::binary);
            out << in.rdbuf();
        }
    }
    // In a process of its own, whose peak is the build's alone.
    std::fflush(stdout);
    // The flush before this keeps the report in order: the child prints to the same output, and
    // text still buffered here would come out after it.
    pid_t pid = ::fork();
    if (pid == 0) {
        ::execl(argv[0], argv[0], "--memory-child", memoryMod.c_str(), (work / "settings.ini").c_str(),
                (work / "gigabyte.mpq").c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit leaves without running the parent's exit handlers or
        // flushing its buffers a second time.
        _exit(127);
    }
    // Waiting also protects the files: the child reads the mod that is deleted below.
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Only the folder made under the temporary directory is removed; one named on the command line
    // keeps the mods.
    if (argc <= 1)
        fs::remove_all(work);
    return 0;
}
