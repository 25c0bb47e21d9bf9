#pragma once

#include "Exception.h"

#include <cstdint>
#include <string>
#include <utility>

namespace tovrane {

class ENotExpectedTarget : public Exception {
public:
    // reason, when known, says why an MPQ archive could not even be looked
    // into. detail says what else is wrong, for the command line: the window
    // keeps its one sentence.
    explicit ENotExpectedTarget(const std::string& reason = {}, std::string detail = {})
        : Exception("That's not the expected target file" + (reason.empty() ? std::string() : " (" + reason + ")")),
          detail_(std::move(detail))
    {
    }
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

class ENoPackage : public Exception {
public:
    ENoPackage() : Exception("No patch package is loaded, so there is nothing to install") {}
};

// The package is there, but start-up refused its settings, and said why.
class ESettingsRefused : public Exception {
public:
    ESettingsRefused()
        : Exception("The patch package's settings were refused when the tool started, so there is nothing to install")
    {
    }
};

// A target that is not there to be read: a mistyped path has no undo records
// either, and is named rather than taken for an archive without any.
class ETargetUnreadable : public Exception {
public:
    ETargetUnreadable(const std::string& targetPath, const std::string& why)
        : Exception("Unable to read the target: " + targetPath + " (" + why + ")")
    {
    }
};

// Raises ETargetUnreadable unless targetPath is a file this user can read.
void requireReadableTarget(const std::string& targetPath);

// Raises ENotExpectedTarget unless requiredEntry is empty or the archive at
// targetPath holds it. The target is only opened read-only.
void checkTarget(const std::string& targetPath, const std::string& requiredEntry);

// How many entries of the target no name reaches (an old list a map
// protector left, decoys): the game never reads them, and every run and
// undo keeps them as they are.
std::uint32_t unreachedEntries(const std::string& targetPath);

// The status line for an accepted target: its own file name, never its folder.
std::string readyStatus(const std::string& targetPath);

} // namespace tovrane
