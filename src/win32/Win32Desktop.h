#pragma once

// The real desktop on Windows: the system's message box, screen, open-file
// prompt and shell, behind the core's desktop interfaces.

#include "Desktop.h"

#include <windows.h>

class Win32Desktop : public tovrane::ErrorBox,
                     public tovrane::ScreenInfo,
                     public tovrane::UrlOpener,
                     public tovrane::FilePrompt {
public:
    // errors, where given, takes the boxes' messages instead of the screen.
    explicit Win32Desktop(tovrane::ErrorBox* errors = nullptr) : errors_(errors) {}
    // The window that the boxes and the prompt belong to, once there is one.
    void setOwner(HWND owner) { owner_ = owner; }
    tovrane::Desktop desktop() { return {*this, *this, *this, *this}; }

    void show(const std::string& caption, const std::string& text) override;
    tovrane::Size primarySize() const override;
    void open(const std::string& address) override;
    std::optional<std::string> askOpen(const tovrane::FilePromptOptions& options) override;

private:
    HWND owner_ = nullptr;
    tovrane::ErrorBox* errors_;
};
