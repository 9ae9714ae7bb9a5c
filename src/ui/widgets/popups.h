#pragma once

#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

class QPropertyAnimation;

namespace orvo {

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

// The pill: a text on the primary colour (white in the dark theme), rounded.
class PrimaryNotificationPopup : public QWidget {
    Q_OBJECT
public:
    PrimaryNotificationPopup(const QString& text, int radius = 16,
                             std::optional<QColor> background = std::nullopt, QWidget* parent = nullptr);
    std::function<void()> onTap;
    QColor backgroundColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString m_text;
    int m_radius;
    std::optional<QColor> m_background;
};

} // namespace orvo
