#pragma once

// The modal About box in Win32, wired to the core's AboutWindow.

#include "AboutWindow.h"
#include "Controls.h"
#include "Win32Desktop.h"

#include <windows.h>

#include <array>

class AboutDialog : private tovrane::AboutView {
public:
    static constexpr int DesignWidth = 305;
    static constexpr int DesignHeight = 199;

    // owner is the main window: the dialog centres itself over it at every
    // showing and keeps it disabled while it is open.
    AboutDialog(const tovrane::AppState& state, Win32Desktop& desktop, HWND owner);
    ~AboutDialog();
    AboutDialog(const AboutDialog&) = delete;
    AboutDialog& operator=(const AboutDialog&) = delete;

    // Shows the dialog and returns when it is closed.
    void showModal();

private:
    // OK is IDOK, which Return presses wherever the focus is in the box.
    enum Id { OkId = IDOK, LinkId = 200 };

    template <class Owner> friend LRESULT CALLBACK ownedProcedure(HWND, UINT, WPARAM, LPARAM);
    LRESULT handle(UINT message, WPARAM w, LPARAM l);

    // AboutView
    void setLibraryCredit(const std::string& text) override;
    void setCreditLine(std::size_t line, const std::string& text) override;
    void setLink(const std::string& text) override;
    std::string link() const override;
    void clearSiteLabel() override;
    std::optional<tovrane::Rect> mainWindowFrame() const override;
    tovrane::Size outerSize() const override;
    void moveTo(tovrane::Point at) override;
    void closeDialog() override;

    tovrane::AboutWindow logic_;
    HWND owner_;
    HFONT font_ = nullptr, linkFont_ = nullptr;
    HWND window_ = nullptr;
    HWND button1_ = nullptr, label1_ = nullptr, label3_ = nullptr, credit_ = nullptr, label5_ = nullptr;
    std::array<HWND, 6> lines_{};
    bool open_ = false;
};
