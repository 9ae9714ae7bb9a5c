#pragma once

#include "api/networking/networking.h"
#include "api/responses/identifier_info_response.h"
#include "database/app/app_user_entity.h"
#include "domain/values/state_status.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <functional>
#include <memory>
#include <optional>

namespace orvo {

class LocalSecurityBloc;
class SecuritySettingsCubit;

struct SignedInAccountsState {
    StateStatus status = StateStatus::initial;
    std::optional<AppUserEntity> selectedAccount;
    std::optional<IdentifierInfoResponse> identifierInfo;
    bool isEditMode = false;

    bool operator==(const SignedInAccountsState&) const = default;
    // `selectedAccount` takes an explicit absent value (inner nullopt).
    SignedInAccountsState copyWith(std::optional<StateStatus> newStatus,
                                   std::optional<std::optional<AppUserEntity>> newSelected = std::nullopt,
                                   std::optional<IdentifierInfoResponse> newInfo = std::nullopt,
                                   std::optional<bool> newEditMode = std::nullopt) const {
        SignedInAccountsState s = *this;
        if (newStatus) {
            s.status = *newStatus;
        }
        if (newSelected) {
            s.selectedAccount = *newSelected;
        }
        if (newInfo) {
            s.identifierInfo = *newInfo;
        }
        if (newEditMode) {
            s.isEditMode = *newEditMode;
        }
        return s;
    }
};

// What the password screens show of a kept account: its identifier information as the
// server would answer it, taken from the stored user.
IdentifierInfoResponse identifierInfoOf(const AppUserEntity& user);

// The account list of the identifier screen: which kept account is selected,
// whether the list is in edit mode, and everything the password screen needs for
// the selected account (its local security record, the server's identifier
// information, its app configuration and its policy). With no connection the kept
// record and the last session's tokens stand in for the server. Lives as long as
// the identifier screen; interface thread only.
class SignedInAccountsCubit : public Cubit<SignedInAccountsState> {
public:
    // Loads the account's app configuration through the given client.
    using AppConfigLoader = std::function<Task<>(qint64 orvoId, std::shared_ptr<Networking> networking)>;

    // `defaultAppHost`: the host used when the account's kept configuration names none.
    SignedInAccountsCubit(LocalSecurityBloc& localSecurityBloc, SecuritySettingsCubit& securitySettingsCubit,
                          AppConfigLoader loadAppConfig,
                          std::optional<QString> defaultAppHost = std::nullopt);

    void setEditMode(bool on) { emit(state().copyWith(std::nullopt, std::nullopt, std::nullopt, on)); }
    // Absent clears the selection; status and edit mode stay.
    void selectUser(std::optional<AppUserEntity> account) {
        emit(state().copyWith(std::nullopt, std::optional(std::move(account))));
    }
    // A failure of the offline fallback reaches the caller; others end in status failure.
    Task<> loadUserInfo();
    // The server's identifier information for a typed identifier (no kept account);
    // a failure reaches the caller as the API raised it.
    Task<IdentifierInfoResponse> lookUpIdentifier(std::shared_ptr<Networking> client, QString identifier);

private:
    Task<> loadOnline(AppUserEntity account);
    Task<> loadOffline(AppUserEntity account);
    Task<> waitForLocalSecurity(qint64 orvoId);
    Task<std::optional<QString>> appHostOf(qint64 orvoId) const;

    LocalSecurityBloc& m_localSecurity;
    SecuritySettingsCubit& m_securitySettings;
    AppConfigLoader m_loadAppConfig;
    std::optional<QString> m_defaultAppHost;
};

} // namespace orvo
