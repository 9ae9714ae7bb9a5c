// The avatars' picture loader against the stand-in over HTTPS: each address is fetched
// once and kept scaled down; bodies over the limit, pictures of too many pixels and
// replies that are no picture leave the avatar with its initials and are not asked for
// again at once; an avatar shows the picture as soon as it arrives.
#include "api/networking/networking.h"
#include "features/app_services/avatar_picture_loader.h"
#include "features/contacts/contacts_list_model.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/test_support.h"
#include "ui/widgets/avatar.h"

#include <QBuffer>
#include <QListView>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QtEndian>

#include <gtest/gtest.h>

namespace orvo {
namespace {

using namespace std::chrono_literals;

QByteArray pngOf(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

quint32 crc32Of(const QByteArray& data) {
    quint32 crc = 0xFFFFFFFFu;
    for (const char c : data) {
        crc ^= static_cast<quint8>(c);
        for (int bit = 0; bit < 8; ++bit) {
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
    }
    return ~crc;
}

// A well-formed PNG header that claims `side` x `side` pixels, with no pixels behind it.
QByteArray claimedPng(quint32 side) {
    QByteArray header("IHDR", 4);
    char numbers[8];
    qToBigEndian(side, numbers);
    qToBigEndian(side, numbers + 4);
    header.append(numbers, 8);
    header.append("\x08\x02\x00\x00\x00", 5);
    QByteArray png("\x89PNG\r\n\x1a\n", 8);
    char length[4];
    qToBigEndian<quint32>(13, length);
    png.append(length, 4);
    png.append(header);
    char crc[4];
    qToBigEndian(crc32Of(header), crc);
    png.append(crc, 4);
    png.append(QByteArray(64, '\0'));
    return png;
}

class AvatarPictureLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_before = QSslConfiguration::defaultConfiguration();
        test::trustService(m_service.caCertificatePath(), m_service.fingerprint(), m_service.port());
    }
    void TearDown() override { QSslConfiguration::setDefaultConfiguration(m_before); }

    QString address(const QString& name) const {
        return m_service.origin() + QStringLiteral("/avatars/") + name;
    }
    // Serves `body` at /avatars/<name>; yields its address.
    QString serve(const QString& name, const QByteArray& body) {
        m_service.controlRaw(QStringLiteral("PUT"), QStringLiteral("/__test/avatars/") + name, body);
        return address(name);
    }
    int fetches(const QString& name) {
        int count = 0;
        for (const Json& request : m_service.requests()) {
            count += request["path"] == (QStringLiteral("/avatars/") + name).toStdString() ? 1 : 0;
        }
        return count;
    }
    // Asks for the picture, waits until the loader has it or has given up on it, and asks again.
    QImage load(AvatarPictureLoader& loader, const QString& at) {
        loader.picture(at);
        test::waitUntil([&] { return loader.pending() == 0; }, 10s);
        return loader.picture(at);
    }

    test::LocalService m_service{test::LocalService::Settings{.caSigned = true}};
    QSslConfiguration m_before;
};

TEST_F(AvatarPictureLoaderTest, ThePictureOfAnAddressIsFetchedOnceAndKeptScaledDown) {
    AvatarPictureLoader loader;
    QSignalSpy ready(&loader, &AvatarPictureSource::pictureReady);
    const QString bob = address(QStringLiteral("1002.png"));
    EXPECT_TRUE(loader.picture(bob).isNull()) << "nothing is at hand before the first load";
    EXPECT_TRUE(loader.picture(bob).isNull());
    ASSERT_TRUE(test::waitUntil([&] { return ready.count() > 0; }, 10s));
    EXPECT_EQ(ready.count(), 1);
    EXPECT_EQ(ready.front().front().toString(), bob);
    const QImage picture = loader.picture(bob);
    ASSERT_EQ(picture.size(), QSize(96, 96));
    EXPECT_EQ(picture.pixelColor(2, 2), QColor(0x1F, 0x7A, 0x8C)) << "the stand-in's teal background";
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(loader.picture(bob).isNull());
    }
    EXPECT_EQ(fetches(QStringLiteral("1002.png")), 1);

    // A large picture is kept at the cache's side, its shape unchanged.
    QImage wide(1200, 600, QImage::Format_RGB32);
    wide.fill(QColor(0x20, 0x40, 0x60));
    const QImage kept = load(loader, serve(QStringLiteral("wide.png"), pngOf(wide)));
    EXPECT_EQ(kept.size(), QSize(192, 96));
}

struct RefusedBody {
    const char* name;
    QByteArray (*body)();
};

class AvatarPictureRefusedTest : public AvatarPictureLoaderTest,
                                 public ::testing::WithParamInterface<RefusedBody> {};

const RefusedBody kRefused[] = {
    {"LargerThanTheByteLimit",
     [] {
         QImage noise(400, 400, QImage::Format_RGB32);
         quint32 state = 12345;
         for (int y = 0; y < noise.height(); ++y) {
             for (int x = 0; x < noise.width(); ++x) {
                 state = state * 1664525u + 1013904223u;
                 noise.setPixel(x, y, state >> 8);
             }
         }
         return pngOf(noise); // noise does not compress: about 480 KB, over the test's 256 KiB
     }},
    {"MorePixelsThanAllowed", [] { return claimedPng(30000); }},
    {"NotAPicture", [] { return QByteArray("<html><body>Service unavailable</body></html>"); }},
    {"EmptyBody", [] { return QByteArray(); }},
};

TEST_P(AvatarPictureRefusedTest, LeavesTheAddressWithoutAPictureAndIsNotFetchedAgainAtOnce) {
    AvatarPictureLoader::Limits limits;
    limits.maxBytes = 256 * 1024;
    AvatarPictureLoader loader(limits);
    QSignalSpy ready(&loader, &AvatarPictureSource::pictureReady);
    const QString name = QString::fromLatin1(GetParam().name) + QStringLiteral(".png");
    const QString at = serve(name, GetParam().body());
    EXPECT_TRUE(load(loader, at).isNull());
    EXPECT_EQ(loader.pending(), 0);
    EXPECT_TRUE(loader.picture(at).isNull());
    EXPECT_EQ(ready.count(), 0);
    EXPECT_EQ(fetches(name), 1);
}

INSTANTIATE_TEST_SUITE_P(Bodies, AvatarPictureRefusedTest, ::testing::ValuesIn(kRefused),
                         [](const ::testing::TestParamInfo<RefusedBody>& info) { return info.param.name; });

TEST_F(AvatarPictureLoaderTest, OnlyWebAddressesAreFetchedAndAMissingPictureIsTriedAgainLater) {
    AvatarPictureLoader::Limits limits;
    limits.retryAfter = 0ms;
    AvatarPictureLoader loader(limits);
    for (const QString& other :
         {QStringLiteral("file:///etc/passwd"), QStringLiteral("javascript:alert(1)"),
          QStringLiteral("/avatars/1002.png"), QStringLiteral("ftp://127.0.0.1/a.png")}) {
        EXPECT_TRUE(loader.picture(other).isNull()) << other.toStdString();
        EXPECT_EQ(loader.pending(), 0) << other.toStdString();
    }
    const QString later = address(QStringLiteral("later.png"));
    EXPECT_TRUE(loader.picture(later).isNull());
    ASSERT_TRUE(test::waitUntil([&] { return loader.pending() == 0; }, 10s)) << "not there yet: it fails";
    QImage square(64, 64, QImage::Format_RGB32);
    square.fill(Qt::darkGreen);
    serve(QStringLiteral("later.png"), pngOf(square));
    QSignalSpy ready(&loader, &AvatarPictureSource::pictureReady);
    EXPECT_TRUE(loader.picture(later).isNull()) << "a failure is tried again once its pause is over";
    ASSERT_TRUE(test::waitUntil([&] { return ready.count() == 1; }, 10s));
    EXPECT_EQ(loader.picture(later).size(), QSize(64, 64));
    EXPECT_EQ(fetches(QStringLiteral("later.png")), 2);
}

// A picture host whose certificate the platform does not trust gives pictures only once the
// user accepted that certificate for its host and port, as for the service's own requests.
TEST(AvatarPictureCertificateTest, AnUntrustedHostGivesPicturesOnlyOnceItsCertificateIsAccepted) {
    test::LocalService selfSigned;
    Networking::forgetAcceptedCertificatesForTesting();
    const auto forget = qScopeGuard([] { Networking::forgetAcceptedCertificatesForTesting(); });
    const QString bob = selfSigned.origin() + QStringLiteral("/avatars/1002.png");
    {
        AvatarPictureLoader loader;
        EXPECT_TRUE(loader.picture(bob).isNull());
        ASSERT_TRUE(test::waitUntil([&] { return loader.pending() == 0; }, 10s));
        EXPECT_TRUE(loader.picture(bob).isNull()) << "refused by the certificate check";
    }
    Networking::acceptCertificate(selfSigned.fingerprint(), QStringLiteral("127.0.0.1"), selfSigned.port());
    AvatarPictureLoader loader;
    QSignalSpy ready(&loader, &AvatarPictureSource::pictureReady);
    EXPECT_TRUE(loader.picture(bob).isNull());
    ASSERT_TRUE(test::waitUntil([&] { return ready.count() == 1; }, 10s));
    EXPECT_EQ(loader.picture(bob).size(), QSize(96, 96));
}

TEST_F(AvatarPictureLoaderTest, AnAvatarShowsItsPictureWhenItArrivesAndItsInitialsWithout) {
    AvatarPictureLoader loader;
    AvatarPictureSource::install(&loader);
    const auto uninstall = qScopeGuard([] { AvatarPictureSource::install(nullptr); });
    AppLabeledAvatar withPicture(40);
    withPicture.setName(QStringLiteral("Bob Baker"));
    withPicture.setImageAddress(address(QStringLiteral("1002.png")));
    AppLabeledAvatar missing(40);
    missing.setName(QStringLiteral("Rita"));
    missing.setImageAddress(address(QStringLiteral("nobody.png")));
    EXPECT_FALSE(withPicture.showsPicture());
    ASSERT_TRUE(test::waitUntil([&] { return withPicture.showsPicture(); }, 10s));
    ASSERT_TRUE(test::waitUntil([&] { return loader.pending() == 0; }, 10s));
    EXPECT_FALSE(missing.showsPicture());

    // Drawn: the circle holds the picture's teal where the initials' background would be.
    withPicture.resize(withPicture.sizeHint());
    const QImage drawn = withPicture.grab().toImage();
    const QPoint inside(withPicture.width() / 2, 4);
    EXPECT_EQ(drawn.pixelColor(inside), QColor(0x1F, 0x7A, 0x8C));
    missing.resize(missing.sizeHint());
    EXPECT_NE(missing.grab().toImage().pixelColor(inside), QColor(0x1F, 0x7A, 0x8C));

    // Another avatar of the same address takes the kept picture at once.
    AppLabeledAvatar again(40);
    again.setImageAddress(address(QStringLiteral("1002.png")));
    EXPECT_TRUE(again.showsPicture());
    EXPECT_EQ(fetches(QStringLiteral("1002.png")), 1);
}

// A contact row's avatar shows the contact's picture once the loader has it; a group's
// row never asks for one.
TEST_F(AvatarPictureLoaderTest, AContactRowShowsTheContactsPictureOnceItArrives) {
    AvatarPictureLoader loader;
    AvatarPictureSource::install(&loader);
    const auto uninstall = qScopeGuard([] { AvatarPictureSource::install(nullptr); });
    QListView view;
    ContactsListModel model;
    model.setSections(false);
    auto* delegate = new ContactRowDelegate(model, false, &view);
    view.setModel(&model);
    view.setItemDelegate(delegate);
    ContactView bob;
    bob.orvoId = 1002;
    bob.contactType = OrvoContactType::user;
    bob.firstName = QStringLiteral("Bob");
    bob.lastName = QStringLiteral("Baker");
    bob.avatar = Avatar{address(QStringLiteral("1002.png")), std::nullopt};
    ContactView group = bob;
    group.orvoId = 900001;
    group.contactType = OrvoContactType::messagingGroup;
    group.firstName = QStringLiteral("Ward");
    group.avatar = Avatar{address(QStringLiteral("group.png")), std::nullopt};
    model.setContacts({bob, group}, ContactsNameOrder::firstNameLastName,
                      ContactsNameOrder::firstNameLastName);
    view.resize(400, 200);
    view.show();
    const auto inAvatar = [&](int row) {
        const QRect rect = view.visualRect(model.index(row));
        // The 40 px circle starts 4 px into the 48 px avatar drawn 16 px from the left,
        // centred in the 64 px row: a point near its top.
        return view.viewport()->grab().toImage().pixelColor(rect.left() + 40, rect.top() + 12);
    };
    const QColor teal(0x1F, 0x7A, 0x8C);
    ASSERT_TRUE(test::waitUntil([&] { return inAvatar(0) == teal; }, 10s)) << "the row repaints with it";
    EXPECT_NE(inAvatar(1), teal);
    EXPECT_EQ(fetches(QStringLiteral("1002.png")), 1);
    EXPECT_EQ(fetches(QStringLiteral("group.png")), 0) << "groups show no picture";
}

} // namespace
} // namespace orvo
