// The map's tiles fetched from a loopback tile server (python3's http.server) and the dark
// theme's colour matrix checked against ImageMagick's -color-matrix on known pixels.
#include "ui/widgets/tile_map_widget.h"

#include "support/test_support.h"

#include <QDir>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <vector>

namespace orvo {
namespace {

using namespace std::chrono_literals;

// Four quadrants of known colours.
QImage knownTile() {
    QImage tile(256, 256, QImage::Format_ARGB32);
    QPainter painter(&tile);
    painter.fillRect(0, 0, 128, 128, QColor(255, 255, 255));
    painter.fillRect(128, 0, 128, 128, QColor(200, 30, 40));
    painter.fillRect(0, 128, 128, 128, QColor(20, 160, 60));
    painter.fillRect(128, 128, 128, 128, QColor(70, 90, 230));
    return tile;
}

int freePort() {
    QTcpServer probe;
    probe.listen(QHostAddress::LocalHost, 0);
    return probe.serverPort();
}

class TileServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        for (int x = 4092; x <= 4095; ++x) {
            for (int y = 2723; y <= 2726; ++y) {
                QDir(m_dir.path()).mkpath(QStringLiteral("13/%1").arg(x));
                ASSERT_TRUE(knownTile().save(m_dir.filePath(QStringLiteral("13/%1/%2.png").arg(x).arg(y))));
            }
        }
        m_port = freePort();
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.setStandardOutputFile(QProcess::nullDevice());
        m_server.start(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-m"), QStringLiteral("http.server"), QString::number(m_port),
                        QStringLiteral("--bind"), QStringLiteral("127.0.0.1"), QStringLiteral("--directory"),
                        m_dir.path()});
        ASSERT_TRUE(m_server.waitForStarted());
        ASSERT_TRUE(test::waitUntil(
            [&] {
                QTcpSocket socket;
                socket.connectToHost(QHostAddress::LocalHost, static_cast<quint16>(m_port));
                return socket.waitForConnected(100);
            },
            10s));
    }
    void TearDown() override {
        m_server.kill();
        m_server.waitForFinished();
    }
    QString urlTemplate() const { return QStringLiteral("http://127.0.0.1:%1/{z}/{x}/{y}.png").arg(m_port); }

    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
};

TEST_F(TileServerTest, TheMapFetchesTheTilesAroundItsCentreAndDrawsThemDarkInTheDarkTheme) {
    TileMapWidget map(urlTemplate());
    map.resize(512, 512);
    map.moveTo(51.5074, -0.1278, 13.0);
    map.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&map));
    ASSERT_TRUE(test::waitUntil([&] { return map.loadedTiles() >= 4; }, 10s));
    EXPECT_TRUE(
        map.requestedUrls().contains(QStringLiteral("http://127.0.0.1:%1/13/4093/2724.png").arg(m_port)));

    map.setDark(true);
    map.update();
    // Where the centre tile's quadrants are drawn in the widget. The tiles come back in any
    // order, so wait for the centre one itself rather than for a count of tiles.
    const QPointF origin = QPointF(4093 * 256.0, 2724 * 256.0) -
                           TileMapWidget::project(51.5074, -0.1278, 13.0) + QPointF(256, 256);
    const QImage expected = TileMapWidget::darkened(knownTile());
    const std::vector<QPoint> quadrants{QPoint(64, 64), QPoint(192, 64), QPoint(64, 192), QPoint(192, 192)};
    const auto mismatches = [&](const QImage& shown) {
        QStringList wrong;
        for (const QPoint& inTile : quadrants) {
            const QPoint at = (origin + QPointF(inTile)).toPoint();
            if (shown.rect().contains(at) &&
                QColor(shown.pixel(at)).rgb() != QColor(expected.pixel(inTile)).rgb()) {
                wrong << QStringLiteral("%1,%2").arg(inTile.x()).arg(inTile.y());
            }
        }
        return wrong;
    };
    QImage shown;
    EXPECT_TRUE(test::waitUntil([&] {
        shown = map.grab().toImage();
        return mismatches(shown).isEmpty();
    })) << mismatches(shown).join(QLatin1Char(' ')).toStdString();
    QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
    EXPECT_TRUE(shown.save(
        QDir(QStringLiteral(ORVO_SCREENSHOT_DIR)).filePath(QStringLiteral("visit_path_map_tiles_dark.png"))));
}

TEST(TileMapDarkMatrixTest, EqualsImageMagicksColourMatrixOnKnownPixels) {
    QTemporaryDir dir;
    const QString source = dir.filePath(QStringLiteral("tile.png"));
    const QString ours = dir.filePath(QStringLiteral("ours.png"));
    const QString theirs = dir.filePath(QStringLiteral("theirs.png"));
    ASSERT_TRUE(knownTile().save(source));
    ASSERT_TRUE(TileMapWidget::darkened(knownTile()).save(ours));
    QProcess convert;
    // ImageMagick 6 reads the matrix as red, green, blue, black, alpha and offset, and
    // applies the alpha column to opacity; the tile is opaque, so the alpha column's
    // share (0.007 of full alpha) folds into the offset and the alpha row stays as it is.
    convert.start(QStringLiteral("convert"),
                  {source, QStringLiteral("-alpha"), QStringLiteral("on"), QStringLiteral("-color-matrix"),
                   QStringLiteral("6x6: -0.069 0.449 0.409 0 0 0.082 "
                                  "-0.069 0.449 0.409 0 0 0.082 "
                                  "-0.069 0.449 0.409 0 0 0.082 "
                                  "0 0 0 1 0 0 "
                                  "0 0 0 0 1 0 "
                                  "0 0 0 0 0 1"),
                   theirs});
    ASSERT_TRUE(convert.waitForFinished(20000));
    ASSERT_EQ(convert.exitCode(), 0) << convert.readAllStandardError().toStdString();
    QProcess compare;
    compare.start(QStringLiteral("compare"),
                  {QStringLiteral("-metric"), QStringLiteral("AE"), QStringLiteral("-fuzz"),
                   QStringLiteral("1%"), ours, theirs, QStringLiteral("null:")});
    ASSERT_TRUE(compare.waitForFinished(20000));
    EXPECT_EQ(QString::fromUtf8(compare.readAllStandardError()).trimmed(), QStringLiteral("0"))
        << "pixels differing beyond rounding";
    // And the matrix itself on one pixel: white maps to about 208 grey at full alpha.
    const QColor white(TileMapWidget::darkened(knownTile()).pixel(10, 10));
    EXPECT_NEAR(white.red(), qRound((-0.069 + 0.449 + 0.409 + 0.007 + 0.075) * 255), 1);
    EXPECT_EQ(white.alpha(), 255);
}

} // namespace
} // namespace orvo
