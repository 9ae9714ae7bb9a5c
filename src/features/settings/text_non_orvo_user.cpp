#include "features/settings/text_non_orvo_user.h"

#include "api/screen/network_state_mixin.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "foundation/state/retire.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"
#include "ui/theme/themed_background.h"
#include "ui/widgets/interaction.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace orvo {

TextNonOrvoUser::TextNonOrvoUser(std::unique_ptr<NonMemberMessageCubit> cubit, Navigator& navigator,
                                 std::function<void()> onClose, QWidget* parent)
    : SettingsPage(uiText(QStringLiteral("label.title.text_non_orvo_user")), true, parent)
    , m_cubit(std::move(cubit))
    , m_navigator(navigator)
    , m_onClose(std::move(onClose)) {
    setObjectName(QStringLiteral("TextNonOrvoUser"));
    setPaintsBackground(true);
    m_action = new QStackedWidget(titleBar());
    auto* sendButton = new QToolButton(m_action);
    sendButton->setObjectName(QStringLiteral("textNonOrvoUserSend"));
    sendButton->setText(uiText(QStringLiteral("cta.send")));
    sendButton->setAutoRaise(true);
    followThemedStyleSheet(sendButton, [](const AppThemeData& theme) {
        return QStringLiteral("color: %1;").arg(theme.scheme.primary.name(QColor::HexArgb));
    });
    m_sendButton = sendButton;
    m_progress = new ScreenActionProgressIndicator(m_action);
    m_action->addWidget(sendButton);
    m_action->addWidget(m_progress);
    m_action->setFixedSize(72, 48);
    titleBar()->layout()->addWidget(m_action);
    connect(sendButton, &QToolButton::clicked, this,
            [this] { runDetached(sendPressed(), QStringLiteral("Sending the message failed")); });
    auto* body = new QWidget;
    auto* column = new QVBoxLayout(body);
    column->setContentsMargins(16, 8, 16, 16);
    column->setSpacing(12);
    auto* heading = new QLabel(uiText(QStringLiteral("label.head.text_non_orvo_user")), body);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    heading->setTextFormat(Qt::PlainText);
    column->addWidget(heading);
    const auto input = [&](const char* name, const char* hint) {
        auto* field = new RegularTextInput(body);
        field->setObjectName(QString::fromLatin1(name));
        field->setHint(uiText(QString::fromLatin1(hint)));
        column->addWidget(field);
        return field;
    };
    m_recipient = input("nonMemberRecipient", "label.placeholder.emailPhone");
    m_subject = input("nonMemberSubject", "label.placeholder.subject");
    m_message = input("nonMemberMessage", "label.placeholder.message");
    m_message->setMultiLine(true, 5);
    // Return in the one-line fields moves on to the next field.
    m_recipient->onSubmitted = [this] { m_subject->field()->setFocus(Qt::TabFocusReason); };
    m_subject->onSubmitted = [this] { m_message->field()->setFocus(Qt::TabFocusReason); };
    // The message's send key: Return sends as the Send action does; Shift+Return starts a new line.
    m_message->field()->installEventFilter(this);
    column->addStretch(1);
    setBody(body);
}

TextNonOrvoUser::~TextNonOrvoUser() {
    retire(std::move(m_cubit));
}

bool TextNonOrvoUser::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_message->field() && event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            const Qt::KeyboardModifiers held = key->modifiers() & ~Qt::KeypadModifier;
            if (held == Qt::ShiftModifier) {
                m_message->field()->textCursor().insertText(QStringLiteral("\n"));
                return true;
            }
            if (held == Qt::NoModifier) {
                if (!key->isAutoRepeat()) {
                    runDetached(sendPressed(), QStringLiteral("Sending the message failed"));
                }
                return true;
            }
        }
    }
    return SettingsPage::eventFilter(watched, event);
}

bool TextNonOrvoUser::showsProgress() const {
    return m_action->currentWidget() == m_progress;
}

Task<> TextNonOrvoUser::sendPressed() {
    if (m_busy) {
        co_return;
    }
    const QPointer alive(this);
    Navigator& navigator = m_navigator;
    const QString recipient = m_recipient->text();
    const NonMemberRecipient kind = classifyRecipient(recipient);
    if (kind == NonMemberRecipient::invalid) {
        FlushbarOptions options;
        options.translationParams = {{QStringLiteral("field"), QStringLiteral("Email or Phone")}};
        runDetached(
            showFlushbarToast(navigator, FlushbarType::error, QStringLiteral("cta.invalid_input"), options),
            QStringLiteral("Showing the toast failed"));
        m_recipient->field()->setFocus(Qt::OtherFocusReason);
        co_return;
    }
    m_busy = true;
    m_action->setCurrentWidget(m_progress);
    std::exception_ptr failure;
    try {
        co_await m_cubit->send(kind, recipient, m_subject->text(), m_message->text());
    } catch (const HttpError&) {
        failure = std::current_exception();
        AppLog::warn(QStringLiteral("Network error"), failure);
    } catch (...) {
        failure = std::current_exception();
        AppLog::error(QStringLiteral("Network error"), failure);
    }
    const bool sent = !failure;
    if (alive) {
        m_busy = false;
        m_action->setCurrentWidget(m_sendButton);
    }
    // A refusal names its reason (an address the service cannot reach, say): the toast
    // says what the service said, as every other request's failure does.
    FlushbarOptions toast;
    QString toastText = QStringLiteral("message.message_sent");
    if (failure) {
        const ErrorToastText text = NetworkStateMixin::errorToastText(failure);
        toastText = text.text;
        toast.useTranslate = text.translate;
    }
    runDetached(
        showFlushbarToast(navigator, sent ? FlushbarType::success : FlushbarType::error, toastText, toast),
        QStringLiteral("Showing the toast failed"));
    if (sent && alive) {
        const std::function<void()> close = m_onClose;
        close();
    }
}

} // namespace orvo
