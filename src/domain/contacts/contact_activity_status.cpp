/*
 * Gives the names of the contact sync states and groups two of them under one test. Both text
 * functions index the same table by the enum's value.
 */
#include "domain/contacts/contact_activity_status.h"

#include "domain/values/enum_names.h"

namespace orvo {
namespace {

// Indexed by the enum value, so the order must match the declaration: deleted is 2 and finds
// "deleted".
constexpr enum_names::Table<4> kContactActivityStatusNames{"active", "syncing", "deleted", "failed"};

} // namespace

QString toName(ContactActivityStatus status) {
    return enum_names::name(kContactActivityStatusNames, status);
}

QString toString(ContactActivityStatus status) {
    return enum_names::qualified("ContactActivityStatus", kContactActivityStatusNames, status);
}

bool isDeletedOrFailed(ContactActivityStatus status) {
    return status == ContactActivityStatus::deleted || status == ContactActivityStatus::failed;
}

} // namespace orvo
