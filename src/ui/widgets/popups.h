#pragma once

#include <QColor>
#include <QImage>
#include <QMarginsF>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QPropertyAnimation;
class QVariantAnimation;

namespace orvo {

class InkRipple;

// Where a card popup's pill and content sit: visible, the content is pushed down
// by the height (40 by default) and the pill's top is 0; hidden, the content
// is at 0 and the pill sits above the top edge (−80 by default, −height).
struct CardPopupOffsets {
    int contentTop = 0;
    int popupTop = 0;
    bool operator==(const CardPopupOffsets&) const = default;
};
CardPopupOffsets cardPopupOffsets(bool visible, std::optional<int> height);

bool unreadMessagesPopupVisible(bool enabled, int unreadCount);

// A list with a pill that slides down from its top edge and pushes it down.
class CardPopup : public QWidget {
    Q_OBJECT
public:
    CardPopup(QWidget* content, QWidget* popup, std::optional<int> height = std::nullopt,
              int durationMs = 300, QWidget* parent = nullptr);
    void setPopupVisible(bool visible);
    bool isPopupVisible() const { return m_visible; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place(bool animate);

    QWidget* m_content;
    QWidget* m_popup;
    std::optional<int> m_height;
    int m_duration;
    bool m_visible = false;
};

// The pill: a text on the primary colour (white in the dark theme), rounded,
// inside a margin; a tap on the pill ripples in the text's colour and runs the handler.
class PrimaryNotificationPopup : public QWidget {
    Q_OBJECT
public:
    PrimaryNotificationPopup(const QString& text, int radius = 16,
                             std::optional<QColor> background = std::nullopt, QWidget* parent = nullptr);
    std::function<void()> onTap;
    QColor backgroundColor() const;
    QColor textColor() const;

    void setText(const QString& text);
    QString text() const { return m_text; }
    // A bold text 8 px after the main one ("Stop", "Retry").
    void setTrailingText(const QString& text);
    QString trailingText() const { return m_trailing; }
    void setBackground(std::optional<QColor> background);
    void setTextColor(std::optional<QColor> color);
    void setShadow(bool shadow);
    void setMargins(QMargins margins);
    void setRadius(int radius);
    void setHorizontalPadding(int padding);
    // The texts keep their designed 16 px whatever the desktop's text scale.
    void setFixedTextSize(bool fixed);
    // The font the main text is drawn in (600: the trailing text's).
    QFont textFont(int weight = 400) const;
    // What is drawn now: a change of colour, margin or corner radius moves there over 300 ms.
    QColor shownBackground() const;
    static constexpr int kChangeMs = 300;
    // Where the pill is drawn: its content's width plus the padding, 32 high,
    // centred inside the margins.
    QRectF pillRect() const;
    QPainterPath pillPath() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // The look a change starts from or ends at.
    struct Look {
        QColor background;
        QMarginsF margins;
        double radius = 0;
    };
    Look targetLook() const;
    Look shownLook() const;
    // Moves from what is drawn now towards the current settings.
    void changeLook(const Look& from);

    QString m_text;
    QString m_trailing;
    int m_radius;
    std::optional<Look> m_from;
    QPointer<QVariantAnimation> m_change;
    double m_progress = 1;
    std::optional<QColor> m_background;
    std::optional<QColor> m_textColor;
    bool m_shadow = true;
    QMargins m_margins{0, 4, 0, 4};
    int m_padding = 16;
    bool m_fixedTextSize = false;
    InkRipple* m_ripple;
};

} // namespace orvo
