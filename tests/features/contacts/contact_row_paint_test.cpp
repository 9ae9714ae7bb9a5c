// A contact's name is outside text: an override in it must not reorder what its row draws.
#include "features/contacts/contacts_list_model.h"

#include <QImage>
#include <QPainter>
#include <QStyleOptionViewItem>

#include <gtest/gtest.h>

namespace orvo {
namespace {

QImage paintedRow(const QString& lastName, std::optional<QString> presenceMessage = std::nullopt) {
    ContactView contact;
    contact.presenceMessage = std::move(presenceMessage);
    contact.orvoId = 7;
    contact.contactType = OrvoContactType::user;
    contact.firstName = QStringLiteral("Dr.");
    contact.lastName = lastName;
    ContactsListModel model;
    model.setContacts({contact}, ContactsNameOrder::firstNameLastName, ContactsNameOrder::firstNameLastName);
    ContactRowDelegate delegate(model, false);
    const QModelIndex index = model.index(model.rowOf(7));
    QStyleOptionViewItem option;
    option.rect = QRect(0, 0, 480, ContactRowDelegate::kRowHeight);
    QImage image(option.rect.size(), QImage::Format_ARGB32);
    image.fill(Qt::white);
    QPainter painter(&image);
    delegate.paint(&painter, option, index);
    return image;
}

TEST(ContactRowPaint, AnOverrideInANameDoesNotReorderIt) {
    const QImage clean = paintedRow(QStringLiteral("Alice"));
    EXPECT_EQ(paintedRow(QStringLiteral("Al\u202Eice")), clean);
    EXPECT_NE(paintedRow(QStringLiteral("Aleci")), clean);
}

// The presence message under the name reads in orange.
TEST(ContactRowPaint, APresenceMessageIsDrawnInOrange) {
    const QImage row = paintedRow(QStringLiteral("Alice"), QStringLiteral("In surgery until three"));
    int orange = 0;
    for (int y = row.height() / 2; y < row.height(); ++y) {
        for (int x = 0; x < row.width(); ++x) {
            const QColor c = row.pixelColor(x, y);
            orange += (c.red() > 200 && c.green() > 80 && c.green() < 160 && c.blue() < 90) ? 1 : 0;
        }
    }
    EXPECT_GT(orange, 20);
}

// A row without a picture shows the initials of the contact's formatted name (first name,
// then last name) whatever order the list writes names in: "Yusuf Amin" is "YA" in both.
TEST(ContactRowPaint, TheAvatarsInitialsDoNotFollowTheDisplayOrder) {
    const auto avatarOf = [](ContactsNameOrder displayOrder) {
        ContactView contact;
        contact.orvoId = 8;
        contact.contactType = OrvoContactType::user;
        contact.firstName = QStringLiteral("Yusuf");
        contact.lastName = QStringLiteral("Amin");
        ContactsListModel model;
        model.setContacts({contact}, ContactsNameOrder::firstNameLastName, displayOrder);
        ContactRowDelegate delegate(model, false);
        QStyleOptionViewItem option;
        option.rect = QRect(0, 0, 480, ContactRowDelegate::kRowHeight);
        QImage image(option.rect.size(), QImage::Format_ARGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        delegate.paint(&painter, option, model.index(model.rowOf(8)));
        painter.end();
        // The avatar's place: 16 px in, 48 px wide (its circle and its presence mark).
        return image.copy(16, 0, 48, image.height());
    };
    EXPECT_EQ(avatarOf(ContactsNameOrder::lastNameFirstName), avatarOf(ContactsNameOrder::firstNameLastName));
}

} // namespace
} // namespace orvo
