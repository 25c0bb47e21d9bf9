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

void registerWindowClass(const wchar_t* name, WNDPROC procedure, bool withIcon)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = procedure;
    kind.hInstance = instance;
    if (withIcon) {
        kind.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
        kind.hIconSm = kind.hIcon;
    }
    kind.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    kind.lpszClassName = name;
    ::RegisterClassExW(&kind);
}

void giveProgramIcon(HWND window)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    const auto icon = [&](int size) {
        return reinterpret_cast<LPARAM>(::LoadImageW(instance, MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_SHARED));
    };
    ::SendMessageW(window, WM_SETICON, ICON_BIG, icon(::GetSystemMetrics(SM_CXICON)));
    ::SendMessageW(window, WM_SETICON, ICON_SMALL, icon(::GetSystemMetrics(SM_CXSMICON)));
}

int focusedButton(HWND window)
{
    HWND focus = ::GetFocus();
    if (!focus || ::GetParent(focus) != window || !::IsWindowEnabled(focus))
        return 0;
    if (!(::SendMessageW(focus, WM_GETDLGCODE, 0, 0) & (DLGC_UNDEFPUSHBUTTON | DLGC_DEFPUSHBUTTON)))
        return 0;
    return ::GetDlgCtrlID(focus);
}

void enableControl(HWND window, HWND control, bool enabled)
{
    if (!enabled && ::GetFocus() == control) {
        HWND next = ::GetNextDlgTabItem(window, control, FALSE);
        if (next && next != control)
            ::SetFocus(next);
    }
    ::EnableWindow(control, enabled ? TRUE : FALSE);
}

bool KeptFocus::activated(HWND window, WPARAM w)
{
    if (LOWORD(w) == WA_INACTIVE) {
        HWND focus = ::GetFocus();
        if (focus && ::IsChild(window, focus))
            focus_ = focus;
        return false;
    }
    if (HIWORD(w) || !focus_ || !::IsWindow(focus_) || !::IsWindowEnabled(focus_) || !::IsChild(window, focus_))
        return false;
    ::SetFocus(focus_);
    return true;
}
