#include "features/chat_list/widgets/chat_list_item.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

struct RowCase {
    const char* what;
    OrvoContactType type;
    std::optional<PresenceStatus> presence;
};

// A conversation row paints the kit's avatar, pixel for pixel: the kind's glyph or initials, its
// label as the small pill over the circle's bottom edge (not a bar across the circle), the
// circle's outline and the presence mark.
TEST(ChatRowAvatar, TheRowsAvatarIsTheKitsAvatar) {
    AppTheme::loadFonts();
    const RowCase cases[] = {
        {"role group", OrvoContactType::roleGroup, std::nullopt},
        {"messaging group", OrvoContactType::messagingGroup, std::nullopt},
        {"user away", OrvoContactType::user, PresenceStatus::away},
    };
    for (const RowCase& rc : cases) {
        SCOPED_TRACE(rc.what);
        ConversationView v;
        v.uuid = QStringLiteral("c1");
        v.contactOrvoId = 2001;
        v.contactType = rc.type;
        v.contact.firstName = QStringLiteral("Night");
        v.contact.lastName = QStringLiteral("Ward");
        v.contact.presenceStatus = rc.presence;
        v.lastUpdatedAt = QDateTime::currentDateTimeUtc().addSecs(-120);
        v.lastMessage.uuid = QStringLiteral("m1");
        v.lastMessage.text = QStringLiteral("bed 4");
        v.lastMessage.status = ChatMessageStatus::received;
        v.lastMessage.type = ChatMessageType::regular;
        const ChatListItemContent c =
            ChatListItemContent::build(v, false, ContactsNameOrder::firstNameLastName,
                                       QDateTime::currentDateTimeUtc(), std::nullopt, false);
        QImage row(480, ChatListItemPainter::kRowHeight, QImage::Format_ARGB32);
        row.fill(Qt::white);
        QPainter painter(&row);
        ChatListItemPainter::paint(painter, row.rect(), c, false, false, false, false);
        painter.end();

        AppLabeledAvatar avatar(40);
        avatar.setName(c.initialsName);
        avatar.setContactKind(rc.type, c.presenceStatus, c.presence);
        avatar.resize(avatar.sizeHint());
        QImage kit(avatar.size(), QImage::Format_ARGB32);
        kit.fill(Qt::white);
        avatar.render(&kit, QPoint(), QRegion(), QWidget::RenderFlags());
        ASSERT_TRUE(avatar.label().has_value() || rc.type == OrvoContactType::user);

        // The row's circle is 16 from its start, centred on its height; the widget's is centred
        // across its width at its top.
        const int inset = (avatar.width() - 40) / 2;
        const QRect area(16 - inset, row.rect().center().y() - 20, avatar.width(), avatar.height());
        EXPECT_EQ(row.copy(area), kit);
    }
}

} // namespace
} // namespace orvo
