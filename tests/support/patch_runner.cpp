// Runs one patch run without a window, so that tests can kill it at any
// moment from outside. With --trace it prints each progress event on its own
// line as it happens, so that a test can pick its moment.
//
//   patch_runner PACKAGE TARGET TEMP_PATH [--trace]
//   patch_runner --undo TARGET [--trace]
//
// With TOVRANE_RECORD=1 the run keeps an undo record; --undo takes the
// newest recorded run back out instead.
//
// With TOVRANE_IN_PLACE=1 in the environment the target is changed in place
// wherever that suits it, however small; every write of that change is then
// traced as "write", and TOVRANE_STOP_AFTER_WRITE=N ends the process at
// once, as a kill would, right after the Nth. TOVRANE_STOP_AFTER_COPY=1 ends
// it the same way once a working copy is written, before it takes the
// target's place.

#include "PatchRun.h"
#include "Process.h"
#include "UndoRun.h"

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

bool environmentSays(const char* name)
{
    const char* value = std::getenv(name);
    return value && std::strcmp(value, "1") == 0;
}

int main(int argc, char** argv)
{
    const bool undo = argc > 1 && std::strcmp(argv[1], "--undo") == 0;
    const int words = undo ? 3 : 4;
    if (argc != words && !(argc == words + 1 && std::strcmp(argv[words], "--trace") == 0)) {
        std::fprintf(stderr,
                     "usage: patch_runner PACKAGE TARGET TEMP_PATH [--trace]\n"
                     "       patch_runner --undo TARGET [--trace]\n");
        return 2;
    }
    try {
        Tracer progress;
        progress.trace = argc == words + 1;
        std::vector<std::string> names;
        tovrane::PatchJob job{undo ? "" : argv[1], argv[2], "", undo ? "" : argv[3]};
        if (environmentSays("TOVRANE_RECORD"))
            job.undoRecord = tovrane::RecordedPackage{"Test", "setup.mpq"};
        if (environmentSays("TOVRANE_IN_PLACE")) {
            job.inPlaceFrom = 0;
            const char* stop = std::getenv("TOVRANE_STOP_AFTER_WRITE");
            const long stopAfter = stop ? std::strtol(stop, nullptr, 10) : 0;
            static long writes = 0;
            job.appendObserver.wrote = [&progress, stopAfter](std::uint64_t, const std::string&) {
                progress.say("write");
                if (++writes == stopAfter)
                    tovrane::platform::endAtOnce(9);
            };
        }
        if (environmentSays("TOVRANE_STOP_AFTER_COPY"))
            job.afterWrite = [](const std::string&) { tovrane::platform::endAtOnce(9); };
        if (undo)
            tovrane::undoLastRun(job, progress);
        else
            tovrane::runPatch(job, names, progress);
        progress.say("done");
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}
