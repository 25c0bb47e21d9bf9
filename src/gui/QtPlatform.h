/*
 * Implements the desktop interfaces with Qt and holds one object of each, which platform() hands
 * to the windows as one Platform.
 */
#pragma once

#include "Platform.h"

// The real desktop: Qt's message box, screen, file dialog and URL handler.
class QtErrorBox : public ErrorBox {
public:
    void show(const std::string& caption, const std::string& text) override;
};

class QtScreenInfo : public ScreenInfo {
public:
    // Both sides are -1 when there is no primary screen.
    tovrane::Size primarySize() const override;
};

class QtUrlOpener : public UrlOpener {
public:
    // An address that strict URL parsing refuses is dropped silently.
    void open(const std::string& address) override;
};

class QtFilePrompt : public FilePrompt {
public:
    // Gives nullopt when the dialog is cancelled; a returned path may name no existing file.
    std::optional<std::string> askOpen(const FilePromptOptions& options) override;
};

class QtPlatform {
public:
    Platform platform() { return {errors_, screen_, urls_, files_}; }

private:
    QtErrorBox errors_;
    QtScreenInfo screen_;
    QtUrlOpener urls_;
    QtFilePrompt files_;
};
