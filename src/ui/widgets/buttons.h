#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class QPainter;

namespace orvo {

class InkRipple;

// The kit's pill buttons. Enabled exactly when a press handler is given. The primary pill
// casts one soft shadow (black at 12 %, blur 8) and shows a press ripple clipped to it.
class PrimaryButton : public QAbstractButton {
    Q_OBJECT
public:
    enum class Style { primary, filled, outline };
    explicit PrimaryButton(const QString& label, Style style = Style::primary, QWidget* parent = nullptr);

    void setOnPressed(std::function<void()> handler);
    void setCompact(bool compact);
    void setBackground(std::optional<QColor> color) {
        m_background = color;
        update();
    }
    // The label's and icon's colour; none for the scheme's on-primary colour.
    void setForeground(std::optional<QColor> color);
    // A Material icon drawn before the label at 16 px, 8 px apart; none for a label only.
    void setIcon(std::optional<char16_t> material);
    // The label's weight (100..900); 600 unless set.
    void setFontWeight(int weight);
    // The label's size in logical pixels; none for 16 compact and 18 otherwise.
    void setFontSize(std::optional<int> pixels);
    // Horizontal x vertical padding round the content; none for 24 x 8 compact and 24 x 12 otherwise.
    void setPadding(std::optional<QSize> padding);
    // As wide as its content; otherwise the button takes the width its parent offers.
    void setWrapToContent(bool wrap);
    // The label follows a larger desktop text by this part of its extra factor; none for
    // the client's own damping.
    void setTextDamping(std::optional<double> factor);

    // The colours in force (a disabled primary button is drawn at 85 %).
    QColor backgroundColor() const;
    QColor foregroundColor() const;
    QSize padding() const;
    QFont labelFont() const;
    // The icon, gap and label's width, centred in the button.
    int contentWidth() const;
    QSize sizeHint() const override;
    // The pill as drawn, in the button's coordinates.
    QPainterPath pillPath() const;
    InkRipple* ripple() const { return m_ripple; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    InkRipple* m_ripple = nullptr;
    bool m_compact = false;
    bool m_wrap = false;
    int m_weight = 600;
    std::optional<QColor> m_background;
    std::optional<QColor> m_foreground;
    std::optional<char16_t> m_icon;
    std::optional<int> m_fontSize;
    std::optional<QSize> m_padding;
    std::optional<double> m_damping;
    std::function<void()> m_onPressed;
};

// A count in a circle (a pill for wider numbers); prints the full number. Without a
// colour it takes the scheme's primary colour. Its corners and side padding follow the
// text scale in force; the digits keep their designed size.
class BadgeIcon : public QWidget {
    Q_OBJECT
public:
    explicit BadgeIcon(int count, std::optional<QColor> color = std::nullopt, QWidget* parent = nullptr);
    QColor color() const;
    // The text scale the badge measures (the desktop's, damped as the client's texts are).
    static double textScale();
    QSize sizeHint() const override;
    // The badge of `count` as this widget draws it, for rows a list delegate paints: its size,
    // and the badge drawn with its top left at `topLeft`.
    static QSize sizeFor(qint64 count);
    static void paint(QPainter& painter, QPointF topLeft, qint64 count, const QColor& color);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static QFont digitsFont();
    int m_count;
    std::optional<QColor> m_color;
};

// The app-bar count text: up to 999, "999+" above.
QString appBarCountText(int count);

// A circle 24 x 24: filled with the primary colour and a check when true;
// transparent with a grey ring for false or none.
class CircleCheckBox : public QWidget {
    Q_OBJECT
public:
    explicit CircleCheckBox(std::optional<bool> value, QWidget* parent = nullptr);
    QSize sizeHint() const override { return {24, 24}; }
    // The mark in the 24 x 24 square at `topLeft`, for list delegates that paint their rows.
    static void paint(QPainter& painter, const QPointF& topLeft, std::optional<bool> value);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_checked;
};

} // namespace orvo
