#pragma once

#include "ui/widgets/avatar_picture_source.h"

#include <QCache>
#include <QElapsedTimer>
#include <QHash>
#include <QNetworkAccessManager>
#include <QSet>
#include <QStringList>

#include <chrono>

class QNetworkReply;

namespace orvo {

// Loads the avatars' pictures over HTTPS (or HTTP) for the whole client: each address
// once, a few at a time, decoded off the interface thread and kept scaled down in a
// bounded cache. A body above the size limit, a picture of more pixels than allowed, a
// reply that is not a picture or a failed request leaves the address without a picture
// until `retryAfter` has passed. Certificates get the platform's ordinary verification, or
// are the one the user accepted for that host and port.
class AvatarPictureLoader : public AvatarPictureSource {
    Q_OBJECT
public:
    struct Limits {
        qint64 maxBytes = 2 * 1024 * 1024;
        int maxSide = 4096; // a picture wider or higher than this is refused before decoding
        int keptSide = 192; // the longest side kept in the cache
        int maxEntries = 256;
        int maxLoads = 4;
        std::chrono::milliseconds timeout{15'000};
        std::chrono::milliseconds retryAfter{300'000};
    };

    explicit AvatarPictureLoader(QObject* parent = nullptr);
    explicit AvatarPictureLoader(Limits limits, QObject* parent = nullptr);
    ~AvatarPictureLoader() override;

    QImage picture(const QString& address) override;

    // Addresses waiting or being loaded.
    int pending() const { return static_cast<int>(m_pending.size()); }

private:
    void startNext();
    void finish(QNetworkReply* reply, const QString& address);
    void fail(const QString& address, const QString& why);

    Limits m_limits;
    QNetworkAccessManager m_network;
    QCache<QString, QImage> m_pictures;
    QHash<QString, qint64> m_failedAt; // m_clock's milliseconds
    QSet<QString> m_pending;
    QStringList m_queue;
    int m_running = 0;
    QElapsedTimer m_clock;
};

} // namespace orvo
