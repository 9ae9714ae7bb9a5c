#pragma once

#include <QWidget>

class QStackedWidget;

namespace orvo {

// A grey line one logical pixel high along the top edge of the application view, in
// front of whatever page it shows: it parts the view from the window's title bar. It
// follows the view's width, stays above a newly shown page and lets every press through.
class TitleDivider : public QWidget {
public:
    static constexpr QRgb kColor = 0xFF6E6E6E; // opaque, red, green and blue 110

    explicit TitleDivider(QStackedWidget* view);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void follow();

    QStackedWidget* m_view;
};

} // namespace orvo
