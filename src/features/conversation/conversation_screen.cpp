#include "features/conversation/conversation_screen.h"

#include "engine/chat_manager.h"
#include "engine/media/media_file_manager.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/settings_sound_cubit.h"
#include "features/conversation/user_settings_cubit.h"
#include "features/conversation/video_call_cubit.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/conversation/widgets/conversation_content.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/theme/app_theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <variant>

namespace orvo {

namespace {

QString translated(const QString& key) {
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

} // namespace

ConversationScreen::ConversationScreen(ChatRoomCubit& room, ChatRoomInputCubit& input,
                                       const ConversationDependencies& deps, QWidget* parent)
    : QWidget(parent)
    , m_room(room)
    , m_input(input)
    , m_chats(deps.chats)
    , m_navigator(deps.navigator)
    , m_close(deps.close)
    , m_voiceCalls(deps.voiceCalls) {
    setObjectName(QStringLiteral("ConversationScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_videoCall = std::make_unique<VideoCallCubit>();
    ConversationAppBarActions barActions;
    barActions.cancelSelection = [this] { handleCancelSelection(); };
    barActions.close = [this] { closeConversation(); };
    if (deps.printConversation) {
        barActions.print = [this, print = deps.printConversation] { print(m_room.state().conversation); };
    }
    barActions.phone = [this](const IndividualEntity& contact) { showCallOptions(contact); };
    barActions.videoCallOffline = [this](const IndividualEntity&) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.video_call.contact_offline.message");
        alert.actionText = QStringLiteral("cta.ok");
        alert.useTranslate = true;
        runDetached(
            AlertModal::show(m_navigator, QStringLiteral("message.video_call.contact_offline.title"), alert),
            QStringLiteral("Showing the offline alert failed"));
    };
    m_appBar = new ConversationAppBarByContact(room, input, *m_videoCall, deps.appConfig,
                                               std::move(barActions), this);
    column->addWidget(m_appBar);

    ConversationContentOptions options;
    options.navigator = &m_navigator;
    options.actions.sayHi = [this] { runDetached(sendSayHi(), QStringLiteral("Saying hi failed")); };
    options.actions.quote = [this](const ChatMessageEntity& message) { handleQuoteMessage(message); };
    options.actions.recall = [this](const ChatMessageEntity& message) {
        runDetached(handleMessageRecalled(message), QStringLiteral("Recalling the message failed"));
    };
    options.actions.acknowledge = [this](const ChatMessageEntity& message) {
        handleAcknowledgePressed(message);
    };
    options.actions.respondContact = [this](const RespondToContact& contact) {
        handleRespondContact(contact);
    };
    options.actions.backToChats = [this] { closeConversation(); };
    m_content =
        new ConversationContent(room, deps.userSettings, deps.focus, deps.lockout, std::move(options), this);
    column->addWidget(m_content, 1);

    m_bottom = new QStackedWidget(this);
    ConversationBottomBar::Actions actions;
    actions.send = [this] { runDetached(sendMessage(), QStringLiteral("Sending message error.")); };
    actions.unarchive = [this] { unarchiveConversation(); };
    m_bottomBar = new ConversationBottomBar(room, input, deps.userSettings, std::move(actions), m_bottom);
    m_emptyBottom = new QWidget(m_bottom);
    m_bottom->addWidget(m_bottomBar);
    m_bottom->addWidget(m_emptyBottom);
    column->addWidget(m_bottom);

    m_roomSubscription = room.listen([this](const ChatRoomState& state) { render(state); });
    m_inputSubscription = input.listen([this](const ChatRoomInputState& state) { renderMode(state); });
    render(room.state());
    renderMode(input.state());
}

ConversationScreen::~ConversationScreen() {
    *m_alive = false;
}

void ConversationScreen::render(const ChatRoomState& state) {
    // Until the conversation is loaded only the body shows (its progress or failure).
    const bool loaded = state.status == StateStatus::success;
    m_appBar->setVisible(loaded);
    m_bottom->setVisible(loaded);
    // Greyed out while nothing may be sent; an archived conversation keeps its unarchive.
    m_bottomBar->setEnabled(m_room.canSendMessageInConversation() ||
                            state.conversation.status != ConversationStatus::active);
}

void ConversationScreen::renderMode(const ChatRoomInputState& state) {
    m_bottom->setCurrentWidget(state.mode == ChatRoomInputMode::normal ? static_cast<QWidget*>(m_bottomBar)
                                                                       : m_emptyBottom);
}

QCoro::Task<bool> ConversationScreen::askLargeGroup() {
    if (!m_room.showLargeGroupWarning()) {
        co_return true;
    }
    ConfirmationI18nDialog::Options options;
    options.negativeActionKey = QStringLiteral("cta.no");
    options.positiveActionKey = QStringLiteral("cta.yes");
    options.translationParams = {
        {QStringLiteral("value"), QString::number(m_room.state().memberContacts.size())}};
    const bool yes = co_await ConfirmationI18nDialog::show(
        m_navigator, QStringLiteral("message.conversation.large_group_warning.message"),
        QStringLiteral("message.conversation.large_group_warning.title"), options);
    co_return yes;
}

// A conversation not stored yet is stored with its first message, with the counterpart
// it was opened with.
QCoro::Task<bool> ConversationScreen::createConversation() {
    const std::shared_ptr<bool> alive = m_alive;
    ConversationEntity conversation = m_room.state().conversation;
    if (conversation.contactOrvoId < 0) {
        AppLog::info(QStringLiteral("Abort sending message because conversation was not created"));
        co_return false;
    }
    m_input.setInputProcessing(true);
    try {
        co_await m_room.createAndLoadConversation(conversation);
    } catch (...) {
        AppLog::error(QStringLiteral("Error while creating conversation"),
                      LogError(std::current_exception()));
        if (*alive) {
            m_input.setInputProcessing(false);
            m_chats.clearOpenedConversation();
        }
        co_return false;
    }
    if (*alive) {
        m_input.setInputProcessing(false);
    }
    co_return *alive;
}

QCoro::Task<> ConversationScreen::sendMessage() {
    const std::shared_ptr<bool> alive = m_alive;
    if (m_input.state().status == StateStatus::request) {
        co_return;
    }
    const bool go = co_await askLargeGroup();
    if (!*alive || !go) {
        co_return;
    }
    if (m_room.state().conversationStatus() == ChatRoomStatus::initial) {
        const bool created = co_await createConversation();
        if (!*alive || !created) {
            co_return;
        }
    }
    bool tooLarge = false;
    try {
        co_await m_input.sendMessage();
    } catch (const ChatRoomLimitExceededException&) {
        tooLarge = true;
    }
    if (!*alive) {
        co_return;
    }
    m_content->scrollToBegin();
    if (tooLarge) {
        ConfirmationOptions options;
        options.message = translated(QStringLiteral("message.conversation.message_size_limit.message"));
        options.positiveActionText = translated(QStringLiteral("cta.ok"));
        options.showNegativeAction = false;
        (void)co_await showConfirmationDialog(
            m_navigator, translated(QStringLiteral("message.conversation.message_size_limit.title")),
            options);
    }
}

QCoro::Task<> ConversationScreen::sendSayHi() {
    const std::shared_ptr<bool> alive = m_alive;
    const bool go = co_await askLargeGroup();
    if (!*alive || !go) {
        co_return;
    }
    runDetached(m_room.sendMessage(translated(QStringLiteral("label.placeholder.first_message"))),
                QStringLiteral("Sending message error."));
    m_content->scrollToBegin();
}

void ConversationScreen::handleQuoteMessage(const ChatMessageEntity& message) {
    m_input.setQuotedMessage(message);
}

void ConversationScreen::handleRespondContact(const RespondToContact& contact) {
    m_input.setRespondToContact(contact);
}

void ConversationScreen::handleAcknowledgePressed(const ChatMessageEntity& message) {
    runDetached(m_room.acknowledgeMessage(message), QStringLiteral("Acknowledging the message failed"));
}

QCoro::Task<> ConversationScreen::handleMessageRecalled(ChatMessageEntity message) {
    co_await ChatManager::instance().recallMessage(std::move(message));
}

void ConversationScreen::unarchiveConversation() {
    runDetached(m_room.archiveConversation(false), QStringLiteral("Unarchiving the conversation failed"));
}

QLabel* ConversationScreen::title() const {
    return m_appBar->title();
}

void ConversationScreen::handleCancelSelection() {
    m_input.setMode(ChatRoomInputMode::normal);
}

void ConversationScreen::showCallOptions(const IndividualEntity& contact) {
    runDetached(
        VoiceCallOptionsSheet::show(
            m_navigator, VoiceCallContact{contact.orvoId, contact.phone, contact.mobileNumber}, m_voiceCalls),
        QStringLiteral("Showing the call options failed"));
}

void ConversationScreen::closeConversation() {
    if (m_close) {
        m_close();
        return;
    }
    m_chats.clearOpenedConversation();
}

ConversationProvider::ConversationProvider(OpenedConversation opened, AppUserEntity user,
                                           const ConversationDependencies& deps, QWidget* parent)
    : QWidget(parent)
    , m_opened(std::move(opened))
    , m_chats(deps.chats) {
    setObjectName(QStringLiteral("ConversationProvider"));
    if (user.orvoId <= 0) {
        throw StateError(QStringLiteral("A conversation opens only for a signed-in user"));
    }
    const QString uuid = m_opened.conversation.uuid;
    ChatsProvider* chats = &deps.chats;
    std::function<void()> onDeleted = deps.close;
    if (!onDeleted) {
        onDeleted = [chats, uuid] { chats->closeIfOpened(uuid); };
    }
    m_room = std::make_unique<ChatRoomCubit>(std::move(onDeleted), m_opened.conversation, m_opened.isNew,
                                             std::move(user), deps.sounds, deps.userSettings);
    runDetached(m_room->load(m_opened.scrollToChatMessage),
                QStringLiteral("Loading the conversation failed"));
    m_input = std::make_unique<ChatRoomInputCubit>(*m_room, deps.media);
    runDetached(m_input->load(), QStringLiteral("Restoring the unsent text failed"));
    m_input->setShareMediaFile(m_opened.mediaFileToPreview);
    ChatRoomInputCubit* input = m_input.get();
    m_chats.registerComposer(this, [input] { return input->saveUnsentMessageText(input->text()); });
    m_screen = new ConversationScreen(*m_room, *m_input, deps, this);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_screen);
}

ConversationProvider::~ConversationProvider() {
    m_chats.unregisterComposer(this);
    // The views go before the holders they show.
    delete m_screen.data();
    m_chats.track(
        [](std::unique_ptr<ChatRoomInputCubit> input, std::unique_ptr<ChatRoomCubit> room) -> QCoro::Task<> {
            co_await input->close();
            co_await room->close();
        }(std::move(m_input), std::move(m_room)));
}

void ConversationProvider::update(const OpenedConversation& opened) {
    if (opened.conversation.uuid != m_opened.conversation.uuid) {
        return;
    }
    const OpenedConversation previous = std::exchange(m_opened, opened);
    if (opened.scrollToChatMessage && opened.scrollToChatMessage != previous.scrollToChatMessage) {
        runDetached(m_room->load(opened.scrollToChatMessage),
                    QStringLiteral("Loading the conversation failed"));
    }
    if (opened.mediaFileToPreview && opened.mediaFileToPreview != previous.mediaFileToPreview) {
        m_input->setShareMediaFile(opened.mediaFileToPreview);
        // Handed over once: the opened value loses its file.
        QMetaObject::invokeMethod(
            this,
            [this] {
                if (m_chats.opened() && m_chats.opened()->mediaFileToPreview &&
                    m_chats.opened()->conversation.uuid == uuid()) {
                    m_chats.openConversation(m_chats.opened()->conversation, m_chats.opened()->isNew);
                }
            },
            Qt::QueuedConnection);
    }
}

} // namespace orvo
