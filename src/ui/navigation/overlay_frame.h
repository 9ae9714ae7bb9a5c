#pragma once

#include <QPixmap>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

namespace orvo {

class Route;

// The 300 ms slide of a modal page, valued 0 (one page height below its place) to 1 (in
// place). Turned back mid-way it retraces the curve it came with; from rest it leaves on the
// mirrored curve.
class ModalTransition : public QVariantAnimation {
    Q_OBJECT
public:
    static constexpr int kDuration = 300;
    explicit ModalTransition(QObject* parent);
    double progress() const;
    void reverse();
};

// The full-window layer of one overlay route: paints the barrier (over a blurred picture of
// the window when the route asks for one), keeps the content at its geometry and turns a
// press outside the content into a pop attempt when the barrier is dismissible.
//
// A modal page's content itself slides in: a press during the slide reaches the new page's
// controls where they are drawn, and the barrier blocks what lies beneath from the start.
class OverlayFrame : public QWidget {
    Q_OBJECT
public:
    OverlayFrame(QWidget* window, QWidget* content, Route* route, std::function<void()> barrierTapped);

    // Off, modal pages are placed and taken away at once. Unit tests run with it off, since
    // they grab and press views right after pushing them; those that look at motion turn it on.
    static void setMotionEnabled(bool enabled);
    static bool motionEnabled();

    void relayout();
    // The entry slide of a modal page shown with motion; null otherwise.
    ModalTransition* transition() const { return m_transition; }
    // Another modal page now covers this one: it shrinks to 90 % (and in sheet form moves up by
    // 6 % of its height) as that page's transition runs, and back as it runs back.
    void coverWith(ModalTransition* cover);
    // The page that covered this one has gone.
    void uncover();
    // Hides the frame and deletes it later. With `slide`, a modal page shown with motion leaves
    // a picture of itself that slides down from where it is, takes no input and goes when the
    // slide ends; returns that slide (null when there is none).
    ModalTransition* dismiss(bool slide);

    // Moves the focus to the content's first Tab stop (`next`) or its last one: the focus had
    // been left outside while this route covers the window.
    void focusEdgeStop(bool next);

    double entryProgress() const { return m_entry; }
    double coverProgress() const { return m_cover; }
    // The blurred window beneath, at the frame's size; null unless the route asks for it.
    const QPixmap& backdrop() const { return m_backdrop; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    // Tab goes round the content's own controls while the route covers the window: the page
    // beneath takes no keys while a dialog, sheet or modal page is on it.
    bool focusNextPrevChild(bool next) override;

private:
    // The content's Tab stops in reading order (top to bottom, then left to right): the order a
    // person reads, whatever the order its controls were made in.
    QList<QWidget*> tabStops() const;
    bool traps() const;
    void applyMotion();
    QRect pageArea() const;

    QWidget* m_content;
    Route* m_route;
    std::function<void()> m_barrierTapped;
    QPointer<ModalTransition> m_transition;
    QPointer<ModalTransition> m_coveredBy;
    double m_entry = 1.0;
    double m_cover = 0.0;
    QImage m_blurred;
    QPixmap m_backdrop;
    QRect m_rest; // where the content sits when nothing moves it
};

} // namespace orvo
