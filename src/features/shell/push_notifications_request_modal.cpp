/*
 * Asks the user, in a prompt that fills the window, whether notifications may be turned on, and
 * decides when that prompt appears. checkPermissions reads whether a request is possible, combines
 * that with the caller's force flag and the postponed flag, and then opens the prompt, opens the
 * settings or does nothing. The modal reports a press through the answered signal; show turns that
 * signal into the route's result and waits for it as a coroutine. A "no" sets a flag shared by the
 * whole process, which silences later unforced checks.
 */
#include "features/shell/push_notifications_request_modal.h"

#include "features/shell/app_notifications_manager.h"
#include "features/shell/in_app_notification_cubit.h"
#include "foundation/log/app_log.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include <QEvent>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace orvo {
namespace {

constexpr int kColumnWidth = 400;
// Set when the prompt is declined, forced or not, and held in memory alone, so a new process
// starts with it false.
bool s_postponed = false;
const QString kPushNotificationsRequestModalTag = QStringLiteral("Push Notifications Mixin");

// The prompt's picture, 45 % of the column it spans, however wide the window leaves the column.
class ColumnPicture : public QLabel {
public:
    // The picture is kept at full size in m_source, so each rescale starts from the original and
    // repeated resizing does not blur it further.
    ColumnPicture(const QString& resource, QWidget* parent)
        : QLabel(parent)
        , m_source(resource) {
        setAlignment(Qt::AlignCenter);
        // A label showing a pixmap reports that pixmap's size as its minimum. Without this
        // explicit minimum the column could not become narrower than the picture drawn last.
        setMinimumWidth(1);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // Measured on the parent column, not on the label itself: a column 400 wide gives 180, one
        // 300 wide gives 135. The parent must therefore exist, as it does where the constructor
        // passes the column.
        const int side = parentWidget()->width() * 45 / 100;
        // Setting a pixmap changes the label's size hint and can bring another resize. Comparing
        // widths ends that cycle, and a width of zero before the first layout is skipped.
        if (side > 0 && (pixmap().isNull() || pixmap().width() != side)) {
            setPixmap(m_source.scaledToWidth(side, Qt::SmoothTransformation));
        }
    }

private:
    QPixmap m_source;
};

} // namespace

PushNotificationsRequestModal::PushNotificationsRequestModal(QWidget* parent)
    : QWidget(parent) {
    setObjectName(QString::fromLatin1(kRouteName));
    followThemedBackground(this, &cardColorOf);
    auto* outer = new QHBoxLayout(this);
    auto* column = new QWidget(this);
    column->setObjectName(QStringLiteral("push_notifications_column"));
    // 400 wide, or what the window leaves.
    column->setMaximumWidth(kColumnWidth);
    // The side stretches have factor 0 and the column has 1, so the column takes the width first.
    // Once it reaches its maximum, the rest is shared by the two sides and the column stays
    // centred.
    outer->addStretch();
    outer->addWidget(column, 1);
    outer->addStretch();
    auto* layout = new QVBoxLayout(column);
    layout->setSpacing(16);
    // Spare height is split one part above and two parts below the content: with 300 pixels over,
    // 100 go above the picture and 200 between the message and the buttons.
    layout->addStretch(1);
    m_picture = new ColumnPicture(QStringLiteral(":/assets/images/pn_permissions.png"), column);
    m_picture->setObjectName(QStringLiteral("push_notifications_picture"));
    layout->addWidget(m_picture);
    m_title = new QLabel(uiText(QStringLiteral("message.permission.notifications.title")), column);
    m_title->setObjectName(QStringLiteral("push_notifications_title"));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    layout->addWidget(m_title);
    m_message = new QLabel(uiText(QStringLiteral("message.permission.notifications.message")), column);
    m_message->setObjectName(QStringLiteral("push_notifications_message"));
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    layout->addWidget(m_message);
    layout->addStretch(2);
    m_enable = new PrimaryButton(uiText(QStringLiteral("cta.enable_notifications")),
                                 PrimaryButton::Style::primary, column);
    m_enable->setObjectName(QStringLiteral("push_notifications_enable"));
    layout->addWidget(m_enable);
    auto* decline = new QPushButton(uiText(QStringLiteral("cta.no_thanks")), column);
    decline->setObjectName(QStringLiteral("push_notifications_decline"));
    decline->setFlat(true);
    decline->setCursor(Qt::PointingHandCursor);
    m_decline = decline;
    layout->addWidget(m_decline);
    layout->addSpacing(24);
    // The cast is valid because m_enable was created as a PrimaryButton above, although the member
    // holds it as a QAbstractButton. The buttons just report an answer; removing the prompt is
    // left to show.
    static_cast<PrimaryButton*>(m_enable)->setOnPressed([this] { Q_EMIT answered(true); });
    connect(m_decline, &QAbstractButton::clicked, this, [this] { Q_EMIT answered(false); });
    applyTheme();
    connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { applyTheme(); });
    // Announcements wait while the prompt is in the window.
    DisableSipNotifications::attach(this, InAppNotificationsBlockerCubit::instance());
}

QAbstractButton* PushNotificationsRequestModal::enableButton() const {
    return m_enable;
}

QAbstractButton* PushNotificationsRequestModal::declineButton() const {
    return m_decline;
}

// Runs once at construction and again on each theme change, so it must set every font and colour
// from scratch instead of adjusting the current ones.
void PushNotificationsRequestModal::applyTheme() {
    const AppThemeData& theme = AppTheme::instance().current();
    QFont title = font();
    title.setFamily(theme.fontFamily);
    // Sizes in the kit's logical pixels, grown with the desktop's text scale as every app text.
    setLogicalPixelSize(title, 20);
    title.setBold(true);
    m_title->setFont(title);
    QFont message = font();
    message.setFamily(theme.fontFamily);
    setLogicalPixelSize(message, 16);
    m_message->setFont(message);
    // Written with HexArgb so that an alpha value in the scheme's colour survives in the style
    // sheet; plain name() would drop it.
    const QColor text = theme.scheme.onSurface;
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(text.name(QColor::HexArgb)));
    m_message->setStyleSheet(QStringLiteral("color: %1;").arg(text.name(QColor::HexArgb)));
    m_decline->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: none; padding: 8px; }")
                                 .arg(theme.textButtonForeground.name()));
}

// Pushes the modal as a dialog route and suspends until that route has a result. The navigator is
// held by reference, both here and in the handler, so it must outlive the prompt.
Task<bool> PushNotificationsRequestModal::show(Navigator& navigator) {
    auto* modal = new PushNotificationsRequestModal;
    QPointer<PushNotificationsRequestModal> guard(modal);
    const RoutePtr route = navigator.push(
        RouteSettings{QString::fromLatin1(kRouteName), std::nullopt}, modal, RouteKind::dialog, [](Route& r) {
            // A tap outside does not close it; it covers the window.
            r.barrierDismissible = false;
            r.contentGeometry = [](QSize window) { return QRect(QPoint(), window); };
        });
    // The modal is also the context object, so the connection ends when the modal is destroyed.
    // The route is captured by value, which keeps it available to the handler.
    QObject::connect(modal, &PushNotificationsRequestModal::answered, modal,
                     [&navigator, route](bool enable) {
                         // "Enable" completes the route with true and "no thanks" with an invalid
                         // QVariant. Line by line below, an invalid result reads as false, so
                         // declining and closing without an answer look the same to the caller.
                         navigator.removeRoute(route, enable ? QVariant(true) : QVariant());
                     });
    const QVariant result = co_await route->result;
    co_return result.isValid() && result.toBool();
}

// Unforced, the prompt needs an available request and no earlier refusal in this run. Forced, an
// earlier refusal is ignored, and an unavailable request leads to the settings page instead of the
// prompt.
Task<> PushNotificationsPermission::checkPermissions(bool forceRequest, QPointer<QWidget> screen,
                                                     Hooks hooks) {
    AppLog::info(kPushNotificationsRequestModalTag + QStringLiteral(" check permission: postponeRequest: ") +
                 (s_postponed ? QStringLiteral("true") : QStringLiteral("false")) +
                 QStringLiteral("; forceRequest: ") +
                 (forceRequest ? QStringLiteral("true") : QStringLiteral("false")));
    // Stays false if the status call throws, so a forced check then continues to the settings
    // branch and an unforced one ends quietly.
    bool available = false;
    try {
        available = co_await AppNotificationsManager::isRequestAvailable();
    } catch (...) {
        // A status that cannot be read counts as no request.
        AppLog::warn(kPushNotificationsRequestModalTag + QStringLiteral(" permission status failed"),
                     std::current_exception());
    }
    AppLog::info(kPushNotificationsRequestModalTag + QStringLiteral(" permission request available: ") +
                 (available ? QStringLiteral("true") : QStringLiteral("false")));
    // The screen may have been destroyed while the status call was suspended; the QPointer is then
    // null. The test has to come after that wait and before the screen is used to find a
    // navigator.
    if (!screen) {
        co_return;
    }
    bool show = false;
    if (forceRequest) {
        if (!available) {
            AppLog::info(kPushNotificationsRequestModalTag + QStringLiteral(" force request open settings"));
            if (hooks.openSettings) {
                hooks.openSettings();
            } else {
                AppLog::info(kPushNotificationsRequestModalTag +
                             QStringLiteral(" no notification settings page exists on this desktop"));
            }
            co_return;
        }
        show = true;
    } else {
        // For example, an available request after a "no thanks" gives true && !true, so nothing is
        // shown.
        show = available && !s_postponed;
    }
    if (!show) {
        co_return;
    }
    bool enable = false;
    // A supplied hook takes precedence over the navigator, which is then not looked up at all.
    if (hooks.showPrompt) {
        enable = co_await hooks.showPrompt();
    } else if (Navigator* navigator = Navigator::of(screen)) {
        enable = co_await PushNotificationsRequestModal::show(*navigator);
    } else {
        AppLog::warn(kPushNotificationsRequestModalTag + QStringLiteral(" no navigator for the prompt"));
        // Leaves s_postponed untouched, since the user was not asked; a later check may try again.
        co_return;
    }
    if (enable) {
        AppLog::info(kPushNotificationsRequestModalTag + QStringLiteral(" permission requested"));
        // The desktop is asked after the user has agreed in the prompt. A refusal at this point is
        // logged but does not set s_postponed.
        const bool granted = co_await AppNotificationsManager::requestPermissions();
        AppLog::info(kPushNotificationsRequestModalTag + QStringLiteral(" permission granted: ") +
                     (granted ? QStringLiteral("true") : QStringLiteral("false")));
    } else {
        AppLog::info(kPushNotificationsRequestModalTag + QStringLiteral(" request postponed"));
        s_postponed = true;
    }
}

bool PushNotificationsPermission::postponeRequest() {
    return s_postponed;
}

// The flag outlives any single widget, so without this reset a refusal in one test would suppress
// the prompt in the next one in the same process.
void PushNotificationsPermission::resetForTesting() {
    s_postponed = false;
}

} // namespace orvo
