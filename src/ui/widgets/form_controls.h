#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QElapsedTimer>
#include <QHash>
#include <QMargins>
#include <QPointer>
#include <QSize>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QVariantAnimation;

class QPainter;

namespace orvo {

struct AppThemeData;

// A round check box drawn in the primary colour (white in the dark theme).
class RoundCheckBox : public QAbstractButton {
    Q_OBJECT
public:
    explicit RoundCheckBox(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;
};

// `text` as drawn at `width` in `font`, kept to `maxLines` lines (its own line breaks kept);
// when more would follow, the last kept line ends with an ellipsis within the width.
QStringList clampedLines(QString text, const QFont& font, int width, int maxLines);

// Text on at most a few lines (two unless set), the last cut with an ellipsis when the text
// needs more; a cut text is whole in the tooltip unless that is turned off. Its height follows
// its width; its width hint is the whole text's, so owners that must not widen set an
// ignoring size policy.
class ClampedLabel : public QWidget {
    Q_OBJECT
public:
    explicit ClampedLabel(const QString& text, QWidget* parent = nullptr, int maxLines = 2);
    void setText(const QString& text);
    QString text() const { return m_text; }
    void setColor(const QColor& color);
    void setMaxLines(int lines);
    // Lines stand this many times the font's size apart (1.0 unless set); none: the font's
    // own line spacing.
    void setLineHeight(std::optional<double> factor);
    void setToolTipWhenCut(bool on);
    // The lines as drawn at the current width.
    QStringList shownLines() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void updateToolTip();
    int lineStep() const;

    QString m_text;
    QColor m_color;
    int m_maxLines;
    std::optional<double> m_lineHeight = 1.0;
    bool m_toolTipWhenCut = true;
};

// A round check box with a label in a 32-pixel row aligned to its end; a tap anywhere on
// the row flips the value. Without an on-changed handler the whole row is disabled.
class CheckboxLabelled : public QWidget {
    Q_OBJECT
public:
    CheckboxLabelled(std::optional<bool> value, const QString& label, bool expand = false,
                     QWidget* parent = nullptr);
    void setValue(std::optional<bool> value);
    void setOnChanged(std::function<void(bool)> handler);
    // With expand the label takes the remaining width and the row its parent's width.
    void setExpand(bool expand);
    bool value() const { return m_value.value_or(false); }
    bool isPressed() const { return m_pressed; }
    RoundCheckBox* box() const { return m_box; }
    ClampedLabel* label() const { return m_label; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    std::optional<bool> m_value;
    RoundCheckBox* m_box;
    ClampedLabel* m_label;
    std::function<void(bool)> m_onChanged;
    bool m_expand = false;
    bool m_pressed = false;
};

// A 24-pixel check mark glyph, checked or not, cross-fading between the two in 100 ms;
// no tap handling of its own.
class CustomCheckBox : public QWidget {
    Q_OBJECT
public:
    static constexpr int kFadeMs = 100;

    explicit CustomCheckBox(bool checked, QWidget* parent = nullptr);
    void setChecked(bool checked);
    bool isChecked() const { return m_checked; }
    // How far the shown glyph has faded in: 1 once the change has ended.
    double fadeProgress() const;
    QSize sizeHint() const override { return {24, 24}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_checked;
    QVariantAnimation* m_fade;
};

// The multi-select marks of a list's painted rows: each row's mark cross-fades over
// CustomCheckBox::kFadeMs when its value changes, as a CustomCheckBox does, and the list is
// repainted while any fade runs.
class CheckMarkFades : public QObject {
    Q_OBJECT
public:
    // Milliseconds on a steady clock; by default the fades' own.
    using Clock = std::function<qint64()>;
    explicit CheckMarkFades(QObject* parent = nullptr, Clock clock = {});
    // How far the mark of the row `key`, now `checked`, has faded in: 1 once its change has
    // ended, and for a row seen for the first time. `repaint` is redrawn while fading.
    double shown(const QString& key, bool checked, QWidget* repaint);
    // Rows leave selection mode: no fade is owed.
    void clear();
    // Whether a fade runs: the list is being repainted for it.
    bool isFading() const { return m_tick.isActive(); }
    // How many fades have started.
    int startedCount() const { return m_started; }

private:
    struct Mark {
        bool checked;
        std::optional<qint64> changedAt; // none: never changed while seen
    };
    double progressOf(const Mark& mark) const;
    QHash<QString, Mark> m_marks;
    QElapsedTimer m_elapsed;
    Clock m_clock;
    QTimer m_tick;
    QPointer<QWidget> m_repaint;
    qint64 m_lastChange = 0;
    int m_started = 0;
};

// A sliding switch's rounded track in `track` (on or off, half transparent when disabled) with
// its white thumb at the end it is set to; for views that draw a switch inside a larger control.
void paintSwitchTrack(QPainter& painter, const QRectF& track, bool checked, bool enabled, QColor on,
                      QColor off);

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

// A label at the start and a switch at the end; disabled without a handler. A desktop text
// scale above 100 % enlarges the row by half of the extra scale.
class LabeledSwitcher : public QWidget {
    Q_OBJECT
public:
    static constexpr double kTextDamping = 0.5;
    // The label's point size under a desktop text scale.
    static double labelPointSize(double systemScale);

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
    // Colours left out are the theme's text-button ones; the padding is around the button.
    struct Look {
        QMargins padding;
        std::optional<QColor> foreground;
        std::optional<QColor> background;
        // A foreground taken from the theme in use, followed as the theme changes (in place of
        // the text-button one where no fixed foreground is given).
        QColor (*foregroundOf)(const AppThemeData& theme) = nullptr;
    };

    DropdownLikeButton(QWidget* content, bool expand = false, QWidget* parent = nullptr);
    DropdownLikeButton(QWidget* content, bool expand, const Look& look, QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> handler);
    QColor foreground() const;
    QColor background() const;
    QLabel* arrow() const { return m_arrow; }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool hitButton(const QPoint& pos) const override { return buttonRect().contains(pos); }

private:
    QRect buttonRect() const;
    void applyColors();

    Look m_look;
    QWidget* m_content;
    QLabel* m_arrow;
    std::function<void()> m_onPressed;
};

} // namespace orvo
