#pragma once

#include "features/contacts/contacts_search_filter.h"
#include "features/contacts/contacts_search_state.h"
#include "features/startup/app_config_cubit_mixin.h"
#include "features/startup/user_settings_cubit_mixin.h"
#include "foundation/async/subscription.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/debounce/debounce_cubit_mixin.h"

#include <chrono>
#include <optional>

namespace orvo {

class AppConfigCubit;
class ContactsCubit;

// One contact search list's rows: the search parameters become one live query of the
// contacts view, re-subscribed with a larger limit for each further page, and again
// when a full sync completes, the name order changes or the on-call switch flips.
// Each list has its own. Interface thread only.
class ContactsSearchCubit : public SensitiveCubit<ContactsSearchState>,
                            public AppConfigCubitMixin,
                            public UserSettingsCubitMixin,
                            public DebounceCubitMixin {
public:
    static constexpr std::chrono::milliseconds kDebounce{300};

    ContactsSearchCubit(AppConfigCubit& appConfig, ContactsCubit& contacts,
                        Cubit<UserSettingsBean>& settings);
    ~ContactsSearchCubit() override;

    // Runs 300 ms later; a newer search within that time replaces it.
    void search(ContactsSearchFilter filter, bool hideMessagingContacts, bool hideNonOrvoContacts,
                bool onlyStarred, QString searchTerm, bool initialSearch = false);
    // One page more, when the last page was full.
    void loadNextPage();
    void resetLoadedPages();

    UnscopedTask<> close() override;

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onSignOut() override;
    void onAppConfigChanged(const AppConfigEntity& config) override;
    void onUserSettingsChanged(const UserSettingsBean& settings) override;
    void onError(std::exception_ptr error, const QString& stackTrace) override;

private:
    void searchContacts(std::optional<OrvoContactType> type, QString searchTerm, bool onlyStarred,
                        bool hideNonOrvoContacts, bool hideMessagingContacts);
    void subscribeToPage(int page);
    void cancelSubscription();
    void resubscribe();
    void dispose();

    Subscription m_views;
    Subscription m_syncProgress;
    // Results of a cancelled query are dropped: an old, shorter page never lands after a new one.
    std::uint64_t m_query = 0;
    // The page a search asked for before the signed-in user was known.
    std::optional<int> m_pageWithoutUser;
};

} // namespace orvo
