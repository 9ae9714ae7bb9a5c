#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QWidget>

#include <functional>
#include <optional>

namespace orvo {

// The kit's pill buttons. Enabled exactly when a press handler is given.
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
    // The colours in force (a disabled primary button is drawn at 85 %).
    QColor backgroundColor() const;
    QColor foregroundColor() const;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Style m_style;
    bool m_compact = false;
    std::optional<QColor> m_background;
    std::function<void()> m_onPressed;
};

// A count in a circle (a pill for wider numbers); prints the full number.
class BadgeIcon : public QWidget {
    Q_OBJECT
public:
    explicit BadgeIcon(int count, QColor color = QColor::fromRgba(0xFFED4B44), QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_count;
    QColor m_color;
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

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_checked;
};

} // namespace orvo
