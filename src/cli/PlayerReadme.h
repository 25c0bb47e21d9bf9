#pragma once

// The README.txt a bundle gives players: how to install the mod (and take it
// back out where the bundle carries the undo window), and what the tool
// needs to run.

#include <string>

// For a Linux folder: the window name, its package, the undo window's name
// (empty: none), and the lowest glibc and libstdc++ versions it needs.
std::string playerReadme(const std::string& title, const std::string& name, const std::string& package,
                         const std::string& undoName, const std::string& glibc, const std::string& libstdcxx);

// For a Windows folder: the window name, its package and the undo window's
// name (empty: none).
std::string windowsReadme(const std::string& title, const std::string& name, const std::string& package,
                          const std::string& undoName);
