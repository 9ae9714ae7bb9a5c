#include "ui/kit_sample_screen.h"

#include "foundation/async/detached.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/popups.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QStackedWidget>
#include <QStringListModel>
#include <QVBoxLayout>

namespace orvo {
namespace {

QLabel* errorLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    const TextStyle& style = currentTheme().textTheme.inputError;
    label->setFont(style.font());
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, style.color);
    label->setPalette(p);
    return label;
}

OrvoTextField* field(const QString& text, bool error, QWidget* parent) {
    auto* f = new OrvoTextField(parent);
    f->setSingleLine(true);
    f->setPlainText(text);
    const AppThemeData& theme = currentTheme();
    const QColor border = error ? QColor::fromRgba(0xFFF44336) : theme.inputBorderEnabled;
    f->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1.5px solid %1; border-radius: 12px; padding: 4px 12px; }")
            .arg(border.name()));
    f->setFont(theme.textTheme.input.font());
    return f;
}

} // namespace

KitSampleWindow::KitSampleWindow(int listRows, QWidget* parent)
    : QWidget(parent) {
    const AppThemeData& theme = currentTheme();
    setAutoFillBackground(true);
    setPalette(theme.palette());
    m_pages = new QStackedWidget(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_pages);
    m_navigator = new Navigator(this, m_pages);

    auto* page = new QWidget();
    auto* columns = new QHBoxLayout(page);
    auto* kit = new QVBoxLayout();
    columns->addLayout(kit, 1);

    auto* title = new QLabel(QStringLiteral("UI kit"), page);
    title->setFont(theme.textTheme.headline.font());
    // Room for the toasts, which stack over the top of the window.
    kit->addSpacing(100);
    kit->addWidget(title);

    auto* buttons = new QGridLayout();
    auto* primary = new PrimaryButton(QStringLiteral("Primary"), PrimaryButton::Style::primary, page);
    primary->setOnPressed([] {});
    m_filled = new PrimaryButton(QStringLiteral("Filled"), PrimaryButton::Style::filled, page);
    m_filled->setOnPressed([] {});
    m_filled->setObjectName(QStringLiteral("FilledButton"));
    auto* outline = new PrimaryButton(QStringLiteral("Outline"), PrimaryButton::Style::outline, page);
    outline->setOnPressed([] {});
    auto* disabled = new PrimaryButton(QStringLiteral("Disabled"), PrimaryButton::Style::primary, page);
    auto* compact = new PrimaryButton(QStringLiteral("Compact"), PrimaryButton::Style::primary, page);
    compact->setCompact(true);
    compact->setOnPressed([] {});
    buttons->addWidget(primary, 0, 0);
    buttons->addWidget(m_filled, 0, 1);
    buttons->addWidget(outline, 1, 0);
    buttons->addWidget(disabled, 1, 1);
    buttons->addWidget(compact, 2, 0);
    kit->addLayout(buttons);

    kit->addWidget(field(QStringLiteral("Jane Doe \U0001F600"), false, page));
    kit->addWidget(field(QStringLiteral("not-an-email"), true, page));
    kit->addWidget(errorLabel(QStringLiteral("Enter a valid e-mail address"), page));
    kit->addWidget(field(QString(), true, page));

    auto* avatars = new QHBoxLayout();
    const struct {
        const char* name;
        std::optional<PresenceStatus> presence;
        OrvoContactType type;
    } people[] = {{"Ada Lovelace", PresenceStatus::online, OrvoContactType::user},
                  {"grace hopper", PresenceStatus::away, OrvoContactType::user},
                  {"Linus", PresenceStatus::dnd, OrvoContactType::user},
                  {"Night shift", std::nullopt, OrvoContactType::messagingGroup},
                  {"Cardiology", std::nullopt, OrvoContactType::onCallGroup}};
    for (const auto& person : people) {
        auto* avatar = new AppLabeledAvatar(48, page);
        avatar->setName(QString::fromUtf8(person.name));
        const ContactAvatarContent content = contactAvatarContent(person.type);
        avatar->setPresence(person.presence, content.presence);
        if (content.labelKey) {
            avatar->setLabel(QStringLiteral("group"), content.labelColor);
        }
        avatars->addWidget(avatar);
    }
    avatars->addWidget(new BadgeIcon(7, QColor::fromRgba(0xFFED4B44), page));
    avatars->addWidget(new BadgeIcon(1234, QColor::fromRgba(0xFFED4B44), page));
    avatars->addWidget(new CircleCheckBox(true, page));
    avatars->addWidget(new CircleCheckBox(std::nullopt, page));
    avatars->addStretch();
    kit->addLayout(avatars);
    kit->addStretch();

    QStringList rows;
    rows.reserve(listRows);
    for (int i = 0; i < listRows; ++i) {
        rows << QStringLiteral("Conversation %1").arg(i + 1);
    }
    auto* listHost = new QWidget();
    auto* listLayout = new QVBoxLayout(listHost);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView(listHost);
    m_list->setUniformItemSizes(true);
    m_list->setModel(new QStringListModel(rows, m_list));
    listLayout->addWidget(m_list);
    auto* pill = new PrimaryNotificationPopup(QStringLiteral("Mark all as read"), 16);
    auto* card = new CardPopup(listHost, pill, 44, 0, page);
    card->setPopupVisible(true);
    card->setMinimumWidth(320);
    columns->addWidget(card, 1);

    m_navigator->push(RouteSettings{QStringLiteral("KitSampleScreen"), std::nullopt}, page);
}

void KitSampleWindow::showOverlays() {
    runDetached(showFlushbarToast(*m_navigator, FlushbarType::info, QStringLiteral("Info toast"),
                                  FlushbarOptions{std::chrono::minutes(5), std::nullopt, {}, false}),
                QStringLiteral("Toast failed"));
    runDetached(showFlushbarToast(*m_navigator, FlushbarType::success, QStringLiteral("Success toast"),
                                  FlushbarOptions{std::chrono::minutes(5), std::nullopt, {}, false}),
                QStringLiteral("Toast failed"));
    runDetached(showFlushbarToast(*m_navigator, FlushbarType::error, QStringLiteral("Error toast"),
                                  FlushbarOptions{std::chrono::minutes(5), std::nullopt, {}, false}),
                QStringLiteral("Toast failed"));
    DeleteConfirmationDialog::Options options;
    options.title = QStringLiteral("Delete the file?");
    options.message = QStringLiteral("<b>report.pdf</b> is removed from this device.");
    runDetached(
        [](Navigator& nav, DeleteConfirmationDialog::Options o) -> QCoro::Task<> {
            co_await DeleteConfirmationDialog::show(nav, std::move(o));
        }(*m_navigator, options),
        QStringLiteral("Dialog failed"));
}

} // namespace orvo
