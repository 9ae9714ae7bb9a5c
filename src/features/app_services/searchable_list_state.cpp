/*
 * Links a search field to a list holder, starting a detached search on each text change and, if
 * enabled, a detached reset at construction and destruction.
 */
#include "features/app_services/searchable_list_state.h"

#include "foundation/async/detached.h"
#include "ui/frames/search_bars.h"

namespace orvo {

SearchableStateMixin::SearchableStateMixin(SearchableCubitMixin& holder, SearchToolbar& field,
                                           bool refreshOnCreateAndDestroy)
    : m_holder(holder)
    , m_field(field)
    , m_refresh(refreshOnCreateAndDestroy) {
    if (m_refresh) {
        runDetached(m_holder.refreshFilters(), QStringLiteral("Refreshing a list's search failed"));
    }
    m_field.onChanged = [this](const QString& text) { onSearchChanged(text); };
}

SearchableStateMixin::~SearchableStateMixin() {
    // The callback captures `this`, so it is removed before this object goes; a later text change
    // would otherwise call into a destroyed object.
    m_field.onChanged = nullptr;
    if (m_refresh) {
        runDetached(m_holder.refreshFilters(), QStringLiteral("Refreshing a list's search failed"));
    }
}

void SearchableStateMixin::onSearchChanged(const QString& text) {
    runDetached(m_holder.search(text), QStringLiteral("Searching a list failed"));
}

} // namespace orvo
