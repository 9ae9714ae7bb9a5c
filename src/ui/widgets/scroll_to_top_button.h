#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractScrollArea;

namespace orvo {

// The floating pill that takes a long list back to its top. Its visibility value
// (0..1) comes from the list: at 0 nothing shows and nothing can be tapped,
// otherwise the pill is drawn at that opacity.
class ScrollToTopButton : public QWidget {
    Q_OBJECT
public:
    explicit ScrollToTopButton(QWidget* parent = nullptr);

    void setVisibilityValue(double value);
    double visibilityValue() const { return m_value; }
    std::function<void()> onTap;

    // Follows a list: the value is (offset − 56) / 32 in 0..1 on every scroll, and
    // a tap scrolls the list to its top over 300 ms (ease in and out), then runs
    // `afterScroll` (the list restarts its paging from the first page).
    void follow(QAbstractScrollArea* list, std::function<void()> afterScroll = {});
    bool isScrolling() const { return m_scrolling; }
    // Floats over its parent (the list's area): centred 16 px above its bottom, sized to
    // the pill, above its siblings, and kept there when the parent is resized.
    void floatOverParent();
    // Puts the floating pill back in its place (after the parent's children changed).
    void place();

    QSize sizeHint() const override;
    QColor pillColor() const;
    // The label's font: the desktop's larger text grows it by a quarter of its factor.
    static QFont labelFont();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QString label() const;

    double m_value = 0;
    bool m_scrolling = false;
    bool m_floating = false;
};

} // namespace orvo
