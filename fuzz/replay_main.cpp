// Runs saved inputs through a harness once each, so that the normal build
// and test suite keep every seed and every past finding without libFuzzer.
//
//   <harness>_replay [--max-seconds=N] DIR_OR_FILE...
//
// Names starting with a dot are skipped; a missing directory counts as
// empty, but no input at all is a failure (the corpus was not made).
// --max-seconds fails an input that runs longer, so a fixed slowness stays
// fixed.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> inputsOf(const fs::path& where)
{
    std::vector<fs::path> found;
    std::error_code ec;
    if (fs::is_regular_file(where, ec)) {
        found.push_back(where);
    } else if (fs::is_directory(where, ec)) {
        for (const fs::directory_entry& e : fs::recursive_directory_iterator(where, ec))
            if (e.is_regular_file() && e.path().filename().string().front() != '.')
                found.push_back(e.path());
    }
    std::sort(found.begin(), found.end());
    return found;
}

} // namespace

int main(int argc, char** argv)
{
    double maxSeconds = 0;
    std::vector<fs::path> inputs;
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--max-seconds=", 14) == 0) {
            maxSeconds = std::atof(argv[i] + 14);
            continue;
        }
        std::vector<fs::path> more = inputsOf(argv[i]);
        inputs.insert(inputs.end(), more.begin(), more.end());
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no inputs found\n");
        return 1;
    }

    int slow = 0;
    for (const fs::path& input : inputs) {
        std::ifstream file(input, std::ios::binary);
        if (!file) {
            std::fprintf(stderr, "cannot read %s\n", input.c_str());
            return 1;
        }
        const std::vector<char> bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        const auto start = std::chrono::steady_clock::now();
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (maxSeconds > 0 && seconds > maxSeconds) {
            std::fprintf(stderr, "too slow: %s took %.1f s\n", input.c_str(), seconds);
            ++slow;
        }
    }
    std::printf("replayed %zu inputs\n", inputs.size());
    return slow ? 1 : 0;
}
