#pragma once

// A desktop for driving the windows through their real handlers without a
// person: error boxes and opened addresses are recorded, the screen has a
// fixed size, and the file prompt gives the answer a test sets (none: the
// user cancels) and keeps the options it was asked with.

#include "Platform.h"
#include "Widgets.h"

#include <QList>
#include <QStringList>

#include <optional>

namespace testsupport {

class RecordingErrorBox : public ErrorBox {
public:
    struct Shown {
        QString caption;
        QString text;
    };
    QList<Shown> shown;
    // Kept as the real box would show them.
    void show(const std::string& caption, const std::string& text) override
    {
        shown.append({QString::fromStdString(caption), fromSettings(text)});
    }
};

class FixedScreen : public ScreenInfo {
public:
    QSize size{1024, 768};
    tovrane::Size primarySize() const override { return {size.width(), size.height()}; }
};

class RecordingUrls : public UrlOpener {
public:
    QStringList opened;
    void open(const std::string& address) override { opened.append(QString::fromStdString(address)); }
};

class AnsweringFilePrompt : public FilePrompt {
public:
    std::optional<QString> answer;
    QList<FilePromptOptions> asked;
    std::optional<std::string> askOpen(const FilePromptOptions& options) override
    {
        asked.append(options);
        return answer ? std::optional<std::string>(answer->toStdString()) : std::nullopt;
    }
};

struct FakeDesktop {
    RecordingErrorBox errors;
    FixedScreen screen;
    RecordingUrls urls;
    AnsweringFilePrompt files;
    Platform platform() { return {errors, screen, urls, files}; }
};

inline QString errorsText(const RecordingErrorBox& errors)
{
    QStringList lines;
    for (const auto& s : errors.shown)
        lines << s.caption + " | " + s.text;
    return lines.join("\n");
}

} // namespace testsupport
