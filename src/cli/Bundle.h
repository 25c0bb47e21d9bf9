#pragma once

// A folder that an author hands to players: the window under the mod's name,
// its package beside it, the undo window as NAME-undo when the package keeps
// undo records, and every library the windows load that a player's machine
// may lack, found by the windows through "$ORIGIN/lib". For Windows players,
// the Win32 window as NAME.exe, the package beside it and the Win32 undo
// window as NAME-undo.exe where it keeps records, and nothing else: each
// window is one static program.

#include "Exception.h"

#include <cstdint>
#include <string>
#include <vector>

class EBundleFailed : public tovrane::Exception {
public:
    using tovrane::Exception::Exception;
};

struct BundleRequest {
    std::string package;
    std::string folder;
    std::string name;     // the window's file name; empty: the package's, without its extension
    bool tar = false;     // also FOLDER.tar.gz
    bool zip = false;     // also FOLDER.zip
    bool windows = false; // the Windows windows instead of the Linux ones
    std::string windowsWindow;
    std::string windowsUndoWindow; // copied for a package with Undo=1
    std::string windowsHint;       // what installs the Windows windows, for a message that misses them
    std::string window;            // the window's program to copy
    std::string undoWindow;        // the undo window's, copied for a package with Undo=1
    std::string platformPlugin;    // Qt's X11 platform plugin
    std::string face;              // the face the Linux windows draw with, and its licence
    std::string faceLicence;
};

struct BundleSummary {
    std::string program; // the paths written, as the player finds them
    std::string package;
    std::string undoProgram; // empty when the package keeps no undo record
    std::size_t libraries = 0;
    std::uint64_t bytes = 0;             // of everything in the folder
    std::vector<std::string> unlicensed; // carried files whose licence text was not found
    std::string tarPath;                 // empty without --tar
    std::uint64_t tarBytes = 0;
    std::string zipPath; // empty without --zip
    std::uint64_t zipBytes = 0;
};

// Writes the folder whole or not at all: it takes its name only when
// complete, and is never written over an existing one.
BundleSummary writeBundle(const BundleRequest& request);
