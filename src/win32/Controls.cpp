#include "Controls.h"

#include "Text.h"
#include "WidePath.h"

std::wstring shownText(const std::string& bytes)
{
    return tovrane::platform::wideText(tovrane::displayText(bytes));
}

HFONT classicFont(bool underlined)
{
    return ::CreateFontW(-11, 0, 0, 0, FW_NORMAL, FALSE, underlined ? TRUE : FALSE, FALSE, DEFAULT_CHARSET,
                         OUT_DEFAULT_PRECIS, CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS,
                         L"MS Sans Serif");
}

HWND makeControl(HWND parent, const wchar_t* kind, const std::wstring& text, DWORD style, int left, int top, int width,
                 int height, int id, HFONT font)
{
    HWND control = ::CreateWindowExW(0, kind, text.c_str(), WS_CHILD | WS_VISIBLE | style, left, top, width, height,
                                     parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                                     ::GetModuleHandleW(nullptr), nullptr);
    ::SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    return control;
}

void setText(HWND control, const std::wstring& text)
{
    ::SetWindowTextW(control, text.c_str());
}

void setAutoSizedText(HWND label, const std::wstring& text)
{
    setText(label, text);
    HDC dc = ::GetDC(label);
    HGDIOBJ was = ::SelectObject(dc, reinterpret_cast<HGDIOBJ>(::SendMessageW(label, WM_GETFONT, 0, 0)));
    RECT box{0, 0, 0, 0};
    // Measured as the label draws it: the ampersand rule applied.
    ::DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, DT_CALCRECT | DT_SINGLELINE);
    ::SelectObject(dc, was);
    ::ReleaseDC(label, dc);
    ::SetWindowPos(label, nullptr, 0, 0, box.right - box.left, box.bottom - box.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

SIZE outerSizeFor(HWND window, int width, int height)
{
    RECT box{0, 0, width, height};
    ::AdjustWindowRectEx(&box, static_cast<DWORD>(::GetWindowLongW(window, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongW(window, GWL_EXSTYLE)));
    return {box.right - box.left, box.bottom - box.top};
}
