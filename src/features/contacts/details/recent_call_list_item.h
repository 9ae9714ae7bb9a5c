#pragma once

#include "database/entities/call_entity.h"
#include "database/entities/individual_entity.h"
#include "domain/media/call_status.h"
#include "domain/settings/contacts_name_order.h"

#include <QDateTime>
#include <QWidget>

#include <cstddef>
#include <optional>
#include <vector>

class QLabel;

namespace orvo {

class AppLabeledAvatar;
class CallInfoDate;
class TimeRow;

// When a call started as the server wrote it (its first participant's creation time), in
// the offset it was written in; none when the text is missing or unreadable.
std::optional<QDateTime> recentCallStart(const CallEntity& call);

// One call with a contact: its local start time beside the status (icon and text) over the
// contact's avatar, name in the user's order and profession.
class CallListInfoItem : public QWidget {
    Q_OBJECT
public:
    CallListInfoItem(const CallEntity& call, const IndividualEntity& contact, ContactsNameOrder nameOrder,
                     QWidget* parent = nullptr);

    TimeRow* row() const { return m_row; }
    QLabel* statusLabel() const { return m_status; }
    QLabel* nameLabel() const { return m_name; }
    // Null when the contact has no profession.
    QLabel* professionLabel() const { return m_profession; }

private:
    TimeRow* m_row;
    QLabel* m_status;
    QLabel* m_name;
    QLabel* m_profession = nullptr;
};

// The call at `index` of a contact's recent calls, under a day heading when it is the first
// or started on another day than the call before it (days compared as the server wrote
// them; the heading shows the local day). Calls without a readable start are grouped under
// an "unknown time" heading and show no time. A row is not pressable.
class RecentCallListItem : public QWidget {
    Q_OBJECT
public:
    RecentCallListItem(const std::vector<CallEntity>& calls, std::size_t index,
                       const IndividualEntity& contact, ContactsNameOrder nameOrder,
                       QWidget* parent = nullptr);

    const CallEntity& call() const { return m_call; }
    // The day heading above the call; null when the call shares the previous call's day.
    QWidget* heading() const { return m_heading; }
    CallListInfoItem* info() const { return m_info; }

private:
    CallEntity m_call;
    QWidget* m_heading = nullptr;
    CallListInfoItem* m_info;
};

} // namespace orvo
