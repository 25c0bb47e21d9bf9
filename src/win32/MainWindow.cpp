/*
 * Builds the main window from native controls and passes what the user does on to logic_, which
 * answers through the view methods below. The constructor leaves the window hidden;
 * logic_.create() waits for the first WM_SHOWWINDOW, which run() or screenshot() brings about,
 * when the controls already stand. Button clicks go from handle() through command() to logic_.
 * During a run, whileRunning() keeps messages flowing and tick() hands the progress on, while
 * message boxes and the file prompt take this window as their owner.
 */
#include "MainWindow.h"

#include "AboutDialog.h"
#include "Controls.h"
#include "FileSystem.h"
#include "Geometry.h"
#include "PngWriter.h"

#include <commctrl.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <vector>

namespace {

constexpr const wchar_t* WindowClass = L"TForm1";
constexpr POINT DesignPosition{332, 257};

} // namespace

MainWindow::MainWindow(std::string programPath, Win32Desktop& desktop)
    : desktop_(desktop), logic_(std::move(programPath), *this, desktop.desktop())
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    registerWindowClass(WindowClass, ownedProcedure<MainWindow>, true);

    font_ = classicFont();
    // A single fixed border; a system menu and a minimise box, no maximise box.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    window_ = ::CreateWindowExW(0, WindowClass, L"Form1", style, DesignPosition.x, DesignPosition.y, 0, 0, nullptr,
                                nullptr, instance, this);
    // The window is made with no size, as outerSizeFor() needs it to exist; the result leaves the
    // design's 333 by 111 for the client area.
    const SIZE outer = outerSizeFor(window_, DesignWidth, DesignHeight);
    ::SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    desktop_.setOwner(window_);

    // Made in the form's order; the tab order is Exit, Patch, Browse, About.
    tex_ = makeControl(window_, L"STATIC", L"tex", SS_LEFT, 8, 8, 321, 33, TexId, font_);
    status_ = makeControl(window_, L"STATIC", L"", SS_CENTER, 8, 40, 321, 17, StatusId, font_);
    pic_ = makeControl(window_, L"STATIC", L"", SS_BITMAP | SS_CENTERIMAGE, 8, 0, 320, 9, PicId, font_);
    pro_ = makeControl(window_, PROGRESS_CLASSW, L"", 0, 8, 64, 321, 9, ProId, font_);
    ::SendMessageW(pro_, PBM_SETRANGE32, 0, 100);
    exit_ = makeControl(window_, L"BUTTON", L"Exit", BS_PUSHBUTTON | WS_TABSTOP, 256, 80, 73, 25, ExitId, font_);
    // Starts disabled; only enablePatch() changes that.
    patch_ = makeControl(window_, L"BUTTON", L"Patch !", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 80, 80, 65, 25,
                         PatchId, font_);
    browse_ = makeControl(window_, L"BUTTON", L"Browse...", BS_PUSHBUTTON | WS_TABSTOP, 8, 80, 65, 25, BrowseId, font_);
    button1_ = makeControl(window_, L"BUTTON", L"About...", BS_PUSHBUTTON | WS_TABSTOP, 184, 80, 65, 25, AboutId, font_);
    // Both handles must exist by now, as progress_ sends its messages straight to them.
    progress_.attach(status_, pro_);
}

MainWindow::~MainWindow()
{
    // Null once WM_DESTROY has been handled, so a window already closed is not destroyed twice.
    // The bitmap and the font go after the window whose controls use them.
    if (window_)
        ::DestroyWindow(window_);
    if (banner_)
        ::DeleteObject(banner_);
    if (font_)
        ::DeleteObject(font_);
}

int MainWindow::run()
{
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::SetFocus(exit_);
    return runMessageLoop();
}

// Showing the window runs start-up, and pumpMessages() handles what that left waiting before the
// pixels are copied. The window is then destroyed directly, without WM_CLOSE, so logic_.closing()
// is not called.
bool MainWindow::screenshot(const std::string& path)
{
    ::ShowWindow(window_, SW_SHOWNORMAL);
    ::RedrawWindow(window_, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    pumpMessages();
    RECT client;
    ::GetClientRect(window_, &client);
    const int width = client.right, height = client.bottom;
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = width;
    // A negative height puts the top row first in memory, the order in which the loop below reads
    // it.
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    void* bits = nullptr;
    HDC screen = ::GetDC(window_);
    HDC memory = ::CreateCompatibleDC(screen);
    HBITMAP picture = ::CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    bool written = false;
    if (picture && bits) {
        // The former bitmap is selected back later, as one still selected into a DC cannot be
        // deleted. GdiFlush() completes the copy before the pixels are read through bits.
        HGDIOBJ was = ::SelectObject(memory, picture);
        ::BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        ::GdiFlush();
        // Rows of a DIB end on a multiple of four bytes: 333 pixels take 999 bytes and a stride of
        // 1000. The rgb buffer has no such padding, and its colours run red, green, blue instead
        // of blue, green, red.
        const std::size_t stride = (static_cast<std::size_t>(width) * 3 + 3) & ~std::size_t(3);
        std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) * height * 3);
        const auto* rows = static_cast<const std::uint8_t*>(bits);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const std::uint8_t* bgr = rows + y * stride + static_cast<std::size_t>(x) * 3;
                std::uint8_t* out = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
                out[0] = bgr[2];
                out[1] = bgr[1];
                out[2] = bgr[0];
            }
        ::SelectObject(memory, was);
        written = tovrane::platform::writeWholeFile(path, tovrane::encodePng(width, height, rgb)) == 0;
    }
    if (picture)
        ::DeleteObject(picture);
    ::DeleteDC(memory);
    ::ReleaseDC(window_, screen);
    ::DestroyWindow(window_);
    return written;
}

LRESULT MainWindow::handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_SHOWWINDOW:
        // Start-up runs once, at the first showing, before the window is drawn.
        if (w && !started_) {
            started_ = true;
            logic_.guarded([this] { logic_.create(); });
            ::SetFocus(exit_);
        }
        break;
    case WM_MOUSEMOVE: {
        // Only the free surface counts: movement over a label, the picture
        // or a button belongs to that control.
        const POINT at{static_cast<short>(LOWORD(l)), static_cast<short>(HIWORD(l))};
        // A disabled button lets the mouse through to its parent, so the message alone does not
        // prove a free spot. Disabled children are not skipped here and still count as controls.
        if (::ChildWindowFromPointEx(window_, at, CWP_SKIPINVISIBLE) == window_)
            logic_.guarded([this] { logic_.mouseOverFreeSurface(); });
        return 0;
    }
    case WM_ACTIVATE:
        // The default handling of WM_ACTIVATE would give the focus to the window itself, so it is
        // left out when focus_ has dealt with the message.
        if (focus_.activated(window_, w))
            return 0;
        break;
    case WM_COMMAND:
        // IsDialogMessageW() in the message loop turns Return into IDOK, which here presses the
        // button with the focus. The control ids start at 100 and cannot be mistaken for it.
        if (LOWORD(w) == IDOK)
            command(focusedButton(window_));
        else if (HIWORD(w) == BN_CLICKED)
            command(LOWORD(w));
        return 0;
    case WM_TIMER:
        // Also while a box is open in front of the window, with its own loop.
        if (w == RunTimer)
            tick();
        return 0;
    case WM_CLOSE:
        // Runs while the window and its controls still exist. DestroyWindow() then sends
        // WM_DESTROY, which ends the message loop.
        logic_.guarded([this] { logic_.closing(); });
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

// Ids that belong to no button are ignored.
void MainWindow::command(int id)
{
    switch (id) {
    case ExitId: logic_.guarded([this] { logic_.exitClicked(); }); break;
    case AboutId: logic_.guarded([this] { logic_.aboutClicked(); }); break;
    case BrowseId: logic_.guarded([this] { logic_.browseClicked(); }); break;
    case PatchId: logic_.guarded([this] { logic_.patchClicked(); }); break;
    default: break;
    }
}

// The leading :: is needed: inside the class, setText alone would find this member and not the
// free function.
void MainWindow::setText(const std::string& text)
{
    ::setText(tex_, shownText(text));
}

void MainWindow::setTitle(const std::string& title)
{
    ::setText(window_, shownText(title));
}

// Puts the picture at the top and makes room by moving the other controls down and growing the
// window. An empty picture still takes its height. The moves start from the present places, so a
// second call would add height again.
void MainWindow::showBanner(const tovrane::Picture& picture, int height)
{
    if (picture.width > 0 && picture.height > 0) {
        // A 24-bit picture from the top down, its rows padded to whole words.
        BITMAPINFO info{};
        info.bmiHeader.biSize = sizeof info.bmiHeader;
        info.bmiHeader.biWidth = picture.width;
        info.bmiHeader.biHeight = -picture.height;
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 24;
        info.bmiHeader.biCompression = BI_RGB;
        void* bits = nullptr;
        banner_ = ::CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
        if (banner_ && bits) {
            // A width of 321 gives 963 bytes of pixels and a stride of 964; picture.rgb itself is
            // read without padding.
            const std::size_t stride = (static_cast<std::size_t>(picture.width) * 3 + 3) & ~std::size_t(3);
            auto* rows = static_cast<unsigned char*>(bits);
            for (int y = 0; y < picture.height; ++y)
                for (int x = 0; x < picture.width; ++x) {
                    const unsigned char* rgb = &picture.rgb[(static_cast<std::size_t>(y) * picture.width + x) * 3];
                    unsigned char* bgr = rows + y * stride + static_cast<std::size_t>(x) * 3;
                    bgr[0] = rgb[2];
                    bgr[1] = rgb[1];
                    bgr[2] = rgb[0];
                }
            ::SendMessageW(pic_, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(banner_));
        }
    }
    ::SetWindowPos(pic_, nullptr, 8, 0, 320, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // GetWindowRect() answers in screen coordinates, but a child is placed in its parent's client
    // coordinates, hence the mapping. With height 120, exit_ goes from top 80 to 200.
    for (HWND control : {tex_, status_, browse_, pro_, patch_, button1_, exit_}) {
        RECT box;
        ::GetWindowRect(control, &box);
        ::MapWindowPoints(nullptr, window_, reinterpret_cast<POINT*>(&box), 2);
        ::SetWindowPos(control, nullptr, box.left, box.top + height, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    RECT client;
    ::GetClientRect(window_, &client);
    const SIZE outer = outerSizeFor(window_, client.right, client.bottom + height);
    ::SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Uses the outer size of the moment. showBanner() grows the window without moving it, so centring
// has to come after it.
void MainWindow::centre()
{
    RECT frame;
    ::GetWindowRect(window_, &frame);
    const tovrane::Size screen = desktop_.primarySize();
    const tovrane::Point at = tovrane::centredOnScreen(frame.right - frame.left, frame.bottom - frame.top, screen.width,
                                                       screen.height);
    ::SetWindowPos(window_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void MainWindow::setStatus(const std::string& text)
{
    ::setText(status_, shownText(text));
}

void MainWindow::enablePatch(bool enabled)
{
    enableControl(window_, patch_, enabled);
}

void MainWindow::enableBrowse(bool enabled)
{
    enableControl(window_, browse_, enabled);
}

// Posted, not sent, so the handler that asks for the close returns before WM_CLOSE is handled.
void MainWindow::closeWindow()
{
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
}

// Returns when finished() says so, or earlier when the program is told to end; pumpMessages() has
// then put the quit message back for the main loop. The wait lasts 15 ms at most, so finished() is
// asked again even without input. runTick_ points at the caller's function and is valid only
// during this call.
void MainWindow::whileRunning(const std::function<bool()>& finished, const std::function<void()>& tick)
{
    // The run's progress reaches the screen on a timer, so that a loop of
    // another window's (About...) shows it too.
    runTick_ = &tick;
    ::SetTimer(window_, RunTimer, 15, nullptr);
    while (!finished()) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 15, QS_ALLINPUT);
        if (!pumpMessages())
            break;
        this->tick();
    }
    ::KillTimer(window_, RunTimer);
    runTick_ = nullptr;
}

// Called by the loop above and by WM_TIMER. If the callback pumps messages, a timer message can
// lead back here, and ticking_ stops that second entry. A timer message left over after the run
// finds runTick_ null and does nothing.
void MainWindow::tick()
{
    if (!runTick_ || ticking_)
        return;
    ticking_ = true;
    (*runTick_)();
    ticking_ = false;
}

void MainWindow::showAbout()
{
    // Stays null when the program only takes a screenshot, as no dialog is made then.
    if (about_)
        about_->showModal();
}
