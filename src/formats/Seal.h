#pragma once

// The seal every sealed file beside a target ends with: one last line that
// holds a checksum (Checksum.h) of all the bytes before it.
//
//   <body, any bytes, ending in "\n" or empty>
//   "check " <80 lower-case hex digits: Checksum::digest of the body> "\n"
//
// A file whose last line is not exactly that, or whose checksum does not
// hold, was damaged or cut short: its body is not believed. The journal, the
// undo record's metadata and the state, marker and reversal files carry it
// since the version that sealed them; what each read before that is said in
// its own header.

#include <optional>
#include <string>

namespace tovrane {

inline constexpr int SealVersion = 1;

// text with a last line that holds a checksum of all before it.
std::string sealed(const std::string& text);
// The text that sealed() was given, when its checksum still holds.
std::optional<std::string> unsealed(const std::string& text);

} // namespace tovrane
