#pragma once

// The modal About box: the package's credit lines and web address, the
// author's line and the archive library's credit with its version. Its
// decisions live here; each toolkit's front end wires its controls to an
// AboutView.

#include "Desktop.h"
#include "Geometry.h"
#include "Paths.h"
#include "Startup.h"

#include <cstddef>
#include <optional>
#include <string>

namespace tovrane {

inline constexpr const char* AboutTitle = "About Tovrane";
inline constexpr const char* AuthorCredit = "mpqtovrane, written by the Tovrane team";
// The archive library's credit before its version is put behind it.
inline constexpr const char* LibraryCredit = "MPQ library Thing";

class AboutView {
public:
    virtual ~AboutView() = default;
    // Texts are the settings' raw bytes, or the program's own.
    virtual void setLibraryCredit(const std::string& text) = 0;
    // line is 0 to 5, c1 to c6.
    virtual void setCreditLine(std::size_t line, const std::string& text) = 0;
    virtual void setLink(const std::string& text) = 0;
    // The link label's text as it is shown now.
    virtual std::string link() const = 0;
    // Empties "Site:" for good.
    virtual void clearSiteLabel() = 0;
    // Where the main window is (its frame), what the dialog's frame measures,
    // and a move of that frame; no main window: nothing.
    virtual std::optional<Rect> mainWindowFrame() const = 0;
    virtual Size outerSize() const = 0;
    virtual void moveTo(Point at) = 0;
    virtual void closeDialog() = 0;
};

class AboutWindow {
public:
    AboutWindow(const AppState& state, AboutView& view, Desktop desktop);

    template <class Handler> void guarded(Handler&& handler)
    {
        runGuarded(desktop_.errors, applicationTitle(state_.programPath), handler);
    }

    // Once, when the dialog is made (OnCreated).
    void created();
    // At every showing: centred over the main window, its texts read afresh (FormShow).
    void shown();
    void linkClicked();
    void okClicked();

private:
    const AppState& state_;
    AboutView& view_;
    Desktop desktop_;
};

} // namespace tovrane
