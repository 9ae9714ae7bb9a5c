#pragma once

#include "features/conversation/chat_room_selection_cubit.h"

#include <QImage>
#include <QWidget>

#include <cstdint>
#include <functional>

class QLabel;
class QAbstractButton;

namespace orvo {

class PrimaryButton;

// The bottom bar while messages are selected: the action's icon and how many are
// selected; a press anywhere on it runs the action, only while something is selected.
class ConversationSelectionBar : public QWidget {
    Q_OBJECT
public:
    explicit ConversationSelectionBar(QWidget* parent = nullptr);

    // `onPressed` may be empty: the bar then ignores presses.
    void setState(int count, MessageSelectionAction action, std::function<void()> onPressed);

    QString text() const;
    QColor iconColour() const;
    QLabel* icon() const { return m_icon; }

protected:
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void restyle();

    int m_count = 0;
    MessageSelectionAction m_action = MessageSelectionAction::forward;
    std::function<void()> m_onPressed;
    QLabel* m_icon;
    QLabel* m_text;
};

// The strip over the list that reports messages of the conversation that could not be
// processed, with a reload button; absent while there are none.
// `image` blurred as by a Gaussian of `sigma` pixels (three box passes each way).
QImage frostedImage(QImage image, double sigma);

class FailedMessagesPopup : public QWidget {
    Q_OBJECT
public:
    FailedMessagesPopup(std::function<void()> onReload, QWidget* parent = nullptr);

    void setCount(std::int64_t count);
    // Floats across the top of its parent at its own height, raised over what the parent shows
    // each time its count is set, which then shows through frosted; `onCover` hears the height
    // it covers (0 while hidden) each time that changes.
    void floatOverParent(std::function<void(int)> onCover);
    // The whole text; `shownText` is what fits on the strip's one line.
    QString text() const;
    QString shownText() const;
    QAbstractButton* reloadButton() const;
    // What lies under the strip (the window's background and any sibling it overlaps),
    // before the frost.
    QImage backdrop() const;

    static constexpr double kFrostSigma = 10;

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // One line: what does not fit ends in an ellipsis.
    void showText();
    void placeOverParent();
    bool m_floating = false;
    int m_cover = 0;
    std::function<void(int)> m_onCover;
    std::int64_t m_count = 0;
    QString m_fullText;
    QLabel* m_text;
    PrimaryButton* m_reload;
};

} // namespace orvo
