/*
 * Lays a thin child widget over the stacked view and keeps it in place: resizes, added children
 * and page changes of the view lead to follow(), which sets the width again and raises the line.
 */
#include "app/title_divider.h"

#include <QEvent>
#include <QPainter>
#include <QStackedWidget>

namespace orvo {

TitleDivider::TitleDivider(QStackedWidget* view)
    : QWidget(view)
    , m_view(view) {
    setObjectName(QStringLiteral("TitleDivider"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    view->installEventFilter(this);
    connect(view, &QStackedWidget::currentChanged, this, [this] { follow(); });
    follow();
}

bool TitleDivider::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_view && (event->type() == QEvent::Resize || event->type() == QEvent::ChildAdded)) {
        follow();
    }
    return QWidget::eventFilter(watched, event);
}

void TitleDivider::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), QColor::fromRgba(kColor));
}

void TitleDivider::follow() {
    setGeometry(0, 0, m_view->width(), 1);
    // A page added later is stacked above its older siblings and would cover the line.
    raise();
}

} // namespace orvo
