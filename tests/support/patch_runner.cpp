// Runs one patch run without a window, so that tests can kill it at any
// moment from outside. With --trace it prints each progress event on its own
// line as it happens, so that a test can pick its moment.
//
//   patch_runner PACKAGE TARGET TEMP_PATH [--trace]

#include "PatchRun.h"

#include <cstdio>
#include <cstring>

namespace {

struct Tracer : tovrane::PatchProgress {
    bool trace = false;
    void say(const std::string& line)
    {
        if (trace) {
            std::printf("%s\n", line.c_str());
            std::fflush(stdout);
        }
    }
    void setMaximum(int m) override { say("max " + std::to_string(m)); }
    void setStatus(const std::string& text) override { say("status " + text); }
    void step() override { say("step"); }
    void idle() override { say("idle"); }
};

} // namespace

int main(int argc, char** argv)
{
    if (argc != 4 && !(argc == 5 && std::strcmp(argv[4], "--trace") == 0)) {
        std::fprintf(stderr, "usage: patch_runner PACKAGE TARGET TEMP_PATH [--trace]\n");
        return 2;
    }
    try {
        Tracer progress;
        progress.trace = argc == 5;
        std::vector<std::string> names;
        tovrane::runPatch({argv[1], argv[2], "", argv[3]}, names, progress);
        progress.say("done");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
