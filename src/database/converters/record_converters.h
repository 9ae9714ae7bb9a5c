#pragma once

#include "database/sqlite/sql_value.h"
#include "domain/contacts/address.h"
#include "domain/contacts/avatar.h"
#include "domain/contacts/organization_info.h"
#include "domain/contacts/parent_group.h"
#include "domain/contacts/pellary_account.h"
#include "domain/contacts/sip_info.h"
#include "domain/media/call_member.h"
#include "domain/oncall/member_note.h"
#include "domain/oncall/shift.h"
#include "domain/settings/sound_preference.h"

#include <QString>

#include <optional>
#include <vector>

namespace orvo {

// Records kept as JSON text in one column. A nullable record is NULL when absent;
// a text that cannot be read fails the row read (JsonReadError or the record's own
// error).

struct NullableAvatarConverter {
    static SqlValue encode(const std::optional<Avatar>& value);
    static std::optional<Avatar> decode(const std::optional<QString>& text);
};

struct NullableAddressConverter {
    static SqlValue encode(const std::optional<Address>& value);
    static std::optional<Address> decode(const std::optional<QString>& text);
};

// A stored text that reads as no record (JSON null) fails the read.
struct NullableOrganizationInfoConverter {
    static SqlValue encode(const std::optional<OrganizationInfo>& value);
    static std::optional<OrganizationInfo> decode(const std::optional<QString>& text);
};

struct NullableParentGroupConverter {
    static SqlValue encode(const std::optional<ParentGroup>& value);
    static std::optional<ParentGroup> decode(const std::optional<QString>& text);
};

// A stored text that reads as no record (JSON null) fails the read.
struct NullablePellaryAccountConverter {
    static SqlValue encode(const std::optional<PellaryAccount>& value);
    static std::optional<PellaryAccount> decode(const std::optional<QString>& text);
};

struct NullableSipInfoConverter {
    static SqlValue encode(const std::optional<SipInfo>& value);
    static std::optional<SipInfo> decode(const std::optional<QString>& text);
};

// Lists as JSON arrays of each element's map form; a stored JSON null reads as an
// empty list.
struct MemberNotesConverter {
    static QString encode(const std::vector<MemberNote>& notes);
    static std::vector<MemberNote> decode(const QString& text);
};

struct ShiftsConverter {
    static QString encode(const std::vector<Shift>& shifts);
    static std::vector<Shift> decode(const QString& text);
};

struct CallMemberConverter {
    static QString encode(const std::vector<CallMember>& members);
    static std::vector<CallMember> decode(const QString& text);
};

// One sound preference as its JSON object text.
struct SoundPreferencesConverter {
    static QString encode(const SoundPreference& preference);
    static SoundPreference decode(const QString& text);
};

} // namespace orvo
