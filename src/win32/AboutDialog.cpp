#include "AboutDialog.h"

#include "Controls.h"
#include "MainWindow.h"
#include "WidePath.h"

#include <vector>

namespace {

constexpr const wchar_t* DialogClass = L"TAboutdialog";

HWND makeLabel(HWND parent, int left, int top, const std::wstring& text, HFONT font, DWORD style = 0, int id = 0)
{
    HWND label = makeControl(parent, L"STATIC", L"", SS_LEFT | style, left, top, 0, 0, id, font);
    setAutoSizedText(label, text);
    return label;
}

} // namespace

AboutDialog::AboutDialog(const tovrane::AppState& state, Win32Desktop& desktop, HWND owner)
    : logic_(state, *this, desktop.desktop()), owner_(owner)
{
    const HINSTANCE instance = ::GetModuleHandleW(nullptr);
    registerWindowClass(DialogClass, ownedProcedure<AboutDialog>, true);

    font_ = classicFont();
    linkFont_ = classicFont(true);
    const DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
    window_ = ::CreateWindowExW(WS_EX_DLGMODALFRAME, DialogClass,
                                tovrane::platform::wideText(tovrane::AboutTitle).c_str(), style, 0, 0, 0, 0, owner,
                                nullptr, instance, this);
    // A dialog's frame draws no class icon; the task switcher shows this one.
    giveProgramIcon(window_);
    const SIZE outer = outerSizeFor(window_, DesignWidth, DesignHeight);
    ::SetWindowPos(window_, nullptr, 0, 0, outer.cx, outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);

    button1_ = makeControl(window_, L"BUTTON", L"OK", BS_PUSHBUTTON | WS_TABSTOP, 240, 168, 65, 25, OkId, font_);
    label1_ = makeLabel(window_, 8, 128, tovrane::platform::wideText(tovrane::AuthorCredit), font_);
    label3_ = makeLabel(window_, 80, 104, L"http://www.example.org", linkFont_, SS_NOTIFY, LinkId);
    credit_ = makeLabel(window_, 11, 144, tovrane::platform::wideText(tovrane::LibraryCredit), font_);
    label5_ = makeLabel(window_, 32, 104, L"Site:", font_);
    for (std::size_t i = 0; i < lines_.size(); ++i)
        lines_[i] = makeLabel(window_, 32, 8 + 16 * static_cast<int>(i), L"l1", font_);
    logic_.guarded([this] { logic_.created(); });
}

AboutDialog::~AboutDialog()
{
    if (window_)
        ::DestroyWindow(window_);
    for (HFONT f : {font_, linkFont_})
        if (f)
            ::DeleteObject(f);
}

void AboutDialog::showModal()
{
    logic_.guarded([this] { logic_.shown(); });
    open_ = true;
    ::EnableWindow(owner_, FALSE);
    ::ShowWindow(window_, SW_SHOW);
    ::SetFocus(button1_);
    MSG message;
    while (open_ && ::GetMessageW(&message, nullptr, 0, 0) > 0) {
        if (!::IsDialogMessageW(window_, &message)) {
            ::TranslateMessage(&message);
            ::DispatchMessageW(&message);
        }
    }
    if (open_ && message.message == WM_QUIT)
        ::PostQuitMessage(static_cast<int>(message.wParam));
    open_ = false;
    ::EnableWindow(owner_, TRUE);
    ::ShowWindow(window_, SW_HIDE);
    ::SetActiveWindow(owner_);
}

LRESULT AboutDialog::handle(UINT message, WPARAM w, LPARAM l)
{
    switch (message) {
    case WM_COMMAND:
        // No button here is a cancel button, so Escape (IDCANCEL) does nothing.
        if (LOWORD(w) == OkId && HIWORD(w) == BN_CLICKED)
            logic_.guarded([this] { logic_.okClicked(); });
        else if (LOWORD(w) == LinkId && HIWORD(w) == STN_CLICKED)
            logic_.guarded([this] { logic_.linkClicked(); });
        return 0;
    case WM_CTLCOLORSTATIC:
        // The link in the system's link colour.
        if (reinterpret_cast<HWND>(l) == label3_) {
            HDC dc = reinterpret_cast<HDC>(w);
            ::SetTextColor(dc, ::GetSysColor(COLOR_HOTLIGHT));
            ::SetBkMode(dc, TRANSPARENT);
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_BTNFACE));
        }
        break;
    case WM_SETCURSOR:
        if (reinterpret_cast<HWND>(w) == label3_) {
            ::SetCursor(::LoadCursorW(nullptr, IDC_HAND));
            return TRUE;
        }
        break;
    case WM_CLOSE: open_ = false; return 0;
    default: break;
    }
    return ::DefWindowProcW(window_, message, w, l);
}

void AboutDialog::setLibraryCredit(const std::string& text)
{
    setAutoSizedText(credit_, tovrane::platform::wideText(text));
}

void AboutDialog::setCreditLine(std::size_t line, const std::string& text)
{
    setAutoSizedText(lines_.at(line), shownText(text));
}

void AboutDialog::setLink(const std::string& text)
{
    setAutoSizedText(label3_, shownText(text));
}

std::string AboutDialog::link() const
{
    const int length = ::GetWindowTextLengthW(label3_);
    std::vector<wchar_t> text(static_cast<std::size_t>(length) + 1);
    ::GetWindowTextW(label3_, text.data(), length + 1);
    return tovrane::platform::utf8Of(text.data());
}

void AboutDialog::clearSiteLabel()
{
    setAutoSizedText(label5_, L"");
}

std::optional<tovrane::Rect> AboutDialog::mainWindowFrame() const
{
    RECT frame;
    if (!owner_ || !::GetWindowRect(owner_, &frame))
        return std::nullopt;
    return tovrane::Rect{frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top};
}

tovrane::Size AboutDialog::outerSize() const
{
    RECT frame;
    ::GetWindowRect(window_, &frame);
    return {frame.right - frame.left, frame.bottom - frame.top};
}

void AboutDialog::moveTo(tovrane::Point at)
{
    ::SetWindowPos(window_, nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void AboutDialog::closeDialog()
{
    open_ = false;
}
