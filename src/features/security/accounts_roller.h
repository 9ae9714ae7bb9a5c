#pragma once

#include <QRectF>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QScrollArea;

namespace orvo {

class AppLabeledAvatar;

// One kept account's tile: avatar with a ring and badge, and the name.
class WelcomeAccountButton : public QWidget {
    Q_OBJECT
public:
    WelcomeAccountButton(const std::optional<QString>& avatarUrl, const QString& name, bool selected,
                         bool destructive, std::function<void()> onTap, std::function<void()> onLongPress,
                         QWidget* parent = nullptr);
    bool isSelected() const { return m_selected; }
    bool isDestructive() const { return m_destructive; }
    QString name() const { return m_name; }
    // The selection or removal ring round the avatar's circle.
    QRectF ringRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    QString m_name;
    bool m_selected;
    bool m_destructive;
    std::function<void()> m_onTap;
    std::function<void()> m_onLongPress;
    qint64 m_pressedAtMs = -1;
    QWidget* m_avatar = nullptr;
};

// A centred, sideways-scrolling row of tiles; no height without tiles.
class AccountsRoller : public QWidget {
    Q_OBJECT
public:
    explicit AccountsRoller(QWidget* parent = nullptr);
    void setTiles(int count, const std::function<QWidget*(int)>& builder);
    QList<WelcomeAccountButton*> tiles() const;

private:
    QScrollArea* m_scroll;
    QWidget* m_row = nullptr;
};

} // namespace orvo
