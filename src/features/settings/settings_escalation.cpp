#include "features/settings/settings_escalation.h"

#include "api/screen/network_state_mixin.h"
#include "features/settings/settings_rows.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/widgets/buttons.h"
#include "ui/widgets/form_controls.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QProgressBar>
#include <QRegularExpression>
#include <QVBoxLayout>

namespace orvo {

bool isValidEscalationNumber(const QString& text) {
    // ASCII digits only, anchored at the very end (no final line feed).
    static const QRegularExpression pattern(QStringLiteral("^\\+?(?:[+0]9)?[0-9]{10,12}\\z"));
    return text.isEmpty() || pattern.match(text).hasMatch();
}

SettingsEscalation::SettingsEscalation(std::unique_ptr<EscalatedCallNotifyCubit> cubit, Navigator& navigator,
                                       bool showTitleBar, QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.title.escalationSettings")), showTitleBar, parent)
    , m_cubit(std::move(cubit))
    , m_navigator(navigator) {
    setObjectName(QStringLiteral("SettingsEscalation"));
    auto* column = new SettingsColumn;
    auto* numberHolder = new QWidget;
    auto* numberRow = new QVBoxLayout(numberHolder);
    numberRow->setContentsMargins(12, 12, 12, 12);
    m_number = new RegularTextInput(numberHolder);
    m_number->setObjectName(QStringLiteral("escalationNumber"));
    m_number->setLabel(uiText(QStringLiteral("label.mobile_number")));
    m_number->field()->setInputMethodHints(Qt::ImhDialableCharactersOnly);
    numberRow->addWidget(m_number);
    column->add(numberHolder);
    m_rows = new QWidget;
    auto* rows = new QVBoxLayout(m_rows);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(0);
    const auto addSwitch = [&](const QString& key) {
        auto* button = new SlidingSwitch;
        auto* item = new SettingsListItem(
            {.title = uiText(key), .trailing = button, .divider = true, .onTap = [button] {
                 button->setChecked(!button->isChecked());
             }});
        item->setObjectName(key);
        rows->addWidget(item);
        return button;
    };
    m_weekdays = addSwitch(QStringLiteral("cta.escalated_weekdays"));
    m_weekends = addSwitch(QStringLiteral("cta.escalated_weekends"));
    m_weeknights = addSwitch(QStringLiteral("cta.escalated_weeknights"));
    m_cover = new QWidget(m_rows);
    m_cover->setStyleSheet(QStringLiteral("background: rgba(128,128,128,60);"));
    auto* coverColumn = new QVBoxLayout(m_cover);
    auto* spinner = new QProgressBar(m_cover);
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setMaximumWidth(80);
    coverColumn->addWidget(spinner, 0, Qt::AlignCenter);
    m_cover->hide();
    column->add(m_rows);
    column->addSpacing(24);
    auto* saveHolder = new QWidget;
    auto* saveRow = new QHBoxLayout(saveHolder);
    m_save = new PrimaryButton(uiText(QStringLiteral("cta.save")), PrimaryButton::Style::primary, saveHolder);
    m_save->setObjectName(QStringLiteral("escalationSave"));
    m_saving = new SettingsItemProgress(saveHolder);
    m_saving->setObjectName(QStringLiteral("escalationSaving"));
    m_saving->hide();
    saveRow->addStretch();
    saveRow->addWidget(m_save);
    saveRow->addWidget(m_saving);
    saveRow->addStretch();
    column->add(saveHolder);
    column->finish();
    setBody(column);
    render();
    m_subscription = m_cubit->listen([this](const EscalatedCallNotifyState&) { render(); });
    runDetached(m_cubit->load(), QStringLiteral("Loading the escalation settings failed"));
}

SettingsEscalation::~SettingsEscalation() {
    m_subscription.cancel();
    retire(std::move(m_cubit));
}

void SettingsEscalation::render() {
    const EscalatedCallNotifyState& state = m_cubit->state();
    m_number->field()->setPlainText(state.escalatedCallNotify.escalationNumber);
    m_weekdays->setChecked(state.escalatedCallNotify.escalateWeekdays);
    m_weekends->setChecked(state.escalatedCallNotify.escalateWeekends);
    m_weeknights->setChecked(state.escalatedCallNotify.escalateWeeknights);
    const bool loading = state.status == StateStatus::request;
    m_cover->setGeometry(m_rows->rect());
    m_cover->setVisible(loading);
    if (loading) {
        m_cover->raise();
    }
    m_loaded = state.status == StateStatus::success;
    renderSave();
}

void SettingsEscalation::renderSave() {
    const bool enabled = m_loaded && !m_processing;
    m_save->setOnPressed(enabled ? std::function<void()>([this] {
        runDetached(handleSavePressed(), QStringLiteral("Saving the escalation settings failed"));
    })
                                 : std::function<void()>());
    m_saving->setVisible(m_processing);
}

Task<> SettingsEscalation::handleSavePressed() {
    const QPointer alive(this);
    Navigator& navigator = m_navigator;
    const QString number = m_number->text();
    if (!isValidEscalationNumber(number)) {
        runDetached(
            showFlushbarToast(navigator, FlushbarType::error, QStringLiteral("cta.invalid_phone_number"), {}),
            QStringLiteral("Showing the toast failed"));
        co_return;
    }
    m_processing = true;
    renderSave();
    std::exception_ptr failure;
    try {
        co_await m_cubit->update(m_weekdays->isChecked(), m_weekends->isChecked(), m_weeknights->isChecked(),
                                 number);
    } catch (...) {
        failure = std::current_exception();
        AppLog::warn(QStringLiteral("Saving the escalation settings failed"), failure);
    }
    if (alive) {
        m_processing = false;
        renderSave();
    }
    // A refusal says what the service said, as every request's failure does.
    FlushbarOptions toast;
    QString text = QStringLiteral("message.settings.escalation_saved_success");
    if (failure) {
        const ErrorToastText error = NetworkStateMixin::errorToastText(failure);
        text = error.text;
        toast.useTranslate = error.translate;
    }
    runDetached(
        showFlushbarToast(navigator, failure ? FlushbarType::error : FlushbarType::success, text, toast),
        QStringLiteral("Showing the toast failed"));
}

} // namespace orvo
