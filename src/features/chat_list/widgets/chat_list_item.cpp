/*
 * A conversation view becomes a plain ChatListItemContent first, with its texts, colours, glyphs
 * and slide actions settled, and the painter then draws a row from that content and the current
 * theme. Painting is kept cheap by two stores: the caller's ChatListItemTexts holds the cut and
 * shaped texts of one row, and a store shared by the rows holds finished avatars as pixmaps. The
 * hit test for the slide actions repeats the arithmetic that paint uses for the open pane, so the
 * two must change together.
 */
#include "features/chat_list/widgets/chat_list_item.h"

#include "domain/ui/en_messages.h"
#include "foundation/i18n/translations.h"
#include "foundation/utils/string_utils.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/outside_text.h"

#include <QEvent>
#include <QHash>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// Without an installed Translations the key itself is returned, so content can still be built.
QString chatListItemTranslated(const QString& key, const QMap<QString, QString>& params = {}) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

std::optional<char16_t> mediaGlyph(MediaFileType type) {
    switch (type) {
    case MediaFileType::audio:
        return ChatRowStyle::kAudio;
    case MediaFileType::video:
        return ChatRowStyle::kVideo;
    case MediaFileType::image:
        return ChatRowStyle::kImage;
    case MediaFileType::document:
        return ChatRowStyle::kDocument;
    default:
        return ChatRowStyle::kFile;
    }
}

} // namespace

namespace {

// The filter sees the paint event before the widget does, fills the background, and returns false
// so that the widget still paints its own content on top. The colour is read from the theme at
// each paint, so nothing has to be updated when the theme changes.
class ThemeBackground : public QObject {
public:
    ThemeBackground(QWidget* widget, bool card)
        : QObject(widget)
        , m_card(card) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            auto* widget = static_cast<QWidget*>(watched);
            // The painter lives only in this block: it must be gone before the widget opens its
            // own, since a widget takes one painter at a time.
            QPainter painter(widget);
            painter.fillRect(widget->rect(),
                             m_card ? currentTheme().card : currentTheme().scaffoldBackground);
        }
        return false;
    }

private:
    bool m_card;
};

} // namespace

void ChatRowStyle::followThemeBackground(QWidget* widget, bool card) {
    // The widget is the filter's parent and deletes it. Call this once per widget: a second filter
    // would run first and be painted over by the earlier one.
    widget->installEventFilter(new ThemeBackground(widget, card));
}

QColor ChatRowStyle::errorColor(bool dark) {
    return dark ? QColor(0xCF, 0x66, 0x79) : QColor(0xB0, 0x00, 0x20);
}

ChatListItemMessage ChatListItemMessage::build(const ConversationViewLastMessage& last,
                                               const std::optional<QString>& eventText) {
    ChatListItemMessage line;
    // The glyph and the text are chosen separately. For the glyph, recalled wins over a media
    // file, and that over a location, so a recalled picture shows the recalled mark. For the text,
    // an event with text comes before the recalled label.
    const bool recalled = last.status == ChatMessageStatus::recalled;
    if (recalled) {
        line.glyph = ChatRowStyle::kRecalled;
        line.glyphSize = 22;
    } else if (last.mediaFileId && last.mediaFileType) {
        line.glyph = mediaGlyph(*last.mediaFileType);
        line.glyphSize = 16;
    } else if (last.payloadType == ChatMessagePayloadType::location && last.payload) {
        line.glyph = ChatRowStyle::kLocation;
        line.glyphSize = 16;
    }
    if (last.type == ChatMessageType::event && !last.text.isEmpty()) {
        // The sentence is made elsewhere, whole or as the failure text; until then nothing.
        line.text = eventText.value_or(QString());
        line.text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    } else if (recalled) {
        line.text = chatListItemTranslated(QStringLiteral("label.recalled"));
    } else {
        QString text = StringUtils::isOnlyEmoji(last.text);
        text.replace(QLatin1Char('\n'), QLatin1Char(' '));
        line.text = StringUtils::overflow(text);
    }
    line.error = last.isUnprocessed();
    return line;
}

ChatListItemContent ChatListItemContent::build(const ConversationView& view, bool highlighted,
                                               ContactsNameOrder order, const QDateTime& now,
                                               const std::optional<QString>& eventText, bool dark) {
    ChatListItemContent c;
    const bool unprocessed = view.lastMessage.isUnprocessed();
    const bool unread = view.unreadAmount > 0;
    // An unprocessed last message outranks the highlight for the tint, and the highlight then only
    // makes it stronger, 0.3 instead of 0.2. The plain highlight is blue at 38 of 255, about 15
    // percent.
    if (unprocessed) {
        QColor tint = ChatRowStyle::errorColor(dark);
        tint.setAlphaF(highlighted ? 0.3 : 0.2);
        c.background = tint;
    } else if (highlighted) {
        QColor tint = ChatRowStyle::kBlue;
        tint.setAlpha(38);
        c.background = tint;
    }
    c.leftBar = highlighted;
    c.placeholder = view.contactType == OrvoContactType::unknown;
    c.message = ChatListItemMessage::build(view.lastMessage, eventText);
    c.time = timeText(view.lastUpdatedAt, now);
    c.initialsName = view.formattedName();
    // A contact of unknown kind ends here with a bold name, no left bar and two actions. Subject,
    // unread count, marks and avatar fields keep their defaults, so whatever is set below this
    // block does not reach a placeholder row; message, time and tint, set above, do.
    if (c.placeholder) {
        c.name = chatListItemTranslated(QStringLiteral("label.unknown"));
        c.bold = true;
        c.leftBar = false;
        c.actions = {
            {ChatRowAction::remove, chatListItemTranslated(QStringLiteral("cta.delete")),
             ChatRowStyle::errorColor(dark), ChatRowStyle::kDelete},
            {ChatRowAction::archive, chatListItemTranslated(QStringLiteral("cta.archive")),
             ChatRowStyle::kDarkGrey, ChatRowStyle::kArchive},
        };
        return c;
    }
    // Other kinds of contact with an empty name leave `name` unset, and paint then draws no name
    // line at all.
    if (view.contactType == OrvoContactType::user || !view.formattedName().isEmpty()) {
        c.name = StringUtils::overflow(view.formatName(order));
    }
    const QString subject = view.subject.value_or(QString());
    c.subject = subject.isEmpty() ? chatListItemTranslated(QStringLiteral("label.chats_no_subject"))
                                  : chatListItemTranslated(QStringLiteral("label.subject"),
                                                           {{QStringLiteral("name"), subject}});
    c.bold = unread;
    c.receivedBroadcast = view.type == ConversationType::receivedBroadcast;
    c.sentBroadcast = view.type == ConversationType::sentBroadcast;
    c.muted = view.isMuted;
    c.starred = view.isStarred;
    if (unread) {
        c.unread = view.unreadAmount;
    }
    const ContactAvatarContent avatar = contactAvatarContent(view.contactType);
    c.avatarGlyph = avatar.glyph;
    c.avatarLabel = avatar.labelKey ? std::optional(chatListItemTranslated(*avatar.labelKey)) : std::nullopt;
    c.avatarLabelColor = avatar.labelColor;
    c.presence = view.contactType == OrvoContactType::user;
    c.presenceStatus = view.contact.presenceStatus;
    // Only users get a picture address; for the other kinds the avatar is drawn from the glyph or
    // the initials.
    if (view.contactType == OrvoContactType::user) {
        c.pictureAddress = avatarPictureAddress(view.contact.avatar);
    }
    // The order here is the order on screen from left to right, and actionAt finds an action by
    // its index in this list. The mute and star labels name the change a tap would make, not the
    // present state.
    c.actions = {
        {ChatRowAction::mute,
         chatListItemTranslated(view.isMuted ? QStringLiteral("cta.unmute") : QStringLiteral("cta.mute")),
         ChatRowStyle::kDarkGrey, ChatRowStyle::kMuted},
        {ChatRowAction::star,
         chatListItemTranslated(view.isStarred ? QStringLiteral("cta.unstar") : QStringLiteral("cta.star")),
         currentTheme().primaryColor, view.isStarred ? ChatRowStyle::kStar : ChatRowStyle::kStarOutline},
        {ChatRowAction::archive, chatListItemTranslated(QStringLiteral("cta.archive")),
         ChatRowStyle::kDarkGrey, ChatRowStyle::kArchive},
    };
    return c;
}

QString ChatListItemContent::timeText(const QDateTime& lastUpdatedAt, const QDateTime& now) {
    // Both times are turned to local time, so that they are compared on the user's own calendar.
    // Line breaks become spaces because paint gives the time a single line.
    QString time = formatRelativeTime(lastUpdatedAt.toLocalTime(), now.toLocalTime());
    return time.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

double ChatListItemContent::actionExtent() const {
    // Two actions cover 0.5 of the row and three cover 0.75; a fourth would not widen the pane but
    // make each cell narrower.
    return std::min(0.75, 0.25 * static_cast<double>(actions.size()));
}

namespace {

void drawGlyph(QPainter& painter, const QRectF& rect, char16_t glyph, int size, const QColor& color) {
    // Saving and restoring keeps the icon font and pen from leaking into the caller's next text.
    painter.save();
    painter.setFont(AppIcons::font(size));
    painter.setPen(color);
    painter.drawText(rect, Qt::AlignCenter, AppIcons::text(glyph));
    painter.restore();
}

void drawAvatar(QPainter& painter, const QPoint& at, const ChatListItemContent& c) {
    // Asking the source for a picture it lacks starts its load; the lists repaint on
    // its pictureReady.
    AvatarPictureSource* source = AvatarPictureSource::installed();
    // A placeholder never asks for a picture, and without an installed source the null image makes
    // the avatar fall back to its glyph or initials.
    const QImage picture = !c.placeholder && c.pictureAddress && source != nullptr
                               ? source->picture(*c.pictureAddress)
                               : QImage();
    ChatListItemPainter::paintAvatar(painter, at, c.placeholder ? QStringLiteral("?") : c.initialsName,
                                     c.placeholder ? std::nullopt : c.avatarGlyph, c.placeholder,
                                     c.avatarLabel, c.avatarLabelColor, c.presence, c.presenceStatus,
                                     picture);
}

// One line of `text` in `rect`, centred in its height as `drawText` centres a line, from a text
// shaped once and kept in `shaped` (drawing it shapes it again only for another font or scale).
void drawLine(QPainter& painter, const QRect& rect, const QString& text, QStaticText& shaped) {
    // The text is set only when it differs, because setting it throws the prepared layout away.
    // Plain text is forced since QStaticText otherwise guesses the format, and a message that
    // looks like markup would be rendered as such.
    if (shaped.text() != text || shaped.textFormat() != Qt::PlainText) {
        shaped.setTextFormat(Qt::PlainText);
        shaped.setText(text);
    }
    const QFontMetricsF metrics(painter.font());
    // drawStaticText takes the top left corner, not the baseline. In a 20-pixel box a font 16 high
    // starts 2 pixels down, and one 24 high starts 2 pixels above the box.
    painter.drawStaticText(QPointF(rect.left(), rect.top() + (rect.height() - metrics.height()) / 2), shaped);
}

} // namespace

void ChatListItemPainter::paint(QPainter& painter, const QRect& row, const ChatListItemContent& c,
                                bool selectionMode, bool selected, bool divider, bool openPane,
                                ChatListItemTexts* texts, double markShown) {
    const AppThemeData& theme = currentTheme();
    const AppTextTheme& text = theme.textTheme;
    // Cutting a text to its room shapes the whole text: kept texts spare that on every repaint.
    ChatListItemTexts made;
    // Without a store from the caller, a local one is filled and dropped at the end of this paint.
    ChatListItemTexts& t = texts != nullptr ? *texts : made;
    const int dpi = painter.device() != nullptr ? painter.device()->logicalDpiX() : 0;
    // Only width, selection mode and resolution are compared, not the content. A caller whose
    // content changes must therefore pass fresh texts, or the old name, subject and message are
    // drawn and the time is placed by its old width.
    const bool kept =
        texts != nullptr && t.width == row.width() && t.selectionMode == selectionMode && t.dpi == dpi;
    if (!kept) {
        // Starting from an empty object also drops the shaped texts, so nothing made for the
        // former width or resolution lives on.
        t = ChatListItemTexts{};
        t.width = row.width();
        t.selectionMode = selectionMode;
        t.dpi = dpi;
    }
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    if (c.background) {
        painter.fillRect(row, *c.background);
    }
    if (c.leftBar) {
        painter.fillRect(QRect(row.left(), row.top(), 2, row.height()), ChatRowStyle::kBlue);
    }
    int x = row.left() + 16;
    if (selectionMode) {
        const QRectF mark(x, row.center().y() - 12, 24, 24);
        const auto glyph = [](bool on) {
            return on ? ChatRowStyle::kCheckBox : ChatRowStyle::kCheckBoxBlank;
        };
        // A change of the value cross-fades the two marks.
        if (markShown < 1.0) {
            // At markShown 0.25 the former mark is drawn at 0.75 and the new one at 0.25; at 1.0
            // the former one is skipped.
            painter.setOpacity(1.0 - markShown);
            drawGlyph(painter, mark, glyph(!selected), 24, theme.primaryColor);
        }
        painter.setOpacity(markShown);
        drawGlyph(painter, mark, glyph(selected), 24, theme.primaryColor);
        // Full opacity has to come back here, or the rest of the row would fade along with the
        // mark.
        painter.setOpacity(1.0);
        x += 32;
    }
    drawAvatar(painter, QPoint(x, row.center().y() - 20), c);
    // The avatar takes 40 pixels and a gap of 12, so the texts start 68 pixels from the row's
    // left, or 100 in selection mode.
    x += 52;
    const int right = row.right() - 16;

    // Trailing column: time, then broadcast/muted/badge, then the star.
    QFont timeFont = text.footnote.font();
    timeFont.setPixelSize(12);
    painter.setFont(timeFont);
    QColor timeColor = text.footnote.color;
    if (theme.isDark()) {
        timeColor = QColor(255, 255, 255, 153);
    }
    if (!kept) {
        // Measured with the time's font, which must already be set on the painter. The width also
        // bounds the name and the lines below it.
        t.timeWidth = painter.fontMetrics().horizontalAdvance(c.time);
    }
    const int timeWidth = t.timeWidth;
    painter.setPen(timeColor);
    // The time's room is its own width, so it starts at the room's left.
    drawLine(painter, QRect(right - timeWidth, row.top() + 12, timeWidth, 16), c.time, t.shapedTime);
    // trailingX moves left past each mark drawn. With `right` at 383, a muted sent broadcast puts
    // the first glyph at 363 and the second at 341, and leaves trailingX at 339.
    int trailingX = right;
    const int markTop = row.top() + 32;
    if (c.unread > 0) {
        // The kit's count mark, drawn as the rail's entries draw it.
        const QSize size = BadgeIcon::sizeFor(c.unread);
        BadgeIcon::paint(painter, QPointF(trailingX - size.width(), markTop), c.unread,
                         QColor(0xED, 0x4B, 0x44));
        trailingX -= size.width() + 4;
    }
    if (c.muted) {
        drawGlyph(painter, QRectF(trailingX - 20, markTop, 20, 20), ChatRowStyle::kMuted, 18,
                  theme.hintColor);
        trailingX -= 22;
    }
    if (c.sentBroadcast) {
        drawGlyph(painter, QRectF(trailingX - 20, markTop, 20, 20), ChatRowStyle::kBroadcast, 18,
                  theme.primaryColor);
        trailingX -= 22;
    }
    // The star has its own place below the other marks and does not move trailingX.
    if (c.starred) {
        drawGlyph(painter, QRectF(right - 16, row.top() + 54, 16, 16), ChatRowStyle::kStar, 16,
                  theme.primaryColor);
    }
    // Subject and message end before both the time and the marks. With `right` at 383, a time 40
    // wide and trailingX at 339, the bounds are 335 and 331, so 331 holds. The name, level with
    // the time, is bounded by the time alone.
    const int textRight = std::min(right - timeWidth - 8, trailingX - 8);

    // Middle column: name, subject (or the grey bar of a placeholder), last message. The lines
    // are set tighter than their fonts (the name's style is one size tall), so glyphs overhang
    // their boxes, more so at a large desktop text size: drawn unclipped from the bottom line
    // up, no line covers the one above it.
    const QRect nameRect(x, row.top() + 10, std::max(0, right - timeWidth - 8 - x), 20);
    const int subjectTop = nameRect.top() + 21;
    const int messageTop = subjectTop + 20;

    int mx = x;
    if (c.receivedBroadcast) {
        drawGlyph(painter, QRectF(mx, messageTop, 20, 20), ChatRowStyle::kBroadcast, 20,
                  text.listTitle.color);
        mx += 22;
    }
    if (c.message.glyph) {
        drawGlyph(painter, QRectF(mx, messageTop, c.message.glyphSize + 2, 20), *c.message.glyph,
                  c.message.glyphSize, text.listTitle.color);
        // The text moves right by the glyph's size and 4 more: 20 pixels for a media glyph, 26 for
        // the larger recalled one.
        mx += c.message.glyphSize + 4;
    }
    QFont messageFont = text.listSubtitle.font();
    messageFont.setWeight(c.bold ? QFont::DemiBold : QFont::Normal);
    painter.setFont(messageFont);
    painter.setPen(c.message.error ? ChatRowStyle::errorColor(theme.isDark()) : text.listSubtitle.color);
    const QRect messageRect(mx, messageTop, std::max(0, textRight - mx), 20);
    if (!kept) {
        // Cut after the weight is set, because the semibold text of an unread row is wider and
        // fits fewer letters.
        t.message = painter.fontMetrics().elidedText(c.message.text, Qt::ElideRight, messageRect.width());
    }
    drawLine(painter, messageRect, t.message, t.shapedMessage);

    if (c.placeholder) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ChatRowStyle::kPlaceholderBar);
        // The bar stands where the subject would be and takes 54 percent of its room.
        painter.drawRoundedRect(QRectF(x, subjectTop + 3, (textRight - x) * 0.54, 13), 6, 6);
    } else {
        QFont secondary = text.listSubtitle.font();
        secondary.setWeight(QFont::Normal);
        painter.setFont(secondary);
        painter.setPen(text.listSubtitle.color);
        const QRect subjectRect(x, subjectTop, std::max(0, textRight - x), 19);
        if (!kept) {
            t.subject = painter.fontMetrics().elidedText(isolatedText(c.subject), Qt::ElideRight,
                                                         subjectRect.width());
        }
        drawLine(painter, subjectRect, t.subject, t.shapedSubject);
    }

    if (c.name) {
        painter.setFont(text.listTitle.font());
        painter.setPen(c.placeholder ? ChatRowStyle::errorColor(theme.isDark())
                                     : (theme.isDark() ? text.listTitle.color : theme.primaryColor));
        if (!kept) {
            t.name =
                painter.fontMetrics().elidedText(isolatedText(*c.name), Qt::ElideRight, nameRect.width());
        }
        drawLine(painter, nameRect, t.name, t.shapedName);
    }
    if (divider) {
        painter.setPen(theme.divider);
        painter.drawLine(row.left() + 16, row.bottom(), row.right(), row.bottom());
    }
    // Drawn last, so that the pane covers the texts, marks and divider beneath it.
    if (openPane && !c.actions.isEmpty()) {
        const int paneWidth = static_cast<int>(row.width() * c.actionExtent());
        // Whole pixels per cell: a row 390 wide with three actions has a pane of 292 and cells of
        // 97, starting 98 pixels from the left.
        const int each = paneWidth / static_cast<int>(c.actions.size());
        int ax = row.right() + 1 - paneWidth;
        QFont label = text.body.font();
        label.setPixelSize(14);
        for (const ChatRowActionContent& action : c.actions) {
            const QRect cell(ax, row.top(), each, row.height());
            painter.fillRect(cell, action.background);
            drawGlyph(painter, QRectF(cell.left(), cell.top() + 10, cell.width(), 30), action.glyph, 28,
                      Qt::white);
            painter.setFont(label);
            painter.setPen(Qt::white);
            painter.drawText(
                QRect(cell.left(), cell.top() + 46, cell.width(), 20), Qt::AlignCenter,
                painter.fontMetrics().elidedText(action.label, Qt::ElideRight, cell.width() - 4));
            ax += each;
        }
    }
    painter.restore();
}

namespace {

// A row's avatar drawn once into a picture, kept by what it shows: the antialiased discs, ring
// and initials cost more than the rest of a row, and scrolling draws the same avatars again.
struct KeptAvatar {
    QPixmap pixmap;
    QPoint circleAt; // where the circle's corner is in the picture
};

// One store serves all rows for the life of the program. It holds QPixmaps and has no lock, so it
// belongs to the GUI thread.
QHash<QString, KeptAvatar>& keptAvatars() {
    static QHash<QString, KeptAvatar> kept;
    return kept;
}

} // namespace

void ChatListItemPainter::paintAvatar(QPainter& painter, const QPoint& at, const QString& name,
                                      std::optional<char16_t> glyph, bool literal,
                                      const std::optional<QString>& label, const QColor& labelColor,
                                      bool presence, std::optional<PresenceStatus> status,
                                      const QImage& picture) {
    // The kit's avatar, drawn by its own pieces in its order: circle, presence mark, label.
    const auto draw = [&](QPainter& on, const QRectF& circle) {
        paintAvatarCircle(on, circle, picture, glyph, literal ? name : avatarInitials(name));
        if (presence) {
            paintAvatarPresence(on, circle, status);
        }
        if (label) {
            paintAvatarOverLabel(on, circle, *label, labelColor);
        }
    };
    // A kept picture stands for the painted avatar only on a raster target (other engines record
    // or replay the drawing), where whole logical pixels are whole device pixels and the painter
    // only moves.
    const QPaintDevice* device = painter.device();
    const qreal ratio = device != nullptr ? device->devicePixelRatioF() : 1.0;
    const QTransform& transform = painter.deviceTransform();
    // The device transform includes the pixel ratio, so an unscaled painter on a screen of ratio 2
    // has 2 in both factors. A ratio of 1.5, a rotation, a further scale or a shift by half a
    // pixel would blur a copied picture, and the avatar is drawn directly instead.
    if (device == nullptr || painter.paintEngine() == nullptr ||
        painter.paintEngine()->type() != QPaintEngine::Raster || ratio != std::round(ratio) ||
        transform.type() > QTransform::TxScale || transform.m11() != ratio || transform.m22() != ratio ||
        transform.dx() != std::round(transform.dx()) || transform.dy() != std::round(transform.dy())) {
        draw(painter, QRectF(at.x(), at.y(), 40, 40));
        return;
    }
    const AppThemeData& theme = currentTheme();
    // The key must name whatever changes the drawing; an input added to `draw` but not here would
    // bring back stale avatars. A presence mark without a status is written as -1, apart from the
    // empty field for no mark. The image's cache key separates the avatar with initials from the
    // one drawn once its picture has loaded.
    const QString key =
        QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8|%9")
            .arg(name, glyph ? QString::number(*glyph) : QString(), literal ? u"l" : u"",
                 label.value_or(QString()), label ? QString::number(labelColor.rgba()) : QString(),
                 presence ? QString::number(status ? static_cast<int>(*status) : -1) : QString(),
                 QString::number(picture.cacheKey()), QString::number(ratio))
            .append(QStringLiteral("|%1|%2|%3")
                        .arg(theme.isDark() ? 1 : 0)
                        .arg(theme.primaryColor.rgba())
                        .arg(theme.divider.rgba()));
    QHash<QString, KeptAvatar>& kept = keptAvatars();
    auto found = kept.constFind(key);
    if (found == kept.constEnd()) {
        // Room for the presence mark's overhang and a label wider than the circle.
        const QSizeF box = label ? avatarOverLabelBox(*label) : QSizeF();
        // A label 60 wide sticks out 10 on each side, which gives a margin of 12. Without a label
        // the default QSizeF is -1 by -1, the sums fall to 2 or lower, and the minimum of 2 holds.
        const int side = std::max(2, static_cast<int>(std::ceil((box.width() - 40) / 2)) + 2);
        const int below = std::max(2, static_cast<int>(std::ceil(box.height() / 2)) + 2);
        // The size is in device pixels: without a label it is 44 by 44 at ratio 1 and 88 by 88 at
        // ratio 2. Setting the ratio afterwards lets `draw` go on in logical coordinates.
        QPixmap pixmap(QSize(40 + 2 * side, 2 + 40 + below) * static_cast<int>(ratio));
        pixmap.setDevicePixelRatio(ratio);
        // A new pixmap has undefined content, so it is cleared before the shapes are blended onto
        // it.
        pixmap.fill(Qt::transparent);
        QPainter on(&pixmap);
        draw(on, QRectF(side, 2, 40, 40));
        // Painting ends before the pixmap is copied into the store, since copying one that is
        // still being painted on is not a cheap share.
        on.end();
        // Pictures are kept for the avatars of the lists' rows; a full store starts again.
        if (kept.size() >= 500) {
            kept.clear();
        }
        // Clearing the store voids its iterators; `found` is taken anew from the insert, so it is
        // valid for the draw below.
        found = kept.insert(key, KeptAvatar{pixmap, QPoint(side, 2)});
    }
    // Shifted back by the margin, so the circle and not the pixmap's corner lands on `at`.
    painter.drawPixmap(at - found->circleAt, found->pixmap);
}

// Only the horizontal position is tested: the caller has to know that the pane is open and that
// the point lies in this row.
std::optional<ChatRowAction> ChatListItemPainter::actionAt(const QRect& row, const ChatListItemContent& c,
                                                           int x) {
    if (c.actions.isEmpty()) {
        return std::nullopt;
    }
    const int paneWidth = static_cast<int>(row.width() * c.actionExtent());
    const int left = row.right() + 1 - paneWidth;
    if (x < left || x > row.right()) {
        return std::nullopt;
    }
    const int each = paneWidth / static_cast<int>(c.actions.size());
    // Division leaves spare pixels at the right end. In a row 390 wide with three actions, x = 389
    // gives 291 / 97 = 3, which is held to index 2, the last action. The lower bound of 1 avoids
    // dividing by zero when the row is narrower than its cells need.
    const int index = std::min<int>(static_cast<int>(c.actions.size()) - 1, (x - left) / std::max(1, each));
    return c.actions[index].action;
}

} // namespace orvo
