#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

namespace orvo {

// Keeps one running client per user. The first start listens on a per-user local
// socket; a later start connects to it, says "raise" and should exit 0.
//
//   SingleInstanceGuard guard;                       // default name: per user
//   if (!guard.tryAcquire()) return 0;                // another instance was told to raise
//   guard.setRaiseHandler([&] { window.raise(); });  // first instance
class SingleInstanceGuard : public QObject {
    Q_OBJECT
public:
    // `name` defaults to the application name followed by the user id, so two users
    // of one machine each get their own instance.
    explicit SingleInstanceGuard(QString name = {}, QObject* parent = nullptr);
    ~SingleInstanceGuard() override;

    // True when this process is now the only instance (it listens from here on).
    // False when another instance answered; that instance has been asked to raise
    // its window. Blocks for at most about 500 ms when another instance is present.
    bool tryAcquire();

    // Called on the first instance each time a later start asks it to raise.
    void setRaiseHandler(std::function<void()> handler);

    QString name() const { return m_name; }
    bool isPrimary() const;

private:
    void onNewConnection();

    QString m_name;
    std::unique_ptr<QLocalServer> m_server;
    std::function<void()> m_raise;
};

} // namespace orvo
