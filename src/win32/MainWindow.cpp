#include "MainWindow.h"

#include "AboutDialog.h"
#include "Controls.h"
#include "Geometry.h"

#include <commctrl.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

namespace {

constexpr const wchar_t* WindowClass = L"TForm1";
constexpr POINT DesignPosition{332, 257};

} // namespace

bool pumpMessages()
{
    MSG message;
    while (::PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            // Left for the message loop that ends the program.
            ::PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        HWND top = ::GetAncestor(message.hwnd, GA_ROOT);
        if (!top || !::IsDialogMessageW(top, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return true;
}

void RunProgress::setMaximum(int maximum)
{
    maximum_ = std::max(maximum, 0);
    ::SendMessageW(bar_, PBM_SETRANGE32, 0, maximum_);
    ::SendMessageW(bar_, PBM_SETPOS, 0, 0);
    pendingValue_ = 0;
    shownOnce_ = false;
}

void RunProgress::setStatus(const std::string& text)
{
    pendingStatus_ = shownText(text);
    statusChanged_ = true;
}

void RunProgress::step()
{
    pendingValue_ = std::min(pendingValue_ + 1, maximum_);
}

void RunProgress::show()
{
    if (statusChanged_)
        setText(status_, pendingStatus_);
    statusChanged_ = false;
    ::SendMessageW(bar_, PBM_SETPOS, static_cast<WPARAM>(pendingValue_), 0);
    shown_ = std::chrono::steady_clock::now();
    shownOnce_ = true;
}

void RunProgress::idle()
{
    // As in the Qt window: thousands of small entries can pass in a second,
    // so the screen follows at most every PaintInterval; once the entries
    // are done, what follows is shown at once, as it may take a while.
    const bool entriesDone = pendingValue_ >= maximum_ - 1;
    if (entriesDone || !shownOnce_ || std::chrono::steady_clock::now() - shown_ >= PaintInterval) {
        show();
        ::UpdateWindow(::GetAncestor(status_, GA_ROOT));
        pumpMessages();
    }
}

MainWindow::MainWindow(std::string programPath, Win32Desktop& desktop)
    : desktop_(desktop), logic_(std::move(programPath), *this, desktop.desktop())
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    WNDCLASSEXW kind{};
    kind.cbSize = sizeof kind;
    kind.lpfnWndProc = procedure;
    kind.hInstance = instance;
    kind.hIcon = ::LoadIconW(instance, MAKEINTRESOURCEW(1));
    kind.hIconSm = kind.hIcon;
    kind.hCursor = ::LoadCursorW(nullptr, IDC_ARROW);
    kind.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    kind.lpszClassName = WindowClass;
    ::RegisterClassExW(&kind);

    font_ = classicFont();
    // A single fixed border; a system menu and a minimise box, no maximise box.
    const DWORD style = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
    window_ = ::CreateWindowExW(0, WindowClass, L"Form1", style, DesignPosition.x, DesignPosition.y, 0, 0, nullptr,
                                nullptr, instance, this);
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
    patch_ = makeControl(window_, L"BUTTON", L"Patch !", BS_PUSHBUTTON | WS_TABSTOP | WS_DISABLED, 80, 80, 65, 25,
                         PatchId, font_);
    browse_ = makeControl(window_, L"BUTTON", L"Browse...", BS_PUSHBUTTON | WS_TABSTOP, 8, 80, 65, 25, BrowseId, font_);
    button1_ = makeControl(window_, L"BUTTON", L"About...", BS_PUSHBUTTON | WS_TABSTOP, 184, 80, 65, 25, AboutId, font_);
    progress_.attach(status_, pro_);
}

MainWindow::~MainWindow()
{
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
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0) {
        HWND top = ::GetAncestor(message.hwnd, GA_ROOT);
        if (!top || !::IsDialogMessageW(top, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    return static_cast<int>(message.wParam);
}

LRESULT CALLBACK MainWindow::procedure(HWND window, UINT message, WPARAM w, LPARAM l)
{
    if (message == WM_NCCREATE) {
        auto* self = static_cast<MainWindow*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
        ::SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
        self->window_ = window;
    }
    auto* self = reinterpret_cast<MainWindow*>(::GetWindowLongPtrW(window, GWLP_USERDATA));
    return self ? self->handle(message, w, l) : ::DefWindowProcW(window, message, w, l);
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
        if (::ChildWindowFromPointEx(window_, at, CWP_SKIPINVISIBLE) == window_)
            logic_.guarded([this] { logic_.mouseOverFreeSurface(); });
        return 0;
    }
    case WM_COMMAND:
        if (HIWORD(w) == BN_CLICKED)
            command(LOWORD(w));
        return 0;
    case WM_CLOSE:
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

void MainWindow::setText(const std::string& text)
{
    ::setText(tex_, shownText(text));
}

void MainWindow::setTitle(const std::string& title)
{
    ::setText(window_, shownText(title));
}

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
    ::EnableWindow(patch_, enabled ? TRUE : FALSE);
}

void MainWindow::enableBrowse(bool enabled)
{
    ::EnableWindow(browse_, enabled ? TRUE : FALSE);
}

void MainWindow::closeWindow()
{
    ::PostMessageW(window_, WM_CLOSE, 0, 0);
}

void MainWindow::whileRunning(const std::function<bool()>& finished, const std::function<void()>& tick)
{
    while (!finished()) {
        ::MsgWaitForMultipleObjects(0, nullptr, FALSE, 15, QS_ALLINPUT);
        if (!pumpMessages())
            return;
        tick();
    }
}

void MainWindow::showAbout()
{
    if (about_)
        about_->showModal();
}
