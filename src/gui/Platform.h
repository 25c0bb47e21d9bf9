#pragma once

// The modal and system things the handlers need, behind small interfaces so
// that tests can drive the windows without a person or a desktop.

#include <QSize>
#include <QString>

#include <optional>

class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    // A modal box with a stop icon and one OK button.
    virtual void show(const QString& caption, const QString& text) = 0;
};

class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    virtual QSize primarySize() const = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands an address to the desktop's default handler; the outcome is not reported.
    virtual void open(const QString& address) = 0;
};

struct FilePromptOptions {
    QString title;
    QString filterName;     // shown to the user
    QString filterPattern;  // e.g. "*.mpq"
    QString defaultSuffix;  // applied to a typed name without one
    QString initialPath;
};

class FilePrompt {
public:
    virtual ~FilePrompt() = default;
    // The confirmed full path, or nothing when the user cancels.
    virtual std::optional<QString> askOpen(const FilePromptOptions& options) = 0;
};

struct Platform {
    ErrorBox& errors;
    ScreenInfo& screen;
    UrlOpener& urls;
    FilePrompt& files;
};
