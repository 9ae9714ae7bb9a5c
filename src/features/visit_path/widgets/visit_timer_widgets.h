#pragma once

#include "features/visit_path/visit_path_reminder_state.h"
#include "foundation/async/subscription.h"
#include "ui/theme/app_theme.h"

#include <QAbstractButton>
#include <QColor>
#include <QDateTime>
#include <QFont>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

class QLabel;
class QHBoxLayout;
class QVBoxLayout;

namespace orvo {

class VisitPathReminderCubit;

// The Material Icons code points the visit-path screens draw.
namespace VisitPathIcon {
inline constexpr char16_t bell = 0xe7f4;        // notifications
inline constexpr char16_t visitLog = 0xe889;    // history
inline constexpr char16_t clockIn = 0xea77;     // login
inline constexpr char16_t clockOut = 0xe9ba;    // logout
inline constexpr char16_t myLocation = 0xe55c;  // my_location
inline constexpr char16_t locationPin = 0xe0c8; // location_on
inline constexpr char16_t calendar = 0xe935;    // calendar_today
inline constexpr char16_t refresh = 0xe5d5;
inline constexpr char16_t edit = 0xe3c9;
inline constexpr char16_t signature = 0xe155; // gesture
inline constexpr char16_t arrowDown = 0xe5c5; // arrow_drop_down
} // namespace VisitPathIcon

// Hours (modulo 24: whole days are not shown), minutes and seconds, two digits each.
struct VisitTimerFields {
    QString hours, minutes, seconds;
    bool operator==(const VisitTimerFields&) const = default;
};
VisitTimerFields splitVisitTimer(std::chrono::milliseconds duration);
// "HH:MM:SS" of the same split.
QString visitTimerText(std::chrono::milliseconds duration);

// A "Metropolis" font of a logical size and weight.
QFont visitPathFont(double size, int weight = 400);
// The theme's headline colour, which stands for the small-headline text of the timers.
QColor visitHeadlineColor();

// Two characters, each in a box exactly as wide as "0" in the digit font, so the
// timer does not jitter as digits change; the label under them unless compact.
class VisitTimerDigit : public QWidget {
    Q_OBJECT
public:
    VisitTimerDigit(QFont digitFont, QColor digitColor, QString label, QFont labelFont, QColor labelColor,
                    bool compact, QWidget* parent = nullptr);
    void setValue(const QString& value);
    void setStyle(QFont digitFont, QColor digitColor, QFont labelFont, QColor labelColor);
    QString value() const { return m_value; }
    int cellWidth() const;
    const QFont& digitFont() const { return m_digitFont; }
    QColor digitColor() const { return m_digitColor; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_value = QStringLiteral("00");
    QFont m_digitFont;
    QColor m_digitColor;
    QString m_label;
    QFont m_labelFont;
    QColor m_labelColor;
    bool m_compact;
};

// The large hours-minutes-seconds timer.
class VisitTimerDisplay : public QWidget {
    Q_OBJECT
public:
    explicit VisitTimerDisplay(bool compact = false, QWidget* parent = nullptr);
    void setDuration(std::chrono::milliseconds duration);
    void setActive(bool active);
    // Read at every restyle, which a change of the theme runs: a theme role follows it.
    void setColor(std::optional<ThemeColor> color);

    // 40; compact: 28 when the window is wider than 760 physical pixels, else 26.
    static int digitSizeFor(bool compact, std::optional<double> physicalWindowWidth);
    int digitSize() const;
    VisitTimerDigit* hours() const { return m_hours; }
    VisitTimerDigit* minutes() const { return m_minutes; }
    VisitTimerDigit* seconds() const { return m_seconds; }
    QString text() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void restyle();

    bool m_compact;
    bool m_active = false;
    std::optional<ThemeColor> m_color;
    VisitTimerDigit* m_hours;
    VisitTimerDigit* m_minutes;
    VisitTimerDigit* m_seconds;
    QList<QLabel*> m_separators;
    QObject* m_watchedWindow = nullptr;
};

// Shows the active clock-out reminder's minutes beside a bell; nothing (no space)
// while no reminder is active.
class VisitActiveReminder : public QWidget {
    Q_OBJECT
public:
    VisitActiveReminder(VisitPathReminderCubit& reminder, std::optional<ThemeColor> color, bool compact,
                        QWidget* parent = nullptr);
    QLabel* textLabel() const { return m_text; }
    // The colour of the bell and the text; none: the body text colour at half opacity. Drawn again
    // at every change of the theme.
    void setColor(std::optional<ThemeColor> color);

private:
    void render(const VisitPathReminderState& state);

    VisitPathReminderCubit& m_reminder;
    std::optional<ThemeColor> m_color;
    bool m_compact;
    QLabel* m_icon;
    QLabel* m_text;
    Subscription m_state;
};

// A pill button with its own colours, the label in 20 pt bold; enabled exactly
// while a handler is set.
class VisitPillButton : public QAbstractButton {
    Q_OBJECT
public:
    // The colours are read at each paint: theme roles follow changes of the theme.
    VisitPillButton(const QString& label, ThemeColor background, ThemeColor foreground,
                    QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> handler);
    void setColors(ThemeColor background, ThemeColor foreground);
    // The whole button drawn at this opacity (it stays pressable).
    void setOpacity(double opacity) {
        m_opacity = opacity;
        update();
    }
    QColor background() const { return m_background.now(); }
    QColor foreground() const { return m_foreground.now(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    ThemeColor m_background;
    ThemeColor m_foreground;
    double m_opacity = 1.0;
    std::function<void()> m_onPressed;
};

// The clock-in/clock-out button.
using ClockButton = VisitPillButton;

// The one-line timer bar with its button.
class VisitPathTimerToolbar : public QWidget {
    Q_OBJECT
public:
    struct Options {
        QString buttonLabel;
        bool inverted = false;
        bool active = false;
        bool compact = false;
        bool danger = false;
        std::function<void()> onPressed;
    };
    VisitPathTimerToolbar(VisitPathReminderCubit& reminder, QWidget* parent = nullptr);
    void configure(std::chrono::milliseconds duration, Options options);

    // Narrow when compact or at most 350 wide: the reminder stands under the timer.
    bool isNarrow() const;
    VisitTimerDisplay* timer() const { return m_timer; }
    VisitPillButton* button() const { return m_button; }
    VisitActiveReminder* underReminder() const { return m_under; }
    VisitActiveReminder* besideReminder() const { return m_beside; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void placeReminder();

    Options m_options;
    VisitTimerDisplay* m_timer;
    VisitActiveReminder* m_under;
    VisitActiveReminder* m_beside;
    QWidget* m_underBox;
    QWidget* m_besideBox;
    VisitPillButton* m_button;
};

// An icon with a label (beside or under it); the whole area is one tap target that
// does nothing without a handler.
class VisitActionButton : public QAbstractButton {
    Q_OBJECT
public:
    // The colour is read at each paint: a theme role follows changes of the theme.
    VisitActionButton(char16_t icon, const QString& label, bool horizontal, ThemeColor color,
                      QWidget* parent = nullptr);
    void setOnPressed(std::function<void()> handler);
    void setLabel(const QString& label);
    void setColor(ThemeColor color);
    QColor color() const { return m_color.now(); }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    char16_t m_icon;
    bool m_horizontal;
    ThemeColor m_color;
    std::function<void()> m_onPressed;
};

// A dated time stamp: optional icon, optional title, "MM/dd/yyyy" and "hh:mm:ss a".
class VisitClockInLog : public QWidget {
    Q_OBJECT
public:
    VisitClockInLog(const QDateTime& time, Qt::Alignment alignment, std::optional<char16_t> icon = {},
                    std::optional<QString> title = {}, std::optional<double> textSize = {},
                    std::optional<QColor> textColor = {}, QWidget* parent = nullptr);
    QLabel* dateLabel() const { return m_date; }
    QLabel* timeLabel() const { return m_time; }

private:
    QLabel* m_date;
    QLabel* m_time;
};

// One start-to-end entry: the start, the time between (to now without an end) and the end.
class VisitLogItem : public QWidget {
    Q_OBJECT
public:
    VisitLogItem(const QDateTime& start, const std::optional<QDateTime>& end, std::optional<double> textSize,
                 bool compact, QWidget* parent = nullptr);
    QLabel* elapsedLabel() const { return m_elapsed; }
    VisitClockInLog* startLog() const { return m_start; }
    VisitClockInLog* endLog() const { return m_end; }

private:
    VisitClockInLog* m_start;
    VisitClockInLog* m_end;
    QLabel* m_elapsed;
};

} // namespace orvo
