#pragma once

#include <QDateTime>
#include <QWidget>

class QLabel;

namespace orvo {

// The time marker of a schedule: "hh:mm" on a 12-hour clock without a marker in
// a 60 px box, then a 1 px rounded line in the scheme's surface colour filling
// the row. The time is shown in local time.
class Timeline : public QWidget {
    Q_OBJECT
public:
    explicit Timeline(const QDateTime& time, QWidget* parent = nullptr);
    QString text() const;
    QRect lineRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
};

} // namespace orvo
