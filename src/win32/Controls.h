#pragma once

// Small pieces the Win32 windows share: the classic font, controls made at
// their design places, label texts as settings bytes are shown, labels
// sized to their text, the program's icon, and the keyboard focus kept as a
// dialog keeps it.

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

// A window class of the program's, with its icon (resource 1) where asked.
void registerWindowClass(const wchar_t* name, WNDPROC procedure, bool withIcon);
// The program's icon on a window whose class has none (a dialog's frame).
void giveProgramIcon(HWND window);

// The id of window's child that has the keyboard focus when it is an
// enabled push button, else 0: Return presses that button, as Space does.
// (Without a default button, Return reaches a window as IDOK.)
int focusedButton(HWND window);

// Enables or disables a control; a control that loses its focus so hands it
// to the next one in tab order, where the keyboard still works.
void enableControl(HWND window, HWND control, bool enabled);

// The child that had the keyboard focus when its window was last left,
// given back when the window is active again (after a prompt or a box),
// as a dialog does.
class KeptFocus {
public:
    // For WM_ACTIVATE; true when the focus was given back.
    bool activated(HWND window, WPARAM w);

private:
    HWND focus_ = nullptr;
};

// The window procedure of a class whose object each of its windows carries:
// made with the object as its creation parameter, the window hands every
// message to the object's handle(). Owner befriends it.
template <class Owner> LRESULT CALLBACK ownedProcedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<Owner*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    auto* self = reinterpret_cast<Owner*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handle(message, w, l) : ::DefWindowProcW(window, message, w, l);
}
