#pragma once

#include <QDate>
#include <QSet>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QGridLayout;
class QLabel;

namespace orvo {

// A week of days (weeks start on Monday), expandable to the month, with a dot under
// each day that has an event. Picking a day reports it.
class VisitCalendarStrip : public QWidget {
    Q_OBJECT
public:
    explicit VisitCalendarStrip(QDate selected, QWidget* parent = nullptr);
    void setSelected(QDate date);
    QDate selected() const { return m_selected; }
    void setEvents(QSet<QDate> days);
    const QSet<QDate>& events() const { return m_events; }
    void setMonthView(bool month);
    bool isMonthView() const { return m_month; }
    void setOnSelected(std::function<void(QDate)> handler) { m_onSelected = std::move(handler); }
    // The button of a shown day, or null.
    QAbstractButton* dayButton(QDate date) const;
    QAbstractButton* formatButton() const { return m_format; }
    QAbstractButton* nextButton() const { return m_next; }
    QAbstractButton* previousButton() const { return m_previous; }
    // The first day shown (a Monday).
    QDate firstShown() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void page(int direction);

    QDate m_selected;
    QDate m_focus;
    QSet<QDate> m_events;
    bool m_month = false;
    std::function<void(QDate)> m_onSelected;
    QLabel* m_title;
    QAbstractButton* m_previous;
    QAbstractButton* m_next;
    QAbstractButton* m_format;
    QGridLayout* m_grid;
    QList<QAbstractButton*> m_days;
};

} // namespace orvo
