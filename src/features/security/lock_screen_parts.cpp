/*
 * Gives the lock screens their common pieces: translated text, the frame they sit in, the user's
 * name headline, a secret comparison and the clocked-in alert. A screen passes itself and the
 * shared holders to `makeLockFrame`, then fills the column it gets back. These functions keep no
 * state of their own; optional hooks in the holders are tested before they are called here.
 */
#include "features/security/lock_screen_parts.h"

#include "database/app/app_user_entity.h"
#include "features/security/welcome_container.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace orvo {

QString lockText(const QString& key, const QMap<QString, QString>& params) {
    if (!Translations::hasInstance()) {
        return key;
    }
    return params.isEmpty() ? Translations::instance()->tr(key) : Translations::instance()->tr(key, params);
}

// Call once per screen, before it has a layout: the outer layout installs itself on `screen`.
// Theme colours and the logo address are read only here, so later changes to them do not reach a
// built frame.
QVBoxLayout* makeLockFrame(QWidget* screen, const LockScreenHolders& holders, QWidget* heading) {
    // Every lock screen, wherever it is opened, silences announcements while it exists.
    if (holders.blockAnnouncements) {
        holders.blockAnnouncements(screen);
    }
    const AppThemeData& theme = AppTheme::instance().current();
    // A plain child widget does not paint its palette's window colour unless this is set.
    screen->setAutoFillBackground(true);
    QPalette palette = screen->palette();
    palette.setColor(QPalette::Window, theme.scaffoldBackground);
    palette.setColor(QPalette::WindowText, theme.scheme.onSurface);
    screen->setPalette(palette);
    auto* outer = new QVBoxLayout(screen);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* body = new QWidget;
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    // Each screen decides its own back control and heading.
    WelcomeContainer::Options options;
    options.backDisabled = true;
    options.titleView = heading;
    options.onVersionGesture = holders.onVersionGesture;
    options.brandLogoUrl = holders.brandLogoUrl ? holders.brandLogoUrl() : std::nullopt;
    outer->addWidget(new WelcomeContainer(body, std::move(options), screen));
    return layout;
}

// Trimming only tests the display name, which is returned as stored. In the fallback it drops the
// joining space when one part is empty: "Ann" and "" give "Ann".
QString lockUserName(const AppUserEntity& user) {
    if (!user.displayName.trimmed().isEmpty()) {
        return user.displayName;
    }
    return (user.firstName + QLatin1Char(' ') + user.lastName).trimmed();
}

LockUserHeadline::LockUserHeadline(const AppUserEntity& user, QWidget* parent)
    : WelcomeHeadline(lockUserName(user), avatarPictureAddress(user.avatar), parent) {
    setObjectName(QStringLiteral("headline"));
}

bool secretsEqual(const QString& a, const QString& b) {
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    // Seeding with the lengths matters because the shorter input is padded with zeros below: "12"
    // and "12" plus a NUL byte match in every step, but 2 ^ 3 = 1 keeps them unequal.
    unsigned diff = static_cast<unsigned>(x.size() ^ y.size());
    const qsizetype n = std::max(x.size(), y.size());
    for (qsizetype i = 0; i < n; ++i) {
        const auto cx = static_cast<unsigned char>(i < x.size() ? x[i] : 0);
        const auto cy = static_cast<unsigned char>(i < y.size() ? y[i] : 0);
        // Differences accumulate without an early exit, so the loop count depends on the longer
        // length alone.
        diff |= static_cast<unsigned>(cx ^ cy);
    }
    return diff == 0;
}

void showSwitchUserWhileClockedIn(Navigator* nav) {
    if (nav == nullptr) {
        return;
    }
    AlertModal::Options alert;
    alert.message = QStringLiteral("message.visit_path.switch_user.message");
    alert.useTranslate = true;
    // The caller does not wait for the alert to close.
    runDetached(AlertModal::show(*nav, QStringLiteral("message.visit_path.switch_user.title"), alert),
                QStringLiteral("Showing the clocked-in alert failed"));
}

} // namespace orvo
