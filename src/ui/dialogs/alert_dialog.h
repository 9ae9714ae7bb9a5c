#pragma once

#include "ui/navigation/navigator.h"

#include <QFrame>
#include <QVariant>

#include <optional>

class QLabel;
class QVBoxLayout;
class QPushButton;
class QSpacerItem;

namespace orvo {

// One button of an alert-style dialog and the value it answers.
struct DialogAction {
    QString label;
    QVariant value;
    bool isDefault = false;     // bold
    bool isDestructive = false; // red
};

// The alert-style dialog every question uses: optional title and message
// (plain text, never interpreted as markup, unless the caller marks the message
// as rich text it composed), optional extra content, a row of buttons each
// closing its route with its value.
class AlertDialog : public QFrame {
    Q_OBJECT
public:
    AlertDialog(const std::optional<QString>& title, const std::optional<QString>& message,
                const QList<DialogAction>& actions, QWidget* parent = nullptr);

    void bindRoute(const RoutePtr& route) { m_route = route; }
    // Closes the route with a value (no-op once closed).
    void answer(const QVariant& value);
    QVBoxLayout* contentLayout() const { return m_content; }
    QList<QPushButton*> buttons() const { return m_buttons; }
    QLabel* titleLabel() const { return m_title; }
    QLabel* messageLabel() const { return m_message; }
    // Renders the message's markup (bold, italics, line breaks); for texts the
    // caller composed, with any user or server part escaped.
    void setMessageRichText(bool rich);
    // The gap between the title and the message (8 unless set).
    void setMessageSpacing(int spacing);
    // The gap between what stands above the buttons and the buttons (12 unless set).
    void setActionsGap(int gap);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::weak_ptr<Route> m_route;
    QLabel* m_title = nullptr;
    QLabel* m_message = nullptr;
    QVBoxLayout* m_texts = nullptr;
    QVBoxLayout* m_content = nullptr;
    QSpacerItem* m_actionsGap = nullptr;
    QList<QPushButton*> m_buttons;
};

// A centred box of `width` (at most the window less 24 on each side) at its
// preferred height.
std::function<QRect(QSize)> centredBox(QWidget* content, int width);

// Pushes an alert-style dialog route and waits for its value (invalid when it
// closed without one). `setup` may add content before it is shown.
Task<QVariant> showAlertDialog(Navigator& navigator, RouteSettings settings, AlertDialog* dialog,
                               bool barrierDismissible, RouteKind kind = RouteKind::dialog);
// The same, with the dialog built through the navigator: one that cannot be built gets the
// failure page in its place, and the wait ends, with no value, when that page closes.
Task<QVariant> showAlertDialog(Navigator& navigator, RouteSettings settings,
                               std::function<AlertDialog*()> dialog, bool barrierDismissible,
                               RouteKind kind = RouteKind::dialog);

} // namespace orvo
