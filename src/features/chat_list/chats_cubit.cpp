#include "features/chat_list/chats_cubit.h"
#include "foundation/errors/error_text.h"

#include "api/apis/messages_api.h"
#include "auth/retention_manager.h"
#include "database/repositories/app_users_repository.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/security_repository.h"
#include "engine/chat_manager.h"
#include "engine/contacts/contact_resolver.h"
#include "features/app_services/in_app_modal_provider.h"
#include "features/startup/app_config_cubit.h"
#include "features/startup/error_template_key.h"
#include "foundation/async/detached.h"
#include "foundation/async/event_loop.h"
#include "foundation/errors/argument_error.h"
#include "foundation/log/app_log.h"
#include "messaging/catchup/catch_up_coordinator.h"
#include "ui/dialogs/dialog_kit.h"
#include "ui/widgets/interaction.h"

namespace orvo {

namespace {

QString chatsCubitErrorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const Exception& failure) {
        return failure.toString();
    } catch (const std::exception& failure) {
        return QString::fromUtf8(failure.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

Task<> toastTask(QString messageKey, QMap<QString, QString> params, bool useTranslate) {
    co_await InAppModalProvider::show<bool>(
        [messageKey, params, useTranslate](Navigator& navigator) -> Task<bool> {
            co_await showFlushbarToast(
                navigator, FlushbarType::error, messageKey,
                FlushbarOptions{std::chrono::seconds(4), std::nullopt, params, useTranslate});
            co_return true;
        });
}

// Shown through the window's modal context; without one the failure is logged.
void showToast(QString messageKey, QMap<QString, QString> params, bool useTranslate) {
    runDetached(toastTask(std::move(messageKey), std::move(params), useTranslate),
                QStringLiteral("Error while showing a toast"));
}

} // namespace

ChatsCubit::ChatsCubit(AppConfigCubit& appConfig, ChatsCubitDependencies dependencies)
    : SensitiveCubit<ChatsState>(ChatsState{})
    , RefreshTimerMixin(kRefreshPeriod, false)
    , AppConfigCubitMixin(static_cast<StateHolderBase&>(*this))
    , m_dependencies(std::move(dependencies)) {
    if (!m_dependencies.sessionUser || !m_dependencies.informWithNotification ||
        !m_dependencies.setAppBadge || !m_dependencies.updateUnreadMessagesReminder) {
        throw ArgumentError(
            QStringLiteral("ChatsCubit needs the session user, notice, badge and reminder sinks"));
    }
    subscribeAppConfig(appConfig);
}

ChatsCubit::~ChatsCubit() = default;

std::optional<std::chrono::milliseconds> ChatsCubit::samplePeriod() const {
    if (!m_sampler) {
        return std::nullopt;
    }
    return m_sampler->period();
}

void ChatsCubit::emitState(ChatsState next) {
    const PaginationData previous = state().paginationData;
    emit(std::move(next));
    if (m_signedIn && !isClosed() && state().paginationData != previous) {
        subscribeToConversationViews(state().paginationData);
    }
}

void ChatsCubit::onSignIn(const AuthorizationSignInEvent& event) {
    (void)event;
    m_signedIn = true;
    emitState(state().copyWith(StateStatus::request));
    cancelSubscriptions();
    subscribeToConversationViews(state().paginationData);
    m_messages = ChatManager::messageStream().listen(
        [this](const ChatMessageEntity& message) { handleOnMessage(message); });
    const std::optional<AppUserEntity> user = m_dependencies.sessionUser();
    if (!user) {
        AppLog::error(QStringLiteral("Sign-in event without a signed-in user"));
        return;
    }
    try {
        m_unread = ChatRepository::streamAllUnreadMessagesCount(user->orvoId)
                       .listen([this](const std::int64_t& count) { handleCountUnreadMessages(count); });
    } catch (...) {
        AppLog::error(QStringLiteral("Cannot follow the unread messages count"), std::current_exception());
    }
    runDetached(checkForRetentionPeriod(), QStringLiteral("Error while checking for retention period"));
    subscribeToLifecycleEvents();
    startRefreshTimer();
}

void ChatsCubit::onSignOut() {
    m_signedIn = false;
    cancelSubscriptions();
    ChatsState emptied = state();
    emptied.conversationViews.clear();
    emit(std::move(emptied));
    SensitiveCubit<ChatsState>::onSignOut();
}

void ChatsCubit::cancelSubscriptions() {
    m_views.cancel();
    if (m_sampler) {
        // The sampler may be the caller (a sampled list re-runs the query): it goes later.
        m_sampler->stop();
        std::shared_ptr<StreamSampler<Views>> retired(std::move(m_sampler));
        postToMainLoop([retired] {});
    }
    m_messages.cancel();
    m_unread.cancel();
    cancelRefreshTimer();
    cancelLifecycleEventsSubscription();
}

void ChatsCubit::subscribeToConversationViews(std::optional<PaginationData> paginationData) {
    m_views.cancel();
    if (m_sampler) {
        m_sampler->stop();
        std::shared_ptr<StreamSampler<Views>> retired(std::move(m_sampler));
        postToMainLoop([retired] {});
    }
    const PaginationData cursor = paginationData.value_or(state().paginationData);
    const std::int64_t limit = std::int64_t(cursor.currentPage) * cursor.pageSize;
    const auto period = ChatManager::isCatchUpInProgress() ? kCatchUpSamplePeriod : kSamplePeriod;
    m_sampler = std::make_unique<StreamSampler<Views>>(
        period, [this](const Views& views) { handleConversationViewsUpdate(views); }, SampleStart::whenQuiet);
    StreamSampler<Views>* sampler = m_sampler.get();
    try {
        m_views = ChatRepository::streamActiveConversationViews(limit).listen(
            [sampler](const Views& views) { sampler->add(views); });
    } catch (...) {
        AppLog::error(QStringLiteral("Cannot follow the conversation list"), std::current_exception());
    }
}

void ChatsCubit::handleConversationViewsUpdate(const Views& views) {
    const PaginationData current = state().paginationData;
    const bool hasReachedMax =
        std::int64_t(views.size()) < std::int64_t(current.currentPage) * current.pageSize;
    const PaginationData pagination = current.copyWith(std::nullopt, hasReachedMax);
    emitState(state().copyWith(StateStatus::success, views, std::nullopt, std::nullopt, pagination));
    if (ChatManager::hasCurrent()) {
        ChatManager& engine = ChatManager::instance();
        engine.setEagerProcessing(CatchUpEagerProcessingRequestPurpose::chatsScroll,
                                  hasReachedMax && !engine.catchUpProgress().messagesProcessingFinished);
    }
    emitDebounce(
        [this, pagination] {
            // Ends the loading of the page this list was for: a page asked for since then
            // (the first one again, or the next) keeps its own cursor and loading mark.
            const PaginationData now = state().paginationData;
            if (now.currentPage != pagination.currentPage || now.pageSize != pagination.pageSize) {
                return;
            }
            emitState(state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt,
                                       now.copyWith(std::nullopt, std::nullopt, false)));
        },
        kLoadingEndDelay);
}

bool ChatsCubit::loadNextPage() {
    const PaginationData& current = state().paginationData;
    if (current.hasReachedMax || current.isLoading) {
        return false;
    }
    emitState(
        state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, current.nextPageRequest()));
    return true;
}

bool ChatsCubit::resetPagination() {
    const PaginationData& current = state().paginationData;
    if (current.currentPage == 1) {
        return false;
    }
    emitState(
        state().copyWith(std::nullopt, std::nullopt, std::nullopt, std::nullopt, current.firstPageRequest()));
    return true;
}

void ChatsCubit::handleOnMessage(const ChatMessageEntity& message) {
    runDetached(notifyOfMessage(message), QStringLiteral("Error while handling a new message"));
}

Task<> ChatsCubit::notifyOfMessage(ChatMessageEntity message) {
    AppLog::info(QStringLiteral("Handle chat message muuid: ") + message.uuid + QStringLiteral(" cuuid: ") +
                 message.conversationUuid);
    if (message.readAt || isDeletedRecalledFailed(message.status)) {
        AppLog::info(QStringLiteral("Ignore MUUID: ") + message.uuid +
                     QStringLiteral(" coz it already read or deleted"));
        co_return;
    }
    const std::optional<ConversationEntity> conversation =
        co_await ChatRepository::getConversationByUuid(message.conversationUuid);
    if (isClosed()) {
        co_return;
    }
    if (!conversation) {
        AppLog::warn(QStringLiteral("Ignore CUUID: ") + message.conversationUuid +
                     QStringLiteral(" not found!"));
        co_return;
    }
    const QString ignored = QStringLiteral("Ignore MUUID: ") + message.uuid + QStringLiteral(" CUUID: ") +
                            message.conversationUuid;
    if (conversation->status == ConversationStatus::deleted) {
        AppLog::info(ignored + QStringLiteral(" conversation is deleted"));
        co_return;
    }
    if (conversation->isMuted && message.priority != ChatMessagePriority::urgent) {
        AppLog::info(ignored + QStringLiteral(" conversation is muted and message is not urgent"));
        co_return;
    }
    try {
        const ContactRow sender =
            co_await ContactResolver::loadContact(message.senderOrvoId, OrvoContactType::user);
        if (isClosed()) {
            co_return;
        }
        if (const auto* individual = std::get_if<IndividualEntity>(&sender)) {
            m_dependencies.informWithNotification(*individual, *conversation, message);
        }
    } catch (...) {
        AppLog::error(QStringLiteral("Error while showing SIP notification for muuid: ") + message.uuid,
                      std::current_exception());
    }
}

void ChatsCubit::handleCountUnreadMessages(std::int64_t count) {
    if (count == state().unreadMessagesAmount) {
        return;
    }
    if (const std::optional<AppUserEntity> user = m_dependencies.sessionUser()) {
        const std::int64_t receiver = user->orvoId;
        const bool onlyUrgent = user->presenceStatus == PresenceStatus::dnd;
        debounce(
            DebounceKey::named("updateUnreadMessagesReminder"),
            [this, receiver, onlyUrgent] {
                m_dependencies.updateUnreadMessagesReminder(receiver, onlyUrgent);
            },
            kReminderDelay);
    }
    m_dependencies.setAppBadge(count);
    emitState(state().copyWith(std::nullopt, std::nullopt, count));
}

Task<> ChatsCubit::markAllRead() {
    AppLog::info(QStringLiteral("Marking all messages read."));
    emitState(state().copyWith(std::nullopt, std::nullopt, std::nullopt, true));
    try {
        const std::optional<AppUserEntity> user = m_dependencies.sessionUser();
        if (!user) {
            AppLog::error(QStringLiteral("User is not signed in"));
        } else {
            const QDateTime readTime = QDateTime::currentDateTime();
            co_await MessagesAPI::markAllRead(readTime);
            // The server marked what it had received up to the marker; a message that
            // arrived after it stays unread here too. One statement marks them all, so no
            // message is loaded and none written over with an older copy.
            const std::int64_t marked =
                co_await ChatRepository::markAllUnreadMessagesRead(user->orvoId, readTime);
            AppLog::info(QStringLiteral("Marked ") + QString::number(marked) +
                         QStringLiteral(" messages read"));
        }
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        if (!exceptionIs<Exception>(error)) {
            emitState(state().copyWith(std::nullopt, std::nullopt, std::nullopt, false));
            throw;
        }
        AppLog::error(QStringLiteral("Error while marking all messages as read"), error);
        showErrorToast(error, QStringLiteral("message.issue.mark_all_read_failed"));
    }
    emitState(state().copyWith(std::nullopt, std::nullopt, std::nullopt, false));
}

Task<> ChatsCubit::toggleStarred(ConversationView conversation) {
    AppLog::info(QStringLiteral("Toggle starred for conversation ") + conversation.uuid);
    try {
        ConversationStatusesUpdate update;
        update.uuid = conversation.uuid;
        update.starred = !conversation.isStarred;
        co_await ChatRepository::changeConversationStatuses(update);
    } catch (...) {
        handleConversationStatusChangeError(std::current_exception(), {}, ConversationStatusChangeType::star);
    }
}

Task<> ChatsCubit::toggleMuted(ConversationView conversation) {
    const bool muted = !conversation.isMuted;
    AppLog::info(QStringLiteral("Toggle muted for conversation ") + conversation.uuid +
                 QStringLiteral(". New state - ") +
                 (muted ? QStringLiteral("true") : QStringLiteral("false")));
    try {
        ConversationStatusesUpdate update;
        update.uuid = conversation.uuid;
        update.muted = muted;
        co_await ChatRepository::changeConversationStatuses(update);
    } catch (...) {
        handleConversationStatusChangeError(std::current_exception(), {}, ConversationStatusChangeType::mute);
    }
}

Task<bool> ChatsCubit::archiveConversations(std::vector<QString> uuids) {
    for (const QString& uuid : uuids) {
        try {
            co_await ChatManager::instance().archiveConversation(uuid);
        } catch (...) {
            handleConversationStatusChangeError(std::current_exception(), {},
                                                ConversationStatusChangeType::archive);
            co_return false;
        }
    }
    co_return true;
}

void ChatsCubit::handleConversationStatusChangeError(std::exception_ptr error, const QString& stackTrace,
                                                     ConversationStatusChangeType type) {
    AppLog::warn(QStringLiteral("Error happened during changing conversation ") + toName(type) +
                     QStringLiteral(" status"),
                 error, stackTrace);
    const QString key = failureMessageKey(type);
    showErrorToast(error, key);
}

void ChatsCubit::showErrorToast(std::exception_ptr error, const QString& textKey) {
    const QMap<QString, QString> params{{QStringLiteral("text"), uiText(textKey)}};
    if (exceptionIs<Exception>(error)) {
        showToast(errorTemplateKey(error), params, true);
    } else {
        showToast(chatsCubitErrorText(error), params, false);
    }
}

Task<std::vector<ConversationEntity>> ChatsCubit::searchConversationsBySubject(QString subject,
                                                                               std::int64_t contactOrvoId) {
    co_return co_await debounceComplete<std::vector<ConversationEntity>>(
        DebounceKey::named("searchConversationsBySubject"),
        [subject, contactOrvoId]() -> Task<std::vector<ConversationEntity>> {
            co_return co_await ChatRepository::searchConversationsBySubject(subject, contactOrvoId);
        });
}

Task<std::vector<ConversationView>> ChatsCubit::conversationsWithContact(std::int64_t orvoId) {
    co_return co_await ChatRepository::getConversationsByOrvoId(orvoId);
}

Task<std::optional<IndividualEntity>> ChatsCubit::storedIndividual(std::int64_t orvoId) {
    co_return co_await ContactsRepository::getIndividual(orvoId);
}

Task<MessagingGroupEntity>
ChatsCubit::createMessagingGroup(std::int64_t userOrvoId, std::vector<std::int64_t> memberIds, QString name) {
    const std::optional<AppUserEntity> user = co_await AppUsersRepository::getAppUser(userOrvoId);
    if (!user) {
        throw StateError(QStringLiteral("The signed-in user is not stored"));
    }
    std::optional<QString> groupName = std::move(name);
    if (groupName->isEmpty()) {
        groupName = co_await ContactResolver::generateNameForMsgGroupFromMemberIds(memberIds);
    }
    if (!groupName || groupName->isEmpty()) {
        throw StateError(QStringLiteral("Group name is null"));
    }
    const std::vector<qint64> ids(memberIds.begin(), memberIds.end());
    co_return co_await ContactResolver::createMessagingGroup(groupName, ids, user->password);
}

Task<ConversationEntity> ChatsCubit::convertConversationToGroup(QString uuid, MessagingGroupEntity group,
                                                                std::optional<QString> subject) {
    co_return co_await ChatRepository::updateConversation(uuid,
                                                          [&group, &subject](const ConversationEntity& row) {
                                                              ConversationEntity next = row;
                                                              next.contactOrvoId = group.orvoId;
                                                              next.contactType = group.contactType;
                                                              if (subject) {
                                                                  next.subject = subject;
                                                              }
                                                              return next;
                                                          });
}

Task<> ChatsCubit::updateMessagingGroupMembers(MessagingGroupEntity group, std::vector<std::int64_t> added,
                                               std::vector<std::int64_t> removed,
                                               std::optional<std::int64_t> previousRecipientOrvoId) {
    if (!added.empty()) {
        group = co_await ContactResolver::modifyMessagingGroup(
            group, std::vector<qint64>(added.begin(), added.end()), std::nullopt);
    }
    if (!removed.empty()) {
        group = co_await ContactResolver::modifyMessagingGroup(
            group, std::nullopt, std::vector<qint64>(removed.begin(), removed.end()));
    }
    const QList<qint64> addedIds(added.begin(), added.end());
    const QList<qint64> removedIds(removed.begin(), removed.end());
    const std::vector<ConversationView> conversations =
        co_await ChatRepository::getConversationsByOrvoId(group.orvoId);
    for (const ConversationView& conversation : conversations) {
        co_await ChatManager::instance().createParticipantsChangedEventMessage(
            static_cast<const ConversationEntity&>(conversation), addedIds, previousRecipientOrvoId,
            removedIds);
    }
    AppLog::info(QStringLiteral("Members of group ") + QString::number(group.orvoId) +
                 QStringLiteral(" changed: ") + QString::number(added.size()) + QStringLiteral(" added, ") +
                 QString::number(removed.size()) + QStringLiteral(" removed, ") +
                 QString::number(conversations.size()) + QStringLiteral(" conversations told"));
}

Task<std::vector<ConversationView>> ChatsCubit::getConversationsToForwardMessage(QString searchTerm) {
    const std::optional<AppUserEntity> user = m_dependencies.sessionUser();
    const std::vector<ConversationView> loaded = state().conversationViews;
    std::vector<ConversationView> result;
    for (const ConversationView& view : loaded) {
        const ContactRow contact =
            co_await ContactResolver::loadContact(view.contactOrvoId, view.contactType);
        const QString name = std::visit([](const auto& row) { return row.formattedName(); }, contact);
        const bool matches = searchTerm.isEmpty() ||
                             view.subject.value_or(QString()).toLower().contains(searchTerm) ||
                             name.toLower().contains(searchTerm);
        if (!matches) {
            continue;
        }
        bool offered = false;
        if (const auto* org = std::get_if<OrganizationGroupEntity>(&contact)) {
            offered = (org->isMember && org->canSendAnyMessages()) ||
                      (view.type == ConversationType::sentBroadcast && org->canCreateBroadcast());
        } else if (const auto* onCall = std::get_if<OnCallGroupEntity>(&contact)) {
            offered = (onCall->canGroupMessage && onCall->canSendAnyMessages()) ||
                      (view.type == ConversationType::sentBroadcast && onCall->canCreateBroadcast());
        } else {
            const bool canSend =
                std::visit([](const auto& row) { return row.canSendAnyMessages(); }, contact);
            offered = canSend && (!user || contactBase(contact).orvoId != user->orvoId);
        }
        if (offered) {
            result.push_back(view);
        }
    }
    co_return result;
}

Task<> ChatsCubit::checkForRetentionPeriod() {
    const std::optional<AppUserEntity> user = m_dependencies.sessionUser();
    if (!user) {
        AppLog::info(QStringLiteral("Skip retention period check since user is not signed in."));
        co_return;
    }
    const std::optional<SecuritySettingsBean> policy =
        co_await SecurityRepository::getSecuritySettings(user->orvoId);
    const std::optional<LocalSecurityBean> local =
        co_await SecurityRepository::getLocalSecurity(user->orvoId);
    if (policy) {
        RetentionManager::checkDataForRetentionPeriod(local ? local->mediaRetention : false,
                                                      policy->messageRetention);
    }
}

void ChatsCubit::refreshAction() {
    AppLog::info(QStringLiteral("Checking for retention period on timer refresh"));
    runDetached(checkForRetentionPeriod(), QStringLiteral("Error while checking for retention period"));
}

void ChatsCubit::onDesktopWokeUp() {
    RefreshTimerMixin::onDesktopWokeUp();
    AppLog::info(QStringLiteral("Checking for retention period after desktop woke up"));
    runDetached(checkForRetentionPeriod(), QStringLiteral("Error while checking for retention period"));
}

void ChatsCubit::onAppConfigChanged(const AppConfigEntity& config) {
    if (ChatManager::hasCurrent()) {
        ChatManager::instance().setPellaryMessageArchiving(config.pellaryMessageArchiving);
    }
}

UnscopedTask<> ChatsCubit::close() {
    m_signedIn = false;
    cancelSubscriptions();
    ChatsState emptied = state();
    emptied.conversationViews.clear();
    emit(std::move(emptied));
    co_await SensitiveCubit<ChatsState>::close();
}

} // namespace orvo
