#pragma once

// One program run with one file call failed by the injection library
// (FaultInjection.c), and what the run left in its folder.

#include "TestFiles.h"

#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace faults {

// The call that fails: the Nth of its kind in the folder, with that error.
// A full disk stays full: after the Nth, every create and every write that
// makes a file longer fails too.
struct Fault {
    std::string kind;  // create, read, write, flush, rename, cut
    std::string error; // EIO, ENOSPC, EDQUOT
    long at = 0;       // 0 fails nothing and only counts
    bool persists() const { return error != "EIO"; }
};

struct FaultedRun {
    testsupport::ProcessResult result;
    std::map<std::string, long> calls; // per kind, as the library counted them
    long failed = 0;                   // calls it failed
};

// Runs program with args in the injection library's reach, watching folder.
FaultedRun runFaulted(const QString& library, const QString& folder, const QString& program, const QStringList& args,
                      const Fault& fault);

// Every entry's content by name, as StormLib reads it; absent ones as nothing.
using Snapshot = std::map<std::string, std::optional<std::string>>;
Snapshot snapshot(const std::string& archive, const std::vector<std::string>& names);

// The files and folders under folder that are none of keep (names relative
// to the folder, "/" between parts): what a run left behind.
QStringList leftovers(const QString& folder, const QStringList& keep);

// Copies a file that may hold holes, keeping them: a large target costs
// only what it stores.
void copySparse(const QString& from, const QString& to);

// Turns every run of 64 KiB of zeros in the file into a hole.
void punchZeros(const QString& path);

} // namespace faults
