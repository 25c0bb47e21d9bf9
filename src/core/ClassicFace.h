#pragma once

// The face the Linux windows draw their text with: Wine's "MS Sans Serif"
// at 8 points made into outlines (scripts/make_font.py), so that a text
// breaks into lines there as in the Windows windows and as the text check
// (TextFit.h) counts. It is a file beside the program, as the licence of
// its source asks, never built into it.

#include <string>
#include <vector>

namespace tovrane {

inline constexpr const char* ClassicFaceFile = "mpqtovrane-sans.ttf";
inline constexpr const char* ClassicFaceLicence = "mpqtovrane-sans.LICENSE.txt";
inline constexpr const char* ClassicFaceFamily = "MPQ tovrane Sans";
// Its em, in pixels: 8 points at 96 dots per inch.
inline constexpr int ClassicFacePixels = 11;

// Where the face lies in a bundle, below the bundle's folder (not in lib,
// whose every file the window maps).
inline constexpr const char* BundledFaceFolder = "fonts";

// Where a window whose program lies in programFolder looks for the face,
// first place first: a bundle's fonts folder, then where the tool is installed
// (share/mpqtovrane beside bin, which the build tree also has).
std::vector<std::string> classicFacePlaces(const std::string& programFolder);

// Where the installed tool keeps it, and its licence, for bundle to copy.
std::string installedClassicFace(const std::string& programFolder);
std::string installedClassicFaceLicence(const std::string& programFolder);

} // namespace tovrane
