#pragma once

// Small pieces the Win32 windows share: the classic font, controls made at
// their design places, label texts as settings bytes are shown, and labels
// sized to their text.

#include <windows.h>

#include <string>

// Settings texts are 8-bit: UTF-8 when valid, else Windows-1252, as on Linux.
std::wstring shownText(const std::string& bytes);

// "MS Sans Serif" at 8 points (11 pixels), the classic dialog font.
HFONT classicFont(bool underlined = false);

// A child control at left, top of its parent's client area, in the font.
HWND makeControl(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style, int left, int top, int width,
                 int height, int id, HFONT font);

void setText(HWND control, const std::wstring& text);
// A label that takes the size of its text, as the Qt labels do.
void setAutoSizedText(HWND label, const std::wstring& text);

// The outer size of a window whose client area measures width × height.
SIZE outerSizeFor(HWND window, int width, int height);
