#pragma once

// A desktop ends its programs with SIGTERM (logging out, a task manager's
// "End"), a terminal with SIGINT or SIGHUP. The window then closes as if
// its close box were pressed, so that its settings file and scratch folder
// go with it rather than stay beside the program. A second signal ends the
// program at once.

#include <QObject>

class QSocketNotifier;
class QWidget;

class CloseOnStopSignal : public QObject {
public:
    // Closes window, and then quits the application, on the first signal.
    explicit CloseOnStopSignal(QWidget* window);
    ~CloseOnStopSignal() override;

private:
    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
};
