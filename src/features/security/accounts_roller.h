#pragma once

#include <QFont>
#include <QRectF>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QPainter;
class QScrollArea;
class QScrollBar;
class QTimer;
class QVariantAnimation;

namespace orvo {

class AppLabeledAvatar;

// The lines an account tile shows of a name `width` wide: broken between words, or inside a
// word too long for a line, at most two; `faded` when the name goes on past them (the second
// line then holds the rest of the name and its end fades out at the tile's edge).
struct AccountNameLines {
    QStringList lines;
    bool faded = false;
};
AccountNameLines accountNameLines(const QString& name, const QFont& font, int width);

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
    // How far the selected background and the badge have come in (0 to 1); both move
    // over 100 ms when a tile replaces one that showed them otherwise.
    double backgroundLevel() const { return m_backgroundLevel; }
    double badgeScale() const { return m_badgeScale; }
    // Starts from what `previous` showed and animates to this tile's own look.
    void continueFrom(const WelcomeAccountButton& previous);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    // The ring and the badge, painted by a layer over the avatar so the avatar's circle
    // does not cover them.
    void paintMarks(QPainter& painter) const;

    QString m_name;
    bool m_selected;
    bool m_destructive;
    std::function<void()> m_onTap;
    std::function<void()> m_onLongPress;
    bool m_pressed = false;
    QTimer* m_longPress = nullptr;
    QWidget* m_avatar = nullptr;
    QWidget* m_marks = nullptr;
    double m_backgroundLevel;
    double m_badgeScale;
    // The badge drawn while it scales: this tile's, or the one it replaced while that scales out.
    bool m_badgeDestructive;
    QVariantAnimation* m_backgroundAnimation;
    QVariantAnimation* m_badgeAnimation;
};

// A centred, sideways-scrolling row of tiles; no height without tiles. While shown, its
// height moves over 100 ms, and a rebuilt tile of the same account continues the old one's look.
class AccountsRoller : public QWidget {
    Q_OBJECT
public:
    explicit AccountsRoller(QWidget* parent = nullptr);
    void setTiles(int count, const std::function<QWidget*(int)>& builder);
    QList<WelcomeAccountButton*> tiles() const;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeBar();

    QScrollArea* m_scroll;
    // The sideways scroll bar, laid over the tiles' bottom padding: the area's own would take
    // its height from the row and cut the names' second line.
    QScrollBar* m_bar;
    QWidget* m_row = nullptr;
    QVariantAnimation* m_heightAnimation;
};

} // namespace orvo
