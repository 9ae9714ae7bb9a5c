#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QTimer;

namespace orvo {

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
    explicit PrimaryButtonOutline(const QString& label, std::optional<QColor> color = std::nullopt,
                                  QWidget* parent = nullptr);
    QColor borderColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<QColor> m_color;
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

// A one-line text chip, bordered and filled when selected.
class LabelButton : public KitButton {
    Q_OBJECT
public:
    LabelButton(const QString& label, QColor color, bool selected = false, bool bordered = true,
                QWidget* parent = nullptr);
    void setSelected(bool selected);
    bool isSelected() const { return m_selected; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    bool m_selected;
    bool m_bordered;
};

// An 80 x 80 tap area: an icon over a label. The glyph is a Material icon's text
// (`AppIcons::text`).
class IconLabelButton : public KitButton {
    Q_OBJECT
public:
    IconLabelButton(const QString& glyph, const QString& label, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {80, 80}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_glyph;
    QColor m_color;
};

// The next-step button: a primary circle with a forward arrow, or a ring that
// cannot be pressed while loading.
class CircleButton : public KitButton {
    Q_OBJECT
public:
    explicit CircleButton(QWidget* parent = nullptr);
    void setLoading(bool loading);
    bool isLoading() const { return m_loading; }
    void setOnPressed(std::function<void()> handler);
    QSize sizeHint() const override { return {60, 60}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_loading = false;
    int m_angle = 0;
    QTimer* m_spin;
};

// The call controls' round button with on and off looks; the icons are Material
// icons' texts (`AppIcons::text`).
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
    Look m_look;
    bool m_on = false;
};

// A round close button; without a handler it closes the route (screen) it sits on.
class OrvoCloseButton : public KitButton {
    Q_OBJECT
public:
    explicit OrvoCloseButton(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {34, 34}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A tappable row: avatar, title/subtitle/description column, trailing view, chevron.
class PrimaryListItem : public QWidget {
    Q_OBJECT
public:
    PrimaryListItem(QWidget* avatar, const QString& title, const std::optional<QString>& subtitle,
                    const std::optional<QString>& description, QWidget* trailing = nullptr,
                    QWidget* parent = nullptr);
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
};

// A top-aligned row: leading, main (taking the width), trailing; optional bottom hairline.
class ListItem : public QWidget {
    Q_OBJECT
public:
    ListItem(QWidget* main, QWidget* leading = nullptr, QWidget* trailing = nullptr,
             bool bottomDivider = false, QWidget* parent = nullptr);
    void setBackground(std::optional<QColor> color);
    std::function<void()> onTap;

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_divider;
    std::optional<QColor> m_background;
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
// colours with a white bold 18 pt label; an optional fixed size.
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
    std::optional<QSize> m_fixedSize;
};

} // namespace orvo
