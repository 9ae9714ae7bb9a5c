#include "features/chat_list/widgets/chat_list_item.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace orvo {
namespace {

// Where the row's red count mark lies: the extent of its mostly red pixels (its edges'
// antialiased pixels that are mostly covered count; the white digits do not).
QRect redExtent(const QImage& image) {
    QRect extent;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor p = image.pixelColor(x, y);
            if (p.red() > 200 && p.green() < 150 && p.blue() < 150) {
                extent |= QRect(x, y, 1, 1);
            }
        }
    }
    return extent;
}

// A conversation row prints its unread count with the kit's count mark: the same size and the
// same digits as the mark the rail's entries show, for one digit (a circle) and for four.
TEST(ChatRowBadge, TheUnreadCountIsTheKitsCountMark) {
    AppTheme::loadFonts();
    for (const std::int64_t unread : {7, 1234}) {
        SCOPED_TRACE(unread);
        ConversationView v;
        v.uuid = QStringLiteral("c1");
        v.contactOrvoId = 2001;
        v.contactType = OrvoContactType::user;
        v.contact.firstName = QStringLiteral("Anna");
        v.contact.lastName = QStringLiteral("Berg");
        v.lastUpdatedAt = QDateTime::currentDateTimeUtc().addSecs(-120);
        v.lastMessage.uuid = QStringLiteral("m1");
        v.lastMessage.text = QStringLiteral("bed 4");
        v.lastMessage.status = ChatMessageStatus::received;
        v.lastMessage.type = ChatMessageType::regular;
        v.unreadAmount = unread;
        const ChatListItemContent c =
            ChatListItemContent::build(v, false, ContactsNameOrder::firstNameLastName,
                                       QDateTime::currentDateTimeUtc(), std::nullopt, false);
        QImage row(480, ChatListItemPainter::kRowHeight, QImage::Format_ARGB32);
        row.fill(Qt::white);
        QPainter painter(&row);
        ChatListItemPainter::paint(painter, row.rect(), c, false, false, false, false);
        painter.end();

        const QSize size = BadgeIcon::sizeFor(unread);
        const QRect drawn = redExtent(row);
        ASSERT_FALSE(drawn.isEmpty());
        EXPECT_EQ(drawn.width(), size.width());
        EXPECT_EQ(drawn.height(), 20);

        QImage mark(size, QImage::Format_ARGB32);
        mark.fill(Qt::white);
        QPainter markPainter(&mark);
        BadgeIcon::paint(markPainter, QPointF(0, 0), unread, QColor(0xED, 0x4B, 0x44));
        markPainter.end();
        EXPECT_EQ(row.copy(QRect(drawn.topLeft(), size)), mark) << "the same digits in the same face";
    }
}

} // namespace
} // namespace orvo
