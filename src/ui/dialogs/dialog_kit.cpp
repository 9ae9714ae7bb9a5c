/*
 * Builds the framed modal dialog, the alerts, the processing dialogs and the toasts, and puts them
 * on the navigator as routes. A widget is made first or through a builder, then pushed, and the
 * push's setup callback gives the route its barrier, its pop rule and its geometry as a function
 * of the window's size. Callers either await the route's result or get the route back and remove
 * it themselves. Code that closes a route it kept from earlier first checks that the route is
 * still active, since a timer, a press or the caller may have closed it meanwhile.
 */
#include "ui/dialogs/dialog_kit.h"

#include "foundation/async/detached.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegion>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <QCoro/QCoroTimer>

#include <cstdlib>

namespace orvo {
namespace {

// Plain text format keeps Qt from reading a caller's or a translated text as rich text, so a "<"
// is shown as it is. The colour is set once from the given style; a label that has to follow a
// theme change needs followThemedText on top, as the scaffold's labels get.
QLabel* plainLabel(const QString& text, const TextStyle& style, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(style.font());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.color);
    label->setPalette(p);
    return label;
}

// The framed dialog's box: header (80 high, divider under it) over the content.
class ModalDialogScaffold : public QWidget {
public:
    // Stacks the header, the divider and the content with no margins or spacing, so the content
    // starts at y = 81: 80 of header and 1 of divider. The scaffold becomes the content's parent
    // and so deletes it with itself.
    ModalDialogScaffold(QWidget* content, const QString& title, const std::optional<QString>& subtitle,
                        std::function<void()> onClose) {
        const AppThemeData& theme = currentTheme();
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(0);
        auto* header = new QWidget(this);
        header->setObjectName(QStringLiteral("ModalDialogHeader"));
        header->setFixedHeight(80);
        auto* row = new QHBoxLayout(header);
        row->setContentsMargins(16, 0, 16, 0);
        auto* titles = new QVBoxLayout();
        titles->setSpacing(4);
        titles->addStretch();
        QLabel* titleLabel = plainLabel(title, theme.textTheme.dialogTitle, header);
        titleLabel->setObjectName(QStringLiteral("ModalDialogTitle"));
        // Titles keep their designed size whatever the desktop's text scale.
        titleLabel->setFont(theme.textTheme.dialogTitle.fixedFont());
        followThemedText(titleLabel, [](const AppThemeData& now) { return now.textTheme.dialogTitle.color; });
        titles->addWidget(titleLabel);
        if (subtitle) {
            QLabel* subtitleLabel = plainLabel(*subtitle, theme.textTheme.dialogBody, header);
            followThemedText(subtitleLabel,
                             [](const AppThemeData& now) { return now.textTheme.dialogBody.color; });
            titles->addWidget(subtitleLabel);
        }
        titles->addStretch();
        row->addLayout(titles, 1);
        auto* close = new QToolButton(header);
        close->setObjectName(QStringLiteral("ModalDialogClose"));
        AppIcons::apply(close, MaterialIcon::close, 16, QColor::fromRgba(0xFF6E6E6E));
        close->setAutoRaise(true);
        // The header is the connection's context, so the handler goes with the header. It is
        // handed in from outside because the scaffold knows nothing of its route.
        QObject::connect(close, &QToolButton::clicked, header, std::move(onClose));
        row->addWidget(close);
        layout->addWidget(header);
        auto* divider = new QFrame(this);
        divider->setFixedHeight(1);
        followThemedBackground(divider, [](const AppThemeData& now) { return now.tcdBorderSideColor(); });
        layout->addWidget(divider);
        content->setParent(this);
        // Stretch 1 gives the content all the height that the fixed header and divider leave.
        layout->addWidget(content, 1);
        m_content = content;
        // Lists and other contents fill their own rectangles: clipped to the box's shape,
        // they leave its rounded bottom corners to the box.
        content->installEventFilter(this);
        new KeyboardDismisser(this);
    }

protected:
    static constexpr qreal kRadius = 10;

    // The one outline for both painting and clipping, in the scaffold's own coordinates; using it
    // twice keeps the content's cut corners in line with the painted ones.
    QPainterPath shape() const {
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), kRadius, kRadius);
        return path;
    }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(shape(), currentTheme().scaffoldBackground);
    }
    // A move matters as much as a resize, because the mask is worked out from the content's
    // position. Qt has already stored the new geometry when these events arrive, so clipContent
    // reads current values. The event is only watched and still reaches the content.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_content && (event->type() == QEvent::Resize || event->type() == QEvent::Move)) {
            clipContent();
        }
        return QWidget::eventFilter(watched, event);
    }

private:
    void clipContent() {
        if (!m_content) {
            return;
        }
        // A mask is in the content's own coordinates, so the box's outline is shifted back by the
        // content's position. With the content at (0, 81) the outline's top edge lands at y = -81:
        // its upper corners fall outside the content and only the lower ones cut into it.
        const QPainterPath own = shape().translated(-QPointF(m_content->pos()));
        m_content->setMask(QRegion(own.toFillPolygon().toPolygon()) & QRegion(m_content->rect()));
    }

    // Guarded, since the content may be deleted on its own before the scaffold; clipContent then
    // does nothing.
    QPointer<QWidget> m_content;
};

// An equal minimum and maximum of 0 puts a QProgressBar into its busy state, which shows activity
// without a percentage.
class Spinner : public QProgressBar {
public:
    explicit Spinner(QWidget* parent)
        : QProgressBar(parent) {
        setRange(0, 0);
        setTextVisible(false);
        setFixedHeight(6);
    }
};

// Shared by ProcessingDialog and ProcessingModal. With withCancel the dialog has exactly one
// button, which ProcessingDialog::show relies on when it takes the first; without it the button
// list is made from no actions.
AlertDialog* processingView(const std::optional<QString>& title, bool withCancel) {
    QList<DialogAction> actions;
    if (withCancel) {
        actions << DialogAction{uiText(QStringLiteral("cta.cancel")), QStringLiteral("cancel"), false, false};
    }
    auto* dialog = new AlertDialog(title, std::nullopt, actions);
    // 16 above the spinner, the column's spacing of 4 included, and 16 below it: to the Cancel
    // when there is one, else to the bottom padding.
    dialog->contentLayout()->addSpacing(16 - dialog->layout()->spacing());
    dialog->contentLayout()->addWidget(new Spinner(dialog));
    if (withCancel) {
        dialog->setActionsGap(16);
    } else {
        // Without a Cancel the 16 below the spinner become part of the content and the gap to the
        // actions drops to 0, so the space isn't counted twice.
        dialog->contentLayout()->addSpacing(16);
        dialog->setActionsGap(0);
    }
    return dialog;
}

// The one-button alert sets its message closer under the title, and its action closer under
// the message, than a question does.
constexpr int kAlertModalMessageGap = 4;
constexpr int kAlertModalActionGap = 8;

// The alert's one action is a filled button, not the text buttons of a question.
void fillActionButton(QPushButton* button) {
    const AppThemeData& theme = currentTheme();
    button->setFlat(false);
    button->setMinimumHeight(40);
    // The radius of 20 is half the minimum height of 40, which gives the button fully round ends.
    // The colours are written into the style sheet as text, so they stay those of the theme at the
    // time of this call.
    button->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; "
                                         "border-radius: 20px; padding: 0 16px; }")
                              .arg(theme.filledButtonBackground.name(QColor::HexArgb),
                                   theme.filledButtonForeground.name(QColor::HexArgb)));
}

// The arguments recorded with both processing routes. A missing title becomes JSON null rather
// than an empty string; progress and actions are the same fixed values even when the dialog has a
// Cancel button.
Json titleArguments(const std::optional<QString>& title) {
    return Json{{"title", title ? Json(title->toStdString()) : Json()},
                {"progress", nullptr},
                {"actions", Json::array()}};
}

// Both parameters are taken by value because the coroutine keeps them across the wait for the
// answer. The anchor serves only to find the navigator: if it has gone before the question is
// asked, nothing is shown and onYes isn't called.
Task<> askCancellation(QPointer<QWidget> anchor, std::function<void()> onYes) {
    Navigator* navigator = anchor ? Navigator::of(anchor) : nullptr;
    if (!navigator) {
        co_return;
    }
    const bool yes = co_await ConfirmationI18nDialog::show(
        *navigator, QStringLiteral("message.processing_cancellation.message"),
        QStringLiteral("message.processing_cancellation.title"));
    // The anchor isn't looked at again after the wait, so onYes has to cope by itself with a
    // dialog that closed while the question was open. ProcessingModal does so with a weak route.
    if (yes && onYes) {
        onYes();
    }
}

// Lets plain callbacks, such as a button's click or a pop attempt, start the question without
// awaiting it.
void runCancellationQuestion(QPointer<QWidget> anchor, std::function<void()> onYes) {
    runDetached(askCancellation(anchor, std::move(onYes)), QStringLiteral("Cancellation question failed"));
}

// The painted bar of a toast. It draws its own rounded background, with a radius of 0 giving
// square corners, and can end its route early on a swipe; its timed removal is set up in
// pushToast.
class Flushbar : public QWidget {
public:
    Flushbar(QColor color, int radius, const QString& title, const QString& text, bool centred)
        : m_color(color)
        , m_radius(radius) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(16, 10, 16, 10);
        TextStyle style{QStringLiteral("Metropolis"), 16, 400, {}, {}, QColor(Qt::white)};
        // An empty title adds no label, so the message sits alone between the margins.
        if (!title.isEmpty()) {
            TextStyle bold = style;
            bold.weight = 700;
            layout->addWidget(plainLabel(title, bold, this));
        }
        QLabel* label = plainLabel(text, style, this);
        label->setObjectName(QStringLiteral("ToastMessage"));
        if (centred) {
            label->setAlignment(Qt::AlignCenter);
        }
        layout->addWidget(label);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), m_radius, m_radius);
        painter.fillPath(path, m_color);
    }

    // A swipe up or sideways takes the bar away before its time; a plain press leaves it.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            // Global positions measure the pointer's own travel, even if the bar is moved between
            // press and release, as happens when a toast stacked above it goes.
            m_pressedAt = event->globalPosition().toPoint();
        }
        event->accept();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        event->accept();
        // A release counts only after a left press on this bar. The stored point is cleared below,
        // so each press is judged once.
        if (event->button() != Qt::LeftButton || !m_pressedAt) {
            return;
        }
        const QPoint moved = event->globalPosition().toPoint() - *m_pressedAt;
        m_pressedAt.reset();
        // Up is negative y, hence the minus sign. A move of (10, -30) removes the bar as 30 >= 24;
        // (10, -20) leaves it, and so does any straight downward move. Sideways both directions
        // count.
        if (-moved.y() >= kSwipeDistance || std::abs(moved.x()) >= kSwipeDistance) {
            if (Navigator* navigator = Navigator::of(this)) {
                // Kept as the last step, because removing the route may delete this bar.
                navigator->removeRouteOf(this);
            }
        }
    }

private:
    static constexpr int kSwipeDistance = 24;
    QColor m_color;
    int m_radius;
    std::optional<QPoint> m_pressedAt;
};

// Pushes the bar as a toast route, places it below the toasts that came before it and starts the
// timer for its removal. The route is returned at once, so a caller can await it or remove it
// early.
RoutePtr pushToast(Navigator& navigator, Flushbar* bar, int sideMargin, std::chrono::milliseconds duration) {
    QPointer<Flushbar> guard(bar);
    QPointer<Navigator> owner(&navigator);
    RoutePtr route = navigator.push(
        kFlushbarRoute.settings(), bar, RouteKind::toast, [guard, sideMargin, owner](Route& r) {
            // Used only to compare addresses. A RoutePtr captured here would be stored inside the
            // very route it points to and keep it alive for good.
            const Route* self = &r;
            r.contentGeometry = [guard, sideMargin, owner, self](QSize window) {
                // With a window 800 wide and a side margin of 10 the bar is 780 wide. Its height
                // follows from that width because the labels wrap; the size hint stands in when
                // the layout gives no height for a width, and a deleted bar counts as 0.
                const int w = window.width() - 2 * sideMargin;
                const int h = guard ? guard->heightForWidth(w) > 0 ? guard->heightForWidth(w)
                                                                   : guard->sizeHint().height()
                                    : 0;
                // Toasts shown together stack downwards in the order they came.
                int top = 0;
                if (owner) {
                    // Adds up the heights of the toasts found before this one and stops at itself.
                    // After toasts 40 and 58 high, this one starts at 98. Once an earlier toast
                    // has gone from the list, the next evaluation moves this one up.
                    for (const RoutePtr& other : owner->routes()) {
                        if (other.get() == self) {
                            break;
                        }
                        if (other->kind == RouteKind::toast && other->content()) {
                            top += other->content()->height();
                        }
                    }
                }
                return QRect(sideMargin, top, w, h);
            };
        });
    QPointer<Navigator> nav(&navigator);
    // The navigator is the timer's context, so the callback is dropped if the navigator is
    // destroyed. The lambda shares ownership of the route, which keeps it valid to ask until the
    // time is up, even when a swipe or the caller has already removed the toast.
    QTimer::singleShot(duration, &navigator, [nav, route] {
        if (nav && route->isActive()) {
            nav->removeRoute(route);
        }
    });
    return route;
}

// Awaiting the route's result rather than the duration means a swipe ends the wait early too.
Task<> showToast(Navigator& navigator, Flushbar* bar, int sideMargin, std::chrono::milliseconds duration) {
    const RoutePtr route = pushToast(navigator, bar, sideMargin, duration);
    co_await route->result;
}

} // namespace

// For a 1000 x 700 window the plain box is 630 x 400 at (185, 150); the extended one is 952 x 630
// at (24, 35), its width held below 960 by the side margins. In a window narrower than 48 the
// width stops at 0 instead of turning negative.
QRect framedDialogBox(QSize window, bool extended) {
    const int maxWidth = extended ? 960 : 630;
    const int width = std::max(0, std::min(maxWidth, window.width() - 48));
    const int height = extended ? std::min(window.height(), 630) : static_cast<int>(window.height() / 1.75);
    return QRect((window.width() - width) / 2, (window.height() - height) / 2, width, height);
}

QRect framedDialogBox(QSize window, bool fullscreenDialog, bool extended) {
    const QRect page = modalPageGeometry(window, fullscreenDialog, extended);
    // The box keeps its own width and side margins, which are the window's; its height is
    // bounded by the page's, as the sheet's top margin leaves less than the window.
    QRect box = framedDialogBox(window, extended);
    // Matters for the extended sheet in a low window: at a height of 640 the box would be 630
    // high, but the page below its top margin of 28 has only 612, so the box takes 612.
    box.setHeight(std::min(box.height(), page.height()));
    box.moveCenter(page.center());
    return box;
}

// An extended sheet in a 1000 x 700 window has 1000 - 32 = 968 available, takes 960 and lies at
// (20, 28), 672 high. In a 900 wide window it takes all 868 and keeps the 16 at each side. An
// extended full-screen page skips both width limits and covers the window.
QRect modalPageGeometry(QSize window, bool fullscreenDialog, bool extended) {
    const int top = fullscreenDialog ? 0 : 28;
    const int sides = !fullscreenDialog && extended ? 16 : 0;
    const int available = window.width() - 2 * sides;
    int width = available;
    if (!extended) {
        width = std::min(available, 630);
    } else if (!fullscreenDialog) {
        width = std::min(available, 960);
    }
    return QRect((window.width() - width) / 2, top, width, window.height() - top);
}

void dismissibleModalPage(Route& route) {
    route.barrierDismissible = true;
    // Black at an alpha of 66 out of 255, about a quarter opaque; ModalDialog::show uses the same
    // shade.
    route.barrierColor = QColor(0, 0, 0, 66);
    route.contentGeometry = [](QSize window) { return modalPageGeometry(window, false, false); };
    route.sheetForm = true;
}

Task<QVariant> ModalDialog::show(Navigator& navigator, QWidget* content, QString title, Options options) {
    // The explicit ViewBuilder picks the overload below. The widget already exists here, so the
    // builder just hands it over and the scaffold takes ownership.
    QVariant value = co_await show(navigator, ViewBuilder([content] { return content; }), std::move(title),
                                   std::move(options));
    co_return value;
}

Task<QVariant> ModalDialog::show(Navigator& navigator, ViewBuilder content, QString title, Options options) {
    // The close handler is made while push is still running, before there is a route to name. It
    // therefore shares this empty slot, which is filled after push returns. The slot holds a weak
    // pointer so that the dialog's handler doesn't keep its own route alive.
    std::shared_ptr<std::weak_ptr<Route>> self = std::make_shared<std::weak_ptr<Route>>();
    QPointer<Navigator> nav(&navigator);
    const bool extended = options.extended;
    const bool fullscreen = options.fullscreenDialog.value_or(true);
    RoutePtr route = navigator.push(
        options.settings,
        [&]() -> QWidget* {
            return new ModalDialogScaffold(content(), title, options.subtitle, [nav, self] {
                // The active check makes a second click, or one on a dialog already being closed,
                // do nothing. The route is removed without a value, which gives the awaiting
                // caller an invalid QVariant.
                if (RoutePtr r = self->lock(); nav && r && r->isActive()) {
                    nav->removeRoute(r);
                }
            });
        },
        RouteKind::modalPage,
        [&](Route& r) {
            r.barrierDismissible = options.barrierDismissible;
            r.barrierColor = QColor(0, 0, 0, 66);
            // The geometry is asked for again with later window sizes, so it copies the two flags
            // instead of referring to the options.
            r.contentGeometry = [fullscreen, extended](QSize window) {
                return framedDialogBox(window, fullscreen, extended);
            };
            if (!fullscreen) {
                // The box moves with its sheet page: covered, it also rises with it.
                r.sheetForm = true;
                r.pageGeometry = [extended](QSize window) {
                    return modalPageGeometry(window, false, extended);
                };
            }
        });
    // Without a route there is nothing to wait for, and the caller gets the same invalid value as
    // from a plain close.
    if (!route) {
        co_return QVariant();
    }
    *self = route;
    QVariant value = co_await route->result;
    co_return value;
}

Task<> AlertModal::show(Navigator& navigator, QString title, Options options) {
    // The same parameters fill in both the title and the message. A caller's action text is
    // translated without them, and the default "cta.ok" is looked up even when useTranslate is
    // off.
    const QMap<QString, QString> params = options.tParams.value_or(QMap<QString, QString>{});
    const QString shownTitle = options.useTranslate ? uiText(title, params) : title;
    std::optional<QString> message = options.message;
    if (message && options.useTranslate) {
        message = uiText(*message, params);
    }
    QString action = uiText(QStringLiteral("cta.ok"));
    if (options.actionText) {
        action = options.useTranslate ? uiText(*options.actionText) : *options.actionText;
    }
    // Null when no parameters were given, but an empty object when an empty map was, so the
    // route's arguments keep the two cases apart.
    Json tParams = nullptr;
    if (options.tParams) {
        tParams = Json::object();
        for (auto it = options.tParams->begin(); it != options.tParams->end(); ++it) {
            tParams[it.key().toStdString()] = it.value().toStdString();
        }
    }
    auto optionalText = [](const std::optional<QString>& t) { return t ? Json(t->toStdString()) : Json(); };
    // The arguments record what the caller passed, translation keys included, and not the texts
    // shown on screen.
    RouteSettings settings{QStringLiteral("AlertModal"),
                           Json{{"title", title.toStdString()},
                                {"message", optionalText(options.message)},
                                {"actionText", optionalText(options.actionText)},
                                {"useTranslate", options.useTranslate},
                                {"tParams", tParams}}};
    const auto buildDialog = [&]() -> AlertDialog* {
        auto* dialog = new AlertDialog(shownTitle, message, {DialogAction{action, true, true, false}});
        dialog->setMessageSpacing(kAlertModalMessageGap);
        dialog->setActionsGap(kAlertModalActionGap);
        if (options.icon) {
            auto* icon = new QLabel(dialog);
            icon->setObjectName(QStringLiteral("AlertModalIcon"));
            icon->setAlignment(Qt::AlignCenter);
            icon->setPixmap(options.icon->pixmap(64, 64));
            // The cast is unchecked and holds only while AlertDialog's layout is a QVBoxLayout;
            // inserting at a position needs the box layout's interface.
            auto* column = static_cast<QVBoxLayout*>(dialog->layout());
            column->insertWidget(0, icon);
            // 16 in all below the icon, the column's own spacing included.
            column->insertSpacing(1, 16 - column->spacing());
        }
        fillActionButton(dialog->buttons().first());
        return dialog;
    };
    co_await showAlertDialog(navigator, settings, buildDialog, false);
}

// Unlike show, this returns the route at once, so the caller can take the alert away itself. The
// recorded arguments have the shape that show would give them, with the keys in place of the shown
// texts.
RoutePtr AlertModal::pushNoInternet(Navigator& navigator) {
    auto* dialog = new AlertDialog(uiText(QStringLiteral("message.no_internet.title")),
                                   uiText(QStringLiteral("message.no_internet.message")),
                                   {DialogAction{uiText(QStringLiteral("cta.ok")), true, true, false}});
    dialog->setMessageSpacing(kAlertModalMessageGap);
    dialog->setActionsGap(kAlertModalActionGap);
    fillActionButton(dialog->buttons().first());
    RouteSettings settings{QStringLiteral("AlertModal"), Json{{"title", "message.no_internet.title"},
                                                              {"message", "message.no_internet.message"},
                                                              {"actionText", nullptr},
                                                              {"useTranslate", true},
                                                              {"tParams", nullptr}}};
    RoutePtr route = navigator.push(settings, dialog, RouteKind::dialog, [dialog](Route& r) {
        // The dark theme gets the stronger barrier, about 48 percent opaque against 20.
        r.barrierColor = currentTheme().isDark() ? QColor(0, 0, 0, 122) : QColor(0, 0, 0, 51);
        r.contentGeometry = centredBox(dialog, 400);
    });
    // Possible only after the push, as the dialog exists before its route does.
    dialog->bindRoute(route);
    return route;
}

RoutePtr ProcessingDialog::show(Navigator& navigator, QString title, std::function<void()> onCancel) {
    // An empty onCancel means no Cancel button at all, so the button is touched below only under
    // the same condition.
    AlertDialog* dialog = processingView(title, static_cast<bool>(onCancel));
    QPointer<QWidget> guard(dialog);
    RoutePtr route =
        navigator.push(kRoute.settings(titleArguments(title)), dialog, RouteKind::popup, [dialog](Route& r) {
            r.barrierColor = QColor(0, 0, 0, 90);
            r.blurBackdrop = true;
            r.contentGeometry = centredBox(dialog, 400);
            r.onPopAttempt = [] {}; // the back action never closes it
        });
    if (onCancel) {
        // Cancel only asks; the dialog stays until its caller removes it.
        dialog->buttons().first()->disconnect(dialog, nullptr);
        // This has to come after the disconnect above, which cuts every connection from the button
        // to the dialog. The new one has the dialog as its context and would be cut as well if it
        // were made first.
        QObject::connect(dialog->buttons().first(), &QPushButton::clicked, dialog,
                         [guard, onCancel] { runCancellationQuestion(guard, onCancel); });
    }
    return route;
}

// Has no button: here the back action takes the place of Cancel and asks the question. A yes
// removes the modal but doesn't stop the action, which showModal still awaits before it finds the
// route inactive and skips the removal.
RoutePtr ProcessingModal::push(Navigator& navigator, const std::optional<QString>& title) {
    AlertDialog* dialog = processingView(title, false);
    QPointer<QWidget> guard(dialog);
    QPointer<Navigator> nav(&navigator);
    auto self = std::make_shared<std::weak_ptr<Route>>();
    RoutePtr route =
        navigator.push(kRoute.settings(titleArguments(title)), dialog, RouteKind::popup, [&](Route& r) {
            r.barrierColor = QColor(0, 0, 0, 90);
            r.blurBackdrop = true;
            r.contentGeometry = centredBox(dialog, 400);
            // Runs long after this function has returned, so it holds copies. The route is reached
            // through the shared weak slot, since a strong pointer stored in the route's own
            // callback would form a cycle.
            r.onPopAttempt = [guard, nav, self] {
                runCancellationQuestion(guard, [nav, self] {
                    if (RoutePtr route = self->lock(); nav && route && route->isActive()) {
                        nav->removeRoute(route);
                    }
                });
            };
        });
    *self = route;
    return route;
}

// The error case leaves the switch for the final return, so a value outside the enumerators also
// gets the error colour. With no default, compilers can warn when a new enumerator isn't handled.
QColor flushbarColor(FlushbarType type) {
    switch (type) {
    case FlushbarType::info:
        return QColor::fromRgba(0xFF0069A6);
    case FlushbarType::success:
        return QColor::fromRgba(0xFF00CA3E);
    case FlushbarType::error:
        break;
    }
    return QColor::fromRgba(0xFFED4B44);
}

// One set of parameters serves the title and the message. A radius and side margin of 0 make the
// bar span the window from edge to edge.
Task<> showFlushbarToast(Navigator& navigator, FlushbarType type, QString message, FlushbarOptions options) {
    QString title;
    if (options.title) {
        title = options.useTranslate ? uiText(*options.title, options.translationParams) : *options.title;
    }
    const QString text = options.useTranslate ? uiText(message, options.translationParams) : message;
    auto* bar = new Flushbar(flushbarColor(type), 0, title, text, false);
    co_await showToast(navigator, bar, 0, options.duration);
}

RoutePtr pushFlushbarToast(Navigator& navigator, FlushbarType type, const QString& title, const QString& text,
                           std::chrono::milliseconds duration) {
    return pushToast(navigator, new Flushbar(flushbarColor(type), 0, title, text, false), 0, duration);
}

// Shows the text as given, centred in a rounded bar with 10 free at each side, so it is 780 wide
// in an 800 wide window. showFlushbarVideoCallStatus differs only in colour.
Task<> showFlushbarMessageUpdate(Navigator& navigator, QString text) {
    co_await showToast(navigator, new Flushbar(QColor::fromRgba(0xFF7DAF53), 16, QString(), text, true), 10,
                       std::chrono::seconds(3));
}

Task<> showFlushbarVideoCallStatus(Navigator& navigator, QString text) {
    co_await showToast(navigator, new Flushbar(QColor::fromRgba(0xFFC40503), 16, QString(), text, true), 10,
                       std::chrono::seconds(3));
}

} // namespace orvo
