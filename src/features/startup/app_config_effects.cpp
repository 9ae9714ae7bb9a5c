#include "features/startup/app_config_effects.h"

#include "engine/chat_manager.h"
#include "features/startup/app_config_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/auth/authorization_events.h"
#include "ui/theme/app_theme.h"

namespace orvo {

AppConfigEffects::AppConfigEffects(AppConfigCubit& config) {
    // The sign-in sequence's configuration load, through the process-wide client.
    m_loader = AuthorizationEventsBlocMixin::bus().listen([config =
                                                               &config](const AuthorizationEventPtr& event) {
        if (const auto* signIn = dynamic_cast<const AuthorizationSignInEvent*>(event.get())) {
            runDetached(config->load(signIn->orvoId), QStringLiteral("Loading the app configuration failed"));
        }
    });
    // Both themes are built from the signed-in user's configured primary colour. A change of the
    // same user's colour fades under the screens shown. A change of user comes with new screens,
    // and a view takes the colour in force as it is built: a fade then would leave its blend in
    // them, so the new user's colour is in force at once.
    m_primaryColour = config.listen([this](const AppConfigState& state) {
        const std::optional<QString> text =
            state.appConfig ? state.appConfig->primaryColor : std::optional<QString>();
        const std::optional<std::int64_t> user =
            state.appConfig ? std::optional<std::int64_t>(state.appConfig->userOrvoId) : std::nullopt;
        if (user && user == m_colourUser) {
            AppTheme::instance().animatePrimaryColorText(text);
        } else {
            AppTheme::instance().setPrimaryColorText(text);
        }
        m_colourUser = user;
    });
    // The engine starts before the configuration arrives at a first sign-in: the archive
    // copies of sent messages follow the switch as it comes, and an engine made while it
    // came takes it when it appears.
    const auto applyArchiving = [config = &config] {
        const auto& current = config->state().appConfig;
        if (current && ChatManager::hasCurrent()) {
            ChatManager::instance().setPellaryMessageArchiving(current->pellaryMessageArchiving);
        }
    };
    m_archiving = config.listen([applyArchiving](const AppConfigState&) { applyArchiving(); });
    m_archivingOfNewEngines = ChatManager::instanceStream().listen([applyArchiving](const bool& up) {
        if (up) {
            applyArchiving();
        }
    });
}

AppConfigEffects::~AppConfigEffects() = default;

} // namespace orvo
