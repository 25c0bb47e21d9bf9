#pragma once

#include <cstdint>

namespace tovrane {

struct Point {
    int x = 0;
    int y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// Signed 32-bit halving that truncates toward zero (-87 gives -43).
constexpr int halve(std::int32_t value)
{
    return value / 2;
}

// Where a window of the given outer size goes to be centred on the display.
// Nothing is clamped: a window larger than the display gets a negative position.
constexpr Point centredOnScreen(int outerWidth, int outerHeight, int screenWidth, int screenHeight)
{
    return {halve(screenWidth - outerWidth), halve(screenHeight - outerHeight)};
}

// Where a dialog goes to be centred over a window, off-screen parts included.
constexpr Point centredOver(const Rect& window, int dialogWidth, int dialogHeight)
{
    return {window.left + halve(window.width - dialogWidth), window.top + halve(window.height - dialogHeight)};
}

} // namespace tovrane
