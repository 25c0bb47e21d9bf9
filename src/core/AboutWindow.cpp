#include "AboutWindow.h"

#include "Paths.h"
#include "SFmpq.h"
#include "WebAddress.h"

namespace tovrane {

AboutWindow::AboutWindow(const AppState& state, AboutView& view, Desktop desktop)
    : state_(state), view_(view), desktop_(desktop)
{
}

void AboutWindow::created()
{
    const char* version = sfmpq::MpqGetVersionString();
    view_.setLibraryCredit(std::string(LibraryCredit) + " " + (version ? version : ""));
}

void AboutWindow::shown()
{
    if (const std::optional<Rect> main = view_.mainWindowFrame()) {
        const Size outer = view_.outerSize();
        view_.moveTo(centredOver(*main, outer.width, outer.height));
    }
    const AboutTexts texts = readAboutTexts(state_);
    for (std::size_t i = 0; i < texts.lines.size(); ++i)
        view_.setCreditLine(i, texts.lines[i]);
    if (texts.url.empty()) {
        // "Site:" stays empty from now on: nothing ever sets it again.
        view_.clearSiteLabel();
        view_.setLink({});
    } else {
        view_.setLink(texts.url);
    }
}

void AboutWindow::linkClicked()
{
    // The label's own text, not the setting read again; only web addresses
    // leave the program.
    if (const std::optional<std::string> address = safeWebAddress(view_.link()))
        desktop_.urls.open(*address);
}

void AboutWindow::okClicked()
{
    view_.closeDialog();
}

} // namespace tovrane
