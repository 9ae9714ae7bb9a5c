#pragma once

#include "database/entities/contact_view.h"
#include "ui/widgets/avatar.h"

#include <optional>

namespace orvo {

// A contact of any kind in the kit's avatar: 40 px, label over the picture.
class AppContactAvatar : public AppLabeledAvatar {
    Q_OBJECT
public:
    // A user's picture comes from its address (thumbnail, else picture; none for a
    // built-in default); groups show no picture.
    AppContactAvatar(const ContactView& contact, bool showPresence, QWidget* parent = nullptr);
};

} // namespace orvo
