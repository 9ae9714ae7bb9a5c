/*
 * Replays a small NMEA track from a temporary file through the location service and checks which
 * fixes reach the update handler. rmc() builds the sentences, the handler collects what passes the
 * distance filter, and the service is stopped before the exact count is taken. A second test
 * covers a source that does not exist.
 */
#include "platform/background_location_service.h"

#include "support/test_support.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// One RMC sentence with its checksum: a fix at hh:mm:ss on 5 March 2024.
QByteArray rmc(const char* time, double latitude, double longitude) {
    // Formats degrees as NMEA degrees and minutes: 52.2297 with width 2 gives 5213.7820, and
    // 21.0122 with width 3 gives 02100.7320. The sign is dropped and the hemispheres below are
    // fixed, so pass northern and eastern positions.
    const auto field = [](double degrees, int width) {
        const double whole = std::floor(std::abs(degrees));
        const double minutes = (std::abs(degrees) - whole) * 60.0;
        return QStringLiteral("%1%2")
            .arg(int(whole), width, 10, QLatin1Char('0'))
            .arg(minutes, 7, 'f', 4, QLatin1Char('0'));
    };
    const QString body = QStringLiteral("GPRMC,%1,A,%2,N,%3,E,0.0,0.0,050324,,,A")
                             .arg(QLatin1String(time), field(latitude, 2), field(longitude, 3));
    // The checksum is the XOR of the characters between the dollar sign and the asterisk, both
    // excluded, written as two upper-case hex digits.
    char checksum = 0;
    for (const char c : body.toLatin1()) {
        checksum ^= c;
    }
    return "$" + body.toLatin1() + "*" +
           QByteArray::number(quint8(checksum), 16).rightJustified(2, '0').toUpper() + "\r\n";
}

TEST(QtBackgroundLocationService, ReplaysNmeaFixesKeepingOnlyThoseTenMetresApart) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("track.nmea"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The replay may use the first sentence only to start its clock; the repeat of the
    // same place is filtered either way.
    file.write(rmc("095959.00", 52.2297, 21.0122));
    file.write(rmc("100000.00", 52.2297, 21.0122));
    file.write(rmc("100001.00", 52.22973, 21.0122)); // about 3 m on: filtered
    file.write(rmc("100002.00", 52.2310, 21.0122));  // about 145 m on
    file.close();

    const auto service = BackgroundLocationService::createFromSource(
        QStringLiteral("nmea"), {{QStringLiteral("nmea.source"), QUrl::fromLocalFile(path).toString()}});
    std::vector<BackgroundLocation> received;
    // Set before start() so that the first fix has somewhere to go.
    service->setUpdateHandler([&](const BackgroundLocation& location) { received.push_back(location); });
    test::await(service->start(10, false));
    EXPECT_TRUE(service->isRunning());
    ASSERT_TRUE(test::waitUntil([&] { return received.size() >= 2; }, 10s));
    test::await(service->stop());
    EXPECT_FALSE(service->isRunning());

    ASSERT_EQ(received.size(), 2u);
    ASSERT_TRUE(received[0].latitude && received[0].longitude);
    EXPECT_NEAR(*received[0].latitude, 52.2297, 1e-6);
    EXPECT_NEAR(*received[0].longitude, 21.0122, 1e-6);
    EXPECT_NEAR(*received[1].latitude, 52.2310, 1e-6);
    // The time is that of the 10:00:02 sentence, which shows that the 3 m step before it was
    // skipped.
    EXPECT_EQ(received[1].time, QDateTime(QDate(2024, 3, 5), QTime(10, 0, 2), Qt::UTC));
}

TEST(QtBackgroundLocationService, AMissingSourceFailsToStart) {
    const auto service = BackgroundLocationService::createFromSource(QStringLiteral("no-such-source"), {});
    EXPECT_ANY_THROW(test::await(service->start(10, false)));
    EXPECT_FALSE(service->isRunning());
}

} // namespace
} // namespace orvo
