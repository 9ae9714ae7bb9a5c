#pragma once

#include "database/entities/quick_message_entity.h"
#include "domain/values/state_status.h"
#include "features/app_services/searchable_list_state.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "foundation/debounce/debounce_cubit_mixin.h"

#include <QString>

#include <chrono>
#include <memory>
#include <vector>

namespace orvo {

class ChangeNotificationListener;

struct QuickMessagesState {
    StateStatus status = StateStatus::initial;
    QString searchTerm;
    std::vector<QuickMessageEntity> searchResult;

    bool operator==(const QuickMessagesState& other) const;
};

// The user's quick messages: loaded after sign-in (the server's list replaces the local copy;
// the local copy alone when offline), searched in the local copy (300 ms debounce, highest id
// first), added, edited and deleted on the server and then locally (one the server no longer
// has counts as deleted); initial again after sign-out.
class QuickMessagesCubit : public SensitiveCubit<QuickMessagesState>,
                           public DebounceCubitMixin,
                           public SearchableCubitMixin {
public:
    static constexpr std::chrono::milliseconds kSearchDebounce{300};
    static constexpr const char* kCategory = "main";

    QuickMessagesCubit();
    ~QuickMessagesCubit() override;

    Task<> load();
    Task<> search(QString text) override;
    Task<> refreshFilters() override;
    // False for a text that, trimmed, equals a stored one (nothing is sent). A failed
    // request is logged, the list searched again, and the error passed on, so the caller
    // tells it from a duplicate.
    Task<bool> addNew(QString text);
    // Adds the new text first and removes the old entry only once that succeeded, so a
    // failure never loses the old one; when the old one cannot go, the new one is removed
    // again. The error is passed on after the list is searched again.
    Task<> editMessage(QuickMessageEntity message, QString text);
    // Failures are logged; the list is searched again either way.
    Task<> deleteMessage(QuickMessageEntity message);

    UnscopedTask<> close() override;

    // What an error toast says for a failed request: the server's own message (shown as
    // it is) or a translation key.
    struct FailureText {
        QString text;
        bool translate = true;
    };
    static FailureText failureText(const std::exception_ptr& error);

protected:
    void onSignIn(const AuthorizationSignInEvent& event) override;
    void onQuickMessages();

private:
    Task<> runSearch();
    Task<QuickMessageEntity> addOnServer(QString text);

    QString m_pendingTerm;
    // Follows the change notifications from the construction to the close.
    std::unique_ptr<ChangeNotificationListener> m_changeNotifications;
};

} // namespace orvo
