/*
 * Builds a modal box with an optional title, an optional message and a row of buttons, and shows
 * it as a route whose result is the value of the chosen button. The show function pushes the
 * route, ties the dialog to it and then waits for the result. A click removes that route and
 * passes the button's value along. The dialog holds its route weakly, so a click that comes after
 * the route has gone does nothing. Size and position come from a function that works them out from
 * the window size.
 */
#include "ui/dialogs/alert_dialog.h"

#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace orvo {

// An absent title or message creates no label and leaves its pointer null, while a present but
// empty string still gets a label. Fonts are taken from the theme once, here; the label colours
// follow later theme changes.
AlertDialog::AlertDialog(const std::optional<QString>& title, const std::optional<QString>& message,
                         const QList<DialogAction>& actions, QWidget* parent)
    : QFrame(parent) {
    const AppThemeData& theme = currentTheme();
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 16);
    layout->setSpacing(4);
    // The message sits 8 below the title; the rest keeps the dialog's 4.
    auto* texts = new QVBoxLayout();
    texts->setSpacing(8);
    layout->addLayout(texts);
    m_texts = texts;
    if (title) {
        m_title = new QLabel(*title, this);
        // Plain text shows characters such as "<b>" as typed; the label's default mode would guess
        // and might treat them as markup.
        m_title->setTextFormat(Qt::PlainText);
        m_title->setAlignment(Qt::AlignCenter);
        m_title->setWordWrap(true);
        m_title->setFont(theme.textTheme.dialogTitle.fixedFont());
        followThemedText(m_title, [](const AppThemeData& now) { return now.textTheme.dialogTitle.color; });
        texts->addWidget(m_title);
    }
    if (message) {
        m_message = new QLabel(*message, this);
        m_message->setTextFormat(Qt::PlainText);
        m_message->setAlignment(Qt::AlignCenter);
        m_message->setWordWrap(true);
        m_message->setFont(theme.textTheme.dialogBody.font());
        followThemedText(m_message, [](const AppThemeData& now) { return now.textTheme.dialogBody.color; });
        texts->addWidget(m_message);
    }
    // Left empty here, so that whatever is added to it later lands between the texts and the
    // buttons.
    m_content = new QVBoxLayout();
    layout->addLayout(m_content);
    auto* row = new QHBoxLayout();
    row->setSpacing(8);
    for (const DialogAction& action : actions) {
        auto* button = new QPushButton(action.label, this);
        button->setFlat(true);
        QFont f = theme.textTheme.dialogBody.font();
        f.setWeight(action.isDefault ? QFont::Bold : QFont::Normal);
        button->setFont(f);
        if (action.isDestructive) {
            QPalette p = button->palette();
            // This sets the colour for every palette group, so the disabled colour has to be set
            // after it or it would be overwritten.
            p.setColor(QPalette::ButtonText, QColor::fromRgba(0xFFED4B44));
            // A button its dialog disables (Save while the name is not valid) must look it.
            p.setColor(QPalette::Disabled, QPalette::ButtonText, theme.textButtonDisabledForeground);
            button->setPalette(p);
        } else {
            // Follows a light/dark switch while the dialog is open, disabled state included.
            followTextButtonColors(button);
        }
        button->setProperty("orvoDefault", action.isDefault);
        button->setProperty("orvoDestructive", action.isDestructive);
        // Copied into the click handler, since the list of actions need not live as long as the
        // dialog.
        const QVariant value = action.value;
        connect(button, &QPushButton::clicked, this, [this, value] { answer(value); });
        row->addWidget(button);
        m_buttons << button;
    }
    // The column's spacing of 4 adds to this 8, so the buttons start 12 below the part above them.
    m_actionsGap = new QSpacerItem(0, 8, QSizePolicy::Minimum, QSizePolicy::Fixed);
    layout->addSpacerItem(m_actionsGap);
    layout->addLayout(row);
    setFocusPolicy(Qt::StrongFocus);
}

// Does nothing without a message. Once rich text is on, markup in the message is interpreted, so
// the caller must escape any text meant literally.
void AlertDialog::setMessageRichText(bool rich) {
    if (m_message) {
        m_message->setTextFormat(rich ? Qt::RichText : Qt::PlainText);
    }
}

void AlertDialog::setMessageSpacing(int spacing) {
    m_texts->setSpacing(spacing);
}

void AlertDialog::setActionsGap(int gap) {
    // The column's own spacing stands between the buttons and the part above them as well.
    m_actionsGap->changeSize(0, std::max(0, gap - layout()->spacing()), QSizePolicy::Minimum,
                             QSizePolicy::Fixed);
    // A layout does not notice changeSize on its own; without this the new gap would not show
    // until something else triggered a new layout.
    layout()->invalidate();
}

// Only an active route is removed, so a second click after the first answer has no effect. A
// dialog that was never bound to a route ignores its buttons.
void AlertDialog::answer(const QVariant& value) {
    if (RoutePtr route = m_route.lock(); route && route->isActive()) {
        if (Navigator* navigator = Navigator::of(this)) {
            navigator->removeRoute(route, value);
        }
    }
}

void AlertDialog::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 12, 12);
    painter.fillPath(path, currentTheme().isDark() ? QColor::fromRgba(0xFF1C1C1E) : QColor(Qt::white));
}

// The returned function may outlive the widget, so it holds a guarded pointer and gives height 0
// once the widget is gone. In an 800 by 600 window, a width of 400 and a content height of 200
// give a box at (200, 200). In a window 320 wide the box shrinks to 272, leaving 24 on each side.
std::function<QRect(QSize)> centredBox(QWidget* content, int width) {
    QPointer<QWidget> guard(content);
    return [guard, width](QSize window) {
        const int w = std::max(0, std::min(width, window.width() - 48));
        // Wrapped labels get taller as the box narrows, so the height for the final width comes
        // first. The size hint serves content that reports none.
        const int h = guard ? std::min(guard->heightForWidth(w) > 0 ? guard->heightForWidth(w)
                                                                    : guard->sizeHint().height(),
                                       window.height())
                            : 0;
        return QRect((window.width() - w) / 2, (window.height() - h) / 2, w, h);
    };
}

Task<QVariant> showAlertDialog(Navigator& navigator, RouteSettings settings, AlertDialog* dialog,
                               bool barrierDismissible, RouteKind kind) {
    QVariant value = co_await showAlertDialog(navigator, std::move(settings),
                                              std::function<AlertDialog*()>([dialog] { return dialog; }),
                                              barrierDismissible, kind);
    co_return value;
}

Task<QVariant> showAlertDialog(Navigator& navigator, RouteSettings settings,
                               std::function<AlertDialog*()> dialog, bool barrierDismissible,
                               RouteKind kind) {
    // Filled by the content callback and read by the setup callback, so push has to run them in
    // that order. With a null pointer, centredBox would give a box of height 0.
    AlertDialog* built = nullptr;
    RoutePtr route = navigator.push(
        std::move(settings),
        [&]() -> QWidget* {
            built = dialog();
            return built;
        },
        kind,
        [&built, barrierDismissible](Route& r) {
            r.barrierDismissible = barrierDismissible;
            // The barrier is about 48 % black in the dark theme (122 of 255) and 20 % in the light
            // one (51 of 255), chosen once when the dialog opens.
            r.barrierColor = currentTheme().isDark() ? QColor(0, 0, 0, 122) : QColor(0, 0, 0, 51);
            r.contentGeometry = centredBox(built, 400);
        });
    if (!route) {
        // An invalid QVariant tells the caller that no dialog was shown and so no button was
        // chosen.
        co_return QVariant();
    }
    // Binds the dialog only if the route really shows it. Without this link, answer() finds no
    // route and the buttons do nothing.
    if (built != nullptr && route->content() == built) {
        built->bindRoute(route);
    }
    // Suspends until the route has its result; the local shared pointer keeps the route alive
    // meanwhile.
    QVariant value = co_await route->result;
    co_return value;
}

} // namespace orvo
