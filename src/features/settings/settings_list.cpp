#include "features/settings/settings_list.h"

#include "auth/auth_bloc.h"
#include "features/app_services/navigator_utils.h"
#include "features/app_services/visit_path_utils.h"
#include "features/contacts/contacts_cubit.h"
#include "features/settings/settings_rows.h"
#include "features/visit_path/visit_path_holders.h"
#include "features/visit_path/visit_path_sign_out.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/string_utils.h"
#include "platform/geo_location_util.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/device_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_text_theme.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/interaction.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

constexpr int kMenuPaneWidth = 300;

char16_t menuIcon(SettingsMenuItem item) {
    switch (item) {
    case SettingsMenuItem::general:
        return MaterialIcon::menu;
    case SettingsMenuItem::desktopNotifications:
        return MaterialIcon::notificationImportant;
    case SettingsMenuItem::sounds:
        return MaterialIcon::audiotrack;
    case SettingsMenuItem::escalation:
        return MaterialIcon::phoneInTalk;
    case SettingsMenuItem::security:
        return MaterialIcon::lock;
    case SettingsMenuItem::support:
        return MaterialIcon::medicalServices;
    }
    return MaterialIcon::menu;
}

// The small spinner before the sync button's text while a sync runs: it covers the button,
// lets presses through and draws just left of the centred text.
class SyncSpinner : public QWidget {
public:
    explicit SyncSpinner(QWidget* button)
        : QWidget(button) {
        setObjectName(QStringLiteral("settingsSyncSpinner"));
        setAttribute(Qt::WA_TransparentForMouseEvents);
        auto* cover = new QHBoxLayout(button);
        cover->setContentsMargins(0, 0, 0, 0);
        cover->addWidget(this);
        startTimer(50);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QFont font(QStringLiteral("Metropolis"));
        setLogicalPixelSize(font, 16);
        font.setWeight(QFont::DemiBold);
        const int textWidth =
            QFontMetrics(font).horizontalAdvance(parentWidget()->property("text").toString());
        const int size = 14;
        const QRectF arc((width() - textWidth) / 2.0 - size - 12, (height() - size) / 2.0, size, size);
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPen pen(currentTheme().filledButtonForeground, 2);
        pen.setCapStyle(Qt::RoundCap);
        painter.setPen(pen);
        painter.drawArc(arc, -m_angle * 16, 270 * 16);
    }
    void timerEvent(QTimerEvent*) override {
        m_angle = (m_angle + 30) % 360;
        update();
    }

private:
    int m_angle = 0;
};

const std::vector<SettingsMenuItem>& menuItems() {
    static const std::vector<SettingsMenuItem> items{
        SettingsMenuItem::general,  SettingsMenuItem::desktopNotifications,
        SettingsMenuItem::sounds,   SettingsMenuItem::escalation,
        SettingsMenuItem::security, SettingsMenuItem::support};
    return items;
}

} // namespace

QString menuTextKey(SettingsMenuItem item) {
    switch (item) {
    case SettingsMenuItem::general:
        return QStringLiteral("cta.settings_item_general");
    case SettingsMenuItem::desktopNotifications:
        return QStringLiteral("cta.settings_item_desktop_notifications");
    case SettingsMenuItem::sounds:
        return QStringLiteral("cta.settings_item_sound_and_alerts");
    case SettingsMenuItem::escalation:
        return QStringLiteral("cta.settings_item_escalated_call_notifications");
    case SettingsMenuItem::security:
        return QStringLiteral("cta.settings_item_security");
    case SettingsMenuItem::support:
        return QStringLiteral("cta.settings_item_support");
    }
    return {};
}

QString menuText(SettingsMenuItem item) {
    const QString text = uiText(menuTextKey(item));
    // The long escalation title breaks by letters, never at its spaces.
    return item == SettingsMenuItem::escalation ? StringUtils::overflow(text) : text;
}

SettingsList::SettingsList(SettingsMenuDependencies dependencies, Navigator& navigator, QWidget* parent)
    : QWidget(parent)
    , m_dependencies(std::move(dependencies))
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("SettingsList"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* menu = new QWidget(this);
    menu->setObjectName(QStringLiteral("settingsMenuPane"));
    menu->setFixedWidth(kMenuPaneWidth);
    auto* column = new QVBoxLayout(menu);
    column->setContentsMargins(0, 0, 0, 12);
    column->setSpacing(0);
    m_pages = new QStackedWidget(this);
    for (SettingsMenuItem item : menuItems()) {
        auto* entry = new SettingsListItem({.title = menuText(item),
                                            .icon = menuIcon(item),
                                            .divider = true,
                                            .selected = item == m_selected,
                                            .onTap = [this, item] { select(item); }},
                                           menu);
        entry->setObjectName(menuTextKey(item));
        m_rows.push_back(entry);
        column->addWidget(entry);
        QWidget* content = m_dependencies.buildPage(item);
        m_pages->addWidget(content);
    }
    const QColor red = QColor(0xE5, 0x39, 0x35);
    m_logOut = new SettingsListItem(
        {.title = uiText(QStringLiteral("cta.settings_item_log_out")),
         .icon = MaterialIcon::arrowBack,
         .color = red,
         .trailing = new QWidget,
         .divider = true,
         .onTap =
             [this] {
                 runDetached(handleLogOutPressed(), QStringLiteral("The log-out from the settings failed"));
             }},
        menu);
    m_logOut->setObjectName(QStringLiteral("cta.settings_item_log_out"));
    column->addWidget(m_logOut);
    column->addSpacing(24);
    m_syncHolder = new QWidget(menu);
    auto* syncRow = new QHBoxLayout(m_syncHolder);
    syncRow->setContentsMargins(12, 0, 12, 0);
    column->addWidget(m_syncHolder);
    column->addStretch(1);
    row->addWidget(menu);
    auto* divider = new QWidget(this);
    divider->setFixedWidth(1);
    divider->setAutoFillBackground(true);
    QPalette palette = divider->palette();
    palette.setColor(QPalette::Window, currentTheme().divider);
    divider->setPalette(palette);
    row->addWidget(divider);
    row->addWidget(m_pages, 1);
    m_pages->setCurrentIndex(static_cast<int>(m_selected));
    renderSync();
    m_lastSyncComplete = m_dependencies.contacts.state().syncProgress.complete;
    m_contactsSubscription = m_dependencies.contacts.listen([this](const ContactsState& state) {
        const bool wasComplete = m_lastSyncComplete.value_or(true);
        m_lastSyncComplete = state.syncProgress.complete;
        renderSync();
        // A sync stopped by the user ends at 0 and says nothing.
        if (!wasComplete && state.syncProgress.complete && state.syncProgress.progress == 100) {
            runDetached(
                showFlushbarToast(m_navigator, FlushbarType::info, QStringLiteral("cta.contacts_synced"), {}),
                QStringLiteral("Showing the contacts toast failed"));
        }
    });
}

SettingsList::~SettingsList() {}

Task<> SettingsList::show(Navigator& navigator, SettingsMenuDependencies dependencies) {
    const RoutePtr pushed = navigator.pushBuilt(kRoute.settings(), [&] {
        NamedRoute named = route(navigator, std::move(dependencies));
        return BuiltRoute{named.content, named.kind, std::move(named.configure)};
    });
    if (!pushed) {
        co_return;
    }
    Completion<QVariant> closed = pushed->result;
    co_await closed;
}

NamedRoute SettingsList::route(Navigator& navigator, SettingsMenuDependencies dependencies) {
    auto* frame = new SettingsSurface;
    frame->setObjectName(QStringLiteral("SettingsDialog"));
    auto* column = new QVBoxLayout(frame);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto* header = new QWidget(frame);
    header->setFixedHeight(64);
    auto* headerRow = new QHBoxLayout(header);
    headerRow->setContentsMargins(16, 0, 16, 0);
    auto* title = new QLabel(uiText(QStringLiteral("label.title.settings")), header);
    title->setObjectName(QStringLiteral("settingsDialogTitle"));
    title->setTextFormat(Qt::PlainText);
    QFont font = title->font();
    font.setBold(true);
    font.setPointSizeF(font.pointSizeF() * 1.25);
    title->setFont(font);
    headerRow->addWidget(title, 1);
    auto* close = new QToolButton(header);
    close->setObjectName(QStringLiteral("settingsDialogClose"));
    close->setAutoRaise(true);
    AppIcons::apply(close, MaterialIcon::close, 16, currentTheme().hintColor);
    headerRow->addWidget(close);
    column->addWidget(header);
    auto* line = new QWidget(frame);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette linePalette = line->palette();
    linePalette.setColor(QPalette::Window, currentTheme().divider);
    line->setPalette(linePalette);
    column->addWidget(line);
    column->addWidget(new SettingsList(std::move(dependencies), navigator, frame), 1);
    auto self = std::make_shared<const Route*>(nullptr);
    QPointer<Navigator> nav(&navigator);
    QObject::connect(close, &QToolButton::clicked, frame, [nav, self] {
        if (nav && *self != nullptr) {
            nav->removeRoute(*self);
        }
    });
    NamedRoute named;
    named.content = frame;
    named.kind = RouteKind::modalPage;
    named.configure = [self](Route& r) {
        *self = &r;
        r.barrierDismissible = true;
        r.barrierColor = QColor(0, 0, 0, 66);
        r.contentGeometry = [](QSize window) { return framedDialogBox(window, true); };
    };
    return named;
}

void SettingsList::select(SettingsMenuItem item) {
    m_selected = item;
    for (std::size_t i = 0; i < m_rows.size(); ++i) {
        m_rows[i]->setSelected(static_cast<int>(i) == static_cast<int>(item));
    }
    m_pages->setCurrentIndex(static_cast<int>(item));
}

SettingsListItem* SettingsList::row(SettingsMenuItem item) const {
    return m_rows.at(static_cast<std::size_t>(item));
}

QWidget* SettingsList::currentPage() const {
    return m_pages->currentWidget();
}

QWidget* SettingsList::page(SettingsMenuItem item) const {
    return m_pages->widget(static_cast<int>(item));
}

void SettingsList::renderSync() {
    const bool complete = m_dependencies.contacts.state().syncProgress.complete;
    if (m_sync != nullptr && m_sync->property("complete").toBool() == complete) {
        return;
    }
    delete m_sync;
    m_sync = new PrimaryButton(
        uiText(complete ? QStringLiteral("cta.sync_contacts") : QStringLiteral("cta.syncing")),
        PrimaryButton::Style::primary, m_syncHolder);
    m_sync->setObjectName(QStringLiteral("settingsSyncContacts"));
    m_sync->setProperty("complete", complete);
    if (!complete) {
        new SyncSpinner(m_sync);
    }
    ContactsCubit& contacts = m_dependencies.contacts;
    m_sync->setOnPressed([&contacts, complete] {
        if (complete) {
            AppLog::info(QStringLiteral("Manual sync contacts initiated."));
            contacts.syncContacts();
        } else {
            contacts.stopSyncContacts();
        }
    });
    m_syncHolder->layout()->addWidget(m_sync);
}

// Clocked in, the clock-out is part of signing out (the drawer's sign-out does the same).
Task<> SettingsList::handleLogOutPressed() {
    if (m_loggingOut) {
        co_return;
    }
    m_loggingOut = true;
    const QPointer alive(this);
    Navigator& navigator = m_navigator;
    AuthBloc& auth = m_dependencies.auth;
    const auto done = [this, alive] {
        if (alive) {
            m_loggingOut = false;
        }
    };
    VisitPathScreenContext context;
    context.holders = &m_dependencies.visitPath;
    context.navigator = &navigator;
    const bool goOn = co_await clockOutBeforeSignOut(std::move(context));
    if (!alive) {
        co_return;
    }
    if (!goOn) {
        done();
        co_return;
    }
    const bool yes = co_await LogoutDialog::show(navigator);
    done();
    if (yes && alive) {
        navigator.popUntilIsFirst();
        auth.add(AuthEventSignOut{LogoutReason::userAction, std::nullopt, std::nullopt});
    }
}

} // namespace orvo
