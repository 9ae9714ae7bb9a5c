/*
 * Names the invitation states and parses them back through the same table, so a name written by
 * toName is read to the same value.
 */
#include "domain/media/invitation_status.h"

#include "domain/values/enum_names.h"
#include "foundation/errors/argument_error.h"

namespace orvo {
namespace {

// Serves as both output names and accepted input; entries must keep the enum's order, where locked
// is 4.
constexpr enum_names::Table<7> kInvitationStatusNames{"pending", "active",   "inactive", "declined",
                                                      "locked",  "accepted", "disabled"};

} // namespace

QString toName(InvitationStatus status) {
    return enum_names::name(kInvitationStatusNames, status);
}

QString toString(InvitationStatus status) {
    return enum_names::qualified("InvitationStatus", kInvitationStatusNames, status);
}

InvitationStatus invitationStatusFrom(const QString& text) {
    if (const auto status = enum_names::find<InvitationStatus>(kInvitationStatusNames, text)) {
        return *status;
    }
    throw ArgumentError(QStringLiteral("The value \"") + text +
                        QStringLiteral("\" can not be converted to InvitationStatus."));
}

} // namespace orvo
