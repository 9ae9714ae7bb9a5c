/*
 * Draws round avatars with a picture, an icon or initials, and optionally a presence dot and a
 * label. The free functions choose the content and paint onto any painter, so other views can draw
 * the same avatar without a widget. AppLabeledAvatar holds the state, and its setters store a
 * value and ask for a repaint. Pictures named by address come from the installed
 * AvatarPictureSource, either at once or after its signal. AppUserAvatar fills that widget in from
 * a user's data and adds a tap handler.
 */
#include "ui/widgets/avatar.h"

#include "foundation/i18n/translations.h"

#include "foundation/log/app_log.h"
#include "foundation/utils/image_utils.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar_picture_source.h"
#include "ui/widgets/interaction.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

namespace orvo {

namespace {

// The first `count` characters of `text` as a person reads them (grapheme clusters), so an
// emoji or an accented letter is never cut in half.
QString leadingCharacters(const QString& text, int count) {
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    qsizetype end = 0;
    for (int i = 0; i < count; ++i) {
        const qsizetype next = finder.toNextBoundary();
        // The text ran out before the count was reached, so all of it is returned.
        if (next < 0) {
            break;
        }
        end = next;
    }
    return text.left(end);
}

} // namespace

// Takes one character from each of the first two parts, or two from a single part: "Anna Maria
// Berg" gives "AM", "sales/support" gives "SS" and "Bob" gives "BO". A missing name, a blank one
// or one of slashes alone gives an empty string. The upper-casing comes before the cut, because it
// can lengthen the text, as "ß" becomes "SS".
QString avatarInitials(const std::optional<QString>& name) {
    if (!name) {
        return {};
    }
    static const QRegularExpression separators(QStringLiteral("[\\s/]+"));
    const QStringList parts = name->trimmed().toUpper().split(separators, Qt::SkipEmptyParts);
    if (parts.isEmpty()) {
        return {};
    }
    if (parts.size() >= 2) {
        return leadingCharacters(parts[0], 1) + leadingCharacters(parts[1], 1);
    }
    return leadingCharacters(parts[0], 2);
}

// An unknown presence and any status without a case of its own share the same grey.
QColor presenceColor(std::optional<PresenceStatus> status) {
    if (!status) {
        return QColor::fromRgba(0xFF9E9E9E);
    }
    switch (*status) {
    case PresenceStatus::online:
        return QColor::fromRgba(0xFF29B100);
    case PresenceStatus::away:
        return QColor::fromRgba(0xFFEE7623);
    case PresenceStatus::dnd:
        return QColor::fromRgba(0xFFFF0000);
    default:
        break;
    }
    return QColor::fromRgba(0xFF9E9E9E);
}

// Only a user can carry a presence dot. The labels are translation keys, not text; labelText turns
// them into words when the label is measured or painted. A type without a case gets a plain grey
// entry with no glyph and no label.
ContactAvatarContent contactAvatarContent(OrvoContactType type) {
    const QColor grey = QColor::fromRgba(0xFF6E6E6E);
    const QColor blue = QColor::fromRgba(0xFF0069A6);
    switch (type) {
    case OrvoContactType::user:
        return {std::nullopt, std::nullopt, grey, true};
    case OrvoContactType::organizationGroup:
        return {OrvoGlyph::organizationGroup, QStringLiteral("label.contacts.avatar_label.group"), grey,
                false};
    case OrvoContactType::messagingGroup:
        return {std::nullopt, QStringLiteral("label.contacts.avatar_label.group"), grey, false};
    case OrvoContactType::onCallGroup:
        return {OrvoGlyph::onCallGroup, QStringLiteral("label.contacts.avatar_label.oncall"), blue, false};
    case OrvoContactType::roleGroup:
        return {OrvoGlyph::roleGroup, QStringLiteral("label.contacts.avatar_label.role"), blue, false};
    default:
        break;
    }
    return {std::nullopt, std::nullopt, grey, false};
}

std::optional<QString> avatarPictureAddress(const std::optional<Avatar>& avatar) {
    if (!avatar) {
        return std::nullopt;
    }
    // The thumbnail wins when it has an address; otherwise the full picture's address is used.
    // Either one may still be a default picture, which the check below turns into no address.
    const QString address =
        avatar->thumbnailUrl && !avatar->thumbnailUrl->isEmpty() ? *avatar->thumbnailUrl : avatar->url;
    if (ImageUtils::isNullOrDefault(address)) {
        return std::nullopt;
    }
    return address;
}

AppLabeledAvatar::AppLabeledAvatar(int size, QWidget* parent)
    : QWidget(parent)
    , m_size(size) {
    setMinimumSize(sizeHint());
}

void AppLabeledAvatar::setName(const std::optional<QString>& name) {
    m_name = name;
    update();
}

void AppLabeledAvatar::setImage(const QImage& image) {
    m_image = image;
    update();
}

// Switches the avatar to another picture address. Repeating the current address does nothing, so a
// picture already loaded stays and is not asked for again. On a real change the old picture and
// the old connection go first, so the avatar does not keep showing the previous picture while the
// new one is on its way.
void AppLabeledAvatar::setImageAddress(const std::optional<QString>& address) {
    // The built-in default pictures show the initials, as a missing picture does.
    const std::optional<QString> wanted = ImageUtils::isNullOrDefault(address) ? std::nullopt : address;
    if (wanted == m_address) {
        return;
    }
    m_address = wanted;
    m_loaded = QImage();
    QObject::disconnect(m_source);
    if (m_address) {
        AvatarPictureSource* source = AvatarPictureSource::installed();
        if (source == nullptr) {
            // Static, so the warning is logged once for the whole run and not once per avatar.
            static bool warned = false;
            if (!warned) {
                warned = true;
                AppLog::warn(QStringLiteral("No avatar picture source is installed: avatars show initials"));
            }
        } else {
            // Connected before the first attempt, so a picture that becomes ready during that
            // attempt is still noticed.
            m_source = connect(source, &AvatarPictureSource::pictureReady, this,
                               [this](const QString& ready) { takeLoaded(ready); });
            takeLoaded(*m_address);
        }
    }
    update();
}

// Runs both for the first attempt and for each signal. The source announces every address to all
// its listeners, so one that is not this avatar's is ignored. A null picture means there is
// nothing to show yet: the connection stays and a later signal tries again. Once a picture has
// arrived, the connection is dropped.
void AppLabeledAvatar::takeLoaded(const QString& address) {
    AvatarPictureSource* source = AvatarPictureSource::installed();
    if (!m_address || address != *m_address || source == nullptr) {
        return;
    }
    m_loaded = source->picture(address);
    if (!m_loaded.isNull()) {
        QObject::disconnect(m_source);
        update();
    }
}

void AppLabeledAvatar::setGlyph(std::optional<char16_t> glyph) {
    m_glyph = glyph;
    update();
}

void AppLabeledAvatar::setPresence(std::optional<PresenceStatus> status, bool show) {
    m_presence = status;
    m_showPresence = show;
    update();
}

void AppLabeledAvatar::setLabel(const std::optional<QString>& text, QColor color,
                                AppLabeledAvatarLabelPosition position) {
    m_label = text;
    m_labelColor = color;
    m_labelPosition = position;
    // The label takes part in the size hint, so the minimum size and the surrounding layout must
    // hear of the change before the repaint.
    setMinimumSize(sizeHint());
    updateGeometry();
    update();
}

// Sets glyph, presence and label together from the type. The dot shows only if the caller wants it
// and the type allows it, so asking for one on a group has no effect.
void AppLabeledAvatar::setContactKind(OrvoContactType type, std::optional<PresenceStatus> presence,
                                      bool showPresence) {
    const ContactAvatarContent content = contactAvatarContent(type);
    setGlyph(content.glyph);
    setPresence(presence, showPresence && content.presence);
    setLabel(content.labelKey, content.labelColor, AppLabeledAvatarLabelPosition::over);
}

// A circle of 40 gives 48 x 48 without a label or with one over it. With a label below, the height
// is 68 and the width is the larger of 48 and the label's box plus 2: a box 90.4 wide gives 93.
QSize AppLabeledAvatar::sizeHint() const {
    const bool below = m_label && m_labelPosition == AppLabeledAvatarLabelPosition::below;
    // A label below can be wider than the circle ("Group ID: 95000"): the widget holds it whole.
    const int width =
        below ? std::max(m_size + 8, static_cast<int>(std::ceil(labelBox().width())) + 2) : m_size + 8;
    return QSize(width, m_size + (below ? 28 : 8));
}

namespace {

// The label's font: the caption style at 9 over the circle, 12 below it, whatever the text scale.
QFont avatarLabelFont(bool over) {
    QFont f = currentTheme().textTheme.avatarCaption.font();
    setFixedLogicalPixelSize(f, over ? 9 : 12);
    return f;
}

// The label's box: 4 x 1 padding over the circle, 8 x 4 below it.
QSizeF avatarLabelBox(const QString& text, bool over) {
    const QFontMetricsF metrics(avatarLabelFont(over));
    // The numbers added are the padding of both sides together. Measuring uses the same font as
    // painting, so the box fits the text drawn in it.
    return QSizeF(metrics.horizontalAdvance(text) + (over ? 8 : 16), metrics.height() + (over ? 2 : 8));
}

void paintAvatarLabel(QPainter& painter, const QRectF& circle, const QString& text, const QColor& color,
                      bool over) {
    const AppThemeData& theme = currentTheme();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(avatarLabelFont(over));
    const QSizeF box = avatarLabelBox(text, over);
    // Over the circle, the box is centred on its bottom edge: with a circle ending at 40 and a box
    // 12 high, it runs from 34 to 46. Below, it starts 4 under that edge.
    const double top = over ? circle.bottom() - box.height() / 2 : circle.bottom() + 4;
    const QRectF rect(circle.center().x() - box.width() / 2, top, box.width(), box.height());
    QPainterPath path;
    // A corner radius of 24 on so small a box is its half height: a pill.
    path.addRoundedRect(rect, box.height() / 2, box.height() / 2);
    painter.fillPath(path, color);
    painter.strokePath(path, QPen(theme.divider, 0.5));
    painter.setPen(Qt::white);
    painter.drawText(rect, Qt::AlignCenter, text);
    painter.restore();
}

// The white disc goes down first, so the quarter-strength primary colour mixes with white and not
// with whatever lies behind the avatar. A given colour replaces that tint. The pen and brush stay
// changed, so callers wrap this in save and restore.
void paintAvatarBackground(QPainter& painter, const QRectF& circle, const AppThemeData& theme,
                           std::optional<QColor> color = std::nullopt) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    painter.drawEllipse(circle);
    QColor background = theme.primaryColor;
    background.setAlphaF(0.25f);
    painter.setBrush(color.value_or(background));
    painter.drawEllipse(circle);
}

void paintAvatarOutline(QPainter& painter, const QRectF& circle, const AppThemeData& theme) {
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(theme.divider, 0.5));
    painter.drawEllipse(circle);
}

} // namespace

// Looked up at each call rather than stored, so the label follows the translations in force at the
// time. Text that is not a known key is shown as it is.
QString AppLabeledAvatar::labelText() const {
    if (!m_label) {
        return QString();
    }
    // A contact kind's label is a key; an identifier's comes translated with its value.
    const bool key = Translations::hasInstance() && Translations::instance()->contains(*m_label);
    return key ? uiText(*m_label) : *m_label;
}

QSizeF AppLabeledAvatar::labelBox() const {
    return avatarLabelBox(labelText(), m_labelPosition == AppLabeledAvatarLabelPosition::over);
}

// Takes a Material icon directly, without the mapping that paintAvatarCircle applies to its glyph.
// The icon is sized at 32 for a circle of 40, and in proportion for others: 16 for a circle of 20.
void paintGlyphAvatar(QPainter& painter, const QRectF& circle, char16_t materialIcon) {
    const AppThemeData& theme = currentTheme();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintAvatarBackground(painter, circle, theme);
    painter.setFont(AppIcons::font(circle.height() * 32.0 / 40.0));
    painter.setPen(theme.primaryColor);
    painter.drawText(circle, Qt::AlignCenter, AppIcons::text(materialIcon));
    paintAvatarOutline(painter, circle, theme);
    painter.restore();
}

// Fills the circle with the first content available: the picture, then the glyph's icon, then the
// text. A glyph that has no Material icon falls through to the text. Unless a text size is given,
// the text is 15 for a circle of 40 and scales with it, so a circle of 24 gets 9.
void paintAvatarCircle(QPainter& painter, const QRectF& circle, const QImage& picture,
                       std::optional<char16_t> glyph, const QString& text, std::optional<QColor> background,
                       std::optional<double> textSize) {
    const AppThemeData& theme = currentTheme();
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    paintAvatarBackground(painter, circle, theme, background);
    if (!picture.isNull()) {
        QPainterPath clip;
        clip.addEllipse(circle);
        // This inner save confines the clip to the picture. The outline is centred on the circle's
        // edge, so its outer half would be cut away if the clip were still in force.
        painter.save();
        painter.setClipPath(clip);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.drawImage(circle, picture, avatarCoverSquare(picture));
        painter.restore();
    } else {
        // Avatars ignore the system text scale.
        const double size = circle.height();
        const std::optional<char16_t> icon = glyph ? AppIcons::materialFor(*glyph) : std::nullopt;
        QFont f = icon ? AppIcons::font(size * 32.0 / 40.0) : theme.textTheme.avatarInitials.font();
        if (!icon) {
            setFixedLogicalPixelSize(f, textSize.value_or(size * 15.0 / 40.0));
        }
        painter.setFont(f);
        painter.setPen(theme.primaryColor);
        painter.drawText(circle, Qt::AlignCenter, icon ? AppIcons::text(*icon) : text);
    }
    // Painted after the content, so that the picture does not cover the inner half of the line.
    paintAvatarOutline(painter, circle, theme);
    painter.restore();
}

// The largest centred square of the picture, so that a picture of another shape is cropped and not
// stretched: 300 x 200 gives a square of 200 starting at x = 50, y = 0.
QRectF avatarCoverSquare(const QImage& picture) {
    const qreal side = std::min(picture.width(), picture.height());
    return {(picture.width() - side) / 2.0, (picture.height() - side) / 2.0, side, side};
}

void paintAvatarPresence(QPainter& painter, const QRectF& circle, std::optional<PresenceStatus> status) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const double r = circle.width() / 2.0;
    // 0.7071 is the sine and cosine of 45 degrees, which puts the dot's centre on the circle's
    // edge at the lower right. For a circle of 40 that is about 14.1 right of and below the
    // centre.
    const QPointF centre = circle.center() + QPointF(r * 0.7071, r * 0.7071);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(presenceColor(status));
    // 12 across with its ring: the ring's pen is centred on a circle of 11.
    painter.drawEllipse(centre, 5.5, 5.5);
    painter.restore();
}

void paintAvatarOverLabel(QPainter& painter, const QRectF& circle, const QString& text, const QColor& color) {
    paintAvatarLabel(painter, circle, text, color, true);
}

// Lets a caller reserve room for the label: half of this height hangs below the circle.
QSizeF avatarOverLabelBox(const QString& text) {
    return avatarLabelBox(text, true);
}

void AppLabeledAvatar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The circle is centred across the widget but sits at its top, which leaves the spare height
    // beneath it for the label.
    const QRectF circle((width() - m_size) / 2.0, 0, m_size, m_size);
    paintAvatarCircle(painter, circle, shownImage(), m_glyph, initials(), m_background, initialsPointSize());
    // Overlays lie over the avatar's content but under the presence dot and the label. Each gets
    // its own save and restore, so a pen, clip or transform it sets does not reach what is painted
    // next.
    for (const AvatarOverlay& overlay : m_overlays) {
        painter.save();
        overlay(painter, circle);
        painter.restore();
    }
    if (m_showPresence) {
        paintAvatarPresence(painter, circle, m_presence);
    }
    if (m_label) {
        paintAvatarLabel(painter, circle, labelText(), m_labelColor,
                         m_labelPosition == AppLabeledAvatarLabelPosition::over);
    }
}

void AppLabeledAvatar::setBackgroundColor(std::optional<QColor> color) {
    m_background = color;
    update();
}

void AppLabeledAvatar::setInitialsPointSize(std::optional<double> size) {
    m_initialsSize = size;
    update();
}

// Replaces the whole list. The functions run at every paint, so whatever they refer to must stay
// alive as long as they are set.
void AppLabeledAvatar::setOverlays(std::vector<AvatarOverlay> overlays) {
    m_overlays = std::move(overlays);
    update();
}

AppUserAvatar::AppUserAvatar(const std::optional<QString>& name, const std::optional<Avatar>& avatar,
                             std::optional<PresenceStatus> presence, int size, bool showPresence,
                             std::function<void()> onTap, QWidget* parent)
    : AppLabeledAvatar(size, parent)
    , m_onTap(std::move(onTap)) {
    // A missing name and an empty one are both replaced by "UN".
    setName(name && !name->isEmpty() ? *name : QStringLiteral("UN"));
    setImageAddress(avatarPictureAddress(avatar));
    setPresence(presence, showPresence);
    setLabel(std::nullopt, QColor::fromRgba(0xFF0069A6), AppLabeledAvatarLabelPosition::over);
    // The hand cursor appears only when there is something to run.
    if (m_onTap) {
        setCursor(Qt::PointingHandCursor);
    }
}

void AppUserAvatar::mouseReleaseEvent(QMouseEvent* event) {
    // A press that is dragged off the avatar and released outside does not count as a tap.
    if (m_onTap && rect().contains(event->position().toPoint())) {
        m_onTap();
    }
    // The base class gets the event after the handler has run, so the avatar must still exist when
    // the handler returns.
    AppLabeledAvatar::mouseReleaseEvent(event);
}

} // namespace orvo
