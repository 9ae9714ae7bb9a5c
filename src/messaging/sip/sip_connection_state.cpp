/*
 * Gives connection states a text form and passes each change on to the listeners. `set` stores the
 * new value before it calls anyone, so a listener that reads `value` sees the new state.
 * Cancelling a subscription clears the entry's flag and takes it off the shared list.
 */
#include "messaging/sip/sip_connection_state.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/guard.h"

namespace orvo {
namespace {

constexpr enum_names::Table<3> kNames{"disconnected", "connecting", "connected"};

} // namespace

QString toName(SipConnectionStatus status) {
    return enum_names::name(kNames, status);
}

QString SipConnectionDescriptor::toString() const {
    return QStringLiteral("SipConnectionDescriptor(\"") + message + QStringLiteral("\")");
}

QString SipConnectionState::toString() const {
    return QStringLiteral("SipConnectionState(status: ") +
           enum_names::qualified("SipConnectionStatus", kNames, status) + QStringLiteral(", descriptor: ") +
           (descriptor ? descriptor->toString() : QStringLiteral("null")) + QLatin1Char(')');
}

bool SipConnectionStateNotifier::set(SipConnectionState state) {
    if (state == m_value) {
        return false;
    }
    m_value = std::move(state);
    // A copy: a listener may subscribe or cancel while being told.
    const Entries entries = *m_entries;
    // Also a copy, so a listener that calls `set` cannot alter what the rest of this round
    // receives.
    const SipConnectionState current = m_value;
    for (const auto& entry : entries) {
        // An entry cancelled earlier in this round is still in the copied list; the flag keeps it
        // from being called.
        if (entry->active) {
            runGuarded([&] { entry->listener(current); });
        }
    }
    return true;
}

Subscription SipConnectionStateNotifier::listen(Listener listener) {
    auto entry = std::make_shared<Entry>(Entry{std::move(listener), true});
    m_entries->push_back(entry);
    return Subscription([list = std::weak_ptr<Entries>(m_entries), entry] {
        entry->active = false;
        if (const std::shared_ptr<Entries> entries = list.lock()) {
            // Compares pointers, so a function subscribed twice loses only this one subscription.
            std::erase(*entries, entry);
        }
    });
}

} // namespace orvo
