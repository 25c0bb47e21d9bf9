// Runs one patch run without a window, so that tests can kill it at any
// moment from outside. With --trace it prints each progress event on its own
// line as it happens, so that a test can pick its moment.
//
//   patch_runner PACKAGE TARGET TEMP_PATH [--trace]
//
// With TOVRANE_IN_PLACE=1 in the environment the target is changed in place
// wherever that suits it, however small; every write of that change is then
// traced as "write", and TOVRANE_STOP_AFTER_WRITE=N ends the process at
// once, as a kill would, right after the Nth.

#include "PatchRun.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
        tovrane::PatchJob job{argv[1], argv[2], "", argv[3]};
        if (const char* inPlace = std::getenv("TOVRANE_IN_PLACE"); inPlace && std::strcmp(inPlace, "1") == 0) {
            job.inPlaceFrom = 0;
            const char* stop = std::getenv("TOVRANE_STOP_AFTER_WRITE");
            const long stopAfter = stop ? std::strtol(stop, nullptr, 10) : 0;
            static long writes = 0;
            job.appendObserver.wrote = [&progress, stopAfter](std::uint64_t, const std::string&) {
                progress.say("write");
                if (++writes == stopAfter)
                    ::_exit(9);
            };
        }
        tovrane::runPatch(job, names, progress);
        progress.say("done");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
