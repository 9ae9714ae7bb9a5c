// The running client (real start-up, composition root and window, signed in through
// its screens against the stand-in over TLS) receives a picture from Bob's engine:
// the user's media store keeps it encrypted, opens a plain copy inside the user's
// media folder and has its thumbnail.
#include "app/client_driver_process.h"
#include "domain/json/json.h"
#include "support/engine_peer_process.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>

namespace orvo {
namespace {

QString md5Of(const QString& path) {
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (file.open(QIODevice::ReadOnly)) {
        md5.addData(&file);
    }
    return QString::fromLatin1(md5.result().toHex());
}

TEST(ReceivedPictureEndToEnd, APictureFromBobIsKeptEncryptedAndOpensInsideTheMediaFolder) {
    test::LocalService service(test::LocalService::Settings{.caSigned = true});
    service.control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                    Json{{"first_id", 1001}, {"individuals", 3}});
    QTemporaryDir sources;
    ASSERT_TRUE(sources.isValid());
    QImage picture(640, 480, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            picture.setPixel(x, y, qRgb(x % 256, y % 256, (x * y) % 256));
        }
    }
    const QString path = sources.filePath(QStringLiteral("ward.jpg"));
    ASSERT_TRUE(picture.save(path, "JPEG", 90));
    const QString sourceMd5 = md5Of(path);

    test::DriverProcess alice(service);
    ASSERT_EQ(alice.next("ready").value("event", ""), "ready");
    alice.send(QStringLiteral("sign-in ") + test::alice().identifier + QLatin1Char(' ') +
               test::alice().password);
    const Json in = alice.next("signed-in");
    ASSERT_EQ(in.value("event", ""), "signed-in") << in.dump();

    test::EnginePeerProcess bob(service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    bob.send(QStringLiteral("send-picture %1 %2").arg(test::alice().id).arg(path));
    const Json sent = bob.waitFor("sent", 0, std::chrono::seconds(90));
    ASSERT_EQ(sent.value("event", ""), "sent") << sent.dump();

    Json media;
    const bool opened = test::waitUntil(
        [&] {
            alice.send(QStringLiteral("media %1").arg(test::alice().id));
            media = alice.next("media", std::chrono::seconds(60));
            const Json files = media.value("files", Json::array());
            return files.size() == 1 && files[0].contains("decrypted");
        },
        std::chrono::seconds(90));
    ASSERT_TRUE(opened) << media.dump();
    const Json& file = media["files"][0];
    EXPECT_EQ(file.value("sender", qint64{0}), test::bob().id);
    const std::string folder = file.value("folder", "");
    ASSERT_FALSE(folder.empty());
    // Kept encrypted: the stored copy is not the picture, the opened copy is.
    EXPECT_FALSE(file.value("stored_encrypted", "").empty()) << file.dump();
    EXPECT_NE(QString::fromStdString(file.value("encrypted_md5", "")), sourceMd5);
    EXPECT_EQ(QString::fromStdString(file.value("plain_md5", "")), sourceMd5);
    // Both copies inside the user's media folder.
    EXPECT_EQ(file.value("encrypted_canonical", "").rfind(folder + "/", 0), 0u) << file.dump();
    EXPECT_EQ(file.value("decrypted_canonical", "").rfind(folder + "/", 0), 0u) << file.dump();
    EXPECT_GT(file.value("thumbnail", 0), 0) << file.dump();
    EXPECT_EQ(alice.quit(), 0);
}

} // namespace
} // namespace orvo
