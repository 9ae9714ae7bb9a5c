#pragma once

#include <QImage>
#include <QWidget>

class QLabel;

namespace orvo {

// Covers the message list while it is captured for a document: the list as it stood,
// frosted, under the export icon and the exporting text. It takes the presses and wheel
// turns meant for the list, so the list stays where it is until the capture is taken.
class ConversationExportOverlay : public QWidget {
    Q_OBJECT
public:
    static constexpr double kBlurSigma = 5;
    static constexpr int kIconSize = 52;

    // Hidden over `covered` (its parent) until `cover`.
    explicit ConversationExportOverlay(QWidget* covered);

    // Shows over the whole covered widget, frosting what that shows now, in the current theme.
    void cover();
    void uncover();

    QLabel* icon() const { return m_icon; }
    QLabel* text() const { return m_text; }
    // The veil over the frosted list.
    QColor veilColor() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void restyle();

    QImage m_frosted;
    QLabel* m_icon;
    QLabel* m_text;
};

} // namespace orvo
