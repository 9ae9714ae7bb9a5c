#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>

namespace orvo {

// A slot that swaps its child with a slide: the new child rises from one full
// height below while fading in (300 ms, ease out), the old one sinks and fades
// out (300 ms, ease in); both are drawn centred while the change runs.
class SlideSwitcher : public QWidget {
    Q_OBJECT
public:
    explicit SlideSwitcher(QWidget* parent = nullptr);

    // Takes ownership of `child`. The same widget, or a child with the same
    // non-empty key as the current one, changes nothing and does not animate.
    void setChild(QWidget* child, const QString& key = QString());
    QWidget* child() const { return m_child; }
    bool isAnimating() const { return m_outgoing != nullptr; }
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QRect centred(QWidget* widget) const;

    QPointer<QWidget> m_child;
    QPointer<QWidget> m_outgoing;
    QString m_key;
};

} // namespace orvo
