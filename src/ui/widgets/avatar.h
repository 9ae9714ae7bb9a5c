#pragma once

#include "domain/contacts/avatar.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/contacts/presence_status.h"

#include <QColor>
#include <QFont>
#include <QImage>
#include <QSizeF>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QPainter;

namespace orvo {

// The initials of a name: trimmed, upper-cased, split at white space and "/";
// first letters of the first two parts, or the first two letters of one part.
QString avatarInitials(const std::optional<QString>& name);
// The presence mark's colour; an absent status is drawn like offline.
QColor presenceColor(std::optional<PresenceStatus> status);

enum class AppLabeledAvatarLabelPosition { below, over };

// The avatar's circle with a Material icon in it, as `AppLabeledAvatar` draws one, for list
// delegates that paint their rows instead of holding a widget per row.
void paintGlyphAvatar(QPainter& painter, const QRectF& circle, char16_t materialIcon);

// The pieces of an `AppLabeledAvatar`, for list delegates that paint their rows, so a painted
// row's avatar is the widget's. The circle on its white disc with the picture (scaled to cover),
// else the OrvoIcons glyph, else `text`; then its hairline outline.
void paintAvatarCircle(QPainter& painter, const QRectF& circle, const QImage& picture,
                       std::optional<char16_t> glyph, const QString& text,
                       std::optional<QColor> background = std::nullopt,
                       std::optional<double> textSize = std::nullopt);
// The centred square of a picture: drawn into a circle it covers it, undistorted.
QRectF avatarCoverSquare(const QImage& picture);
// The presence mark on the circle's edge at the lower right.
void paintAvatarPresence(QPainter& painter, const QRectF& circle, std::optional<PresenceStatus> status);
// A label of the given (already translated) text centred on the circle's bottom edge.
void paintAvatarOverLabel(QPainter& painter, const QRectF& circle, const QString& text, const QColor& color);
// The size of that label's pill.
QSizeF avatarOverLabelBox(const QString& text);

// What an avatar shows for a contact of a kind.
struct ContactAvatarContent {
    std::optional<char16_t> glyph; // OrvoIcons code point instead of initials
    std::optional<QString> labelKey;
    QColor labelColor;
    bool presence = false;
};
ContactAvatarContent contactAvatarContent(OrvoContactType type);
// The address a picture reference is loaded from: the thumbnail, else the
// picture; none when missing, empty or one of the built-in default pictures.
std::optional<QString> avatarPictureAddress(const std::optional<Avatar>& avatar);

// Something drawn over an avatar's circle (given in the avatar's coordinates), under its presence
// mark and an over label.
using AvatarOverlay = std::function<void(QPainter& painter, const QRectF& circle)>;

// The circular avatar: picture, glyph or initials, presence mark, optional label.
class AppLabeledAvatar : public QWidget {
    Q_OBJECT
public:
    explicit AppLabeledAvatar(int size = 40, QWidget* parent = nullptr);

    void setName(const std::optional<QString>& name);
    void setImage(const QImage& image);
    // The address of the picture to show: the installed picture source loads it, and
    // until it arrives (or when it cannot be loaded) the glyph or initials show.
    void setImageAddress(const std::optional<QString>& address);
    const std::optional<QString>& imageAddress() const { return m_address; }
    // True while a picture (given or loaded) fills the circle.
    bool showsPicture() const { return !shownImage().isNull(); }
    void setGlyph(std::optional<char16_t> glyph);
    // The circle's colour (none: the theme's primary colour at 25 %).
    void setBackgroundColor(std::optional<QColor> color);
    std::optional<QColor> backgroundColor() const { return m_background; }
    // Drawn over the circle in the given order, before the presence mark and the label.
    void setOverlays(std::vector<AvatarOverlay> overlays);
    void setPresence(std::optional<PresenceStatus> status, bool show);
    void setLabel(const std::optional<QString>& text, QColor color,
                  AppLabeledAvatarLabelPosition position = AppLabeledAvatarLabelPosition::over);
    // The glyph, label and presence mark a contact of `type` shows; only a user
    // shows its presence (when `showPresence`).
    void setContactKind(OrvoContactType type, std::optional<PresenceStatus> presence, bool showPresence);
    std::optional<char16_t> glyph() const { return m_glyph; }
    const std::optional<QString>& label() const { return m_label; }
    QColor labelColor() const { return m_labelColor; }
    bool showsPresence() const { return m_showPresence; }
    std::optional<PresenceStatus> presence() const { return m_presence; }
    QString initials() const { return avatarInitials(m_name); }
    // The initials' size (none: 15 for every 40 of the avatar's size).
    void setInitialsPointSize(std::optional<double> size);
    double initialsPointSize() const { return m_initialsSize.value_or(m_size * 15.0 / 40.0); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const QImage& shownImage() const { return m_image.isNull() ? m_loaded : m_image; }
    void takeLoaded(const QString& address);
    // The label's text as drawn, and its box's size.
    QString labelText() const;
    QSizeF labelBox() const;

    int m_size;
    std::optional<QString> m_name;
    QImage m_image;
    std::optional<QString> m_address;
    QImage m_loaded;
    QMetaObject::Connection m_source;
    std::optional<char16_t> m_glyph;
    std::optional<QColor> m_background;
    std::optional<double> m_initialsSize;
    std::vector<AvatarOverlay> m_overlays;
    std::optional<PresenceStatus> m_presence;
    bool m_showPresence = false;
    std::optional<QString> m_label;
    QColor m_labelColor;
    AppLabeledAvatarLabelPosition m_labelPosition = AppLabeledAvatarLabelPosition::over;
};

// A user's avatar from a name and a picture reference: "UN" without a name,
// the label box in #0069A6 without text, a tap runs the handler.
class AppUserAvatar : public AppLabeledAvatar {
    Q_OBJECT
public:
    AppUserAvatar(const std::optional<QString>& name, const std::optional<Avatar>& avatar,
                  std::optional<PresenceStatus> presence, int size, bool showPresence,
                  std::function<void()> onTap = {}, QWidget* parent = nullptr);

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> m_onTap;
};

} // namespace orvo
