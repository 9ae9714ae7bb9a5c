#include "features/shell/shell_widgets.h"

#include "foundation/i18n/translations.h"
#include "ui/status/app_bar_status.h"
#include "ui/widgets/avatar.h"

#include <QApplication>
#include <QVBoxLayout>

namespace orvo {

namespace {

QString text(const QString& key) {
    return Translations::hasInstance() && Translations::instance()->contains(key)
               ? Translations::instance()->tr(key)
               : key;
}

} // namespace

QString toName(AppMenuPrimary item) {
    switch (item) {
    case AppMenuPrimary::onCall:
        return QStringLiteral("onCall");
    case AppMenuPrimary::calls:
        return QStringLiteral("calls");
    case AppMenuPrimary::chat:
        return QStringLiteral("chat");
    case AppMenuPrimary::contacts:
        return QStringLiteral("contacts");
    case AppMenuPrimary::files:
        return QStringLiteral("files");
    case AppMenuPrimary::more:
        return QStringLiteral("more");
    }
    return {};
}

QString menuTitle(AppMenuPrimary item) {
    return text(QStringLiteral("cta.side_menu.") + toName(item));
}

AppRail::AppRail(bool onCallGroups, QWidget* parent, CatchUpFeed* feed)
    : QWidget(parent)
    , m_onCallGroups(onCallGroups) {
    setObjectName(QStringLiteral("AppRail"));
    if (feed != nullptr) {
        auto* avatar = new AppUserAvatarWithCatchUpState(*feed, this);
        avatar->onOpenDrawer = [this] { Q_EMIT moreRequested(); };
        m_avatar = avatar;
    } else {
        m_avatar = new AppLabeledAvatar(40, this);
    }
    m_avatar->setObjectName(QStringLiteral("railAvatar"));
    setFixedWidth(kWidth);
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#AppRail { border-right: 1px solid palette(mid); }"));
    rebuild();
}

std::vector<AppMenuPrimary> AppRail::destinations() const {
    std::vector<AppMenuPrimary> items{AppMenuPrimary::chat, AppMenuPrimary::contacts, AppMenuPrimary::files};
    if (m_onCallGroups) {
        items.push_back(AppMenuPrimary::onCall);
    }
    items.push_back(AppMenuPrimary::calls);
    items.push_back(AppMenuPrimary::more);
    return items;
}

void AppRail::rebuild() {
    delete layout();
    // The badge is a child of the chat button and goes with it.
    m_badge = nullptr;
    // Later: a rebuild may run inside a button's own click.
    for (auto& [item, button] : m_buttons) {
        button->hide();
        button->setObjectName(QString());
        button->deleteLater();
    }
    m_buttons.clear();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(8, 12, 8, 12);
    column->setSpacing(4);
    column->addWidget(m_avatar, 0, Qt::AlignHCenter);
    for (AppMenuPrimary item : destinations()) {
        auto* button = new QPushButton(menuTitle(item), this);
        button->setObjectName(toName(item) + QStringLiteral("Key"));
        button->setFixedSize(56, 56);
        button->setFlat(true);
        const bool isSelected = item == m_selected;
        // The label sits in the 56-pixel destination whole: the rail's own small size,
        // no side padding.
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 0; font-size: 11px; %1 }")
                                  .arg(isSelected
                                           ? QStringLiteral("color: palette(highlight); font-weight: bold;")
                                           : QStringLiteral("color: grey;")));
        connect(button, &QPushButton::clicked, this, [this, item] {
            if (item == AppMenuPrimary::more) {
                Q_EMIT moreRequested();
            } else {
                setSelected(item);
                Q_EMIT selected(item);
            }
        });
        column->addWidget(button, 0, Qt::AlignHCenter);
        m_buttons.emplace_back(item, button);
        if (item == AppMenuPrimary::chat) {
            m_badge = new QLabel(button);
            m_badge->setObjectName(QStringLiteral("chatBadge"));
            m_badge->setStyleSheet(
                QStringLiteral("background: #ED4B44; color: white; border-radius: 8px; padding: 0 4px;"));
            m_badge->move(34, 2);
        }
    }
    column->addStretch();
    setChatUnread(m_unread);
}

void AppRail::setUserName(const QString& name) {
    const std::optional<QString> shown = name.isEmpty() ? std::nullopt : std::optional<QString>(name);
    if (auto* withState = qobject_cast<AppUserAvatarWithCatchUpState*>(m_avatar)) {
        withState->setUserName(shown);
    } else if (auto* plain = qobject_cast<AppLabeledAvatar*>(m_avatar)) {
        plain->setName(shown);
    }
}

void AppRail::setPresence(std::optional<PresenceStatus> presence) {
    if (auto* withState = qobject_cast<AppUserAvatarWithCatchUpState*>(m_avatar)) {
        withState->setPresence(presence);
    } else if (auto* plain = qobject_cast<AppLabeledAvatar*>(m_avatar)) {
        plain->setPresence(presence, true);
    }
}

void AppRail::setSelected(AppMenuPrimary item) {
    if (item == m_selected || item == AppMenuPrimary::more) {
        return;
    }
    m_selected = item;
    rebuild();
}

void AppRail::setOnCallGroups(bool on) {
    if (on != m_onCallGroups) {
        m_onCallGroups = on;
        rebuild();
    }
}

void AppRail::setChatUnread(int count) {
    m_unread = count;
    if (m_badge != nullptr) {
        m_badge->setText(count > 0 ? QString::number(count) : QString());
        m_badge->setVisible(count > 0);
        m_badge->adjustSize();
    }
}

QString AppRail::chatBadge() const {
    return m_badge != nullptr && m_unread > 0 ? m_badge->text() : QString();
}

QPushButton* AppRail::button(AppMenuPrimary item) const {
    for (const auto& [i, b] : m_buttons) {
        if (i == item) {
            return b;
        }
    }
    return nullptr;
}

AppDrawer::AppDrawer(const QString& userName, bool onCallScheduling, bool personalContacts, QWidget* parent)
    : QWidget(parent) {
    setObjectName(QStringLiteral("AppDrawer"));
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    auto* column = new QVBoxLayout(this);
    auto* name = new QLabel(userName, this);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("drawerUserName"));
    column->addWidget(name);
    QStringList first{QStringLiteral("starred")};
    if (onCallScheduling) {
        first << QStringLiteral("myOnCallSchedules");
    }
    if (personalContacts) {
        first << QStringLiteral("textNonOrvoUsers");
    }
    const QStringList second{QStringLiteral("archived"), QStringLiteral("editProfile"),
                             QStringLiteral("feedback"), QStringLiteral("privacyPolicy"),
                             QStringLiteral("settings")};
    const auto addEntry = [&](const QString& entry, const QString& key, const QString& style) {
        auto* button = new QPushButton(text(key), this);
        button->setFlat(true);
        button->setObjectName(entry);
        button->setStyleSheet(style);
        column->addWidget(button);
        m_keys << key;
        return button;
    };
    for (const QString& entry : first) {
        const QString key = entry == QStringLiteral("starred")
                                ? QStringLiteral("cta.side_menu.starred_messages")
                                : QStringLiteral("cta.side_menu.") + entry;
        auto* b = addEntry(entry, key,
                           QStringLiteral("text-align: left; font-size: 18px; color: palette(highlight);"));
        connect(b, &QPushButton::clicked, this, [this, entry] {
            Q_EMIT dismissed();
            Q_EMIT entryChosen(entry);
        });
    }
    column->addSpacing(8);
    for (const QString& entry : second) {
        auto* b =
            addEntry(entry, QStringLiteral("cta.side_menu.") + entry, QStringLiteral("text-align: left;"));
        connect(b, &QPushButton::clicked, this, [this, entry] {
            Q_EMIT dismissed();
            Q_EMIT entryChosen(entry);
        });
    }
    auto* logout = addEntry(QStringLiteral("logout"), QStringLiteral("cta.side_menu.logout"),
                            QStringLiteral("text-align: left; color: #ED4B44;"));
    connect(logout, &QPushButton::clicked, this, &AppDrawer::signOutRequested);
    column->addStretch();
    auto* version = new QLabel(QApplication::applicationVersion(), this);
    version->setObjectName(QStringLiteral("AppVersion"));
    column->addWidget(version);
}

} // namespace orvo
