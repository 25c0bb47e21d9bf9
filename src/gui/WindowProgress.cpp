#include "WindowProgress.h"

#include "Widgets.h"

#include <QCoreApplication>

#include <algorithm>

void WindowProgress::setMaximum(int maximum)
{
    bar_->setMaximum(maximum);
    bar_->setValue(0);
    pendingValue_ = 0;
    sinceShown_.invalidate();
}

void WindowProgress::setStatus(const std::string& text)
{
    pendingStatus_ = fromSettings(text);
    statusChanged_ = true;
}

void WindowProgress::step()
{
    pendingValue_ = std::min(pendingValue_ + 1, bar_->maximum());
}

void WindowProgress::show()
{
    if (statusChanged_)
        setLabelText(status_, pendingStatus_);
    statusChanged_ = false;
    bar_->setValue(pendingValue_);
    sinceShown_.start();
}

void WindowProgress::idle()
{
    // The run happens inside a click. Thousands of small entries can pass in
    // a second: the status and the bar change on screen, and input is let
    // through, at most every PaintIntervalMs, which the eye and the hand
    // cannot tell from every entry. Once the entries are done, what follows
    // (finalizing) is shown at once, as it may take a while.
    const bool entriesDone = pendingValue_ >= bar_->maximum() - 1;
    if (entriesDone || !sinceShown_.isValid() || sinceShown_.elapsed() >= PaintIntervalMs) {
        show();
        QCoreApplication::processEvents();
    }
}
