#pragma once

#include "ui/theme/app_theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QMargins>
#include <QPainterPath>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QHBoxLayout;
class QLabel;
class QMouseEvent;
class QTimer;
class QVariantAnimation;

namespace orvo {

class InkRipple;

// The tap of a row with a handler: a primary press that ends on the row. Secondary clicks and
// presses dragged off the row are not taps.
class PrimaryTap {
public:
    // Whether the press is the tap's (a primary press on a row that has a handler).
    bool press(const QMouseEvent& event, bool tappable);
    // Whether the release ends a tap on `area`.
    bool release(const QMouseEvent& event, const QRect& area);

private:
    bool m_pressed = false;
};

// A painted kit button: enabled exactly when a press handler is given.
class KitButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit KitButton(QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> handler);

protected:
    std::function<void()> m_onPressed;
};

// An outlined pill: the secondary colour's border and the primary colour's
// label; on-tertiary for both while disabled.
class PrimaryButtonOutline : public KitButton {
    Q_OBJECT
public:
    // What a caller's label style changes of the large-label style.
    struct LabelStyle {
        std::optional<int> size;
        std::optional<int> weight;
        std::optional<QColor> color;
    };
    explicit PrimaryButtonOutline(const QString& label, std::optional<QColor> color = std::nullopt,
                                  QWidget* parent = nullptr);
    void setCompact(bool compact);
    // Inner padding: none unless padded; 16 x 4 compact, 24 x 12 otherwise.
    void setPadded(bool padded);
    void setLabelStyle(LabelStyle style);
    QColor borderColor() const;
    QColor labelColor() const;
    QFont labelFont() const;
    QSize padding() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_color;
    bool m_compact = false;
    bool m_padded = false;
    LabelStyle m_style;
};

// A filled button that follows an optional busy flag: disabled while busy.
class LabeledOutlineButton : public KitButton {
    Q_OBJECT
public:
    explicit LabeledOutlineButton(const QString& label, QWidget* parent = nullptr);
    void setBusy(std::optional<bool> busy);
    void setOnPressed(std::function<void()> handler);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void refresh();
    std::optional<bool> m_busy;
};

// A one-line text chip, bordered and filled when selected; a change of selection
// blends its colours over 100 ms.
class LabelButton : public KitButton {
    Q_OBJECT
public:
    static constexpr int kChangeMs = 100;
    // `color` may be a theme role, read at each paint so the chip follows changes of the theme.
    LabelButton(const QString& label, ThemeColor color, bool selected = false, bool bordered = true,
                QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    // The label at 10 px in place of 12 (unless a size is given).
    void setSmall(bool small);
    void setFontSize(std::optional<int> pixels);
    void setCornerRadius(double radius);
    int labelPixelSize() const;
    double cornerRadius() const { return m_radius; }
    // The fill and label colours drawn now (mid-change while the blend runs).
    QColor fillColor() const;
    QColor labelColor() const;
    QSize sizeHint() const override;
    // The chip as drawn; the ripple follows its corner radius.
    QPainterPath chipPath() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fillFor(bool selected) const;
    QColor labelFor(bool selected) const;
    ThemeColor m_color;
    bool m_selected;
    bool m_bordered;
    bool m_small = false;
    std::optional<int> m_fontSize;
    double m_radius = 8;
    // 0 shows the previous selection, 1 the current one.
    double m_blend = 1;
    InkRipple* m_ripple;
    QVariantAnimation* m_change;
};

// An 80 x 80 tap area: an icon over a label. The glyph is a Material icon's text
// (`AppIcons::text`). A label wider than the area wraps, and the area grows down to hold it.
class IconLabelButton : public KitButton {
    Q_OBJECT
public:
    // `color` is read at each paint: a theme role follows changes of the theme.
    IconLabelButton(const QString& glyph, const QString& label, ThemeColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QFont labelFont() const;

    QString m_glyph;
    ThemeColor m_color;
};

// The next-step button: a primary circle with a forward arrow, or a ring that
// cannot be pressed while loading.
class CircleButton : public KitButton {
    Q_OBJECT
public:
    static constexpr int kSwitchMs = 100;
    static constexpr int kRingSize = 56;
    explicit CircleButton(QWidget* parent = nullptr);
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setOnPressed(std::function<void()> handler);
    QSize sizeHint() const override { return {60, 60}; }
    // How far the new state has scaled in (1 once the switch is over).
    double switchProgress() const { return m_switch; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void paintState(QPainter& painter, bool loading, double scale);
    bool m_loading = false;
    int m_angle = 0;
    double m_switch = 1;
    QTimer* m_spin;
    QVariantAnimation* m_switcher;
};

// The call controls' round button with on and off looks; the icons are Material
// icons' texts (`AppIcons::text`). Its own size keeps 24 x 8 round the icon, and the
// circle fills the shorter side of whatever box it is given.
class CallingButton : public KitButton {
    Q_OBJECT
public:
    struct Look {
        QColor offColor, offIconColor;
        QString offIcon;
        QColor onColor, onIconColor;
        std::optional<QString> onIcon;
        int iconSize = 24;
        bool flat = false;
    };
    explicit CallingButton(Look look, QWidget* parent = nullptr);
    void setOn(bool on);
    QColor currentBackground() const { return m_on ? m_look.onColor : m_look.offColor; }
    QString currentIcon() const { return m_on ? m_look.onIcon.value_or(m_look.offIcon) : m_look.offIcon; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QRectF circleBox() const;
    Look m_look;
    bool m_on = false;
};

// A round close button; without a handler it closes the route (screen) it sits on.
class OrvoCloseButton : public KitButton {
    Q_OBJECT
public:
    explicit OrvoCloseButton(QWidget* parent = nullptr);
    // Space round the button (none unless set); it takes no taps.
    void setOuterPadding(QMargins padding);
    // The round button inside the outer padding.
    QRect buttonRect() const;
    QSize sizeHint() const override;

protected:
    bool hitButton(const QPoint& pos) const override;
    void paintEvent(QPaintEvent* event) override;

private:
    QMargins m_outer;
};

// A tappable row: avatar, title/subtitle/description column, trailing view, chevron. With a
// tap handler a press ripples across the row.
class PrimaryListItem : public QWidget {
    Q_OBJECT
public:
    PrimaryListItem(QWidget* avatar, const QString& title, const std::optional<QString>& subtitle,
                    const std::optional<QString>& description, QWidget* trailing = nullptr,
                    QWidget* parent = nullptr);
    std::function<void()> onTap;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    InkRipple* m_ripple;
    PrimaryTap m_tap;
};

// A top-aligned row: leading, main (taking the width), trailing; optional bottom hairline.
class ListItem : public QWidget {
    Q_OBJECT
public:
    ListItem(QWidget* main, QWidget* leading = nullptr, QWidget* trailing = nullptr,
             bool bottomDivider = false, QWidget* parent = nullptr);
    void setBackground(std::optional<QColor> color);
    // The padding round the row (the style's margins unless set).
    void setPadding(QMargins padding);
    QMargins padding() const;
    std::function<void()> onTap;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    QHBoxLayout* m_row;
    bool m_divider;
    std::optional<QColor> m_background;
    PrimaryTap m_tap;
};

// A grey tag with a text and a close mark; the view round it handles taps.
class FilterTag : public QWidget {
    Q_OBJECT
public:
    explicit FilterTag(const QString& text, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_text;
};

// A raised pill (radius 24, padding 16 x 12) on the theme's raised-button
// colours with a white bold 18 pt label; an optional fixed size. It casts the kit's
// raised shadow while it can be pressed.
class PrimaryColoredButton : public KitButton {
    Q_OBJECT
public:
    explicit PrimaryColoredButton(const QString& label, std::optional<QSize> fixedSize = std::nullopt,
                                  QWidget* parent = nullptr);
    QColor backgroundColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // The pill it fills, and its shadow follows: corners of 24, never more than half its height.
    QPainterPath pill() const;

    std::optional<QSize> m_fixedSize;
};

} // namespace orvo
