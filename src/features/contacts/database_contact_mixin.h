#pragma once

#include "database/entities/contact_entity.h"
#include "features/contacts/contact_row_cubit.h"
#include "foundation/async/subscription.h"
#include "foundation/state/retire.h"

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace orvo {

// Lets a details screen follow one stored contact row live through a `ContactRowCubit`
// of its own: the value is the given contact at once, then every stored version of it;
// when the row is gone the screen's `onContactNull` runs (ignored without one). `Kind` is
// the screen's kind: IndividualEntity, or GroupEntityBase for any of the group kinds.
template <typename Kind> class DatabaseContactMixin {
public:
    DatabaseContactMixin() = default;
    DatabaseContactMixin(const DatabaseContactMixin&) = delete;
    DatabaseContactMixin& operator=(const DatabaseContactMixin&) = delete;
    virtual ~DatabaseContactMixin() { dispose(); }

    // A row of the screen's kind; the value in it is the concrete record.
    using Value = std::conditional_t<std::is_same_v<Kind, IndividualEntity>, IndividualEntity, ContactEntity>;

    template <typename Contact> void subscribeToContactUpdates(const Contact& contact) {
        m_value = Value(contact);
        changed();
        m_subscription = rows().listen([this](const ContactRowState& state) { handleRow(state.row); });
        m_rows->follow(contact);
    }

    const std::optional<Value>& contact() const { return m_value; }

    void dispose() {
        m_subscription.cancel();
        retire(std::move(m_rows));
        m_value.reset();
    }

protected:
    // The holder of the followed row, made on first use.
    ContactRowCubit& rows() {
        if (!m_rows) {
            m_rows = std::make_unique<ContactRowCubit>();
        }
        return *m_rows;
    }
    // The value changed (shown at once, and after every change of the stored row).
    virtual void onContactChanged() {}
    virtual void onContactNull() {}

private:
    void changed() { onContactChanged(); }

    void handleRow(const std::optional<ContactEntity>& row) {
        if (!row) {
            onContactNull();
            return;
        }
        if constexpr (std::is_same_v<Kind, IndividualEntity>) {
            if (const auto* individual = std::get_if<IndividualEntity>(&*row)) {
                m_value = *individual;
                changed();
            }
        } else {
            if (!std::holds_alternative<IndividualEntity>(*row)) {
                m_value = *row;
                changed();
            }
        }
    }

    std::optional<Value> m_value;
    std::unique_ptr<ContactRowCubit> m_rows;
    Subscription m_subscription;
};

} // namespace orvo
