#pragma once

#include "database/entities/individual_entity.h"
#include "features/contacts/contacts_search_list.h"

#include <QCoro/QCoroTask>

#include <optional>

namespace orvo {

class Navigator;

// The contacts search limited to individuals, as a modal page: the tapped person, or
// none when it closes without one.
struct IndividualSearchModal {
    static inline const QString kRouteName = QStringLiteral("ContactsSearchModal");
    static QCoro::Task<std::optional<IndividualEntity>> show(Navigator& navigator,
                                                             ContactsViewContext context);
};

} // namespace orvo
