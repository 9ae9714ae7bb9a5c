#pragma once

#include "foundation/async/broadcast.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace orvo {

class Navigator;
class Route;

// The main window's answer to the network coming and going: a loss that lasts 3 s shows
// the "No internet connection" dialog (once), and the network's return removes it and
// shows the "restored" toast. A shorter loss shows only the toast. Lives with the home
// view that is its parent.
class ConnectivityPopups : public QObject {
public:
    static constexpr std::chrono::milliseconds kDialogDelay{3000};

    ConnectivityPopups(Navigator& navigator, QObject* parent);

private:
    void onConnection(bool connected);
    void showDialog();

    Navigator& m_navigator;
    QTimer m_delay;
    std::weak_ptr<Route> m_dialog;
    Subscription m_subscription;
};

} // namespace orvo
