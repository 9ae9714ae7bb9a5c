/*
 * Draws a calendar of one week or one month and reports the day that is picked. The selected day
 * and the focus day are kept apart: paging moves only the focus, which decides the days shown,
 * while picking a day sets both. Every change of selection, focus, view or events ends in rebuild,
 * which throws away the day buttons and creates them again from the current fields.
 */
#include "features/visit_path/widgets/visit_calendar_strip.h"

#include "foundation/time/clock.h"
#include "ui/theme/app_theme.h"

#include <QAbstractButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {
namespace {

// One day: its number, a ring when it is today, filled when selected, a dot for events.
class DayButton : public QAbstractButton {
public:
    // The flags are fixed at construction, so a day's look changes only when rebuild makes a new
    // button.
    DayButton(QDate date, bool selected, bool event, bool inMonth, QWidget* parent)
        : QAbstractButton(parent)
        , m_date(date)
        , m_selected(selected)
        , m_event(event)
        , m_inMonth(inMonth) {
        setText(QString::number(date.day()));
        setCursor(Qt::PointingHandCursor);
        setMinimumSize(36, 44);
    }
    QDate date() const { return m_date; }
    bool hasEventDot() const { return m_event; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const ColorScheme& scheme = currentTheme().scheme;
        // Eight pixels at the bottom are kept for the event dot. At the minimum size of 36 by 44
        // the diameter is min(36, 36) - 4 = 32, so the circle ends at 34 and the dot, centred at
        // 40, stays clear of it.
        const int d = std::min(width(), height() - 8) - 4;
        const QRectF circle((width() - d) / 2.0, 2, d, d);
        if (m_selected) {
            painter.setBrush(scheme.primary);
            painter.setPen(Qt::NoPen);
            painter.drawEllipse(circle);
        } else if (m_date == Clock::now().date()) {
            // The ring is drawn only when the day is not selected; a selected today shows just the
            // fill.
            painter.setBrush(Qt::NoBrush);
            painter.setPen(QPen(scheme.primary, 1));
            painter.drawEllipse(circle);
        }
        QColor text = m_selected ? scheme.onPrimary : currentTheme().textTheme.body.color;
        if (!m_inMonth) {
            // Days of the neighbouring months are faded but can still be picked.
            text.setAlphaF(0.4f);
        }
        painter.setPen(text);
        painter.drawText(circle, Qt::AlignCenter, this->text());
        if (m_event) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(scheme.secondary);
            painter.drawEllipse(QPointF(width() / 2.0, height() - 4), 2.5, 2.5);
        }
    }

private:
    QDate m_date;
    bool m_selected;
    bool m_event;
    bool m_inMonth;
};

QPushButton* flatButton(const QString& text, QWidget* parent) {
    auto* button = new QPushButton(text, parent);
    button->setFlat(true);
    return button;
}

} // namespace

VisitCalendarStrip::VisitCalendarStrip(QDate selected, QWidget* parent)
    : QWidget(parent)
    , m_selected(selected)
    , m_focus(selected) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 4, 8, 12);
    auto* header = new QHBoxLayout();
    m_previous = flatButton(QStringLiteral("\u2039"), this);
    m_next = flatButton(QStringLiteral("\u203A"), this);
    m_title = new QLabel(this);
    m_title->setAlignment(Qt::AlignCenter);
    m_format = flatButton(QString(), this);
    header->addWidget(m_previous);
    header->addWidget(m_title, 1);
    header->addWidget(m_format);
    header->addWidget(m_next);
    column->addLayout(header);
    m_grid = new QGridLayout();
    m_grid->setSpacing(2);
    column->addLayout(m_grid);
    connect(m_previous, &QAbstractButton::clicked, this, [this] { page(-1); });
    connect(m_next, &QAbstractButton::clicked, this, [this] { page(1); });
    connect(m_format, &QAbstractButton::clicked, this, [this] { setMonthView(!m_month); });
    rebuild();
}

// Moves the view to the date without calling the selection handler, so a caller can set the day
// without getting it reported back.
void VisitCalendarStrip::setSelected(QDate date) {
    m_selected = date;
    m_focus = date;
    rebuild();
}

void VisitCalendarStrip::setEvents(QSet<QDate> days) {
    // The owner may pass the same days with each new state; an unchanged set skips the rebuild.
    if (days != m_events) {
        m_events = std::move(days);
        rebuild();
    }
}

// The focus is kept, so the month opens around the week that was shown, and the week view returns
// to the focus day.
void VisitCalendarStrip::setMonthView(bool month) {
    m_month = month;
    rebuild();
}

QDate VisitCalendarStrip::firstShown() const {
    const QDate anchor = m_month ? QDate(m_focus.year(), m_focus.month(), 1) : m_focus;
    // Steps back to Monday, which Qt numbers 1. If the anchor is a Wednesday, 1 - 3 gives -2, two
    // days earlier; a Monday gives 0 and stays.
    return anchor.addDays(1 - anchor.dayOfWeek());
}

QAbstractButton* VisitCalendarStrip::dayButton(QDate date) const {
    for (QAbstractButton* button : m_days) {
        // The cast holds because rebuild is the only place that fills m_days, and it adds
        // DayButton objects.
        if (static_cast<DayButton*>(button)->date() == date) {
            return button;
        }
    }
    return nullptr;
}

void VisitCalendarStrip::page(int direction) {
    // addMonths shortens a day the target month lacks: from the 31st, paging into a 30-day month
    // focuses the 30th, and paging back gives the 30th. The selected day is not touched.
    m_focus = m_month ? m_focus.addMonths(direction) : m_focus.addDays(7 * direction);
    rebuild();
}

void VisitCalendarStrip::rebuild() {
    for (QAbstractButton* button : m_days) {
        delete button;
    }
    m_days.clear();
    // The deleted day buttons have already dropped out of the layout, so what is taken here is the
    // row of weekday names. A layout item does not own its widget, so both are deleted.
    while (QLayoutItem* item = m_grid->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const QLocale english(QLocale::English);
    // A week that spans two months is titled after the month of the focus day.
    m_title->setText(english.standaloneMonthName(m_focus.month()) + QLatin1Char(' ') +
                     QString::number(m_focus.year()));
    // The button names the view it switches to, not the one on show.
    m_format->setText(m_month ? QStringLiteral("Week") : QStringLiteral("Month"));
    for (int day = 1; day <= 7; ++day) {
        auto* name = new QLabel(english.dayName(day, QLocale::ShortFormat), this);
        name->setAlignment(Qt::AlignCenter);
        m_grid->addWidget(name, 0, day - 1);
    }
    const QDate first = firstShown();
    // Six weeks are needed for the longest case: a 31-day month that starts on a Sunday fills 6 +
    // 31 = 37 cells, more than five rows hold. Using six for all months also keeps the height
    // steady.
    const int weeks = m_month ? 6 : 1;
    for (int i = 0; i < weeks * 7; ++i) {
        const QDate date = first.addDays(i);
        // In the week view no day counts as outside the month, so none is faded.
        const bool inMonth = !m_month || date.month() == m_focus.month();
        auto* button = new DayButton(date, date == m_selected, m_events.contains(date), inMonth, this);
        connect(button, &QAbstractButton::clicked, this, [this, date] {
            // The selection is stored and redrawn before the handler runs, so the handler already
            // sees the new day in selected().
            m_selected = date;
            m_focus = date;
            rebuild();
            if (m_onSelected) {
                m_onSelected(date);
            }
        });
        // Row 0 holds the weekday names, so days start at row 1. For i = 9 the cell is row 2,
        // column 2, the second Wednesday.
        m_grid->addWidget(button, 1 + i / 7, i % 7);
        m_days << button;
    }
}

void VisitCalendarStrip::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor background = currentTheme().isDark() ? QColor(0, 0, 0, 138) : QColor(Qt::white);
    QPainterPath path;
    const QRectF box = rect();
    // Only the two lower corners are rounded, by 16 pixels; the upper edge stays straight to meet
    // the header above.
    path.moveTo(box.topLeft());
    path.lineTo(box.topRight());
    path.lineTo(box.right(), box.bottom() - 16);
    path.quadTo(box.bottomRight(), QPointF(box.right() - 16, box.bottom()));
    path.lineTo(box.left() + 16, box.bottom());
    path.quadTo(box.bottomLeft(), QPointF(box.left(), box.bottom() - 16));
    path.closeSubpath();
    painter.fillPath(path, background);
}

} // namespace orvo
