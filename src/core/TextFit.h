#pragma once

// How much of the Text setting the window's text label shows. The label is
// 321 by 33 pixels in "MS Sans Serif" at 8 points, whose lines are 13
// pixels apart, so two whole lines fit and a third would be cut through.
// Authors never see that from the settings file, so build and check say
// it, from the font's own character widths.

#include <string>

namespace tovrane {

inline constexpr int TextLabelWidth = 321;
inline constexpr int TextLinesShown = 2;

// The lines the label needs for text, broken at spaces as the label breaks
// it; a word wider than a line takes a line of its own, where it is cut.
// An ampersand marks the next character and is not drawn, "&&" draws one.
int textLinesNeeded(const std::string& text);

} // namespace tovrane
