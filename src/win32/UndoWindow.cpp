/*
 * Shows the undo window and connects its buttons to undo_, which reports back through the view
 * methods at the end. The constructor builds everything and starts undo_; run() then shows the
 * window and loops until WM_DESTROY posts the quit message. An undo runs inside the click that
 * starts it, while progress_ can let other messages through, so undoing_ and closeAfterUndo_ hold
 * back a close until it is over.
 */
#include "UndoWindow.h"

#include "Geometry.h"
#include "Paths.h"
#include "WidePath.h"

#include <commctrl.h>

namespace {

constexpr const wchar_t* WindowClass = L"TUndoForm";

} // namespace

UndoWindow::UndoWindow(const std::string& programPath, Win32Desktop& desktop)
    : desktop_(desktop), caption_(tovrane::applicationTitle(programPath)), undo_(*this)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    registerWindowClass(WindowClass, ownedProcedure<UndoWindow>, true);

    font_ = classicFont();
    // As the mod's window: a single fixed border, a system menu and a
    // minimise box, no maximise box.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    window_ = ::CreateWindowExW(0, WindowClass, tovrane::platform::wideText(tovrane::PlayerUndoTitle).c_str(), style, 0,
                                0, 0, 0, nullptr, nullptr, instance, this);
    // The size is final here, unlike the main window's, so the place on the screen can be worked
    // out at once.
    const SIZE outer = outerSizeFor(window_, DesignWidth, DesignHeight);
    const tovrane::Size screen = desktop_.primarySize();
    const tovrane::Point at = tovrane::centredOnScreen(outer.cx, outer.cy, screen.width, screen.height);
    ::SetWindowPos(window_, nullptr, at.x, at.y, outer.cx, outer.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    desktop_.setOwner(window_);

    // Made in tab order: Browse..., Undo !, Exit.
    tex_ = makeControl(window_, L"STATIC", shownText(tovrane::PlayerUndoIntro), SS_LEFT | SS_NOPREFIX, 8, 8, 381, 33,
                       TexId, font_);
    // A run's title is shown as written: an "&" in it underlines nothing.
    run_ = makeControl(window_, L"STATIC", L"", SS_LEFT | SS_NOPREFIX, 8, 46, 381, 33, RunId, font_);
    status_ = makeControl(window_, L"STATIC", L"", SS_CENTER | SS_NOPREFIX, 8, 84, 381, 17, StatusId, font_);
    pro_ = makeControl(window_, PROGRESS_CLASSW, L"", 0, 8, 104, 381, 9, ProId, font_);
    ::SendMessageW(pro_, PBM_SETRANGE32, 0, 100);
    browse_ = makeControl(window_, L"BUTTON", L"Browse...", BS_PUSHBUTTON | WS_TABSTOP, 8, 120, 65, 25, BrowseId, font_);
    undoButton_ = makeControl(window_, L"BUTTON", L"Undo !", BS_PUSHBUTTON | WS_TABSTOP, 80, 120, 65, 25, UndoId, font_);
    exit_ = makeControl(window_, L"BUTTON", L"Exit", BS_PUSHBUTTON | WS_TABSTOP, 316, 120, 73, 25, ExitId, font_);
    progress_.attach(status_, pro_);
    // Comes last because the view methods that undo_ calls need the controls and an attached
    // progress_.
    undo_.start();
}

UndoWindow::~UndoWindow()
{
    // A window closed by the user has already set this to null in WM_DESTROY.
    if (window_)
        ::DestroyWindow(window_);
    if (font_)
        ::DeleteObject(font_);
}

int UndoWindow::run()
{
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetFocus(browse_);
    return runMessageLoop();
}

LRESULT UndoWindow::handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_ACTIVATE:
        if (focus_.activated(window_, w))
            return 0;
        break;
    case WM_COMMAND:
        // Return arrives as IDOK from IsDialogMessageW() and presses the button with the focus.
        if (LOWORD(w) == IDOK)
            command(focusedButton(window_));
        else if (HIWORD(w) == BN_CLICKED)
            command(LOWORD(w));
        return 0;
    case WM_CLOSE:
        // Destroying the window now would take the controls away from an undo still on the call
        // stack, so the wish is only noted and command() carries it out.
        if (undoing_)
            closeAfterUndo_ = true;
        else
            ::DestroyWindow(window_);
        return 0;
    case WM_DESTROY:
        window_ = nullptr;
        ::PostQuitMessage(0);
        return 0;
    default: break;
    }
    return ::DefWindowProcW(window_, message, w, l);
}

void UndoWindow::command(int id)
{
    switch (id) {
    case BrowseId:
        // A cancelled prompt is passed on too, as an empty optional.
        guarded([this] { undo_.picked(desktop_.askOpen(tovrane::targetPrompt(undo_.targetPath()))); });
        break;
    case UndoId:
        undoing_ = true;
        guarded([this] {
            // The last step reported stays on screen when the undo is refused.
            try {
                undo_.undo(progress_);
            } catch (...) {
                // The latest step may still be pending, as idle() paints only at intervals. The
                // exception then goes on to guarded().
                progress_.show();
                throw;
            }
        });
        // Cleared only after guarded() returns, so a close that arrives while it deals with an
        // error waits as well.
        undoing_ = false;
        if (closeAfterUndo_)
            ::DestroyWindow(window_);
        break;
    // Goes through WM_CLOSE so that Exit, too, waits for a running undo.
    case ExitId: ::PostMessageW(window_, WM_CLOSE, 0, 0); break;
    default: break;
    }
}

void UndoWindow::showRun(const std::string& text)
{
    setText(run_, tovrane::platform::wideText(text));
}

// show() also clears the pending mark; otherwise a later show() would write the older status over
// this text.
void UndoWindow::showStatus(const std::string& text)
{
    // What the undo reported last comes first, so that this text stays.
    progress_.show();
    setText(status_, shownText(text));
}

void UndoWindow::enableUndo(bool enabled)
{
    enableControl(window_, undoButton_, enabled);
}

void UndoWindow::enableBrowse(bool enabled)
{
    enableControl(window_, browse_, enabled);
}
