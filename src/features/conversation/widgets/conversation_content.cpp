#include "features/conversation/widgets/conversation_content.h"

#include "auth/in_app_lockout_cubit.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/i18n/translations.h"
#include "foundation/lifecycle/app_lifecycle_events.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/window_focus_service.h"
#include "ui/dialogs/confirmation_dialogs.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/layout/window_width_follower.h"
#include "ui/navigation/navigator.h"
#include "ui/sheets/choice_sheets.h"
#include "ui/theme/app_icons.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/count_popups.h"
#include "ui/widgets/interaction.h"
#include "ui/widgets/outside_text.h"
#include "ui/widgets/placeholders.h"

#include <QDesktopServices>
#include <QLabel>
#include <QPointer>
#include <QScopeGuard>
#include <QScrollBar>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace orvo {

namespace {

// Material "forum": the empty conversation's picture.
constexpr char16_t kEmptyChatIcon = 0xE0BF;

QLabel* iconLabel(char16_t material, int size, QWidget* parent) {
    auto* label = new QLabel(parent);
    AppIcons::apply(label, material, size);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The empty-chat picture: 143 by 121, narrower only when the pane is.
class EmptyChatPicture : public QLabel {
public:
    EmptyChatPicture() {
        setObjectName(QStringLiteral("conversationEmptyPicture"));
        AppIcons::apply(this, kEmptyChatIcon, kHeight);
        setAlignment(Qt::AlignCenter);
        setFixedHeight(kHeight);
        setMaximumWidth(kWidth);
    }
    QSize sizeHint() const override { return QSize(kWidth, kHeight); }
    QSize minimumSizeHint() const override { return QSize(0, kHeight); }

private:
    static constexpr int kWidth = 143;
    static constexpr int kHeight = 121;
};

QWidget* centred(QWidget* child) {
    auto* box = new QWidget;
    auto* layout = new QVBoxLayout(box);
    layout->addStretch();
    layout->addWidget(child, 0, Qt::AlignCenter);
    layout->addStretch();
    return box;
}

const Translations& translations() {
    static const Translations bundled = Translations::bundled();
    return Translations::hasInstance() ? *Translations::instance() : bundled;
}

// The members' first names for the empty conversation's subtitle.
QString memberNames(const std::vector<IndividualEntity>& members) {
    QStringList names;
    for (const IndividualEntity& member : members) {
        names.append(member.firstName.isEmpty() ? member.formattedName() : member.firstName);
    }
    return names.join(QStringLiteral(", "));
}

// Completes after `duration`, or at once when `context` goes first.
Completion<> delay(QObject* context, std::chrono::milliseconds duration) {
    Completion<> done;
    QTimer::singleShot(duration, context, [done]() mutable { done.complete(); });
    QObject::connect(context, &QObject::destroyed, [done]() mutable { done.complete(); });
    return done;
}

// Completes on the first emission of a signal without arguments, or when `sender` goes.
template <typename Sender, typename Signal> Completion<> nextSignal(Sender* sender, Signal signal) {
    Completion<> done;
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(sender, signal, [done, connection]() mutable {
        QObject::disconnect(*connection);
        done.complete();
    });
    QObject::connect(sender, &QObject::destroyed, [done]() mutable { done.complete(); });
    return done;
}

// Keeps a one-line label cut with an ellipsis at its width: the whole text stays in a
// property, so a wider label shows more of it again.
class OneLineElide : public QObject {
public:
    OneLineElide(QLabel* label, QString text)
        : QObject(label)
        , m_label(label)
        , m_text(std::move(text)) {
        label->setWordWrap(false);
        // Never wider than it is given: a long list of names is cut, not the placeholder widened.
        label->setSizePolicy(QSizePolicy::Ignored, label->sizePolicy().verticalPolicy());
        label->installEventFilter(this);
        apply();
    }
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Resize || event->type() == QEvent::FontChange) {
            apply();
        }
        return false;
    }

private:
    void apply() {
        const int width = m_label->contentsRect().width();
        m_label->setText(width > 0 ? m_label->fontMetrics().elidedText(m_text, Qt::ElideRight, width)
                                   : m_text);
    }

    QLabel* m_label;
    QString m_text;
};

} // namespace

bool isMessageSeen(double visibleFraction, qsizetype textLength) {
    return visibleFraction > 0.3 || (textLength > 2000 && visibleFraction > 0.01);
}

std::optional<QString> ConversationContent::onCallNameOf(const ChatRoomState& state) const {
    if (m_options.onCallName) {
        return m_options.onCallName;
    }
    // The counterpart arrives with the load: an on-call group's conversation greets the rota.
    if (state.contact) {
        if (const auto* onCall = std::get_if<OnCallGroupEntity>(&*state.contact)) {
            return onCall->formatName(state.displayNameOrder);
        }
    }
    return std::nullopt;
}

ConversationContent::ConversationContent(ChatRoomCubit& room, UserSettingsCubit& userSettings,
                                         WindowFocusService& focus, InAppLockoutCubit& lockout,
                                         ConversationContentOptions options, QWidget* parent)
    : QWidget(parent)
    , m_room(room)
    , m_userSettings(userSettings)
    , m_focus(focus)
    , m_lockout(lockout)
    , m_options(std::move(options)) {
    setObjectName(QStringLiteral("ConversationContent"));
    m_stack = new QStackedLayout(this);
    m_stack->setContentsMargins(0, 0, 0, 0);

    m_progress = centred(new ProgressRing(32));
    m_stack->addWidget(m_progress);

    m_model = new ConversationMessageModel(this);
    m_list = new ConversationListView(m_model);
    m_list->setObjectName(QStringLiteral("conversationMessageList"));
    m_list->setInsets(m_options.insets);
    m_list->setVoiceSources(m_options.voiceFiles, m_options.voicePlayer);
    m_stack->addWidget(m_list);
    // Voice rows are a third of the window, not of this pane.
    new WindowWidthFollower(this, [this](int width) {
        m_list->bubbleDelegate()->setWindowWidth(width);
        m_list->doItemsLayout();
        m_list->viewport()->update();
    });

    m_list->onSelectionPress = [this](const MessageRow& row) {
        return m_options.actions.selectionPress && m_options.actions.selectionPress(row.message());
    };
    m_list->onOptions = [this](const MessageRow& row, std::optional<QString> selected) {
        handleOptions(row.message(), std::move(selected));
    };
    m_list->onAcknowledge = [this](const MessageRow& row) { acknowledge(row.message()); };
    m_list->onFailedStatus = [this](const MessageRow& row) {
        runDetached(handleFailedStatus(row.message()),
                    QStringLiteral("Error while handling a failed message"));
    };
    m_list->onRespond = [this](const MessageRow& row) {
        if (m_options.actions.respondContact) {
            m_options.actions.respondContact(RespondToContact{row.message().senderOrvoId, row.senderName});
        }
    };
    m_list->onLink = [this](const TextLink& link) {
        if (link.kind == TextLink::Kind::phone) {
            if (m_options.actions.phoneNumberPressed) {
                m_options.actions.phoneNumberPressed(link.target);
            }
            return;
        }
        const QUrl url(link.target, QUrl::StrictMode);
        // A pressed link that does nothing would look broken: the person is told.
        const auto cannotOpen = [this] {
            if (Navigator* navigator = Navigator::of(this)) {
                runDetached(showFlushbarToast(*navigator, FlushbarType::error,
                                              QStringLiteral("message.link_cannot_open"), {}),
                            QStringLiteral("Showing the toast failed"));
            }
        };
        if (!isOpenableLink(url)) {
            AppLog::warn(QStringLiteral("A message link was not opened: its scheme is not allowed"));
            cannotOpen();
            return;
        }
        if (m_options.actions.openLink) {
            m_options.actions.openLink(url);
        } else if (!QDesktopServices::openUrl(url)) {
            AppLog::warn(QStringLiteral("A message link was not opened: the desktop has no handler for it"));
            cannotOpen();
        }
    };

    m_list->onAttachment = [this](const MediaFileEntity& file) {
        if (m_options.actions.openAttachment) {
            m_options.actions.openAttachment(file);
        }
    };
    m_list->onQuote = [this](const QString& uuid) {
        runDetached(scrollToMessage(uuid), QStringLiteral("Error while scrolling to a quoted message"));
    };
    m_list->onLocation = [this](const LocationMessagePayload& place) {
        const QUrl url = systemMapUrl(place);
        if (m_options.actions.openMap) {
            m_options.actions.openMap(url);
        } else {
            QDesktopServices::openUrl(url);
        }
    };
    m_list->onFileDropped = [this](const QString& path) {
        if (m_options.actions.fileDropped) {
            m_options.actions.fileDropped(path);
        }
    };
    connect(m_list->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] {
        maybeLoadNextPage();
        checkVisibleRows();
    });
    connect(m_model, &ConversationMessageModel::applied, this, &ConversationContent::onMessagesApplied);
    connect(m_model, &ConversationMessageModel::eventTextsNeeded, this,
            &ConversationContent::computeEventTexts);
    connect(m_model, &ConversationMessageModel::quotesNeeded, this, &ConversationContent::loadQuotes);
    connect(&AppTheme::instance(), &AppTheme::changed, this, &ConversationContent::applyStyle);
    connect(&m_focus, &WindowFocusService::activeChanged, this, &ConversationContent::onFocusChanged);
    applyStyle();

    m_initialTarget = m_room.state().scrollToMessage;
    m_lastScrollTarget = m_initialTarget ? std::optional<QString>(m_initialTarget->uuid) : std::nullopt;
    m_settingsSubscription = m_userSettings.listen([this](const UserSettingsBean&) { applyStyle(); });
    m_lockoutSubscription =
        m_lockout.listen([this](const InAppLockoutState& state) { onLockoutStatus(int(state.status)); });
    m_roomSubscription = m_room.listen([this](const ChatRoomState& state) { render(state); });
    m_lifecycleSubscription = AppLifecycleEvents::lifecycleEventsStream().listen(
        [this](AppLifecycleState state) { onLifecycle(state); });
    if (!m_focus.isActive()) {
        onFocusChanged(false);
    }
    onLockoutStatus(int(m_lockout.state().status));
    // The list opens at the newest rows and only then scrolls to the target or the oldest
    // unread message: nothing is read before the opening has placed the list.
    m_openingBlock = Completion<>();
    m_room.blockMessageReadingUntilCompleted(*m_openingBlock);
    render(m_room.state());
}

ConversationContent::~ConversationContent() {
    // Blocks end with the body.
    if (m_unfocused) {
        m_unfocused->complete();
    }
    if (m_lockoutBlock) {
        m_lockoutBlock->complete();
    }
    endOpening();
}

void ConversationContent::endOpening() {
    if (m_openingBlock) {
        m_openingBlock->complete();
        m_openingBlock.reset();
    }
}

void ConversationContent::onLifecycle(AppLifecycleState state) {
    if (state != AppLifecycleState::inactive || !m_dialogShown) {
        return;
    }
    m_dialogShown = false;
    if (m_options.navigator) {
        if (const RoutePtr top = m_options.navigator->topRoute()) {
            m_options.navigator->removeRoute(top);
        }
    }
}

void ConversationContent::applyStyle() {
    const int scale = int(m_userSettings.state().conversationTextScale);
    const BubbleStyle style = BubbleStyle::fromTheme(currentTheme(), textScaleFactor(scale));
    if (style == m_list->bubbleDelegate()->style()) {
        return;
    }
    m_list->bubbleDelegate()->setStyle(style);
    QPalette palette = m_list->palette();
    palette.setColor(QPalette::Base, currentTheme().isDark() ? QColor(Qt::black) : currentTheme().card);
    m_list->setPalette(palette);
    m_list->viewport()->setAutoFillBackground(true);
    // Every row's size may change with the style.
    m_list->doItemsLayout();
    m_list->viewport()->update();
}

void ConversationContent::render(const ChatRoomState& state) {
    const std::optional<ChatRoomState> previous = m_rendered;
    m_rendered = state;

    const bool rowsChanged =
        !previous || previous->messages != state.messages ||
        previous->allRelatedContacts != state.allRelatedContacts ||
        previous->memberContacts != state.memberContacts || previous->user.orvoId != state.user.orvoId ||
        previous->displayNameOrder != state.displayNameOrder || previous->conversation != state.conversation;
    if (rowsChanged) {
        MessageRowsInput input;
        input.messages = state.messages;
        input.contacts = state.allRelatedContacts;
        input.userId = state.user.orvoId;
        input.nameOrder = state.displayNameOrder;
        input.conversationType = state.conversation.type;
        input.conversationActive = state.conversation.status == ConversationStatus::active;
        for (const IndividualEntity& member : state.memberContacts) {
            input.memberIds.push_back(member.orvoId);
        }
        // An empty list shows its newest rows first, enough to fill the view; the rest
        // follow above them.
        if (m_model->rowCount() == 0 && !m_model->isUpdating() &&
            input.messages.size() > std::size_t(kFirstRows)) {
            MessageRowsInput first = input;
            first.messages = ChatMessageList(
                std::vector<ChatMessageItem>(input.messages.begin(), input.messages.begin() + kFirstRows));
            m_model->setMessages(std::move(first));
        }
        m_model->setMessages(std::move(input));
    }

    Body body = Body::progress;
    if (state.status == StateStatus::failure) {
        body = Body::failure;
    } else if (state.status == StateStatus::success && !state.messages.empty()) {
        body = Body::list;
    } else if (state.status == StateStatus::success && !state.isDataRequested &&
               state.conversationStatus() == ChatRoomStatus::initial) {
        // Not stored yet and without a counterpart: nothing is loading, the list is empty.
        body = Body::list;
    } else if (state.status == StateStatus::success && !state.isDataRequested) {
        if (onCallNameOf(state)) {
            body = Body::onCallSayHi;
        } else if (m_room.canSendMessageInConversation()) {
            body = Body::sayHi;
        } else {
            body = Body::list;
        }
    }
    const bool placeholderInputsChanged = !previous || previous->memberContacts != state.memberContacts ||
                                          previous->statusDescriptor != state.statusDescriptor;
    if (body != m_body || placeholderInputsChanged) {
        showBody(body, state);
    }

    const std::optional<QString> target =
        state.scrollToMessage ? std::optional<QString>(state.scrollToMessage->uuid) : std::nullopt;
    if (!m_opened && state.status == StateStatus::success && !state.isDataRequested) {
        // The opening scrolls once, to the target or the oldest unread message; later
        // targets of the room are followed as they come. The room sets the message it opens
        // at while loading, after the body was made.
        m_opened = true;
        if (!m_initialTarget) {
            m_initialTarget = state.scrollToMessage;
        }
        runDetached(openAtTarget(!state.messages.empty()),
                    QStringLiteral("Error while opening the conversation"));
    } else if (m_opened && target && target != m_lastScrollTarget) {
        runDetached(scrollToMessage(*target), QStringLiteral("Error while scrolling to a message"));
    }
    m_lastScrollTarget = target;

    if (previous && !previous->canReadMessages() && state.canReadMessages()) {
        checkVisibleRows();
    }
    checkAway(state);
}

void ConversationContent::checkAway(const ChatRoomState& state) {
    // Once per body, as soon as the counterpart is known (it comes with the load).
    if (m_awayChecked || !state.contact) {
        return;
    }
    m_awayChecked = true;
    // The conversation guidance comes first; a new conversation asked about forwarding
    // when it was started.
    if (!m_userSettings.state().isChatShown || state.isNew || !m_options.navigator) {
        return;
    }
    const auto* individual = std::get_if<IndividualEntity>(&*state.contact);
    if (individual == nullptr || individual->presenceStatus != PresenceStatus::away) {
        return;
    }
    AlertModal::Options alert;
    alert.message = QStringLiteral("message.conversation.user_away.message");
    alert.useTranslate = true;
    alert.tParams = QMap<QString, QString>{
        {QStringLiteral("value"), isolatedText(individual->formatName(state.displayNameOrder))}};
    runDetached(AlertModal::show(*m_options.navigator, QStringLiteral("message.conversation.user_away.title"),
                                 std::move(alert)),
                QStringLiteral("Showing the away notice failed"));
}

void ConversationContent::showBody(Body body, const ChatRoomState& state) {
    m_body = body;
    auto replace = [this](QWidget*& slot, QWidget* next) {
        if (slot) {
            m_stack->removeWidget(slot);
            slot->deleteLater();
        }
        slot = next;
        if (slot) {
            m_stack->addWidget(slot);
        }
    };
    switch (body) {
    case Body::progress:
        m_stack->setCurrentWidget(m_progress);
        break;
    case Body::list:
        m_stack->setCurrentWidget(m_list);
        break;
    case Body::failure: {
        EmptyPlaceholder::Options o;
        o.picture =
            iconLabel(AppIcons::materialFor(OrvoGlyph::error).value_or(MaterialIcon::error), 64, nullptr);
        const std::optional<StateStatusDescriptor>& d = state.statusDescriptor;
        o.title = uiText(
            d && !d->title.isEmpty() ? d->title : QStringLiteral("message.conversation.load_failure.title"));
        o.message =
            uiText(d && !d->message.isEmpty() ? d->message
                                              : QStringLiteral("message.conversation.load_failure.message"));
        o.actionLabel = uiText(QStringLiteral("cta.back_to_chats"));
        o.onAction = [this] {
            if (m_options.actions.backToChats) {
                m_options.actions.backToChats();
            }
        };
        auto* placeholder = new EmptyPlaceholder(o);
        placeholder->setObjectName(QStringLiteral("conversationFailurePlaceholder"));
        replace(m_failure, placeholder);
        m_stack->setCurrentWidget(m_failure);
        break;
    }
    case Body::sayHi:
    case Body::onCallSayHi: {
        EmptyPlaceholder::Options o;
        o.picture = new EmptyChatPicture;
        o.title = uiText(QStringLiteral("label.conversation.empty.title"));
        if (body == Body::onCallSayHi) {
            o.message =
                uiText(QStringLiteral("label.conversation_empty.subtitle"),
                       {{QStringLiteral("name"), isolatedText(onCallNameOf(state).value_or(QString()))}});
        } else {
            std::vector<IndividualEntity> others;
            for (const IndividualEntity& member : state.memberContacts) {
                if (member.orvoId != state.user.orvoId) {
                    others.push_back(member);
                }
            }
            o.message = uiText(QStringLiteral("label.conversation.empty.subtitle"),
                               {{QStringLiteral("name"), isolatedText(memberNames(others))}});
        }
        o.actionLabel = uiText(QStringLiteral("cta.say_hi"));
        o.onAction = [this] {
            if (m_options.actions.sayHi) {
                m_options.actions.sayHi();
            }
        };
        auto* placeholder = new EmptyPlaceholder(o);
        placeholder->setObjectName(QStringLiteral("conversationSayHiPlaceholder"));
        if (QLabel* subtitle = placeholder->messageLabel()) {
            new OneLineElide(subtitle, o.message.value_or(QString()));
        }
        replace(m_sayHi, placeholder);
        m_stack->setCurrentWidget(m_sayHi);
        break;
    }
    }
}

void ConversationContent::onMessagesApplied() {
    checkVisibleRows();
}

Task<> ConversationContent::waitForRows() {
    QPointer<ConversationContent> self(this);
    while (self && m_model->isUpdating()) {
        co_await nextSignal(m_model, &ConversationMessageModel::settled);
    }
}

Task<> ConversationContent::openAtTarget(bool hasMessages) {
    QPointer<ConversationContent> self(this);
    // However the opening ends (placed, nothing to place, a failure), reading may start.
    const auto opened = qScopeGuard([self] {
        if (self) {
            self->endOpening();
        }
    });
    co_await waitForRows();
    if (!self) {
        co_return;
    }
    // The list opened at the newest message; the scroll to the target follows.
    if (!hasMessages) {
        co_return;
    }
    co_await delay(this, kOpenScrollDelay);
    if (!self) {
        co_return;
    }
    if (m_initialTarget) {
        co_await scrollToMessage(m_initialTarget->uuid);
    } else if (m_room.isUnreadMessageExists()) {
        co_await scrollToUnreadMessage();
    }
}

Task<> ConversationContent::scrollToUnreadMessage() {
    QPointer<ConversationContent> self(this);
    const std::optional<ChatMessageEntity> first = co_await m_room.firstUnreadMessage();
    if (!self) {
        co_return;
    }
    if (!first) {
        AppLog::info(QStringLiteral("No unread messages found to scroll to"));
        co_return;
    }
    co_await scrollToMessage(first->uuid);
}

Task<> ConversationContent::scrollToMessage(QString uuid, std::chrono::milliseconds duration,
                                            bool highlight) {
    QPointer<ConversationContent> self(this);
    AppLog::info(QStringLiteral("Scrolling to message ") + uuid + QStringLiteral("..."));
    const int position = co_await m_room.getMessageIndex(uuid);
    if (!self) {
        co_return;
    }
    int row = -1;
    if (position >= 0) {
        co_await waitForRows();
        if (!self) {
            co_return;
        }
        row = m_model->rowOf(uuid);
    }
    co_await scrollToIndex(row, duration, highlight);
    if (!self) {
        co_return;
    }
    if (m_room.state().scrollToMessage && m_room.state().scrollToMessage->uuid == uuid) {
        m_room.onScrollToMessageFinished();
    }
}

Task<> ConversationContent::scrollToIndex(int index, std::chrono::milliseconds duration, bool highlight) {
    if (index < 0) {
        co_return;
    }
    QPointer<ConversationContent> self(this);
    AppLog::info(QStringLiteral("Scrolling to index ") + QString::number(index));
    if (index >= m_model->rowCount()) {
        AppLog::warn(QStringLiteral("Failed to scroll to message with index ") + QString::number(index));
        co_return;
    }
    // The rows can change during the wait: the target is the message at the index now.
    const QString target = m_model->rowAt(index).message().uuid;
    Completion<> done;
    m_room.blockMessageReadingUntilCompleted(done);
    co_await delay(this, std::chrono::milliseconds(1));
    if (!self) {
        done.complete();
        co_return;
    }
    const int asked = index;
    index = m_model->rowOf(target);
    if (index < 0) {
        AppLog::warn(QStringLiteral("Failed to scroll to message with index ") + QString::number(asked));
        done.complete();
        co_return;
    }
    const QString uuid = target;
    QScrollBar* bar = m_list->verticalScrollBar();
    if (duration <= std::chrono::milliseconds(1)) {
        bar->setValue(m_list->scrollValueFor(index));
    } else {
        // The target is the row, not a scroll value: a page of older rows that goes in above
        // while the scroll runs moves the row down, and the scroll follows it there.
        auto targetOf = [this, uuid, last = m_list->scrollValueFor(index)]() mutable {
            const int row = m_model->rowOf(uuid);
            if (row >= 0) {
                last = m_list->scrollValueFor(row);
            }
            return last;
        };
        const int distance = targetOf() - bar->value();
        auto* animation = new QVariantAnimation(this);
        animation->setDuration(int(duration.count()));
        animation->setStartValue(0.0);
        animation->setEndValue(1.0);
        animation->setEasingCurve(QEasingCurve::InOutCubic);
        connect(animation, &QVariantAnimation::valueChanged, bar,
                [bar, targetOf, distance](const QVariant& t) mutable {
                    bar->setValue(targetOf() - qRound(distance * (1.0 - t.toDouble())));
                });
        connect(animation, &QVariantAnimation::finished, bar,
                [bar, targetOf]() mutable { bar->setValue(targetOf()); });
        const Completion<> finished = nextSignal(animation, &QAbstractAnimation::finished);
        animation->start(QAbstractAnimation::DeleteWhenStopped);
        co_await finished;
        if (!self) {
            done.complete();
            co_return;
        }
    }
    done.complete();
    if (highlight) {
        const int row = m_model->rowOf(uuid);
        if (row >= 0) {
            m_list->highlight(uuid);
        }
    }
}

void ConversationContent::scrollToBegin() {
    AppLog::info(QStringLiteral("Scrolling to the beginning..."));
    if (m_body != Body::list) {
        AppLog::warn(QStringLiteral("The scrollController has no clients, waiting for client..."));
        return;
    }
    m_list->layoutNow();
    if (m_beginScroll) {
        m_beginScroll->stop();
    }
    QScrollBar* bar = m_list->verticalScrollBar();
    const int start = bar->value();
    auto* animation = new QVariantAnimation(this);
    animation->setDuration(int(kScrollDuration.count()));
    animation->setStartValue(0.0);
    animation->setEndValue(1.0);
    animation->setEasingCurve(QEasingCurve::Linear);
    // The end is read at every step: rows that arrive meanwhile (the sent message) move it.
    connect(animation, &QVariantAnimation::valueChanged, bar, [bar, start](const QVariant& t) {
        bar->setValue(start + qRound((bar->maximum() - start) * t.toDouble()));
    });
    connect(animation, &QVariantAnimation::finished, bar, [this, bar] {
        m_list->layoutNow();
        bar->setValue(bar->maximum());
    });
    // The rows the scroll passes are not seen: only where it ends counts, once it has ended
    // (or was stopped by another scroll).
    Completion<> passing;
    m_room.blockMessageReadingUntilCompleted(passing);
    connect(animation, &QObject::destroyed, [passing]() mutable { passing.complete(); });
    m_beginScroll = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

void ConversationContent::maybeLoadNextPage() {
    if (m_body != Body::list || m_room.state().isDataRequested || m_model->isUpdating()) {
        return;
    }
    // The oldest end is the top: ask for more two window heights before reaching it.
    const int windowHeight = window() ? window()->height() : height();
    if (m_list->verticalScrollBar()->value() <= 2 * windowHeight) {
        m_room.loadNextPage();
    }
}

void ConversationContent::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Shown again (its tab selected, the call screen above it closed): what arrived while it
    // was hidden is read now, once the list has its size.
    QTimer::singleShot(0, this, [this] { checkVisibleRows(); });
}

void ConversationContent::checkVisibleRows() {
    if (m_body != Body::list || m_unfocused || !m_room.state().canReadMessages() || !isVisible()) {
        return;
    }
    const int middle = m_list->viewport()->width() / 2;
    const int height = m_list->viewport()->height();
    // The first row in view: the oldest row may rest below the top of the view (a list
    // scrolled to its oldest row keeps it clear of what floats over the top).
    QModelIndex first;
    for (int y = 0; y < height && !first.isValid(); y += 4) {
        first = m_list->indexAt(QPoint(middle, y));
    }
    const QModelIndex last = m_list->indexAt(QPoint(middle, height - 1));
    if (!first.isValid()) {
        return;
    }
    const int lastRow = last.isValid() ? last.row() : m_model->rowCount() - 1;
    for (int row = first.row(); row <= lastRow; ++row) {
        const MessageRow& data = m_model->rowAt(row);
        const ChatMessageEntity& message = data.message();
        if (data.isOwn || data.isEvent || message.readAt || m_readRequested.contains(message.uuid)) {
            continue;
        }
        if (!isMessageSeen(m_list->visibleFraction(row), message.text.size())) {
            continue;
        }
        m_readRequested.insert(message.uuid);
        ++*m_readsInFlight;
        runDetached(
            [](ChatRoomCubit& room, ChatMessageEntity message, std::shared_ptr<int> inFlight) -> Task<> {
                try {
                    co_await room.readMessage(std::move(message));
                } catch (...) {
                    --*inFlight;
                    throw;
                }
                --*inFlight;
            }(m_room, message, m_readsInFlight),
            QStringLiteral("Error while reading a message"));
    }
}

void ConversationContent::onFocusChanged(bool active) {
    if (!active) {
        AppLog::info(QStringLiteral("Window unfocused"));
        if (m_unfocused) {
            m_unfocused->complete();
        }
        m_unfocused = Completion<>();
        m_unfocusedAnchor.reset();
        if (!m_room.state().messages.empty()) {
            m_unfocusedAnchor = messageOf(m_room.state().messages.front()).uuid;
        }
        m_list->setFollowNewest(false);
        m_room.blockMessageReadingUntilCompleted(*m_unfocused);
        return;
    }
    AppLog::info(QStringLiteral("Window focused"));
    if (m_unfocused) {
        m_unfocused->complete();
        m_unfocused.reset();
    }
    m_unfocusedAnchor.reset();
    m_list->setFollowNewest(true);
}

void ConversationContent::onLockoutStatus(int status) {
    const auto lockout = InAppLockoutStatus(status);
    if (lockout == InAppLockoutStatus::locked && !m_lockoutBlock) {
        AppLog::info(QStringLiteral("Blocking message reading on lockout"));
        m_lockoutBlock = Completion<>();
        m_room.blockMessageReadingUntilCompleted(*m_lockoutBlock);
    } else if (lockout == InAppLockoutStatus::running && m_lockoutBlock) {
        m_lockoutBlock->complete();
        m_lockoutBlock.reset();
    }
}

void ConversationContent::handleOptions(const ChatMessageEntity& message,
                                        std::optional<QString> selectedText) {
    if (isFailedToSend(message.status)) {
        return;
    }
    if (!m_options.actions.showOptions) {
        AppLog::warn(QStringLiteral("No options handler for message ") + message.uuid);
        return;
    }
    m_options.actions.showOptions(MessageOptionsRequest{
        message, message.senderOrvoId == m_room.state().user.orvoId, std::move(selectedText)});
}

void ConversationContent::acknowledge(const ChatMessageEntity& message) {
    if (m_options.actions.acknowledge) {
        m_options.actions.acknowledge(message);
        return;
    }
    runDetached(m_room.acknowledgeMessage(message), QStringLiteral("Error while acknowledging a message"));
}

Task<> ConversationContent::handleFailedStatus(ChatMessageEntity message) {
    if (!m_options.navigator) {
        AppLog::error(QStringLiteral("The failed message sheet has no navigator"));
        co_return;
    }
    QPointer<ConversationContent> self(this);
    const bool canResend = message.status == ChatMessageStatus::temporaryError ||
                           message.status == ChatMessageStatus::failedToSendAttachment;
    const ResendMessageModalResult result = co_await showResendMessageSheet(*m_options.navigator, canResend);
    if (!self) {
        co_return;
    }
    if (result == ResendMessageModalResult::resend) {
        co_await m_room.resendMessage(message);
    } else if (result == ResendMessageModalResult::deleteMessage) {
        DeleteConfirmationDialog::Options o;
        o.message = QStringLiteral("label.delete_message_alert");
        o.useTranslate = true;
        const bool confirmed = co_await DeleteConfirmationDialog::show(*m_options.navigator, o);
        if (self && confirmed) {
            co_await m_room.deleteMessages({message});
        }
    }
}

void ConversationContent::computeEventTexts(const QStringList& uuids) {
    const std::int64_t userId = m_room.state().user.orvoId;
    const ContactsNameOrder order = m_room.state().displayNameOrder;
    for (const QString& uuid : uuids) {
        if (m_eventTextsAsked.contains(uuid)) {
            continue;
        }
        const int row = m_model->rowOf(uuid);
        if (row < 0) {
            continue;
        }
        m_eventTextsAsked.insert(uuid);
        const QString json = m_model->rowAt(row).message().text;
        runDetached(
            [](QPointer<ConversationContent> self, ChatRoomCubit& room, QString uuid, QString json,
               ContactsNameOrder order, std::int64_t userId) -> Task<> {
                const QString text = co_await room.eventText(translations(), json, order, userId);
                if (self) {
                    self->m_model->setEventText(uuid, text);
                }
            }(QPointer<ConversationContent>(this), m_room, uuid, json, order, userId),
            QStringLiteral("Error while describing an event message"));
    }
}

void ConversationContent::loadQuotes(const QStringList& uuids) {
    const std::int64_t userId = m_room.state().user.orvoId;
    for (const QString& uuid : uuids) {
        const int row = m_model->rowOf(uuid);
        if (row < 0) {
            continue;
        }
        const ChatMessageEntity& message = m_model->rowAt(row).message();
        const QString payload = message.payload.value_or(QString());
        const auto asked = m_quotesAsked.constFind(uuid);
        if (asked != m_quotesAsked.constEnd() && *asked == payload) {
            continue;
        }
        m_quotesAsked.insert(uuid, payload);
        const std::optional<QString> quotedUuid = quotedMessageUuid(message.payload);
        if (!quotedUuid) {
            // An unreadable quote leaves the frame empty.
            m_model->setQuote(uuid, payload, std::nullopt);
            continue;
        }
        runDetached(
            [](QPointer<ConversationContent> self, ChatRoomCubit& room, QString uuid, QString payload,
               QString quotedUuid, std::int64_t userId) -> Task<> {
                const std::optional<ChatMessageItem> quoted = co_await room.quotedMessage(quotedUuid);
                if (!self) {
                    co_return;
                }
                std::optional<QuotePresentation> shown;
                if (quoted) {
                    // The contacts as they are once the quote is found: a sender fetched meanwhile counts.
                    shown = presentQuote(*quoted, userId, room.state().allRelatedContacts,
                                         room.state().displayNameOrder);
                }
                self->m_model->setQuote(uuid, payload, std::move(shown));
            }(QPointer<ConversationContent>(this), m_room, uuid, payload, *quotedUuid, userId),
            QStringLiteral("Error while loading a quoted message"));
    }
}

} // namespace orvo
