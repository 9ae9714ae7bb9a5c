#pragma once

#include "database/entities/contact_view.h"
#include "ui/widgets/avatar.h"

#include <optional>

namespace orvo {

// A contact of any kind in the kit's avatar: 40 px, label over the picture.
class AppContactAvatar : public AppLabeledAvatar {
    Q_OBJECT
public:
    AppContactAvatar(const ContactView& contact, bool showPresence, QWidget* parent = nullptr);

    // A user's picture address (thumbnail, else picture; none for a built-in
    // default); groups show no picture.
    const std::optional<QString>& imageAddress() const { return m_address; }

private:
    std::optional<QString> m_address;
};

} // namespace orvo
