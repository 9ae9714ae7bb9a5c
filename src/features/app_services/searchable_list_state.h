#pragma once

#include "foundation/async/task.h"

#include <QString>

#include <functional>

namespace orvo {

class SearchToolbar;

// The holder's half of a simple list search: it filters its own list by a term (deciding
// how, and whether it debounces) and can return to its unfiltered state.
class SearchableCubitMixin {
public:
    virtual ~SearchableCubitMixin() = default;
    virtual Task<> search(QString text) = 0;
    virtual Task<> refreshFilters() = 0;
};

// The screen's half, owned by the screen that shows the list: every change of the search
// field's text goes to the holder unchanged (not trimmed; an emptied field searches the
// empty text). The holder outlives the screen, so with `refreshOnCreateAndDestroy` the
// screen returns it to its unfiltered state when it is built and when it goes: a list
// opened again never shows an earlier screen's term. The holder is never closed here.
class SearchableStateMixin {
public:
    SearchableStateMixin(SearchableCubitMixin& holder, SearchToolbar& field,
                         bool refreshOnCreateAndDestroy = true);
    ~SearchableStateMixin();
    SearchableStateMixin(const SearchableStateMixin&) = delete;
    SearchableStateMixin& operator=(const SearchableStateMixin&) = delete;

    bool refreshOnCreateAndDestroy() const { return m_refresh; }

private:
    void onSearchChanged(const QString& text);

    SearchableCubitMixin& m_holder;
    SearchToolbar& m_field;
    bool m_refresh;
};

} // namespace orvo
