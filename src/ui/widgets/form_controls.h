#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QSize>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

namespace orvo {

// A round check box drawn in the primary colour (white in the dark theme).
class RoundCheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit RoundCheckBox(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {20, 20}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// A check box with a label; a tap anywhere on the row flips the value. Without
// an on-changed handler the whole row is disabled.
class CheckboxLabelled : public QWidget {
    Q_OBJECT
public:
    CheckboxLabelled(std::optional<bool> value, const QString& label, bool expand = false,
                     QWidget* parent = nullptr);
    void setValue(std::optional<bool> value);
    void setOnChanged(std::function<void(bool)> handler);
    bool value() const { return m_value.value_or(false); }
    RoundCheckBox* box() const { return m_box; }
    QLabel* label() const { return m_label; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::optional<bool> m_value;
    RoundCheckBox* m_box;
    QLabel* m_label;
    std::function<void(bool)> m_onChanged;
};

// A 24-pixel check mark glyph, checked or not; no tap handling of its own.
class CustomCheckBox : public QWidget {
    Q_OBJECT
public:
    explicit CustomCheckBox(bool checked, QWidget* parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_checked;
};

// A sliding on/off switch.
class SlidingSwitch : public QAbstractButton {
    Q_OBJECT
public:
    // Its track: the size and the colour while off (on is the theme's primary colour).
    struct Look {
        QSize size{38, 23}; // 75 % of 51 x 31
        QColor off{0xE9, 0xE9, 0xEA};
    };

    explicit SlidingSwitch(QWidget* parent = nullptr);
    QSize sizeHint() const override { return m_look.size; }
    // A switch of another size and off colour than the shared one, fixed at that size.
    void setLook(const Look& look);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Look m_look;
};

// A label at the start and a switch at the end; disabled without a handler.
class LabeledSwitcher : public QWidget {
    Q_OBJECT
public:
    LabeledSwitcher(bool value, const QString& label, QWidget* parent = nullptr);
    void setValue(bool value);
    void setOnChanged(std::function<void(bool)> handler);
    bool value() const;
    SlidingSwitch* switchButton() const { return m_switch; }

private:
    SlidingSwitch* m_switch;
    std::function<void(bool)> m_onChanged;
};

// A text button showing a content view and a down arrow; opens nothing itself.
class DropdownLikeButton : public QAbstractButton {
    Q_OBJECT
public:
    DropdownLikeButton(QWidget* content, bool expand = false, QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> handler);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::function<void()> m_onPressed;
};

} // namespace orvo
