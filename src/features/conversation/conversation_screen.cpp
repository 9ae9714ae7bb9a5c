/*
 * Puts together a conversation's app bar, banners, message list and bottom bars, and turns what
 * the user does in them into calls on the room, input and selection holders. State flows back
 * through three subscriptions: the room decides what is visible, the input's mode picks the bottom
 * bar, and the selection feeds the bar and the list's marks. Sends from the composer and the voice
 * bar meet in sendRoad(), which first creates a conversation not stored yet. ConversationProvider
 * builds the holders before the screen, and on destruction deletes the screen before closing them.
 */
#include "features/conversation/conversation_screen.h"

#include "features/app_services/app_routes.h"
#include "features/conversation/conversation_capture.h"

#include "auth/in_app_lockout_cubit.h"
#include "domain/chat/conversation_creation_exception.h"
#include "features/app_services/navigator_utils.h"
#include "features/calls/video_call_cubit.h"
#include "features/chat_list/create_conversation_mixin.h"
#include "features/conversation/attachment_preview_cubit.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/chat_room_input_cubit.h"
#include "features/conversation/chat_room_support.h"
#include "features/conversation/conversation_attachment_preview.h"
#include "features/conversation/conversation_attachment_state_mixin.h"
#include "features/conversation/conversation_quick_messages_edit.h"
#include "features/conversation/modals/share_location_modal.h"
#include "features/conversation/widgets/chat_message_options_modal.h"
#include "features/conversation/widgets/chat_message_voices.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/conversation/widgets/conversation_banners.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "features/conversation/widgets/conversation_voice_message_bar.h"
#include "features/conversation/widgets/message_bubble.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/platform_settings.h"
#include "foundation/state/retire.h"
#include "foundation/utils/string_utils.h"
#include "messaging/session/orvo_sip_dependencies.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/conversation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/input/clipboard_service.h"
#include "ui/layout/layout_breakpoints.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/avatar.h"
#include "ui/widgets/slide_switcher.h"

#include <QBuffer>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPointer>
#include <QScopeGuard>
#include <QVBoxLayout>

#include <exception>
#include <variant>

namespace orvo {

namespace {

QString conversationScreenTranslated(const QString& key) {
    // Falls back to the key itself when there is no translations instance.
    return Translations::hasInstance() ? Translations::instance()->tr(key) : key;
}

// The bars at the bottom (the composer, the voice bar, the selection bar) stand under a line in
// the theme's divider colour, whichever of them is shown.
class BottomBarFrame : public QWidget {
public:
    explicit BottomBarFrame(QWidget* parent)
        : QWidget(parent) {
        setObjectName(QStringLiteral("conversationBottomFrame"));
        auto* column = new QVBoxLayout(this);
        // The one-pixel top margin keeps the bars off the row that paintEvent() fills; without it
        // they would cover the line.
        column->setContentsMargins(0, 1, 0, 0);
        column->setSpacing(0);
        // The colour is read while painting, so a theme change only needs a repaint.
        connect(&AppTheme::instance(), &AppTheme::changed, this, [this] { update(); });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(0, 0, width(), 1), currentTheme().divider);
    }
};

} // namespace

// The child widgets are built first, with callbacks that lead back to this screen. The
// subscriptions come last, because the render methods touch nearly every child. The recipient
// choice is not part of this: setNewChat() adds it afterwards.
ConversationScreen::ConversationScreen(ChatRoomCubit& room, ChatRoomInputCubit& input,
                                       ChatRoomSelectionCubit& selection,
                                       const ConversationDependencies& deps, QWidget* parent)
    : QWidget(parent)
    , m_room(room)
    , m_input(input)
    , m_selection(selection)
    , m_chats(deps.chats)
    , m_userSettings(deps.userSettings)
    , m_printMessages(deps.printMessages)
    , m_forwardScreen(deps.forwardScreen)
    , m_navigator(deps.navigator)
    , m_close(deps.close)
    , m_newChatViews(deps.newChatViews)
    , m_openDetails(deps.openDetails)
    , m_uploadToEmr(deps.uploadToEmr)
    , m_chatList(deps.chatList)
    , m_voiceCalls(deps.voiceCalls)
    , m_audioCapture(deps.audioCapture)
    , m_focus(deps.focus)
    , m_lockout(deps.lockout)
    , m_videoCall(deps.videoCall)
    , m_recorderHooks(deps.recorderHooks)
    , m_attachmentPreview(deps.attachmentPreview)
    , m_recordingClockRate(deps.recordingClockRate) {
    setObjectName(QStringLiteral("ConversationScreen"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    m_attachments =
        std::make_unique<ConversationAttachmentStateMixin>(m_navigator, input, deps.pickLocalFile, *this);
    m_attachments->setShareLocation([this] { return shareLocation(); });
    ConversationAppBarActions barActions;
    barActions.cancelSelection = [this] { handleCancelSelection(); };
    barActions.close = [this] { closeConversation(); };
    // Without a print function the action stays empty. The title press below follows the same
    // pattern with the details function.
    if (m_printMessages) {
        barActions.print = [this] {
            runDetached(printConversation(), QStringLiteral("Printing the conversation failed"));
        };
    }
    if (m_openDetails) {
        barActions.titlePressed = [this] {
            runDetached(openDetails(), QStringLiteral("Opening the conversation details failed"));
        };
    }
    barActions.phone = [this](const IndividualEntity& contact) { showCallOptions(contact); };
    // The texts are translation keys; useTranslate asks the dialog to resolve them.
    barActions.videoCallOffline = [this](const IndividualEntity&) {
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.video_call.contact_offline.message");
        alert.actionText = QStringLiteral("cta.ok");
        alert.useTranslate = true;
        runDetached(
            AlertModal::show(m_navigator, QStringLiteral("message.video_call.contact_offline.title"), alert),
            QStringLiteral("Showing the offline alert failed"));
    };
    barActions.videoCall = deps.startVideoCall;
    m_appBar = new ConversationAppBarByContact(room, input, deps.videoCall, deps.appConfig,
                                               std::move(barActions), this);
    column->addWidget(m_appBar);
    m_broadcast = new BroadcastBanner(this);
    column->addWidget(m_broadcast);

    ConversationContentOptions options;
    options.voiceFiles = deps.voiceFiles;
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
    options.actions.showOptions = [this](const MessageOptionsRequest& request) {
        runDetached(showMessageOptions(request), QStringLiteral("Showing the message options failed"));
    };
    options.actions.openAttachment = [this](const MediaFileEntity& file) {
        if (!m_attachmentPreview) {
            AppLog::error(QStringLiteral("The attachment preview is not available"));
            return;
        }
        // A preview holder is requested from the factory for each opening, so one preview does not
        // share its holder with the next through this screen.
        runDetached(ConversationAttachmentPreview::openFromMessage(m_navigator, file, m_attachmentPreview()),
                    QStringLiteral("Opening an attachment failed"));
    };
    options.actions.fileDropped = [this](const QString& path) {
        runDetached(m_input.setShareFile(path), QStringLiteral("Attaching a file failed"));
    };
    // The answer tells the list whether the press belonged to the selection; see
    // handleSelectionPress().
    options.actions.selectionPress = [this](const ChatMessageEntity& message) {
        return handleSelectionPress(message);
    };
    options.actions.phoneNumberPressed = [this](const QString& number) {
        AssistedCallHooks hooks;
        hooks.blockCallerId = m_voiceCalls.blockCallerId;
        // Captures a copy of the call function and a guarded navigator instead of the screen,
        // because the dialog can still be open after the conversation has closed.
        hooks.startAssistedCall = [start = m_voiceCalls.startAssistedCall,
                                   navigator = QPointer<Navigator>(&m_navigator)](const QString& dialled) {
            if (start && navigator) {
                start(*navigator, dialled);
            }
        };
        hooks.canOpen = [](const QUrl& url) { return PlatformSettings::instance().canOpen(url); };
        hooks.open = [](const QUrl& url) { PlatformSettings::instance().open(url); };
        runDetached(showOrvoAssistedCallDialog(m_navigator, number, std::move(hooks)),
                    QStringLiteral("Showing the call dialog failed"));
    };
    if (m_printMessages) {
        options.actions.printMessages = [this](const std::vector<ChatMessageEntity>& messages) {
            runDetached(printMessages(messages), QStringLiteral("Printing the messages failed"));
        };
    }
    m_content =
        new ConversationContent(room, deps.userSettings, deps.focus, deps.lockout, std::move(options), this);
    column->addWidget(m_content, 1);
    // Floats over the top of the list, which shows through it frosted and keeps room above its
    // oldest row for it.
    m_failed = new FailedMessagesPopup(
        [this] {
            runDetached(handleReloadFailedMessages(), QStringLiteral("Reloading the failed messages failed"));
        },
        m_content);
    // The popup reports how much of the list it covers, and the list keeps that much room at its
    // top. The list is held by a guarded pointer, as the callback is stored in the popup.
    m_failed->floatOverParent([list = QPointer(m_content->listView())](int cover) {
        if (list) {
            list->setTopCover(cover);
        }
    });
    // Floats over the top of the list, which it scrolls to the oldest unread message.
    m_unread = new ConversationUnreadBanner(m_content);
    m_unread->onTap = [this] {
        runDetached(m_content->scrollToUnreadMessage(),
                    QStringLiteral("Scrolling to the unread messages failed"));
    };

    // The bars slide in and out as the composer's mode changes; the screen keeps them.
    m_bottomFrame = new BottomBarFrame(this);
    m_bottom = new SlideSwitcher(m_bottomFrame);
    m_bottomFrame->layout()->addWidget(m_bottom);
    m_bottom->setKeepsChildren(true);
    ConversationBottomBar::Actions actions;
    // Called without a payload or attachment, which sendRoad() reads as sending what the text
    // composer holds.
    actions.send = [this] { runDetached(sendMessage(), QStringLiteral("Sending message error.")); };
    actions.unarchive = [this] { unarchiveConversation(); };
    actions.attach = [this] {
        runDetached(m_attachments->showAddAttachmentSheet(), QStringLiteral("Attaching a file failed"));
    };
    actions.imagePasted = [this](const QString& path) {
        // A pasted file's path may carry the platform's separators, so it is brought to forward
        // slashes before it reaches the input holder.
        runDetached(m_input.setShareFile(StringUtils::withForwardSlashes(path)),
                    QStringLiteral("Attaching a file failed"));
    };
    actions.fileDropped = [this](const QString& path) {
        runDetached(m_input.setShareFile(path), QStringLiteral("Attaching a file failed"));
    };
    actions.quickMessages = [this] {
        runDetached(openQuickMessages(), QStringLiteral("Opening the quick messages failed"));
    };
    actions.voice = [this] { m_input.setMode(ChatRoomInputMode::record); };
    actions.voiceFiles = deps.voiceFiles;
    m_bottomBar = new ConversationBottomBar(room, input, deps.userSettings, std::move(actions), m_bottom);
    m_selectionBar = new ConversationSelectionBar(m_bottom);
    // The bars take the frame's full width, while each keeps the vertical policy it came with.
    m_bottomBar->setSizePolicy(QSizePolicy::Expanding, m_bottomBar->sizePolicy().verticalPolicy());
    m_selectionBar->setSizePolicy(QSizePolicy::Expanding, m_selectionBar->sizePolicy().verticalPolicy());
    // The selection bar shares the switcher's space with the composer, so it stays hidden until
    // renderMode() makes it the child.
    m_selectionBar->hide();
    m_bottom->setChild(m_bottomBar);
    column->addWidget(m_bottomFrame);

    // Subscribing comes before the first render, so a change that arrives from now on is drawn
    // too. The three calls below then draw the states the holders already have.
    m_roomSubscription = room.listen([this](const ChatRoomState& state) { render(state); });
    m_inputSubscription = input.listen([this](const ChatRoomInputState& state) { renderMode(state); });
    m_selectionSubscription =
        selection.listen([this](const ChatRoomSelectionState& state) { renderSelection(state); });
    render(room.state());
    renderMode(input.state());
    renderSelection(selection.state());
}

ConversationScreen::~ConversationScreen() {
    // Removing the details may resume openDetails here, while the guarded pointer still
    // holds: the removed route answers nothing, so it only marks the details closed.
    if (m_detailsOpen && m_detailsRoute && m_detailsRoute->isActive()) {
        // Details that were closed earlier are no longer active and are skipped by the check
        // above.
        m_navigator.removeRoute(m_detailsRoute);
    }
}

// Derives the visibility of the whole screen from the room's state. It can be called again at any
// time, as it sets each part outright and does not depend on what was shown before; setNewChat()
// relies on that.
void ConversationScreen::render(const ChatRoomState& state) {
    // Until the conversation is loaded only the body shows (its progress or failure).
    const bool loaded = state.status == StateStatus::success;
    m_appBar->setVisible(loaded);
    // A count of zero stands for nothing to show, so no leftover number appears while the
    // conversation is loading.
    m_failed->setCount(loaded ? state.unprocessedAmount : 0);
    // The body has chosen its view for this state by now: the strip went over it, the unread
    // pill stays above both.
    m_unread->raise();
    m_bottomFrame->setVisible(loaded);
    // Greyed out while nothing may be sent; an archived conversation keeps its unarchive.
    m_bottomBar->setEnabled(m_room.canSendMessageInConversation() ||
                            state.conversation.status != ConversationStatus::active);
    // Until the first send a conversation without recipients shows the recipient choice.
    const bool choosing = m_newChatBar != nullptr && state.conversationStatus() == ChatRoomStatus::initial;
    // Both views are null until setNewChat() has run with a views factory, so the first render
    // from the constructor passes over them.
    if (m_newChatBar != nullptr) {
        m_newChatBar->setVisible(choosing);
        m_newChatContent->setVisible(choosing);
    }
    // Narrows the visibility set above: the recipient choice brings its own bar, which takes the
    // place of this one.
    m_appBar->setVisible(loaded && !choosing);
    m_content->setVisible(!choosing);
    m_broadcast->setType(state.conversation.type);
    // Ordinary chats get no banner; the other conversation types do, once loaded and with the
    // recipients settled.
    m_broadcast->setVisible(loaded && !choosing && state.conversation.type != ConversationType::chat);
    m_unread->setCount(loaded && !choosing ? static_cast<int>(state.unreadAmount) : 0);
}

// To be called after construction, as ConversationProvider does. Without a views factory the
// holder is still kept, so a send reaches newChatCounterpart(), which reports that no members were
// selected.
void ConversationScreen::setNewChat(NewChatCubit& newChat) {
    m_newChat = &newChat;
    if (!m_newChatViews) {
        AppLog::warn(QStringLiteral("No recipient choice is wired: a new conversation cannot get members"));
        return;
    }
    const NewChatViews views = m_newChatViews(newChat, m_input, [this] { closeConversation(); });
    // The factory has to give both views: render() tests the bar alone and then uses the content
    // as well.
    if (views.appBar == nullptr || views.content == nullptr) {
        throw ArgumentError(QStringLiteral("The recipient choice needs its bar and its content"));
    }
    m_newChatBar = views.appBar;
    m_newChatContent = views.content;
    auto* column = static_cast<QVBoxLayout*>(layout());
    // Each view goes right below the one it replaces. render() shows one of the two pairs at a
    // time, and the content gets the same stretch of 1 as the message list, so the layout does not
    // shift.
    column->insertWidget(column->indexOf(m_appBar) + 1, m_newChatBar);
    column->insertWidget(column->indexOf(m_content) + 1, m_newChatContent, 1);
    // The constructor's render ran before these views existed, so their visibility is settled
    // here.
    render(m_room.state());
}

// Shows the counterpart's details and, once they close, carries out what was chosen there. Nothing
// happens when the details are already open, when no function for them was given, or when the room
// has no contact yet.
Task<> ConversationScreen::openDetails() {
    // A conversation with oneself has no counterpart to show details of.
    if (!m_openDetails || m_detailsOpen || !m_room.state().contact ||
        m_room.state().conversation.contactOrvoId == m_room.state().user.orvoId) {
        co_return;
    }
    const QPointer alive(this);
    // Set before the details open, so a second press on the title while they are up is ignored.
    m_detailsOpen = true;
    // The call and its await are kept apart so that the new top route can be noted between them.
    // This relies on the function pushing its route before it hands back its task.
    auto opening = m_openDetails(m_navigator, m_room);
    // The details show this screen's holders: they close when the screen goes.
    m_detailsRoute = m_navigator.topRoute();
    const std::optional<ConversationDetailsResult> result = co_await std::move(opening);
    // The destructor removes the details route, which can resume this coroutine; after any wait
    // the members are used only while the screen exists.
    if (!alive) {
        co_return;
    }
    m_detailsOpen = false;
    // Printing and uploading start after the details have closed, and each needs its function to
    // have been supplied.
    if (result == ConversationDetailsResult::print && m_printMessages) {
        co_await printConversation();
    } else if (result == ConversationDetailsResult::uploadToEmr && m_uploadToEmr) {
        co_await uploadConversationToEmr();
    }
}

// Gathers all messages and the printed name under a processing dialog, then hands them to the
// print function.
Task<> ConversationScreen::printConversation() {
    if (!m_printMessages) {
        co_return;
    }
    // The screen may close while the messages are read: nothing is printed then.
    co_await ProcessingModal::showModal<bool>(
        m_navigator,
        [room = &m_room, print = m_printMessages, alive = QPointer(this)]() -> Task<bool> {
            // The work runs on captured copies and a plain room pointer, not on the screen's
            // members. The room may go with the screen, so the guarded pointer is checked after
            // each read, before the room is used again.
            ConversationPrintRequest request;
            request.messages = co_await room->allMessages();
            if (!alive) {
                co_return false;
            }
            request.name = co_await printedName(*room);
            if (!alive) {
                co_return false;
            }
            // Taken after the reads, so the printout gets the conversation as it is now and not as
            // it was when the dialog opened.
            request.conversation = room->state().conversation;
            request.nameOrder = room->nameOrder();
            request.userId = room->state().user.orvoId;
            co_await print(std::move(request));
            co_return true;
        },
        conversationScreenTranslated(QStringLiteral("message.preparing_print")));
}

// Tries three sources in turn: the name from the conversation's stored view, then the contact's
// own name in the chosen order, and last an empty string.
Task<QString> ConversationScreen::printedName(ChatRoomCubit& room) {
    const ContactsNameOrder order = room.nameOrder();
    // A conversation without a displayed message has no view row.
    std::optional<QString> fromView;
    // StateError is the expected answer when there is no view row, so it is swallowed and the
    // contact is tried; other errors go on to the caller.
    try {
        const ConversationView view = co_await room.conversationView();
        fromView = view.formatName(order);
    } catch (const StateError&) {
    }
    if (fromView) {
        co_return *fromView;
    }
    const std::optional<ContactEntity>& contact = room.state().contact;
    // The contact is a variant of several entity types; the generic lambda calls formatName() on
    // whichever one it holds.
    co_return contact ? std::visit([order](const auto& c) { return c.formatName(order); }, *contact)
                      : QString();
}

Task<> ConversationScreen::uploadConversationToEmr() {
    // Read once at the start, so the screenshot and the upload get the same background even if the
    // theme changes in between.
    const QColor background = currentTheme().card;
    // Both outlive the screen, which may close while the upload runs.
    co_await uploadConversationScreenshot(
        m_navigator, m_uploadToEmr,
        [list = QPointer<ConversationListView>(m_content->listView()), background] {
            return ConversationListView::takeScreenshot(list, background);
        },
        background);
}

// Takes the messages by value because the coroutine still needs them after the caller's list may
// have changed.
Task<> ConversationScreen::printMessages(std::vector<ChatMessageEntity> messages) {
    if (!m_printMessages) {
        co_return;
    }
    const QPointer alive(this);
    ConversationPrintRequest request;
    // The listed rows carry the messages' files, which the printout names.
    for (const ChatMessageEntity& message : messages) {
        // Starts as the bare message and is replaced by the listed row with the same uuid, if
        // there is one. A message that is no longer listed is still printed, without file details.
        ChatMessageItem item = message;
        for (const ChatMessageItem& listed : m_room.state().messages) {
            if (messageOf(listed).uuid == message.uuid) {
                item = listed;
                break;
            }
        }
        request.messages.push_back(std::move(item));
    }
    request.name = co_await printedName(m_room);
    // The name lookup can outlast the screen, and the lines below read the room through it.
    if (!alive) {
        co_return;
    }
    request.conversation = m_room.state().conversation;
    request.nameOrder = m_room.nameOrder();
    request.userId = m_room.state().user.orvoId;
    co_await m_printMessages(std::move(request));
}

// Follows the input holder's mode: it puts the matching bar into the switcher and refreshes the
// selection marks, which depend on the mode too.
void ConversationScreen::renderMode(const ChatRoomInputState& state) {
    if (state.mode != ChatRoomInputMode::normal) {
        // The voice bar or the selection actions take the composer's place; it comes back as
        // new, at its first height.
        m_bottomBar->textBar()->input()->resetMinimumHeight();
    }
    // On leaving the record mode the voice bar is dropped, unless sendAudioRecord() kept it
    // because its message was too large. That recording then waits, out of sight, until the record
    // mode returns.
    if (state.mode != ChatRoomInputMode::record && m_voiceBar && !m_keepVoiceBar) {
        // The bar's use ends with the mode; its holders close once it is gone.
        dropVoiceBar();
    }
    switch (state.mode) {
    case ChatRoomInputMode::normal:
        m_bottom->setChild(m_bottomBar);
        break;
    case ChatRoomInputMode::select:
        m_bottom->setChild(m_selectionBar);
        break;
    case ChatRoomInputMode::record:
        // A kept bar is shown again with its recording, and the mark is cleared so that the next
        // change of mode drops it as usual.
        m_keepVoiceBar = false;
        // When the bar cannot be built, the input goes back to the normal mode, so the screen does
        // not stay in a record mode without a bar. The switcher's child is left alone here.
        if (!m_voiceBar && !showVoiceBar()) {
            m_input.setMode(ChatRoomInputMode::normal);
            break;
        }
        m_bottom->setChild(m_voiceBar);
        break;
    }
    renderSelectionMarks();
}

// Builds the recording bar with its hooks and returns false, after logging, when its construction
// throws. Showing it in the switcher is left to renderMode().
bool ConversationScreen::showVoiceBar() {
    // The composition gives the store that keeps the recording; the rest is the screen's.
    AudioRecorderViewHooks hooks = m_recorderHooks ? m_recorderHooks() : AudioRecorderViewHooks{};
    hooks.capture = m_audioCapture;
    hooks.focus = &m_focus;
    hooks.clockRate = m_recordingClockRate;
    // The hook receives the bar's pause function and returns the subscription. A recording is
    // paused when the app locks; unlocking does not resume it from here.
    hooks.lockout = [lockout = &m_lockout](std::function<void()> pause) {
        return lockout->listen([pause = std::move(pause)](const InAppLockoutState& state) {
            if (state.status == InAppLockoutStatus::locked) {
                pause();
            }
        });
    };
    if (m_videoCall != nullptr) {
        hooks.videoCall = [call = m_videoCall](std::function<void()> pause) {
            // Starts from the present status, so a call already running does not count as a new
            // one. It is shared because the stored lambda is not mutable and still has to remember
            // the last status between calls.
            auto previous = std::make_shared<StateStatus>(call->state().status);
            return call->listen([pause = std::move(pause), previous](const VideoCallState& state) {
                // The first step out of the initial status pauses the recording: initial to
                // request does, request to success does not. A call that has gone back to initial
                // can pause it again.
                const bool began = *previous == StateStatus::initial && state.status != StateStatus::initial;
                *previous = state.status;
                if (began) {
                    pause();
                }
            });
        };
    }
    ConversationVoiceMessageBar::Actions actions;
    actions.dismiss = [this] { switchInputToNormalMode(); };
    // The answer tells the bar whether the recording was sent; on false the recording is still
    // there to be sent again.
    actions.deliver = [this](const QString& path, std::chrono::microseconds duration) {
        return sendAudioRecord(path, duration);
    };
    try {
        m_voiceBar = new ConversationVoiceMessageBar(std::move(hooks), std::move(actions), m_bottom);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("The voice recording cannot be shown"), error);
        return false;
    }
    m_voiceBar->setSizePolicy(QSizePolicy::Expanding, m_voiceBar->sizePolicy().verticalPolicy());
    return true;
}

ConversationVoiceMessageBar* ConversationScreen::voiceBar() const {
    return m_voiceBar.data();
}

// Needs a bar to be present. Clearing the pointer makes the next switch to the record mode build a
// new one.
void ConversationScreen::dropVoiceBar() {
    m_keepVoiceBar = false;
    m_voiceBar->hide();
    // Deletion waits for the event loop because this can run inside the bar's own callback: its
    // dismiss action leads here through switchInputToNormalMode().
    m_voiceBar->deleteLater();
    m_voiceBar = nullptr;
}

void ConversationScreen::switchInputToNormalMode() {
    // The recording was discarded: a bar kept for it goes too.
    m_keepVoiceBar = false;
    // The mark must be cleared before this call, as renderMode() reads it to decide whether the
    // bar goes.
    m_input.setMode(ChatRoomInputMode::normal);
    // renderMode() may already have dropped the bar. This covers a bar that is still there, such
    // as one kept while the mode was normal already and no change needed drawing.
    if (m_voiceBar && m_input.state().mode != ChatRoomInputMode::record) {
        dropVoiceBar();
    }
}

// The bar stays until the message is stored (the composer's reset to text then closes it),
// so a send that does not go through leaves the recording in it.
Task<bool> ConversationScreen::sendAudioRecord(const QString& path, std::chrono::microseconds) {
    const QPointer alive(this);
    // The payload only marks the kind of message; the recording itself travels as the attachment's
    // path.
    const SendOutcome outcome =
        co_await sendRoad(std::make_shared<const AudioMessagePayload>(),
                          ChatMessageAttachmentParams{path, std::nullopt, std::nullopt});
    if (alive && outcome == SendOutcome::tooLarge && m_voiceBar) {
        // What goes with the recording is to be shortened in the text composer first.
        m_keepVoiceBar = true;
        m_input.setMode(ChatRoomInputMode::normal);
    }
    // A message that was too large counts as not sent for the bar, just like a refused one.
    co_return outcome == SendOutcome::sent;
}

// Answers true at once when no warning is due, so callers treat true as permission to go on.
// Otherwise it is the user's reply to a dialog that names the number of members.
Task<bool> ConversationScreen::askLargeGroup() {
    if (!m_room.showLargeGroupWarning()) {
        co_return true;
    }
    const bool yes = co_await showSendLargeGroupWarningDialog(
        m_navigator, static_cast<int>(m_room.state().memberContacts.size()));
    co_return yes;
}

// The counterpart of a conversation started from the recipient choice: the one member
// (or whom an away member forwards to), or a new messaging group of the members and the
// user.
Task<ContactEntity> ConversationScreen::newChatCounterpart() {
    // A copy, so the choice stays the same while the forwarding question or the creation of the
    // group is awaited.
    const NewChatState chosen = m_newChat->state();
    // createConversation() catches this type and answers with its own alert, leaving the recipient
    // choice open.
    if (chosen.members.empty()) {
        throw ConversationCreationException(ConversationCreationErrorType::noMemers,
                                            QStringLiteral("No selected members"));
    }
    if (chosen.members.size() == 1) {
        // The lambdas capture the holders they read and not the screen, and run whenever the
        // helper needs the name order or the user's id.
        CreateConversationContext context{
            m_chatList, &m_navigator,
            [settings = &m_userSettings] { return settings->state().contactsDisplayOrder; },
            [room = &m_room] { return std::optional(room->state().user.orvoId); }, this};
        co_return co_await CreateConversationMixin::checkContactAwayForwarding(std::move(context),
                                                                               chosen.members.front());
    }
    // Two or more members: the group is created first, and the conversation is then held with the
    // group as its one counterpart.
    MessagingGroupEntity group = co_await m_newChat->createGroup(m_room.state().user.orvoId);
    co_return ContactEntity(std::move(group));
}

// A conversation not stored yet is stored with its first message, with the counterpart
// it was opened with or the one chosen on the recipient choice.
Task<bool> ConversationScreen::createConversation() {
    const QPointer alive(this);
    // Worked on as a copy: the room sees the counterpart and the subject when
    // createAndLoadConversation() receives them, so a failure before that leaves its state as it
    // was.
    ConversationEntity conversation = m_room.state().conversation;
    // A negative id means that no counterpart is set. Without a recipient choice to take one from,
    // nothing can be created.
    if (conversation.contactOrvoId < 0 && m_newChat == nullptr) {
        co_return false;
    }
    // sendRoad() refuses further sends while this is set.
    m_creatingConversation = true;
    // Resets the flag on every way out of the coroutine, whether by return or by exception, and
    // skips it when the screen has gone.
    const auto created = qScopeGuard([alive] {
        if (alive) {
            alive->m_creatingConversation = false;
        }
    });
    m_input.setInputProcessing(true);
    try {
        if (conversation.contactOrvoId < 0) {
            const ContactEntity counterpart = co_await newChatCounterpart();
            if (!alive) {
                co_return false;
            }
            const ContactEntityBase& base = contactBaseOf(counterpart);
            conversation.subject = m_newChat->state().subject;
            // An empty subject is stored as no subject at all.
            if (conversation.subject && conversation.subject->isEmpty()) {
                conversation.subject.reset();
            }
            conversation.contactOrvoId = base.orvoId;
            conversation.contactType = base.contactType;
        }
        co_await m_room.createAndLoadConversation(conversation);
    } catch (const ConversationCreationException& failure) {
        if (alive) {
            m_input.setInputProcessing(false);
            // Having no members is the user's to correct, so an alert appears and the screen
            // stays. The room is still in its initial state, so the next send tries the creation
            // again.
            if (failure.type() == ConversationCreationErrorType::noMemers) {
                AlertModal::Options alert;
                alert.message = QStringLiteral("message.conversation_creation_error.no_members.message");
                alert.useTranslate = true;
                runDetached(
                    AlertModal::show(m_navigator,
                                     QStringLiteral("message.conversation_creation_error.no_members.title"),
                                     alert),
                    QStringLiteral("Showing the no-members alert failed"));
                co_return false;
            }
        }
        AppLog::error(QStringLiteral("Error while creating conversation"),
                      LogError(std::current_exception()));
        if (alive) {
            // The other creation errors close the conversation; the input's processing state was
            // ended at the top of this handler.
            creationFailed();
        }
        co_return false;
    } catch (...) {
        // Errors of other types get the same treatment as the last case above: they are logged,
        // the processing state is ended and the conversation is closed.
        AppLog::error(QStringLiteral("Error while creating conversation"),
                      LogError(std::current_exception()));
        if (alive) {
            m_input.setInputProcessing(false);
            creationFailed();
        }
        co_return false;
    }
    if (alive) {
        m_input.setInputProcessing(false);
    }
    // The conversation may have been created after the screen closed; the answer is then false, so
    // the caller does not go on to use it.
    co_return !alive.isNull();
}

// Leaves the failed conversation by popping to the first route and clearing the opened one.
void ConversationScreen::creationFailed() {
    Navigator& navigator = m_navigator;
    // Read into a local together with the navigator, because clearing the opened conversation can
    // destroy this screen; the alert after it uses these locals and no member.
    const bool started = m_newChat != nullptr;
    navigator.popUntilIsFirst();
    m_chats.clearOpenedConversation();
    if (started) {
        // The screen is gone with the opened conversation: the alert stands on its own.
        AlertModal::Options alert;
        alert.message = QStringLiteral("message.conversation_creation_error.unknown");
        alert.useTranslate = true;
        runDetached(AlertModal::show(navigator, QStringLiteral("message.issue.unexpected"), alert),
                    QStringLiteral("Showing the creation failure failed"));
    }
}

// For callers that do not need the outcome. A failure still comes out as an exception, which
// runDetached() reports with its own text.
Task<> ConversationScreen::sendMessage(ChatRoomPayload payload,
                                       std::optional<ChatMessageAttachmentParams> attachmentParams) {
    (void)co_await sendRoad(std::move(payload), std::move(attachmentParams));
}

// The shared road of composer and voice messages: permission for a large group, creation of the
// conversation if it is not stored yet, the send itself, a scroll to the newest message, and last
// the report. Each wait is followed by a check that the screen still exists.
Task<ConversationScreen::SendOutcome>
ConversationScreen::sendRoad(ChatRoomPayload payload,
                             std::optional<ChatMessageAttachmentParams> attachmentParams) {
    const QPointer alive(this);
    // The first send is still creating the conversation: a second one would create it (and
    // its messaging group on the server) again.
    if (m_creatingConversation) {
        co_return SendOutcome::notSent;
    }
    // True when the caller brought its own payload or file, as the voice bar does; false when the
    // composer's text is to be sent. A second press on send during a running request is therefore
    // dropped, while a voice message goes on.
    const bool given = !std::holds_alternative<std::monostate>(payload) || attachmentParams.has_value();
    // A voice message waits in the composer for the send before it (it exists nowhere else).
    if (m_input.state().status == StateStatus::request && !given) {
        co_return SendOutcome::notSent;
    }
    // Asked before the conversation is created, so declining leaves nothing stored.
    const bool go = co_await askLargeGroup();
    if (!alive || !go) {
        co_return SendOutcome::notSent;
    }
    // A conversation in the initial state is created first. If that fails the message is not sent,
    // and createConversation() has already dealt with what the user sees.
    if (m_room.state().conversationStatus() == ChatRoomStatus::initial) {
        const bool created = co_await createConversation();
        if (!created) {
            AppLog::info(QStringLiteral("Abort sending message because conversation was not created"));
        }
        if (!alive || !created) {
            co_return SendOutcome::notSent;
        }
    }
    bool sent = false;
    bool tooLarge = false;
    // The error is kept and rethrown later, so that the list can scroll first. The size dialog
    // waits as well, since co_await is not allowed inside a catch handler.
    std::exception_ptr failure;
    try {
        sent = co_await m_input.sendMessage(std::move(payload), std::move(attachmentParams));
    } catch (const ChatRoomLimitExceededException&) {
        tooLarge = true;
    } catch (...) {
        failure = std::current_exception();
    }
    // Without the screen there is no list to scroll and no dialog to show; the result or the error
    // still reaches the caller.
    if (!alive) {
        if (failure) {
            std::rethrow_exception(failure);
        }
        co_return sent ? SendOutcome::sent : SendOutcome::notSent;
    }
    // The list shows the newest message whatever became of the send.
    m_content->scrollToBegin();
    if (failure) {
        std::rethrow_exception(failure);
    }
    if (tooLarge) {
        ConfirmationOptions options;
        options.message =
            conversationScreenTranslated(QStringLiteral("message.conversation.message_size_limit.message"));
        options.positiveActionText = conversationScreenTranslated(QStringLiteral("cta.ok"));
        options.showNegativeAction = false;
        (void)co_await showConfirmationDialog(
            m_navigator,
            conversationScreenTranslated(QStringLiteral("message.conversation.message_size_limit.title")),
            options);
        // Returned once the user has closed the dialog, so that sendAudioRecord() can keep the
        // recording and switch to the text composer.
        co_return SendOutcome::tooLarge;
    }
    co_return sent ? SendOutcome::sent : SendOutcome::notSent;
}

// Sends a fixed greeting straight through the room, so whatever is typed in the composer stays
// there. The send is detached, and the list scrolls without waiting for its result.
Task<> ConversationScreen::sendSayHi() {
    const QPointer alive(this);
    const bool go = co_await askLargeGroup();
    if (!alive || !go) {
        co_return;
    }
    runDetached(
        m_room.sendMessage(conversationScreenTranslated(QStringLiteral("label.placeholder.first_message"))),
        QStringLiteral("Sending message error."));
    m_content->scrollToBegin();
}

Task<> ConversationScreen::shareLocation() {
    const QPointer alive(this);
    const std::optional<LocationMessagePayload> place =
        co_await ShareLocationModal::show(m_navigator, m_room.state().user.displayName);
    // No place means that the location dialog ended without a choice, and nothing is sent.
    if (!alive || !place) {
        co_return;
    }
    co_await m_input.sendMessage(std::make_shared<const LocationMessagePayload>(*place));
    if (alive) {
        m_content->scrollToBegin();
    }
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

Task<> ConversationScreen::handleMessageRecalled(ChatMessageEntity message) {
    co_await m_room.recallMessage(std::move(message));
}

void ConversationScreen::unarchiveConversation() {
    // The argument is the state wanted: false takes the conversation out of the archive.
    runDetached(m_room.archiveConversation(false), QStringLiteral("Unarchiving the conversation failed"));
}

QLabel* ConversationScreen::title() const {
    return m_appBar->title();
}

// Ends a selection in both holders. The change of mode brings the composer back and clears the
// list's marks through renderMode().
void ConversationScreen::handleCancelSelection() {
    m_selection.cancelSelection();
    m_input.setMode(ChatRoomInputMode::normal);
}

void ConversationScreen::startSelection(MessageSelectionAction action, const ChatMessageEntity& message) {
    // The selection is filled before the mode changes, so the bar and the marks already have their
    // action and first message when renderMode() shows them.
    m_selection.startSelection(action, message);
    m_input.setMode(ChatRoomInputMode::select);
}

bool ConversationScreen::handleSelectionPress(const ChatMessageEntity& message) {
    // Outside the selection mode the press is not consumed, and the list handles it as usual.
    if (m_input.state().mode != ChatRoomInputMode::select) {
        return false;
    }
    // Events and, when forwarding, recalled messages cannot be selected; the press still belongs
    // to the selection.
    if (isSelectable(m_selection.state().action, message)) {
        m_selection.selectMessage(message);
    }
    return true;
}

// Depends on its arguments alone, so the list's marks can use it without holding on to the screen.
// A recalled message gives true for deleting and false for forwarding; an event gives false for
// both.
bool ConversationScreen::isSelectable(MessageSelectionAction action, const ChatMessageEntity& message) {
    // An event is no message of anyone's; a recalled one can still be deleted, not forwarded.
    return message.type != ChatMessageType::event &&
           (action == MessageSelectionAction::delete_ || message.status != ChatMessageStatus::recalled);
}

// Called from both renderMode() and renderSelection(), because the marks need the mode from one
// holder and the messages from the other. Outside the selection mode the list gets no marks at
// all.
void ConversationScreen::renderSelectionMarks() {
    if (m_input.state().mode != ChatRoomInputMode::select) {
        m_content->listView()->setSelectionMarks(std::nullopt);
        return;
    }
    const ChatRoomSelectionState& state = m_selection.state();
    MessageSelectionMarks marks;
    for (const ChatMessageEntity& selected : state.selectedMessages) {
        marks.selected.insert(selected.uuid);
    }
    // The action is captured by value, so the list can keep this function without reaching back to
    // the selection holder.
    marks.selectable = [action = state.action](const ChatMessageEntity& message) {
        return isSelectable(action, message);
    };
    m_content->listView()->setSelectionMarks(std::move(marks));
}

void ConversationScreen::renderSelection(const ChatRoomSelectionState& state) {
    const int count = static_cast<int>(state.selectedMessages.size());
    // Stays empty while nothing is selected, so the bar has no action to run.
    std::function<void()> pressed;
    if (count > 0) {
        pressed = [this] {
            runDetached(handleSelectionAction(), QStringLiteral("The selection's action failed"));
        };
    }
    m_selectionBar->setState(count, state.action, std::move(pressed));
    renderSelectionMarks();
}

// Deletes or forwards the selected messages, then ends the selection. That also happens when the
// user declines the deletion or when no forward screen is available.
Task<> ConversationScreen::handleSelectionAction() {
    const QPointer alive(this);
    // A copy, so that what is deleted or forwarded is what was selected at the press, whatever
    // happens to the holder while a dialog is open.
    const ChatRoomSelectionState state = m_selection.state();
    if (state.action == MessageSelectionAction::delete_) {
        DeleteConfirmationDialog::Options options;
        options.title = QStringLiteral("message.delete_messages.title");
        options.message = QStringLiteral("message.delete_messages.message");
        options.useTranslate = true;
        const bool confirmed = co_await DeleteConfirmationDialog::show(m_navigator, options);
        if (!alive) {
            co_return;
        }
        if (confirmed) {
            // Detached, so the selection closes at once and does not wait for the deletion.
            runDetached(m_room.deleteMessages(state.selectedMessages),
                        QStringLiteral("Deleting the selected messages failed"));
        }
    } else if (m_forwardScreen) {
        co_await m_forwardScreen(m_navigator, m_selection, m_room.state().allRelatedContacts,
                                 state.selectedMessages);
        if (!alive) {
            co_return;
        }
    } else {
        AppLog::error(QStringLiteral("The forward screen is not available"));
    }
    handleCancelSelection();
}

// Tries again to read the messages that could not be processed, under a processing dialog, then
// reports what is left and scrolls to the first one recovered.
Task<> ConversationScreen::handleReloadFailedMessages() {
    const QPointer alive(this);
    // While this is open the room holds back its reading of messages. It lives in this coroutine,
    // and each return below completes it first; a new early return has to do the same, or reading
    // stays blocked.
    Completion<> done;
    m_room.blockMessageReadingUntilCompleted(done);
    RoutePtr processing = ProcessingDialog::show(
        m_navigator, conversationScreenTranslated(QStringLiteral("label.messages_reload.trying_to_reload")));
    // The dialog goes whatever happens, also when the screen went meanwhile: it covers the app.
    const QPointer<Navigator> navigator = &m_navigator;
    const auto removeProcessing = [navigator, processing] {
        // The route is checked for being active, as it may have been removed already, and the
        // navigator is guarded because it can go before this coroutine ends.
        if (navigator && processing && processing->isActive()) {
            navigator->removeRoute(processing);
        }
    };
    // Copied before the wait, because the log lines below need its uuid even when the screen and
    // its room are gone.
    const ConversationEntity conversation = m_room.state().conversation;
    ReloadMessagesResult result;
    bool failed = false;
    bool contactFailed = false;
    try {
        result = co_await m_room.reloadUnprocessedMessages();
    } catch (const ContactException&) {
        failed = true;
        contactFailed = true;
        AppLog::warn(QStringLiteral("Failed to reload messages for conversation ") + conversation.uuid,
                     LogError(std::current_exception()));
    } catch (...) {
        failed = true;
        AppLog::warn(QStringLiteral("Failed to reload messages for conversation ") + conversation.uuid,
                     LogError(std::current_exception()));
    }
    if (failed) {
        // Completed before the alert, so reading messages does not wait for the user to close it.
        done.complete();
        removeProcessing();
        if (contactFailed && alive) {
            AlertModal::Options alert;
            alert.message = QStringLiteral("label.messages_reload.contact_failed");
            alert.useTranslate = true;
            co_await AlertModal::show(m_navigator, QStringLiteral("label.messages_reload.failed_title"),
                                      alert);
        }
        co_return;
    }
    removeProcessing();
    if (!alive) {
        done.complete();
        co_return;
    }
    // With 3 messages recovered and 2 left, the partial title and text appear with both numbers;
    // with none recovered, the failure texts do. When nothing is left there is no dialog.
    if (!result.reloadedAllMessages()) {
        const bool some = result.reloadedSomeMessages();
        ConfirmationOptions options;
        if (Translations::hasInstance()) {
            options.message = Translations::instance()->tr(
                some ? QStringLiteral("label.messages_reload.partially_reloaded_message")
                     : QStringLiteral("label.messages_reload.failed_message"),
                {{QStringLiteral("reloaded"), QString::number(result.reloadedMessages.size())},
                 {QStringLiteral("failed"), QString::number(result.leftUnprocessed())}});
        }
        options.positiveActionText = conversationScreenTranslated(QStringLiteral("cta.ok"));
        options.showNegativeAction = false;
        (void)co_await showConfirmationDialog(
            m_navigator,
            conversationScreenTranslated(
                some ? QStringLiteral("label.messages_reload.partially_reloaded_title")
                     : QStringLiteral("label.messages_reload.failed_title")),
            options);
    }
    // Reading is released after the report and before the scroll, which moves the list to a
    // message that was just recovered.
    done.complete();
    // Checked again because the confirmation dialog above may have been open for a long time.
    if (alive && !result.reloadedMessages.isEmpty()) {
        co_await m_content->scrollToMessage(result.reloadedMessages.first());
    }
}

void ConversationScreen::copyMessageInfo(const ChatMessageEntity& message) {
    // The bare uuid is copied when there is no translations instance to build the full text with
    // the conversation, contact and message ids.
    QString info = message.uuid;
    if (Translations::hasInstance()) {
        info = Translations::instance()->tr(
            QStringLiteral("label.copy_data_chat_message"),
            {{QStringLiteral("cuuid"), message.conversationUuid},
             {QStringLiteral("qid"), QString::number(m_room.state().conversation.contactOrvoId)},
             {QStringLiteral("muuid"), message.uuid}});
    }
    ClipboardService::setData(info);
    showCopiedToast();
}

void ConversationScreen::showCopiedToast() {
    runDetached(showFlushbarToast(m_navigator, FlushbarType::info, QStringLiteral("message.message_copied"),
                                  FlushbarOptions{}),
                QStringLiteral("Showing the copied toast failed"));
}

// Collects everything the options menu shows about one message and opens it. The request is taken
// by value, as it is still needed after the status log has been read.
Task<> ConversationScreen::showMessageOptions(MessageOptionsRequest request) {
    const QPointer alive(this);
    ChatMessageEntity message = request.message;
    std::vector<ChatMessageStatusLogEntity> log;
    // A message without an id has no stored log to read, and the menu gets an empty one.
    if (message.id) {
        log = co_await m_room.statusLog(*message.id);
        if (!alive) {
            co_return;
        }
    }
    // Taken after the wait, so it refers to the room's present state.
    const ChatRoomState& state = m_room.state();
    // The list's row can trail the room by a turn (a star just set): the menu offers, and
    // its options act on, what the message is now.
    std::optional<MediaFileEntity> attachment;
    // If the message is no longer listed, the copy from the request is used, without an
    // attachment.
    for (const ChatMessageItem& listed : state.messages) {
        if (messageOf(listed).uuid == message.uuid) {
            message = messageOf(listed);
            if (const auto* withFile = std::get_if<ChatMessageWithAttachment>(&listed)) {
                attachment = withFile->mediaFile;
            }
            break;
        }
    }
    ChatMessageOptionsInputs inputs;
    inputs.message = message;
    inputs.attachment = attachment;
    inputs.quote = m_content->model()->quote(message.uuid);
    if (const ChatMessageVoices* voices = m_content->listView()->voices()) {
        inputs.voice = voices->find(message.uuid);
    }
    inputs.isSent = request.isSent;
    // A placeholder that stands when no related contact matches the sender, for instance because
    // the sender is unknown here.
    inputs.senderName = conversationScreenTranslated(QStringLiteral("label.placeholder.orvo_contact"));
    for (const IndividualEntity& contact : state.allRelatedContacts) {
        if (contact.orvoId == message.senderOrvoId) {
            inputs.senderName = contact.formatName(state.displayNameOrder);
            inputs.avatarAddress = avatarPictureAddress(contact.avatar);
        }
    }
    // For a message the user sent, the picture comes from the user's own entry and replaces one
    // found among the contacts.
    if (request.isSent) {
        // Trimming removes the joining space when one of the names is empty: "Ann" with no last
        // name gives "Ann".
        inputs.avatarName = (state.user.firstName + QLatin1Char(' ') + state.user.lastName).trimmed();
        inputs.avatarAddress = avatarPictureAddress(state.user.avatar);
    }
    inputs.contacts = state.allRelatedContacts;
    inputs.statusLog = std::move(log);
    inputs.enableOptions = state.conversation.status == ConversationStatus::active;
    inputs.selectedText = request.selectedText;
    inputs.nameOrder = state.displayNameOrder;
    inputs.textScale = textScaleFactor(int(m_userSettings.state().conversationTextScale));
    inputs.canPrint = static_cast<bool>(m_printMessages);
    if (const QWidget* host = m_navigator.window()) {
        inputs.smallPhone = LayoutBreakpoints{QSizeF(host->size())}.isSmallPhone();
    }
    inputs.copyMessageInfo = [this, message] { copyMessageInfo(message); };
    const std::optional<QString> selected = request.selectedText;
    // Keeps its own copies of the message and the selected text, so the option acts on what the
    // menu showed, and does nothing once the screen has closed.
    inputs.optionChosen = [this, alive, message, selected](ChatMessageOption option) {
        if (alive) {
            handleMessageOption(message, option, selected);
        }
    };
    // Guarded apart from the screen because it is used again after the menu closes, when the
    // screen may be gone.
    QPointer<ConversationContent> content = m_content;
    inputs.dialogShown = [content](bool shown) {
        if (content) {
            content->setDialogShown(shown);
        }
    };
    // Set before the menu opens and cleared after the wait below, so the content knows for that
    // whole time that a dialog is above it.
    m_content->setDialogShown(true);
    ChatRoomCubit* room = &m_room;
    // Looks names up while the menu is open; the room is asked only as long as the screen, which
    // refers to it, still exists.
    inputs.lookupName = [room, alive](std::int64_t orvoId) -> Task<std::optional<QString>> {
        if (!alive) {
            co_return std::nullopt;
        }
        co_return co_await room->individualName(orvoId);
    };
    co_await ChatMessageOptionsModal::show(m_navigator, std::move(inputs));
    // Also when the menu could not open at all.
    if (content) {
        content->setDialogShown(false);
    }
}

// Carries out the chosen option. Forward and delete do not act at once: they start a selection
// with this message in it, which handleSelectionAction() finishes.
void ConversationScreen::handleMessageOption(const ChatMessageEntity& message, ChatMessageOption option,
                                             const std::optional<QString>& selectedText) {
    switch (option) {
    case ChatMessageOption::copy:
        ClipboardService::setData(message.text);
        showCopiedToast();
        break;
    case ChatMessageOption::copySelection:
        // Falls back to the whole text when no part was selected.
        ClipboardService::setData(selectedText.value_or(message.text));
        showCopiedToast();
        break;
    case ChatMessageOption::quote:
        handleQuoteMessage(message);
        break;
    case ChatMessageOption::forward:
        startSelection(MessageSelectionAction::forward, message);
        break;
    case ChatMessageOption::delete_:
        startSelection(MessageSelectionAction::delete_, message);
        break;
    case ChatMessageOption::star:
        // The toast describes the state being switched to: a starred message gives "unstarred" and
        // is saved with false. It appears at once, without waiting for the change to be stored.
        runDetached(showFlushbarMessageUpdate(
                        m_navigator, conversationScreenTranslated(
                                         message.isStarred ? QStringLiteral("message.message_unstarred")
                                                           : QStringLiteral("message.message_starred"))),
                    QStringLiteral("Showing the star toast failed"));
        runDetached(m_room.starMessage(message, !message.isStarred),
                    QStringLiteral("Starring the message failed"));
        break;
    case ChatMessageOption::recall:
        runDetached(handleMessageRecalled(message), QStringLiteral("Recalling the message failed"));
        break;
    case ChatMessageOption::print:
        if (m_printMessages) {
            runDetached(printMessages({message}), QStringLiteral("Printing the message failed"));
        }
        break;
    case ChatMessageOption::quickMessage:
        // The editor starts with the message text; the navigation log masks it.
        NavigatorUtils::push(m_navigator, routes::kConversationQuickMessagesAdd,
                             ConversationQuickMessagesEdit::addArguments(message.text));
        break;
    }
}

void ConversationScreen::showCallOptions(const IndividualEntity& contact) {
    runDetached(
        VoiceCallOptionsSheet::show(
            m_navigator, VoiceCallContact{contact.orvoId, contact.phone, contact.mobileNumber}, m_voiceCalls),
        QStringLiteral("Showing the call options failed"));
}

// Opens the quick-message list and waits for its result. Closing the list with its back button
// gives no valid value, and the composer stays as it is.
Task<> ConversationScreen::openQuickMessages() {
    const QPointer alive(this);
    const QVariant chosen =
        co_await NavigatorUtils::pushAndWait(m_navigator, routes::kChatsQuickMessagesList);
    if (alive && chosen.isValid()) {
        m_input.addQuickMessage(chosen.toString());
    }
}

// A close function from the dependencies takes precedence; without one the opened conversation is
// cleared at the chats provider.
void ConversationScreen::closeConversation() {
    if (m_close) {
        m_close();
        return;
    }
    m_chats.clearOpenedConversation();
}

// Creates the holders in the order they need one another: the room first, the composer from it,
// then the selection, the recipient choice and last the screen. Loading the room and restoring the
// unsent text run detached, so the screen appears at once and fills in later.
ConversationProvider::ConversationProvider(OpenedConversation opened, AppUserEntity user,
                                           const ConversationDependencies& deps, QWidget* parent)
    : QWidget(parent)
    , m_opened(std::move(opened))
    , m_chats(deps.chats) {
    setObjectName(QStringLiteral("ConversationProvider"));
    // Checked before any holder exists, so a refused conversation has nothing to close or
    // unregister.
    if (user.orvoId <= 0) {
        throw StateError(QStringLiteral("A conversation opens only for a signed-in user"));
    }
    if (!deps.makeComposer || !deps.makeSelection) {
        throw StateError(QStringLiteral("A conversation needs its composer's and selection's holders"));
    }
    const QString uuid = m_opened.conversation.uuid;
    ChatsProvider* chats = &deps.chats;
    std::function<void()> onDeleted = deps.close;
    // The fallback captures the chats provider and the uuid, not this widget, so it closes this
    // conversation by its uuid and does not depend on the widget when the room calls it.
    if (!onDeleted) {
        onDeleted = [chats, uuid] { chats->closeIfOpened(uuid); };
    }
    m_room = std::make_unique<ChatRoomCubit>(std::move(onDeleted), m_opened.conversation, m_opened.isNew,
                                             std::move(user), deps.sounds, deps.userSettings);
    runDetached(m_room->load(m_opened.scrollToChatMessage),
                QStringLiteral("Loading the conversation failed"));
    m_input = deps.makeComposer(*m_room);
    m_selection = deps.makeSelection();
    runDetached(m_input->load(), QStringLiteral("Restoring the unsent text failed"));
    m_input->setShareMediaFile(m_opened.mediaFileToPreview);
    if (m_opened.mediaFileToPreview) {
        // The composer has the file by now, so it is taken off the opened value.
        dropHandedOverFile();
    }
    m_newChat = std::make_unique<NewChatCubit>();
    ChatRoomInputCubit* input = m_input.get();
    // Lets the chats provider have the unsent text saved. The raw pointer stays valid because the
    // destructor unregisters before it gives the composer up.
    m_chats.registerComposer(this, [input] { return input->saveFieldText(); });
    m_screen = new ConversationScreen(*m_room, *m_input, *m_selection, deps, this);
    // Comes after the screen's constructor because it adds its views to the finished layout.
    m_screen->setNewChat(*m_newChat);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->addWidget(m_screen);
}

ConversationProvider::~ConversationProvider() {
    // First of all, so the provider no longer asks this composer to save once its holder is moved
    // away below.
    m_chats.unregisterComposer(this);
    // The views go before the holders they show.
    delete m_screen.data();
    // The composer saves its unsent text reading the room, so the room closes last; the
    // chats provider waits for the closes (a sign-out settles them first).
    m_chats.track(
        closeInOrder(std::move(m_newChat), std::move(m_selection), std::move(m_input), std::move(m_room)));
}

// Takes over a new opened value for the same conversation; another uuid is ignored, as the holders
// belong to the one they were built for.
void ConversationProvider::update(const OpenedConversation& opened) {
    if (opened.conversation.uuid != m_opened.conversation.uuid) {
        return;
    }
    // The old value is kept for the comparisons below, so repeating the same target or file does
    // not load or attach it again.
    const OpenedConversation previous = std::exchange(m_opened, opened);
    if (opened.scrollToChatMessage && opened.scrollToChatMessage != previous.scrollToChatMessage) {
        runDetached(m_room->load(opened.scrollToChatMessage),
                    QStringLiteral("Loading the conversation failed"));
    }
    // An update without a file changes nothing in the composer. That matters because
    // dropHandedOverFile() itself causes the opened value to lose its file.
    if (opened.mediaFileToPreview && opened.mediaFileToPreview != previous.mediaFileToPreview) {
        m_input->setShareMediaFile(opened.mediaFileToPreview);
        dropHandedOverFile();
    }
}

void ConversationProvider::dropHandedOverFile() {
    // Handed over once, on a later turn: the opened value loses its file, so that sending the
    // same file here again is a change that reaches the composer.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // By the time this runs another conversation may be open or the file already dropped,
            // so both are checked. The call is queued with this widget as its context, so it is
            // not delivered after the widget's destruction.
            if (m_chats.opened() && m_chats.opened()->mediaFileToPreview &&
                m_chats.opened()->conversation.uuid == uuid()) {
                // Opens the same conversation again without the file and without a message to
                // scroll to, keeping its isNew flag.
                m_chats.openConversation(m_chats.opened()->conversation, m_chats.opened()->isNew);
            }
        },
        Qt::QueuedConnection);
}

} // namespace orvo
