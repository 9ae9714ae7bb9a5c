/*
 * Turns a sorted list of contacts into rows, with a letter header before each section when
 * sections are on, and paints those rows. `setContacts` compares the new rows with the old by key
 * and signals only the differences, so a view can keep its place. The delegate takes the row from
 * the model and draws a person piece by piece, while a group row is a `GroupListItem` widget
 * rendered to a picture. Avatars and group rows are kept as pictures under keys built from what
 * they show, so a changed value leads to a new picture.
 */
#include "features/contacts/contacts_list_model.h"

#include "domain/contacts/contact_activity_status.h"
#include "features/contacts/detail_rows.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"

#include <QAbstractItemView>
#include <QLayout>
#include <QPainter>
#include <QPushButton>

namespace orvo {

namespace {

// A widget of a row drawn into a picture of `size`, as the list paints it: the kept pictures
// and the row shown live alike.
QPixmap widgetPicture(QWidget& widget, QSize size, qreal ratio) {
    // The picture is made in device pixels and then marked with the ratio: 40 by 40 at ratio 1.5
    // gives 60 by 60 pixels that still draw as 40 by 40.
    QPixmap drawn(size * ratio);
    drawn.setDevicePixelRatio(ratio);
    // A new pixmap has undefined content, so it must be cleared. Together with `DrawChildren`
    // alone, which leaves out the widget's own background, this lets the row's hover or selection
    // colour show through.
    drawn.fill(Qt::transparent);
    widget.render(&drawn, QPoint(), QRegion(), QWidget::DrawChildren);
    return drawn;
}

constexpr QRgb kPresenceMessageOrange = 0xFFEE7623;

} // namespace

// Only ASCII letters, digits and the underscore get a section of their own: "anna" gives "A",
// "7up" gives "7", while "Émile" and an empty name both give "#".
QString contactSectionLetter(const QString& name) {
    if (name.isEmpty()) {
        return QStringLiteral("#");
    }
    const QChar first = name.front();
    const char16_t code = first.unicode();
    const bool word = (code >= u'a' && code <= u'z') || (code >= u'A' && code <= u'Z') ||
                      (code >= u'0' && code <= u'9') || code == u'_';
    return word ? QString(first.toUpper()) : QStringLiteral("#");
}

// Identifies a row across two lists. A header carries the first contact of its section, so contact
// 17 under A gives "h:A:17" and "c:17", and the prefix keeps the two apart. When another contact
// becomes first in the section, the header counts as a new row too.
QString ContactsListModel::Row::key() const {
    return (kind == RowKind::header ? QStringLiteral("h:") + letter + QLatin1Char(':')
                                    : QStringLiteral("c:")) +
           QString::number(contact.orvoId);
}

ContactsListModel::ContactsListModel(QObject* parent)
    : QAbstractListModel(parent) {}

int ContactsListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a row of this flat list, and a row has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant ContactsListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const Row& r = row(index.row());
    switch (role) {
    case Qt::DisplayRole:
        return r.kind == RowKind::header ? r.letter : r.contact.formatName(m_displayOrder);
    case KindRole:
        return static_cast<int>(r.kind);
    case OrvoIdRole:
        // A header answers with the id of its section's first contact, so callers must check the
        // kind before they treat the row as that contact. The selected and checked roles below
        // make that check themselves.
        return QVariant::fromValue<qint64>(r.contact.orvoId);
    case HeaderRole:
        return r.kind == RowKind::header;
    case SelectedRole:
        return r.kind == RowKind::contact && m_selected == r.contact.orvoId;
    case CheckedRole:
        return r.kind == RowKind::contact && isChecked(r.contact.orvoId);
    default:
        return {};
    }
}

// The contacts must arrive sorted by `sortOrder`: a header is added whenever the letter changes,
// so an unsorted list would repeat letters.
void ContactsListModel::setContacts(const std::vector<ContactView>& contacts, ContactsNameOrder sortOrder,
                                    ContactsNameOrder displayOrder) {
    std::vector<Row> next;
    // At worst each contact opens its own section, which makes two rows per contact.
    next.reserve(contacts.size() * (m_sections ? 2 : 1));
    QString previous;
    for (const ContactView& contact : contacts) {
        if (m_sections) {
            // The section follows the sort order while the title follows the display order, so a
            // row may stand under a letter its title does not begin with.
            const QString letter = contactSectionLetter(contact.formatName(sortOrder));
            if (next.empty() || letter != previous) {
                next.push_back(Row{RowKind::header, letter, contact});
                previous = letter;
            }
        }
        next.push_back(Row{RowKind::contact, {}, contact});
    }
    // Compared before it is overwritten. A new display order changes the titles without changing
    // the rows themselves, so the comparison of rows below would miss it.
    const bool orderChanged = displayOrder != m_displayOrder;
    m_displayOrder = displayOrder;

    // Same rows at both ends stay; only the middle is replaced.
    const std::size_t oldSize = m_rows.size();
    // With old keys 1 2 3 4 and new keys 1 9 4, the prefix is 1 and the suffix is 1. Old rows 1 to
    // 2 are removed, then new row 1 is inserted at the same place.
    std::size_t prefix = 0;
    while (prefix < oldSize && prefix < next.size() && m_rows[prefix].key() == next[prefix].key()) {
        ++prefix;
    }
    std::size_t suffix = 0;
    // The suffix may not reach into the prefix, or a row would be counted at both ends. For equal
    // lists the prefix covers everything, the suffix stays 0 and both ranges below are empty.
    while (suffix < oldSize - prefix && suffix < next.size() - prefix &&
           m_rows[oldSize - 1 - suffix].key() == next[next.size() - 1 - suffix].key()) {
        ++suffix;
    }
    const int removeFirst = static_cast<int>(prefix);
    const int removeLast = static_cast<int>(oldSize - suffix) - 1;
    if (removeLast >= removeFirst) {
        // Qt needs the rows to change between the begin and end calls, with indexes that fit the
        // list as it is at that moment. That is why the removal is finished before the insertion
        // starts.
        beginRemoveRows({}, removeFirst, removeLast);
        m_rows.erase(m_rows.begin() + removeFirst, m_rows.begin() + removeLast + 1);
        endRemoveRows();
    }
    const int insertLast = static_cast<int>(next.size() - suffix) - 1;
    if (insertLast >= removeFirst) {
        beginInsertRows({}, removeFirst, insertLast);
        m_rows.insert(m_rows.begin() + removeFirst, next.begin() + removeFirst,
                      next.begin() + insertLast + 1);
        endInsertRows();
    }
    // Kept rows whose content changed (a rename, a star, a presence).
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // Both lists now have the same length and the same keys in the same order, so one index
        // serves both. Rows just inserted are already equal and are signalled only when the
        // display order changed.
        if (orderChanged || !(m_rows[i] == next[i])) {
            m_rows[i] = next[i];
            const QModelIndex changed = index(static_cast<int>(i));
            Q_EMIT dataChanged(changed, changed);
        }
    }
}

void ContactsListModel::setSelectedId(std::optional<std::int64_t> id) {
    const std::optional<std::int64_t> before = m_selected;
    // The id is kept even when no row has it; the row shows as selected once `setContacts` brings
    // it in.
    m_selected = id;
    // The row that loses the selection has to repaint as well as the one that gains it. An id
    // without a row gives -1 and is skipped.
    for (const std::optional<std::int64_t> touched : {before, id}) {
        if (touched) {
            if (const int r = rowOf(*touched); r >= 0) {
                Q_EMIT dataChanged(index(r), index(r), {SelectedRole});
            }
        }
    }
}

void ContactsListModel::setCheckedIds(std::set<std::int64_t> ids) {
    m_checked = std::move(ids);
    // An empty list has no first or last index to signal. Otherwise the whole range is announced,
    // without working out which marks changed.
    if (!m_rows.empty()) {
        Q_EMIT dataChanged(index(0), index(rowCount() - 1), {CheckedRole});
    }
}

int ContactsListModel::rowOf(std::int64_t orvoId) const {
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        // Headers are passed over because they carry the id of a contact as well.
        if (m_rows[i].kind == RowKind::contact && m_rows[i].contact.orvoId == orvoId) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// The delegate keeps a reference to the model, which must therefore outlive it. One avatar widget
// serves all person rows and is set up again for each new picture.
ContactRowDelegate::ContactRowDelegate(const ContactsListModel& model, bool showCheckboxes, QObject* parent)
    : QStyledItemDelegate(parent)
    , m_model(model)
    , m_showCheckboxes(showCheckboxes)
    , m_avatar(std::make_unique<AppLabeledAvatar>(40)) {
    m_avatar->setAttribute(Qt::WA_DontShowOnScreen);
    // Never shown, so nothing lays it out: its size is set here once.
    m_avatar->setFixedSize(m_avatar->sizeHint());
    // A picture that arrives repaints the rows; each row asks for its own again.
    if (auto* view = qobject_cast<QAbstractItemView*>(parent)) {
        AvatarPictureSource::repaintOnReady(view->viewport());
    }
}

ContactRowDelegate::~ContactRowDelegate() = default;

QSize ContactRowDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const bool header = index.data(ContactsListModel::HeaderRole).toBool();
    // Heights depend only on the kind of row, not on its content, so a long name or a second line
    // has to fit into the fixed height.
    return {option.rect.width(), header ? kHeaderHeight : kRowHeight};
}

QPixmap ContactRowDelegate::avatarFor(const ContactView& contact, const QString& name, qreal ratio) const {
    const std::optional<QString> picture =
        contact.contactType == OrvoContactType::user ? avatarPictureAddress(contact.avatar) : std::nullopt;
    // Must come before the key is built, because `showsPicture` answers for the address set last.
    // It runs on each call, also when the picture is already kept.
    m_avatar->setImageAddress(picture);
    const QString key =
        picture.value_or(QString()) +
        (m_avatar->showsPicture() ? QStringLiteral("\n+\n") : QStringLiteral("\n-\n")) + name +
        QLatin1Char('\n') + QString::number(static_cast<int>(contact.contactType)) + QLatin1Char('\n') +
        QString::number(contact.presenceStatus ? static_cast<int>(*contact.presenceStatus) : -1) +
        QLatin1Char('\n') + QString::number(ratio) + QLatin1Char('\n') +
        QString::number(static_cast<int>(currentTheme().brightness));
    return m_avatars.get(key, [&] {
        m_avatar->setName(name);
        m_avatar->setContactKind(contact.contactType, contact.presenceStatus,
                                 contact.contactType == OrvoContactType::user);
        const QSize size = m_avatar->sizeHint();
        m_avatar->resize(size);
        return widgetPicture(*m_avatar, size, ratio);
    });
}

namespace {

ContactType groupKind(const ContactView& contact) {
    switch (contact.contactType) {
    case OrvoContactType::messagingGroup:
        return ContactType::messaging_group;
    case OrvoContactType::onCallGroup:
        return ContactType::oncall_group;
    case OrvoContactType::roleGroup:
        return ContactType::role;
    default:
        // A role can also arrive under another contact type and is then recognised by its
        // `roleType`.
        return contact.roleType ? ContactType::role : ContactType::organization_group;
    }
}

} // namespace

std::unique_ptr<GroupListItem> ContactRowDelegate::groupItem(const ContactView& contact, bool selected,
                                                             int width, Navigator* navigator,
                                                             ContactsCubit* contacts,
                                                             std::function<void()> onChangingChanged) const {
    auto* avatar = new AppLabeledAvatar(40);
    avatar->setName(contact.formattedName());
    avatar->setContactKind(contact.contactType, std::nullopt, false);
    GroupListItem::Options options;
    options.avatar = avatar;
    options.name = contact.formattedName();
    options.kind = groupKind(contact);
    options.membersCount = contact.membersCount;
    options.starred = contact.isStarred;
    options.selected = selected;
    options.activityStatus = contact.activityStatus;
    options.id = contact.orvoId;
    options.navigator = navigator;
    options.contacts = contacts;
    options.onChangingChanged = std::move(onChangingChanged);
    // Only an organisation group's row joins and leaves, and only outside a picker.
    if (options.kind == ContactType::organization_group && m_offersMembership) {
        options.openMembership = contact.open_membership;
        options.isMember = contact.isMember;
        options.groupId = contact.orvoId;
    }
    auto item = std::make_unique<GroupListItem>(std::move(options));
    item->setAttribute(Qt::WA_DontShowOnScreen);
    item->resize(width, kRowHeight);
    // The item is never shown, so Qt does not lay it out by itself. Without this step its children
    // would have no proper positions, and both the rendered picture and the membership button's
    // rectangle depend on them.
    item->layout()->activate();
    return item;
}

// Lays out a real item at the given width to learn where the button falls, so the answer matches
// what is painted. The rectangle is empty for a person and for a group without the button.
QRect ContactRowDelegate::membershipButtonRect(const ContactView& contact, int width) const {
    if (contact.contactType == OrvoContactType::user) {
        return {};
    }
    const std::unique_ptr<GroupListItem> item = groupItem(contact, false, width);
    return item->membershipButton() != nullptr ? item->membershipButton()->geometry() : QRect();
}

void ContactRowDelegate::paintGroup(QPainter* painter, const QRect& area, const ContactView& contact,
                                    bool selected) const {
    const qreal ratio = painter->device()->devicePixelRatioF();
    // A live widget takes precedence over the kept picture and is rendered anew at each paint, so
    // its current look shows and is not stored under the row's key.
    if (GroupListItem* live = m_liveRow ? m_liveRow(contact.orvoId) : nullptr) {
        live->resize(area.size());
        live->layout()->activate();
        // Through a picture, as the kept rows are: a widget rendered straight onto the list's
        // painter lands offset by the list's place in the window.
        painter->drawPixmap(area.topLeft(), widgetPicture(*live, area.size(), ratio));
        return;
    }
    // The primary colour is in the key: the configured colour may change while the list shows.
    const QString key =
        QStringLiteral("%1\n%2\n%3\n%4\n%5\n%6\n%7\n%8\n%9\n%10")
            .arg(contact.orvoId)
            .arg(contact.formattedName())
            .arg(static_cast<int>(contact.contactType) * 2 + (contact.roleType ? 1 : 0))
            .arg(contact.membersCount)
            .arg(QString::number(contact.isStarred) + QString::number(contact.open_membership) +
                 QString::number(contact.isMember) + QString::number(selected))
            .arg(static_cast<int>(contact.activityStatus))
            .arg(area.width())
            .arg(ratio)
            .arg(static_cast<int>(currentTheme().brightness))
            .arg(currentTheme().primaryColor.rgba());
    // The type and the role flag share one number in the key: type 3 gives 6 without a role and 7
    // with one. Width and ratio are part of it because a picture made for another list width or
    // screen scale would not fit.
    const QPixmap& kept = m_groupRows.get(key, [&] {
        const std::unique_ptr<GroupListItem> item = groupItem(contact, selected, area.width());
        return widgetPicture(*item, area.size(), ratio);
    });
    painter->drawPixmap(area.topLeft(), kept);
}

void ContactRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                               const QModelIndex& index) const {
    const AppThemeData& theme = currentTheme();
    // The index's row number is used directly on `m_model`, so the view must show this very model
    // and not a proxy that sorts or filters it.
    const ContactsListModel::Row& row = m_model.row(index.row());
    // Each way out of this method needs its `restore`, or the font, pen and opacity would carry
    // over to the next row.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    const QRect area = option.rect;
    if (row.kind == ContactsListModel::RowKind::header) {
        painter->setFont(theme.textTheme.listTitle.font());
        painter->setPen(theme.textTheme.secondary.color);
        painter->drawText(area.adjusted(16, 0, -16, 0), Qt::AlignLeft | Qt::AlignVCenter, row.letter);
        painter->restore();
        return;
    }
    const ContactView& contact = row.contact;
    const bool selected = index.data(ContactsListModel::SelectedRole).toBool();
    if (contact.contactType != OrvoContactType::user) {
        // Hover is painted under the group's picture, which is transparent, and is not part of
        // that picture's key. The selected look comes from the item itself, so it is only passed
        // on.
        if (!selected && (option.state & QStyle::State_MouseOver)) {
            QColor hover = theme.primaryColor;
            hover.setAlphaF(0.05);
            painter->fillRect(area, hover);
        }
        // `bottom()` is the last pixel inside the row: a row at 100 with height 60 gives 159, so
        // the divider starts within the row's own area.
        painter->fillRect(QRectF(area.left() + 72, area.bottom(), area.width() - 72, theme.dividerThickness),
                          theme.divider);
        paintGroup(painter, area, contact, selected);
        painter->restore();
        return;
    }
    // Selection wins over hover, so a selected row under the mouse does not get both tints.
    if (selected) {
        QColor tint = theme.primaryColor;
        tint.setAlphaF(0.12);
        painter->fillRect(area, tint);
        painter->fillRect(QRect(area.left(), area.top(), 4, area.height()), theme.primaryColor);
    } else if (option.state & QStyle::State_MouseOver) {
        QColor hover = theme.primaryColor;
        hover.setAlphaF(0.05);
        painter->fillRect(area, hover);
    }
    // The divider between rows.
    painter->fillRect(QRectF(area.left() + 72, area.bottom(), area.width() - 72, theme.dividerThickness),
                      theme.divider);

    // `x` moves right past each element. In a row starting at 0, a 40 wide avatar puts the text at
    // 16 + 40 + 12 = 68, and a checkbox shifts it to 100.
    int x = area.left() + 16;
    if (m_showCheckboxes && contact.contactType == OrvoContactType::user) {
        const bool checked = index.data(ContactsListModel::CheckedRole).toBool();
        const QPixmap box =
            AppIcons::pixmap(checked ? MaterialIcon::checkBox : MaterialIcon::checkBoxOutlineBlank, 24,
                             checked ? theme.primaryColor : theme.textTheme.secondary.color,
                             painter->device()->devicePixelRatioF());
        painter->drawPixmap(x, area.top() + (area.height() - 24) / 2, box);
        x += 32;
    }
    const QString name = contact.formatName(m_model.displayOrder());
    // The initials come from the formatted name (first name first), whatever order the row's
    // title is written in.
    const QPixmap avatar =
        avatarFor(contact, contact.formattedName(), painter->device()->devicePixelRatioF());
    // The avatar is stored in device pixels, so its size must be brought back to layout units: 80
    // pixels at ratio 2 count as 40.
    const QSize avatarSize = avatar.deviceIndependentSize().toSize();
    painter->drawPixmap(x, area.top() + (area.height() - avatarSize.height()) / 2, avatar);
    x += avatarSize.width() + 12;

    const bool gone = isDeletedOrFailed(contact.activityStatus);
    QString status;
    if (gone) {
        // Text keys: label.{deleted,failed}
        status = uiText(QStringLiteral("label.") + (contact.activityStatus == ContactActivityStatus::deleted
                                                        ? QStringLiteral("deleted")
                                                        : QStringLiteral("failed")));
    }
    QFont statusFont = theme.textTheme.listSubtitle.font();
    statusFont.setBold(true);
    // Measured with the bold font it is painted in, since a plain measure could come out too
    // narrow. A 50 wide label reserves 66: with the right edge at 399 the name ends at 317 and the
    // label runs from 325 to 375.
    const int statusWidth = gone ? QFontMetrics(statusFont).horizontalAdvance(status) + 16 : 0;
    const int textRight = area.right() - 16 - statusWidth;

    const QFont titleFont = theme.textTheme.listTitle.font();
    const QFont subtitleFont = theme.textTheme.listSubtitle.font();
    const int titleHeight = QFontMetrics(titleFont).height();
    const int subtitleHeight = QFontMetrics(subtitleFont).height();
    // A row with nothing under its name shows the name alone, centred.
    const bool secondLine =
        gone || contact.isStarred || (contact.presenceMessage && !contact.presenceMessage->isEmpty());
    // Centres one or two lines as a block. With height 60, title 20 and subtitle 16, two lines
    // start at (60 - 20 - 18) / 2 = 11, and the name alone starts at 20.
    const int top = area.top() + (area.height() - titleHeight - (secondLine ? subtitleHeight + 2 : 0)) / 2;
    painter->setFont(titleFont);
    painter->setPen(theme.textTheme.listTitle.color);
    // Only the name of a deleted or failed contact is dimmed; the opacity is put back so that the
    // star after it is drawn in full.
    painter->setOpacity(gone ? 0.5 : 1.0);
    painter->drawText(QRect(x, top, textRight - x, titleHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      QFontMetrics(titleFont).elidedText(isolatedText(name), Qt::ElideRight, textRight - x));
    painter->setOpacity(1.0);

    int lineX = x;
    const int lineTop = top + titleHeight + 2;
    if (contact.isStarred) {
        const QPixmap star = AppIcons::pixmap(MaterialIcon::star, 14, QColor::fromRgba(0xFFF5B400),
                                              painter->device()->devicePixelRatioF());
        painter->drawPixmap(lineX, lineTop + (subtitleHeight - 14) / 2, star);
        // The star takes 14 and leaves a gap of 4 before the text. A starred contact without a
        // message shows the star alone on this line.
        lineX += 18;
    }
    QString line;
    // A presence message is the colleague's own word on where they are: it reads in orange.
    QColor lineColor = theme.textTheme.listSubtitle.color;
    // A deleted or failed contact shows its id here even if a presence message is still stored.
    // The opacity set in this branch lasts until the line has been drawn.
    if (gone) {
        line = uiText(QStringLiteral("label.orvo_id"),
                      {{QStringLiteral("orvoId"), QString::number(contact.orvoId)}});
        painter->setOpacity(0.5);
    } else if (contact.presenceMessage && !contact.presenceMessage->isEmpty()) {
        line = isolatedText(*contact.presenceMessage);
        lineColor = QColor::fromRgba(kPresenceMessageOrange);
    }
    if (!line.isEmpty()) {
        painter->setFont(subtitleFont);
        painter->setPen(lineColor);
        painter->drawText(QRect(lineX, lineTop, textRight - lineX, subtitleHeight),
                          Qt::AlignLeft | Qt::AlignVCenter,
                          QFontMetrics(subtitleFont).elidedText(line, Qt::ElideRight, textRight - lineX));
    }
    painter->setOpacity(1.0);
    if (gone) {
        painter->setFont(statusFont);
        painter->setPen(QColor::fromRgba(0xFF9E9E9E));
        // The label uses the full row height, so it stays centred whether the row has one line or
        // two.
        painter->drawText(QRect(textRight + 8, area.top(), statusWidth, area.height()),
                          Qt::AlignLeft | Qt::AlignVCenter, status);
    }
    painter->restore();
}

} // namespace orvo
