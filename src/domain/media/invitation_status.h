#pragma once

#include <QString>

namespace orvo {

// The state of a contact invitation. Stored by index: never reorder; the wire
// string is the value's name.
enum class InvitationStatus {
    pending,
    active,
    inactive,
    declined,
    locked,
    accepted,
    disabled,
};

QString toName(InvitationStatus status);
QString toString(InvitationStatus status);

// Throws ArgumentError (`The value "<text>" can not be converted to
// InvitationStatus.`) for an unknown text.
InvitationStatus invitationStatusFrom(const QString& text);

} // namespace orvo
