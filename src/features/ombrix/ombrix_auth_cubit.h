#pragma once

#include "features/ombrix/ombrix_auth_state.h"
#include "foundation/async/completion.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "vcclient/agent_chats.h"
#include "vcclient/conversation_events.h"

#include <QString>

#include <memory>
#include <optional>

namespace orvo {

// The agent's session with the virtual-conversation service: builds the service client
// for the signed-in user's server, signs in with that user's credentials and starts the
// socket owner. Every workspace holder reaches the service through `agentChats`.
class OmbrixAuthCubit : public SensitiveCubit<OmbrixAuthState> {
public:
    static inline const QString kNotInitialized =
        QStringLiteral("Ombrix is not initialized. Call initialize() method on OmbrixAuthCubit first");
    static inline const QString kNotAuthorized =
        QStringLiteral("Ombrix is not authorized. Call authorize() method on OmbrixAuthCubit first");

    // `appHost`: the host the rest of the client was given; without one the server follows
    // the identifier's ending, as the messaging client's does.
    explicit OmbrixAuthCubit(std::optional<QString> appHost = std::nullopt);
    ~OmbrixAuthCubit() override;

    // Builds the service client for the configured host (else the identifier's server);
    // disposes an earlier client and socket first. Never fails.
    void initialize(const QString& identifier);
    // Signs in; never throws (the outcome is the state). A call while another runs waits
    // for that one instead of signing in again. The secret goes into the sign-in body only.
    Task<> authorize(QString identifier, QString secret);

    // StateError(kNotInitialized) without a client, StateError(kNotAuthorized) without a session.
    vc::AgentChats& agentChats();
    bool hasClient() const { return m_client != nullptr; }
    std::optional<QString> sessionUserId() const;
    bool isAuthorized() const { return sessionUserId().has_value(); }
    // The chat user whose channel the socket joins: the impersonated one when set.
    std::optional<quint32> sessionChatUserId() const;
    // False for a new message whose recipients leave the signed-in agent out: a push for a
    // room the agent is not in changes nothing and is never marked delivered.
    bool isForAgent(const vc::ChatNotification& notification) const;

    // Ends the session now, as a sign-out does, whatever the authorization bus holds by then:
    // for whoever held the sign-out back (the agent's call posting its end notice).
    void signOut();
    // Keeps the session of the user who signed out until `signOut`; a workspace sign-in
    // meanwhile waits for it (`heldSignOut`) instead of reusing that session.
    void holdSignOut();
    // Completes at once, or when a held sign-out has ended.
    Task<> heldSignOut() const;

    UnscopedTask<> close() override;

protected:
    void onSignOut() override;

private:
    Task<> signIn(QString identifier, QString secret, int generation);
    void disposeSession();

    std::unique_ptr<vc::AgentChats> m_client;
    std::optional<Completion<>> m_running;
    std::optional<Completion<>> m_signOutHeld;
    // Bumped when the client is replaced or dropped, so a sign-in that ends after that
    // changes nothing and starts no socket.
    int m_generation = 0;
    std::optional<QString> m_appHost;
};

} // namespace orvo
