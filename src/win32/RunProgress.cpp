#include "RunProgress.h"

#include "Controls.h"

#include <commctrl.h>

#include <algorithm>

namespace {

// Tab, Return and the arrows move and press as in a dialog.
void dispatch(MSG& message)
{
    HWND top = ::GetAncestor(message.hwnd, GA_ROOT);
    if (!top || !::IsDialogMessageW(top, &message)) {
        ::TranslateMessage(&message);
        ::DispatchMessageW(&message);
    }
}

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
        dispatch(message);
    }
    return true;
}

int runMessageLoop()
{
    MSG message;
    while (::GetMessageW(&message, nullptr, 0, 0) > 0)
        dispatch(message);
    return static_cast<int>(message.wParam);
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
