#pragma once

// The modal and system things a window's handlers need, behind small
// interfaces that each front end implements with its toolkit and that tests
// implement without a person or a desktop. Texts that come from the
// package's settings travel as their raw bytes; each front end decodes them
// as it shows them.

#include "ErrorText.h"
#include "Text.h"

#include <exception>
#include <cstdio>
#include <optional>
#include <string>

namespace tovrane {

struct Size {
    int width = 0;
    int height = 0;
};

class ErrorBox {
public:
    virtual ~ErrorBox() = default;
    // A modal box with a stop icon and one OK button. caption is UTF-8 (the
    // program's name); text is as error messages are, settings bytes among
    // them.
    virtual void show(const std::string& caption, const std::string& text) = 0;
};

class ScreenInfo {
public:
    virtual ~ScreenInfo() = default;
    virtual Size primarySize() const = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // Hands an address to the desktop's default handler; the outcome is not reported.
    virtual void open(const std::string& address) = 0;
};

// The error box of a window that shows nobody its boxes (one asked for a
// screenshot of itself): each message as a line on standard error.
class StandardErrorBox : public ErrorBox {
public:
    void show(const std::string& caption, const std::string& text) override
    {
        std::fprintf(stderr, "%s: %s\n", caption.c_str(), text.c_str());
        std::fflush(stderr);
        ++shown;
    }
    int shown = 0;
};

struct FilePromptOptions {
    std::string title;
    std::string filterName;    // shown to the user
    std::string filterPattern; // e.g. "*.mpq"
    std::string defaultSuffix; // applied to a typed name without one
    std::string initialPath;
};

class FilePrompt {
public:
    virtual ~FilePrompt() = default;
    // The confirmed full path (UTF-8), or nothing when the user cancels.
    virtual std::optional<std::string> askOpen(const FilePromptOptions& options) = 0;
};

struct Desktop {
    ErrorBox& errors;
    ScreenInfo& screen;
    UrlOpener& urls;
    FilePrompt& files;
};

// The prompt that asks for a game's archive, opened on the one picked last.
inline FilePromptOptions targetPrompt(const std::string& lastTarget)
{
    return {"Browse for target mpq", "MPQ files", "*.mpq", "kestrune.mpq", lastTarget};
}

// Shows what left a handler in the error box, the names from archives that
// its message carries with their control characters escaped.
inline void showException(ErrorBox& errors, const std::string& caption, const std::exception* e)
{
    errors.show(caption, visibleText(errorBoxText(e ? e->what() : "Unexpected error")));
}

// Runs a handler; an exception that leaves it is shown in the error box,
// and the program goes on.
template <class Handler> void runGuarded(ErrorBox& errors, const std::string& caption, Handler&& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        showException(errors, caption, &e);
    } catch (...) {
        showException(errors, caption, nullptr);
    }
}

} // namespace tovrane
