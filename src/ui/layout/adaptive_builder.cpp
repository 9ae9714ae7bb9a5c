/*
 * Keeps a widget built for the current window size and swaps it when the breakpoint answers
 * change. Showing the builder or resizing its window leads to rebuildIfChanged, which compares the
 * answers, calls the builder and replaces the content. AdaptiveView hosts one such builder, whose
 * callback is its virtual buildWidescreen.
 */
#include "ui/layout/adaptive_builder.h"

#include <QEvent>
#include <QVBoxLayout>

namespace orvo {

AdaptiveBuilder::AdaptiveBuilder(Builder builder, QWidget* parent)
    : QWidget(parent)
    , m_builder(std::move(builder)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    watchWindow();
    rebuildIfChanged(true);
}

AdaptiveBuilder::Answers AdaptiveBuilder::answersFor(const LayoutBreakpoints& metrics) {
    return {metrics.isPhone(), metrics.isSmallPhone(), metrics.isSmallTablet(), metrics.isLandscape(),
            metrics.isTwoColumnPortraitSupport()};
}

void AdaptiveBuilder::watchWindow() {
    QWidget* top = window();
    if (top == m_window) {
        return;
    }
    // The guarded pointer turns null when the old window is destroyed, so the filter is only
    // removed from a window that still exists.
    if (m_window) {
        m_window->removeEventFilter(this);
    }
    m_window = top;
    m_window->installEventFilter(this);
}

void AdaptiveBuilder::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Parents may have changed since construction: follow the real window.
    watchWindow();
    rebuildIfChanged(false);
}

bool AdaptiveBuilder::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_window && event->type() == QEvent::Resize) {
        rebuildIfChanged(false);
    }
    return QWidget::eventFilter(watched, event);
}

void AdaptiveBuilder::rebuildIfChanged(bool force) {
    // The window may differ from the one seen at construction (the view was parented since).
    watchWindow();
    const LayoutBreakpoints metrics{QSizeF(m_window->size())};
    const Answers answers = answersFor(metrics);
    if (!force && m_answers == answers) {
        return;
    }
    // Stored before the builder runs, so a nested call with unchanged answers returns at once.
    m_answers = answers;
    if (!m_builder) {
        return;
    }
    ++m_builds;
    QWidget* next =
        m_builder(metrics, metrics.isLandscape() ? Orientation::landscape : Orientation::portrait);
    // A builder may hand back the current widget, which then stays instead of being deleted.
    if (next == m_content) {
        return;
    }
    if (m_content) {
        m_content->hide();
        layout()->removeWidget(m_content);
        // Deletion waits for the event loop, since this can run in the middle of a resize or show
        // event.
        m_content->deleteLater();
    }
    m_content = next;
    if (next) {
        layout()->addWidget(next);
    }
}

AdaptiveView::AdaptiveView(QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
}

void AdaptiveView::buildAdaptive() {
    // A repeated call keeps the first builder.
    if (m_builder) {
        return;
    }
    m_builder =
        new AdaptiveBuilder([this](const LayoutBreakpoints& metrics,
                                   Orientation orientation) { return buildWidescreen(metrics, orientation); },
                            this);
    layout()->addWidget(m_builder);
}

} // namespace orvo
