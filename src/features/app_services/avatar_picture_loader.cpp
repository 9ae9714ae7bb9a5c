/*
 * Serves avatar pictures from memory and fetches the missing ones in the background. picture()
 * answers at once, with the cached image or an empty one, and queues an address it does not know
 * yet. startNext() sends requests while a slot is free, finish() passes the body to a worker for
 * decoding, and the result is cached and announced with pictureReady. Errors end in fail(), whose
 * time stamp keeps picture() from asking again too soon. The containers have no lock, so picture()
 * belongs on the loader's own thread; the worker only gets values and returns one.
 */
#include "features/app_services/avatar_picture_loader.h"

#include "api/networking/networking.h"
#include "foundation/log/app_log.h"

#include <QBuffer>
#include <QFutureWatcher>
#include <QImageReader>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QSslConfiguration>
#include <QUrl>
#include <QtConcurrent/QtConcurrentRun>

#include <memory>

namespace orvo {
namespace {

// The worker's answer: a null image means failure, and `error` then says why.
struct Decoded {
    QImage image;
    QString error;
};

// Runs on a worker: refuses oversized pictures from their header, before any pixel is
// decoded, and keeps at most `keptSide` on the longest side.
Decoded decode(QByteArray bytes, int maxSide, int keptSide) {
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // Read from the header alone. A format that cannot tell its size this way is refused as well.
    const QSize size = reader.size();
    if (!size.isValid() || size.isEmpty()) {
        return {QImage(), QStringLiteral("not a picture")};
    }
    if (size.width() > maxSide || size.height() > maxSide) {
        return {QImage(), QStringLiteral("picture of %1 x %2 pixels").arg(size.width()).arg(size.height())};
    }
    // Scaling is set before read(), so the full-size image need not be kept. With keptSide 192, a
    // picture of 4000 x 3000 becomes 192 x 144; smaller pictures are never enlarged.
    if (std::max(size.width(), size.height()) > keptSide) {
        reader.setScaledSize(size.scaled(keptSide, keptSide, Qt::KeepAspectRatio));
    }
    QImage image = reader.read();
    if (image.isNull()) {
        return {QImage(), reader.errorString()};
    }
    return {image.convertToFormat(QImage::Format_ARGB32_Premultiplied), QString()};
}

} // namespace

AvatarPictureLoader::AvatarPictureLoader(QObject* parent)
    : AvatarPictureLoader(Limits{}, parent) {}

// The cache counts each picture as 1, so its capacity is a number of pictures, and at least one
// always fits.
AvatarPictureLoader::AvatarPictureLoader(Limits limits, QObject* parent)
    : AvatarPictureSource(parent)
    , m_limits(limits)
    , m_pictures(std::max(1, limits.maxEntries)) {
    // Follows redirects, but not from https down to http.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    // The failure times are readings of this clock, so it has to run before the first picture()
    // call.
    m_clock.start();
}

AvatarPictureLoader::~AvatarPictureLoader() = default;

QImage AvatarPictureLoader::picture(const QString& address) {
    if (const QImage* kept = m_pictures.object(address)) {
        return *kept;
    }
    // An address stays pending from queueing until its decoding ends, so repeated calls in between
    // start no second load.
    if (m_pending.contains(address)) {
        return {};
    }
    if (const auto failed = m_failedAt.constFind(address); failed != m_failedAt.constEnd()) {
        // With the default 300,000 ms, a failure noted at 10,000 is tried again from 310,000 on.
        if (m_clock.elapsed() - *failed < m_limits.retryAfter.count()) {
            return {};
        }
        m_failedAt.erase(failed);
    }
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
        // Recorded like a failed load, so a bad address is not checked and logged again on each
        // call.
        fail(address, QStringLiteral("not a web address"));
        return {};
    }
    m_pending.insert(address);
    m_queue.push_back(address);
    startNext();
    return {};
}

void AvatarPictureLoader::startNext() {
    while (m_running < m_limits.maxLoads && !m_queue.isEmpty()) {
        const QString address = m_queue.takeFirst();
        QNetworkRequest request{QUrl(address)};
        request.setTransferTimeout(static_cast<int>(m_limits.timeout.count()));
        QNetworkReply* reply = m_network.get(request);
        ++m_running;
        const qint64 maxBytes = m_limits.maxBytes;
        // Stops a body above the limit as soon as it says so or grows past it.
        const auto tooLarge = [reply, maxBytes] {
            // Nothing reads the body before finish(), so bytesAvailable() is all that has arrived.
            // The announced length lets a 3 MB picture be stopped at its headers under the 2 MB
            // default; the second test covers replies that announce none.
            const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
            return (length.isValid() && length.toLongLong() > maxBytes) || reply->bytesAvailable() > maxBytes;
        };
        connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, tooLarge] {
            if (tooLarge()) {
                // Set before abort(), because aborting finishes the reply and finish() needs the
                // mark to name the reason.
                reply->setProperty("tooLarge", true);
                reply->abort();
            }
        });
        connect(reply, &QNetworkReply::readyRead, reply, [reply, tooLarge] {
            if (tooLarge()) {
                reply->setProperty("tooLarge", true);
                reply->abort();
            }
        });
        // A certificate the user accepted for this host and port (the certificate question)
        // holds for its pictures too; any other failed check fails the load.
        connect(reply, &QNetworkReply::sslErrors, reply, [reply](const QList<QSslError>&) {
            const QSslCertificate certificate = reply->sslConfiguration().peerCertificate();
            if (!certificate.isNull() &&
                Networking::isAccepted(Networking::fingerprintOf(certificate), reply->url().host(),
                                       reply->url().port(443))) {
                reply->ignoreSslErrors();
            }
        });
        // Captures the address as asked for, since a redirect can change the reply's own URL and
        // the cache must match the caller's key.
        connect(reply, &QNetworkReply::finished, this, [this, reply, address] { finish(reply, address); });
    }
}

void AvatarPictureLoader::finish(QNetworkReply* reply, const QString& address) {
    reply->deleteLater();
    --m_running;
    // Tested before error(), as an aborted reply also reports an error.
    if (reply->property("tooLarge").toBool()) {
        fail(address, QStringLiteral("picture larger than %1 bytes").arg(m_limits.maxBytes));
    } else if (reply->error() != QNetworkReply::NoError) {
        fail(address, QStringLiteral("request failed (%1)").arg(static_cast<int>(reply->error())));
    } else {
        const QByteArray bytes = reply->readAll();
        auto* watcher = new QFutureWatcher<Decoded>(this);
        // Connected before setFuture(), so that even a very quick decode is noticed.
        connect(watcher, &QFutureWatcher<Decoded>::finished, this, [this, watcher, address] {
            watcher->deleteLater();
            const Decoded decoded = watcher->result();
            if (decoded.image.isNull()) {
                fail(address, decoded.error);
                return;
            }
            m_pending.remove(address);
            // The cache takes ownership of the copy. Inserting comes before the signal, so a
            // listener calling picture() at once finds it.
            m_pictures.insert(address, new QImage(decoded.image));
            Q_EMIT pictureReady(address);
        });
        watcher->setFuture(QtConcurrent::run(decode, bytes, m_limits.maxSide, m_limits.keptSide));
    }
    // Needed after success and failure alike, or queued addresses would wait for the next new
    // request. Decoding holds no slot.
    startNext();
}

void AvatarPictureLoader::fail(const QString& address, const QString& why) {
    m_pending.remove(address);
    // By default the record is emptied on reaching 1024 entries, 4 times 256.
    if (m_failedAt.size() >= 4 * m_limits.maxEntries) {
        m_failedAt.clear(); // bounded: the oldest failures are simply tried again
    }
    m_failedAt.insert(address, m_clock.elapsed());
    // The address may carry a signed query: only its host is logged.
    AppLog::warn(QStringLiteral("Avatar picture from %1 not loaded: %2").arg(QUrl(address).host(), why));
}

} // namespace orvo
