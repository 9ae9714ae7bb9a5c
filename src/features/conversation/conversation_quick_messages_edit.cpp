#include "features/conversation/conversation_quick_messages_edit.h"

#include "features/conversation/quick_messages_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/frames/screen_frames.h"
#include "ui/input/orvo_text_field.h"
#include "ui/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>
#include <utility>

namespace orvo {

namespace {

QString translated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// The first `limit` units of `text`, one fewer where the cut would split a surrogate pair:
// half a pair would be saved as a replacement character.
QString cutToLimit(const QString& text, int limit) {
    if (text.size() <= limit) {
        return text;
    }
    return text.left(text.at(limit - 1).isHighSurrogate() ? limit - 1 : limit);
}

} // namespace

QuickMessageEditArgs ConversationQuickMessagesEdit::addArguments(std::optional<QString> text, bool isOmbrix) {
    return QuickMessageEditArgs{.text = std::move(text), .isOmbrix = isOmbrix};
}

QuickMessageEditArgs ConversationQuickMessagesEdit::editArguments(const QuickMessageEntity& message) {
    return QuickMessageEditArgs{.quickMessage = message.id, .text = message.message, .isOmbrix = false};
}

ConversationQuickMessagesEdit::ConversationQuickMessagesEdit(QuickMessagesCubit& cubit, Navigator& navigator,
                                                             std::optional<QuickMessageEntity> message,
                                                             const QString& text, bool isOmbrix,
                                                             OmbrixQuickMessages* ombrix, QWidget* parent)
    : QWidget(parent)
    , m_cubit(cubit)
    , m_navigator(navigator)
    , m_message(std::move(message))
    , m_isOmbrix(isOmbrix)
    , m_ombrix(ombrix) {
    setObjectName(QStringLiteral("ConversationQuickMessagesEdit"));
    setAutoFillBackground(true);
    m_cancel = new QPushButton(translated(QStringLiteral("cta.cancel")));
    m_cancel->setObjectName(QStringLiteral("cancelQuickMessageButton"));
    m_cancel->setFlat(true);
    m_done = new QPushButton(translated(QStringLiteral("cta.done")));
    m_done->setObjectName(QStringLiteral("doneQuickMessageButton"));
    m_done->setFlat(true);
    // A click leaves the focus in the field: after a refused save the alert or the toast gives
    // it back there, so typing goes on in the text (a space on a focused done would save again).
    m_cancel->setFocusPolicy(Qt::TabFocus);
    m_done->setFocusPolicy(Qt::TabFocus);
    m_progress = new ScreenActionProgressIndicator();
    m_progress->setObjectName(QStringLiteral("quickMessageProgress"));
    m_progress->hide();
    m_field = new OrvoTextField();
    m_field->setObjectName(QStringLiteral("quickMessageField"));
    m_field->setFrameShape(QFrame::NoFrame);
    m_field->setPlainText(cutToLimit(text.trimmed(), kMaxLength));
    m_field->moveCursor(QTextCursor::End);
    // The body is one borderless field: the editor's focus goes to it, so typing right after
    // it opens lands in the field, after the starting text.
    setFocusProxy(m_field);
    // The field never holds more than the limit, also after a paste: of what an edit puts in,
    // only what fits stays, so the text already there is kept whole and the caret stays put.
    const auto lastEdit = std::make_shared<std::pair<int, int>>(0, 0);
    connect(m_field->document(), &QTextDocument::contentsChange, this,
            [lastEdit](int position, int, int added) {
                *lastEdit = {position, added};
            });
    connect(m_field, &QPlainTextEdit::textChanged, this, [this, lastEdit] {
        const QString current = m_field->toPlainText();
        const int excess = static_cast<int>(current.size()) - kMaxLength;
        if (excess <= 0) {
            return;
        }
        const auto [position, added] = *lastEdit;
        const int end = position + added;
        if (added < excess || end > current.size()) {
            m_field->setPlainText(cutToLimit(current, kMaxLength));
            m_field->moveCursor(QTextCursor::End);
            return;
        }
        int start = end - excess;
        // Half a symbol of two units would be kept as a replacement character.
        if (start > position && current.at(start).isLowSurrogate()) {
            --start;
        }
        QTextCursor cut(m_field->document());
        cut.setPosition(start);
        cut.setPosition(end, QTextCursor::KeepAnchor);
        cut.removeSelectedText();
    });
    // The kit's frame: its leading control takes the press on "cancel" and closes the editor.
    ScreenScaffold::Options frame;
    frame.body = m_field;
    frame.bodyPadding = QMargins(16, 0, 16, 0);
    frame.title = translated(QStringLiteral("label.title.newQuickMessage"));
    frame.leading = m_cancel;
    frame.onBack = [this] { closeEditor(); };
    frame.automaticLeading = false;
    frame.actions = {m_done, m_progress};
    frame.background = ThemeColor(&AppThemeData::scaffoldBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(new ScreenScaffold(std::move(frame), this));
    connect(m_done, &QPushButton::clicked, this,
            [this] { runDetached(save(), QStringLiteral("Saving the quick message failed")); });
}

ConversationQuickMessagesEdit::~ConversationQuickMessagesEdit() {}

void ConversationQuickMessagesEdit::setBusy(bool busy) {
    m_busy = busy;
    m_done->setVisible(!busy);
    m_progress->setVisible(busy);
}

void ConversationQuickMessagesEdit::closeEditor() {
    for (const RoutePtr& route : m_navigator.routes()) {
        if (route->content() == this) {
            m_navigator.removeRoute(route);
            return;
        }
    }
}

Task<> ConversationQuickMessagesEdit::save() {
    if (m_busy) {
        co_return;
    }
    const QPointer alive(this);
    const QString text = m_field->toPlainText().trimmed();
    if (text.isEmpty()) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.conversation.empty_qm_warning.message");
        alert.useTranslate = true;
        co_await AlertModal::show(m_navigator, QStringLiteral("message.conversation.empty_qm_warning.title"),
                                  alert);
        co_return;
    }
    setBusy(true);
    Navigator* navigator = &m_navigator;
    const auto toastOn = [navigator](bool success, QString message, bool translate) {
        FlushbarOptions options;
        options.useTranslate = translate;
        runDetached(showFlushbarToast(*navigator, success ? FlushbarType::success : FlushbarType::error,
                                      std::move(message), options),
                    QStringLiteral("Showing the quick-message toast failed"));
    };
    try {
        if (m_isOmbrix) {
            if (m_ombrix == nullptr) {
                throw StateError(QStringLiteral("The workspace's quick messages are not available"));
            }
            try {
                co_await m_ombrix->createQuickMessage(text);
            } catch (...) {
                AppLog::error(QStringLiteral("Save processed ombrix quick message failed"),
                              LogError(std::current_exception()));
                if (alive) {
                    setBusy(false);
                }
                toastOn(false, QStringLiteral("label.placeholder.server_error"), true);
                co_return;
            }
            // The editor stays, busy, under the success toast and closes once it has gone.
            FlushbarOptions created;
            created.useTranslate = true;
            try {
                co_await showFlushbarToast(*navigator, FlushbarType::success,
                                           QStringLiteral("cta.quick_message_created"), created);
            } catch (...) {
                AppLog::warn(QStringLiteral("Showing the quick-message toast failed"),
                             LogError(std::current_exception()));
            }
            if (alive) {
                closeEditor();
            }
            co_return;
        }
        if (!m_message) {
            const bool added = co_await m_cubit.addNew(text);
            if (!alive) {
                co_return;
            }
            setBusy(false);
            if (added) {
                closeEditor();
                toastOn(true, QStringLiteral("cta.quick_message_created"), true);
            } else {
                toastOn(false, QStringLiteral("cta.quick_message_exists"), true);
            }
            co_return;
        }
        co_await m_cubit.editMessage(*m_message, text);
        if (!alive) {
            co_return;
        }
        setBusy(false);
        closeEditor();
        toastOn(true, QStringLiteral("label.success"), true);
    } catch (...) {
        const QuickMessagesCubit::FailureText failure =
            QuickMessagesCubit::failureText(std::current_exception());
        AppLog::warn(QStringLiteral("The quick message could not be saved"),
                     LogError(std::current_exception()));
        if (alive) {
            setBusy(false);
        }
        toastOn(false, failure.text, failure.translate);
    }
}

} // namespace orvo
