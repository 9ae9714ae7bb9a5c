#pragma once

#include "auth/logout_view.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QFrame;

namespace orvo {

// The card over the whole application while a sign-out runs or has failed: the
// progress text and ring, or the warning with its title, message and an OK button.
// The widget under it is blurred while the card shows; input never reaches it.
class LogoutProcessHandler : public QWidget {
    Q_OBJECT
public:
    // `onClearError` runs when OK is pressed on a failed sign-out's card.
    LogoutProcessHandler(std::function<void()> onClearError, QWidget* parent);

    // Shows the card for `state` (nothing for initial and success) over `content`.
    void setState(LogoutProcessState state, QWidget* content);
    std::optional<LogoutCard> card() const { return m_card; }
    QFrame* cardFrame() const { return m_frame; }
    QWidget* okButton() const { return m_ok; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuild();
    void place();
    void blur(QWidget* content, bool on);

    std::function<void()> m_onClearError;
    std::optional<LogoutCard> m_card;
    QPointer<QWidget> m_blurred;
    QFrame* m_frame = nullptr;
    QWidget* m_ok = nullptr;
};

} // namespace orvo
