#include "features/chat_list/widgets/chat_list_item.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

namespace orvo {
namespace {

// The largest difference of one colour channel between two images of one size. A row keeps its
// avatar as a picture laid over the row, which rounds the circle's edge pixels a level or two
// differently from drawing it in place; nothing a person can see.
int largestChannelDifference(const QImage& a, const QImage& b) {
    int largest = a.size() == b.size() ? 0 : 255;
    for (int y = 0; largest < 255 && y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            const QRgb p = a.pixel(x, y);
            const QRgb q = b.pixel(x, y);
            largest = std::max({largest, std::abs(qRed(p) - qRed(q)), std::abs(qGreen(p) - qGreen(q)),
                                std::abs(qBlue(p) - qBlue(q))});
        }
    }
    return largest;
}

struct RowCase {
    const char* what;
    OrvoContactType type;
    std::optional<PresenceStatus> presence;
};

// A conversation row paints the kit's avatar, pixel for pixel: the kind's glyph or initials, its
// label as the small pill over the circle's bottom edge (not a bar across the circle), the
// circle's outline and the presence mark; painted again (from the kept picture) it is the same, and
// a changed presence shows at once.
TEST(ChatRowAvatar, TheRowsAvatarIsTheKitsAvatar) {
    AppTheme::loadFonts();
    const RowCase cases[] = {
        {"role group", OrvoContactType::roleGroup, std::nullopt},
        {"messaging group", OrvoContactType::messagingGroup, std::nullopt},
        {"user away", OrvoContactType::user, PresenceStatus::away},
        {"the same user, now online", OrvoContactType::user, PresenceStatus::online},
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
        const auto paintRow = [&c] {
            QImage row(480, ChatListItemPainter::kRowHeight, QImage::Format_ARGB32);
            row.fill(Qt::white);
            QPainter painter(&row);
            ChatListItemPainter::paint(painter, row.rect(), c, false, false, false, false);
            painter.end();
            return row;
        };
        const QImage row = paintRow();
        const QImage again = paintRow();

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
        EXPECT_LE(largestChannelDifference(row.copy(area), kit), 2);
        EXPECT_EQ(again, row);
    }
}

} // namespace
} // namespace orvo
