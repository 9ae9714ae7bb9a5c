#pragma once

#include "foundation/async/subscription.h"
#include "foundation/state/cubit.h"
#include "messaging/sip/sip_connection_state.h"

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

namespace orvo {

class AuthBloc;

struct SupportState {
    // The counts of the user database by the title key of the row that shows them; a count
    // not read yet is absent.
    std::map<QString, std::int64_t> counts;
    SipConnectionState connection;

    bool operator==(const SupportState&) const = default;
};

// The support page's holder: the user database's counts, live or read once, and the
// messaging connection with its connect and disconnect. The statistics' holder, which only
// counts, is made without the sign-in holder.
class SupportCubit : public Cubit<SupportState> {
public:
    explicit SupportCubit(AuthBloc* auth = nullptr);

    // The conversations' count live; the files' counts by type and the contacts' once.
    void followOverview();
    // The nine live counts of the message statistics of the user `userId`.
    void followMessageStatistics(std::int64_t userId);
    // Connects the paused messaging session, or restarts a chat manager that is gone (which
    // needs the sign-in holder: a StateError without one).
    void connect();
    void disconnect();

protected:
    void closeHolder() override;

private:
    template <typename Query> void followCount(const char* key, Query query);
    Task<> readCount(QString key, Task<std::int64_t> count);
    void setCount(const QString& key, std::int64_t count);

    AuthBloc* m_auth;
    std::vector<Subscription> m_subscriptions;
};

} // namespace orvo
