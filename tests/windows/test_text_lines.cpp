// The Win32 window's text label breaks a text into the lines that the text
// check counts: the lines DrawText lays out as the static control draws
// them, in the window's own font.

#define DOCTEST_CONFIG_IMPLEMENT_WITH_MAIN
#include <doctest/doctest.h>

#include "Controls.h"
#include "TextFit.h"
#include "TextSamples.h"

#include <windows.h>

#include <string>

namespace {

// The lines of text in a label of the text label's width.
int labelLines(HDC dc, const std::string& text)
{
    const std::wstring shown = shownText(text);
    RECT box{0, 0, tovrane::TextLabelWidth, 0};
    // As a static control of style SS_LEFT draws its text.
    const int height = ::DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &box,
                                   DT_CALCRECT | DT_WORDBREAK | DT_EXPANDTABS | DT_LEFT);
    TEXTMETRICW metrics;
    ::GetTextMetricsW(dc, &metrics);
    return shown.empty() ? 0 : height / (metrics.tmHeight + metrics.tmExternalLeading);
}

} // namespace

TEST_CASE("the label breaks every sample text into the lines the check counts")
{
    HDC dc = ::CreateCompatibleDC(nullptr);
    HFONT font = classicFont();
    HGDIOBJ was = ::SelectObject(dc, font);
    TEXTMETRICW metrics;
    ::GetTextMetricsW(dc, &metrics);
    CHECK(metrics.tmHeight + metrics.tmExternalLeading == 13);
    int compared = 0;
    for (const std::string& text : testsupport::labelTexts()) {
        CAPTURE(text);
        CHECK(labelLines(dc, text) == tovrane::textLinesNeeded(text));
        ++compared;
    }
    CHECK(compared > 300);
    ::SelectObject(dc, was);
    ::DeleteObject(font);
    ::DeleteDC(dc);
}
