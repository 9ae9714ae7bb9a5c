/*
 * Checks what an AppContactAvatar reports and paints for different kinds of contact. A table row
 * holds both the raw contact data and the expected answers; viewOf() turns the data into a
 * ContactView, and the parameterised test builds an avatar from it twice, with the presence mark
 * asked for and without. It compares the getters first and then reads one painted pixel. A
 * separate test paints all rows side by side in light and dark and saves the pictures.
 */
#include "features/widgets/app_contact_avatar.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/image_utils.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"

#include <QDir>
#include <QHBoxLayout>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The fields from type to avatar are input; those from initials on are what the avatar must
// answer.
struct ContactCase {
    const char* name;
    OrvoContactType type;
    const char* firstName;
    const char* lastName; // null: none
    const char* email;    // null: none
    std::optional<Avatar> avatar;
    const char* initials;
    std::optional<char16_t> glyph;
    const char* label; // null: none
    QRgb labelColor;
    bool presence;       // drawn with show presence on
    const char* address; // null: no picture
};

// A null last name or email becomes an absent value, while an empty first name stays present and
// empty. Groups get the status away too, so when their mark is missing it is because of their
// kind, not for want of a status.
ContactView viewOf(const ContactCase& c) {
    ContactView view;
    view.orvoId = 4711;
    view.contactType = c.type;
    view.firstName = QString::fromUtf8(c.firstName);
    view.lastName = c.lastName ? std::optional<QString>(QString::fromUtf8(c.lastName)) : std::nullopt;
    view.email = c.email ? std::optional<QString>(QString::fromUtf8(c.email)) : std::nullopt;
    view.avatar = c.avatar;
    view.presenceStatus = PresenceStatus::away;
    return view;
}

// Must stand above kCases: both are filled at start-up in the order written here, and a row there
// copies this string.
const QString kDefaultPicture =
    QStringLiteral("https://cdn.example/") + ImageUtils::defaultAvatarFileNames()[0];
constexpr QRgb kGrey = 0xFF6E6E6E;
constexpr QRgb kBlue = 0xFF0069A6;

// A thumbnail wins over the full picture. A default picture counts as none, and the organization
// group's picture is left out too. Initials come from first and last name, from two words (North
// Wing gives NW), from the first two letters of a single word (Cardiology gives CA), or from the
// email when there is no name (zoe gives ZO).
const ContactCase kCases[] = {
    {"UserWithThumbnail", OrvoContactType::user, "Ann", "Lee", nullptr,
     Avatar{QStringLiteral("https://x/a.png"), QStringLiteral("https://x/t.png")}, "AL", std::nullopt,
     nullptr, kGrey, true, "https://x/t.png"},
    {"UserWithDefaultPicture", OrvoContactType::user, "Ann", "Lee", nullptr,
     Avatar{kDefaultPicture, std::nullopt}, "AL", std::nullopt, nullptr, kGrey, true, nullptr},
    {"UserNamedByEmail", OrvoContactType::user, "", nullptr, "zoe@example.org", std::nullopt, "ZO",
     std::nullopt, nullptr, kGrey, true, nullptr},
    {"OrganizationGroup", OrvoContactType::organizationGroup, "North Wing", nullptr, nullptr,
     Avatar{QStringLiteral("https://x/g.png"), std::nullopt}, "NW", u'\uE804',
     "label.contacts.avatar_label.group", kGrey, false, nullptr},
    {"MessagingGroup", OrvoContactType::messagingGroup, "Night Team", nullptr, nullptr, std::nullopt, "NT",
     std::nullopt, "label.contacts.avatar_label.group", kGrey, false, nullptr},
    {"OnCallGroup", OrvoContactType::onCallGroup, "Cardiology", nullptr, nullptr, std::nullopt, "CA",
     u'\uE8D1', "label.contacts.avatar_label.oncall", kBlue, false, nullptr},
    {"RoleGroup", OrvoContactType::roleGroup, "Charge Nurse", nullptr, nullptr, std::nullopt, "CN", u'\uE802',
     "label.contacts.avatar_label.role", kBlue, false, nullptr},
    {"Unknown", OrvoContactType::unknown, "Sam", nullptr, nullptr, std::nullopt, "SA", std::nullopt, nullptr,
     kGrey, false, nullptr},
};

class AppContactAvatarTest : public testing::TestWithParam<ContactCase> {};

TEST_P(AppContactAvatarTest, ShowsWhatTheContactKindCallsFor) {
    const ContactCase c = GetParam();
    for (bool showPresence : {true, false}) {
        AppContactAvatar avatar(viewOf(c), showPresence);
        EXPECT_EQ(avatar.sizeHint(), QSize(48, 48)) << "40 across, label over the picture";
        EXPECT_EQ(avatar.initials(), QString::fromUtf8(c.initials));
        EXPECT_EQ(avatar.glyph(), c.glyph);
        EXPECT_EQ(avatar.label(),
                  c.label ? std::optional<QString>(QString::fromUtf8(c.label)) : std::nullopt);
        // Labels are compared as translation keys, not as translated text. Rows without a label
        // have no label colour to check.
        if (c.label) {
            EXPECT_EQ(avatar.labelColor(), QColor::fromRgba(c.labelColor));
        }
        EXPECT_EQ(avatar.imageAddress(),
                  c.address ? std::optional<QString>(QString::fromUtf8(c.address)) : std::nullopt);
        EXPECT_EQ(avatar.showsPresence(), showPresence && c.presence);

        // The presence mark sits on the circle's edge at the lower right.
        avatar.resize(avatar.sizeHint());
        const QImage image = avatar.grab().toImage();
        const QColor mark = image.pixelColor(38, 34);
        if (showPresence && c.presence) {
            EXPECT_EQ(mark, QColor::fromRgba(0xFFEE7623)) << "away is orange";
        } else {
            EXPECT_NE(mark, QColor::fromRgba(0xFFEE7623));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AppContactAvatarTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<ContactCase>& info) {
                             return std::string(info.param.name);
                         });

TEST(AppContactAvatarScreenshot, EveryKindInLightAndDark) {
    AppTheme::loadFonts();
    for (Brightness brightness : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(brightness);
        QWidget row;
        row.setAutoFillBackground(true);
        row.setPalette(currentTheme().palette());
        auto* layout = new QHBoxLayout(&row);
        for (const ContactCase& c : kCases) {
            layout->addWidget(new AppContactAvatar(viewOf(c), true));
        }
        row.show();
        test::drainEvents();
        // save() does not create folders, so without this the picture could not be written on a
        // first run.
        QDir().mkpath(QStringLiteral(ORVO_SCREENSHOT_DIR));
        const QString file =
            QDir(QStringLiteral(ORVO_SCREENSHOT_DIR))
                .filePath(brightness == Brightness::dark ? QStringLiteral("contact_avatars_dark.png")
                                                         : QStringLiteral("contact_avatars_light.png"));
        EXPECT_TRUE(row.grab().save(file)) << file.toStdString();
    }
    // The theme is shared by the whole process, so light is put back for tests that run
    // afterwards.
    AppTheme::instance().setBrightness(Brightness::light);
}

} // namespace
} // namespace orvo
