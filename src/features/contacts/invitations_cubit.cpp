#include "features/contacts/invitations_cubit.h"

#include "api/apis/invitations_api.h"
#include "api/resolver/data_resolver.h"
#include "database/repositories/contacts_repository.h"
#include "engine/change_notifications/change_notification_listener.h"
#include "foundation/async/detached.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/utils/regexp_utils.h"

#include <algorithm>

namespace orvo {

namespace {

using Invitations = std::vector<InvitationEntity>;

void newestFirst(Invitations& invitations) {
    std::stable_sort(
        invitations.begin(), invitations.end(),
        [](const InvitationEntity& a, const InvitationEntity& b) { return a.invited_at > b.invited_at; });
}

Task<std::optional<Invitations>> fromApi() {
    AppLog::info(QStringLiteral("Load invitations from API"));
    const QList<Json> maps = co_await InvitationsAPI::getInvitations();
    Invitations invitations;
    invitations.reserve(static_cast<std::size_t>(maps.size()));
    for (const Json& map : maps) {
        invitations.push_back(InvitationEntity::fromApiMap(map));
    }
    newestFirst(invitations);
    co_return invitations;
}

QString invitationMessage() {
    return Translations::hasInstance()
               ? Translations::instance()->tr(QStringLiteral("message.invitation_msg"))
               : QStringLiteral("message.invitation_msg");
}

} // namespace

InvitationsCubit::InvitationsCubit()
    : SensitiveCubit<InvitationsState>(InvitationsState{}) {
    m_changeNotifications = std::make_unique<ChangeNotificationListener>(ChangeNotificationHooks{
        .invitationRequest = [this](const CNEventInvitationRequest& event) { onInvitationRequest(event); },
        .invitationResponse = [this](const CNEventInvitationResponse& event) { onInvitationResponse(event); },
    });
    m_changeNotifications->subscribe();
}

InvitationsCubit::~InvitationsCubit() = default;

void InvitationsCubit::onSignIn(const AuthorizationSignInEvent&) {
    runDetached(load(), QStringLiteral("Loading invitations failed"));
}

Task<> InvitationsCubit::load() {
    const std::uint64_t number = ++m_loads;
    AppLog::info(QStringLiteral("Load invitations"));
    const std::optional<Invitations> loaded = co_await DataResolver::fetch<Invitations>(
        []() -> Task<std::optional<Invitations>> {
            AppLog::info(QStringLiteral("Load invitations from cache"));
            Invitations stored = co_await ContactsRepository::getAllInvitations();
            newestFirst(stored);
            co_return stored;
        },
        [](const Invitations& fetched) -> Task<std::optional<Invitations>> {
            co_await ContactsRepository::replaceAllInvitations(fetched);
            co_return fetched;
        },
        fromApi, DataResolverPriority::network, false);
    if (number != m_loads) {
        AppLog::info(
            QStringLiteral("An older invitations load ended after a newer one: its answer is dropped"));
        co_return;
    }
    emit(InvitationsState{loaded.value_or(Invitations{})});
}

Task<> InvitationsCubit::sendInvitation(QString email, QString firstName, QString lastName, QString message,
                                        QString mobile) {
    (void)message; // the invitation carries the application's own text, in the user's language
    InvitationRequest request;
    request.invitationType = InvitationType::individual;
    request.invitationReason = InvitationReason::reasonNew;
    request.firstName = firstName;
    request.lastName = lastName;
    request.message = invitationMessage();
    if (emailAddressRegex().hasMatch(email)) {
        request.email = email;
    }
    if (phoneRegExp().hasMatch(mobile)) {
        request.mobile = mobile;
    }
    request.notifyRecipient = true;
    co_await InvitationsAPI::createInvitation(std::move(request));
    scheduleReload();
}

Task<> InvitationsCubit::acceptInvitation(InvitationEntity invitation) {
    co_await act(std::move(invitation), ChangeInvitationAction::accept);
}

Task<> InvitationsCubit::declineInvitation(InvitationEntity invitation) {
    co_await act(std::move(invitation), ChangeInvitationAction::deny);
}

Task<> InvitationsCubit::cancelInvitation(InvitationEntity invitation) {
    co_await act(std::move(invitation), ChangeInvitationAction::cancel);
}

Task<> InvitationsCubit::remindInvitation(InvitationEntity invitation) {
    co_await act(std::move(invitation), ChangeInvitationAction::remind);
}

Task<> InvitationsCubit::act(InvitationEntity invitation, ChangeInvitationAction action) {
    if (!invitation.confirmation_token || invitation.confirmation_token->isEmpty()) {
        throw ArgumentError(QStringLiteral("An invitation without its confirmation token cannot be changed"));
    }
    ChangeInvitationRequest request;
    request.orvoId = invitation.userOrvoId;
    request.confirmationToken = *invitation.confirmation_token;
    request.action = action;
    co_await InvitationsAPI::changeInvitation(std::move(request));
    scheduleReload();
}

void InvitationsCubit::scheduleReload() {
    debounce(
        DebounceKey::of(&InvitationsCubit::load),
        [this] { runDetached(load(), QStringLiteral("Reloading invitations failed")); }, kReloadDelay);
}

int InvitationsCubit::indexOfToken(const std::optional<QString>& token) const {
    const Invitations& list = state().invitations;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i].confirmation_token == token) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

void InvitationsCubit::onInvitationRequest(const CNEventInvitationRequest& event) {
    Invitations next = state().invitations;
    const int at = indexOfToken(event.invitation.confirmation_token);
    if (at >= 0) {
        next[static_cast<std::size_t>(at)] = event.invitation;
    } else {
        next.push_back(event.invitation);
    }
    emit(InvitationsState{std::move(next)});
}

void InvitationsCubit::onInvitationResponse(const CNEventInvitationResponse& event) {
    const int at = indexOfToken(event.invitation.confirmation_token);
    if (at < 0) {
        return;
    }
    Invitations next = state().invitations;
    next[static_cast<std::size_t>(at)] = event.invitation;
    emit(InvitationsState{std::move(next)});
}

UnscopedTask<> InvitationsCubit::close() {
    m_changeNotifications->unsubscribe();
    co_await SensitiveCubit<InvitationsState>::close();
}

} // namespace orvo
