// Runs one patch run without a window, so that tests can kill it at any
// moment from outside: patch_runner PACKAGE TARGET TEMP_PATH

#include "PatchRun.h"

#include <cstdio>

namespace {

struct Silent : tovrane::PatchProgress {
    void setMaximum(int) override {}
    void setStatus(const std::string&) override {}
    void step() override {}
    void idle() override {}
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4) {
        std::fprintf(stderr, "usage: patch_runner PACKAGE TARGET TEMP_PATH\n");
        return 2;
    }
    try {
        Silent progress;
        std::vector<std::string> names;
        tovrane::runPatch({argv[1], argv[2], "", argv[3]}, names, progress);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
