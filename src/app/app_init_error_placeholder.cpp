/*
 * Lays out the page for a failed start-up. The constructor turns one state into a fixed column of
 * labels and buttons, either the failure or the thanks for a sent report, and later states do not
 * change it. The buttons hold copies of the caller's actions and may find them empty. Resetting
 * takes a detour through a confirmation dialog, run as a detached task that checks the page still
 * exists before it acts.
 */
#include "app/app_init_error_placeholder.h"

#include "foundation/async/detached.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/theme/app_icons.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace orvo {

namespace {

// Takes its arguments by value because the task outlives the click that starts it. The navigator
// is dereferenced without a check, so it must not be null; the click handler sees to that.
Task<> confirmReset(QPointer<QWidget> guard, Navigator* navigator, std::function<void()> reset) {
    ConfirmationOptions options;
    options.message = QStringLiteral("Your data may be lost if you proceed.");
    options.positiveActionText = QStringLiteral("Reset and Restart");
    options.negativeActionText = QStringLiteral("Cancel");
    options.positiveIsDestructive = true;
    const bool yes = co_await showConfirmationDialog(*navigator, QStringLiteral("Are you sure?"), options);
    // The page can be deleted while the question is open; the guard is then null and a yes does
    // nothing.
    if (yes && guard && reset) {
        reset();
    }
}

} // namespace

// Falls back both when no translations were loaded and when the loaded ones lack the key, so a
// failure before the translations step still gives readable buttons.
QString AppInitErrorPlaceholder::text(const QString& key, const QString& fallback) const {
    return m_i18n && m_i18n->contains(key) ? m_i18n->tr(key) : fallback;
}

AppInitErrorPlaceholder::AppInitErrorPlaceholder(const AppInitializationState& state, Navigator* navigator,
                                                 Actions actions, QWidget* parent)
    : QWidget(parent)
    , m_i18n(state.i18nDelegate) {
    setObjectName(QStringLiteral("AppInitErrorPlaceholder"));
    auto* column = new QVBoxLayout(this);
    column->addStretch();
    // Appends to the column, so the order of calls is the order on screen; the label is returned
    // for callers that go on to turn it into an icon or limit its height.
    const auto centred = [&](const QString& t, const QString& name, int pointSize) {
        auto* label = new QLabel(t, this);
        label->setObjectName(name);
        // Error texts can contain angle brackets or ampersands, which automatic format detection
        // might take for markup.
        label->setTextFormat(Qt::PlainText);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
        QFont f = label->font();
        f.setPointSize(pointSize);
        label->setFont(f);
        column->addWidget(label);
        return label;
    };
    if (state.isReportSent) {
        AppIcons::apply(centred(QString(), QStringLiteral("reportSentIcon"), 32), MaterialIcon::checkCircle,
                        64);
        centred(text(QStringLiteral("message.report_sent.title"), QStringLiteral("Thank you!")),
                QStringLiteral("reportSentTitle"), 18);
        centred(
            text(QStringLiteral("message.report_sent.message"),
                 QStringLiteral("Your report has been sent to VivaDODU support team. We will get back to you "
                                "as soon as possible.")),
            QStringLiteral("reportSentMessage"), 11);
    } else {
        auto* icon = centred(QString(), QStringLiteral("errorIcon"), 40);
        AppIcons::apply(icon, *AppIcons::materialFor(OrvoGlyph::error), 64);
        QPalette red = icon->palette();
        red.setColor(QPalette::WindowText, QColor::fromRgba(0xFFED4B44));
        icon->setPalette(red);
        // The failure's own text ("AppInitException: ..."): what failed is what the
        // person reads out to support, and it is in the report's log as well.
        auto* title = centred(state.error ? state.errorText : QStringLiteral("Unknown error"),
                              QStringLiteral("errorText"), 16);
        // At most three lines.
        title->setMaximumHeight(title->fontMetrics().lineSpacing() * 3);
        if (m_i18n) {
            auto* report = new QPushButton(
                text(QStringLiteral("cta.support_settings_report_error"), QStringLiteral("Send report")),
                this);
            report->setObjectName(QStringLiteral("sendReport"));
            // The action is copied into the connection, as the actions parameter is gone once the
            // constructor returns.
            connect(report, &QPushButton::clicked, this, [send = actions.sendReport] {
                if (send) {
                    send();
                }
            });
            column->addWidget(report, 0, Qt::AlignHCenter);
        }
    }
    auto* restart =
        new QPushButton(text(QStringLiteral("cta.restart_app"), QStringLiteral("Restart app")), this);
    restart->setObjectName(QStringLiteral("restart"));
    restart->setFlat(true);
    connect(restart, &QPushButton::clicked, this, [r = actions.restart] {
        if (r) {
            r();
        }
    });
    column->addWidget(restart, 0, Qt::AlignHCenter);
    // The state's own reset action serves here as a flag that a reset is on offer; the click runs
    // resetAndRestart from the caller's actions instead.
    if (state.resetAction) {
        auto* reset = new QPushButton(
            text(QStringLiteral("cta.reset_and_restart"), QStringLiteral("Reset and Restart")), this);
        reset->setObjectName(QStringLiteral("resetAndRestart"));
        reset->setFlat(true);
        QPalette red = reset->palette();
        red.setColor(QPalette::ButtonText, QColor::fromRgba(0xFFED4B44));
        reset->setPalette(red);
        QPointer<QWidget> guard(this);
        connect(reset, &QPushButton::clicked, this, [guard, navigator, r = actions.resetAndRestart] {
            if (navigator == nullptr) {
                return;
            }
            runDetached(confirmReset(guard, navigator, r), QStringLiteral("Reset question failed"));
        });
        column->addWidget(reset, 0, Qt::AlignHCenter);
    }
    column->addStretch();
}

} // namespace orvo
