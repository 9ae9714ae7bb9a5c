#pragma once

#include <QApplication>

#include <exception>
#include <functional>

namespace orvo {

// The client's application object: its name, organisation and version, and the last
// guard of the event dispatch. An exception that escapes an event handler (a press whose
// handler builds a view that throws) goes to the failure handler on a later turn instead
// of ending the process; without a handler it is logged.
class OrvoApplication : public QApplication {
    Q_OBJECT
public:
    using FailureHandler = std::function<void(std::exception_ptr)>;

    OrvoApplication(int& argc, char** argv);
    ~OrvoApplication() override;

    // One handler for the process: the main window's, which shows the failure page.
    static void setFailureHandler(FailureHandler handler);

    bool notify(QObject* receiver, QEvent* event) override;
};

} // namespace orvo
