#pragma once

// How much of the Text setting the window's text label shows. The label is
// 321 by 33 pixels in "MS Sans Serif" at 8 points, whose lines are 13
// pixels apart, so two whole lines fit and a third would be cut through.
// Authors never see that from the settings file, so build and check say
// it, from the face's own advance widths: the Windows windows draw with
// that face, the Linux ones with the same face made into outlines
// (scripts/make_font.py), so that all three break a text alike.

#include <string>
#include <vector>

namespace tovrane {

inline constexpr int TextLabelWidth = 321;
inline constexpr int TextLinesShown = 2;

// The lines the label shows text in (the settings' bytes, decoded as the
// windows decode them, in UTF-8), broken at spaces as the Windows label
// breaks them; a word wider than a line takes a line of its own, where it
// is cut. An ampersand marks the next character and is not drawn, "&&"
// draws one; the lines keep the marks, for the label to draw them so. The
// Linux window shows these very lines, so that it breaks as Windows does.
std::vector<std::string> labelLines(const std::string& text);
int textLinesNeeded(const std::string& text);

} // namespace tovrane
