#pragma once

#include "database/entities/contact_entity.h"
#include "database/entities/contact_view.h"
#include "domain/settings/user_settings_bean.h"
#include "features/contacts/contacts_search_filter.h"
#include "foundation/async/subscription.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <memory>
#include <set>

class QListView;
class QStackedLayout;

namespace orvo {

class AppConfigCubit;
class ContactRowDelegate;
class GroupListItem;
class ContactsCubit;
class ContactsListModel;
class ContactsSearchController;
class ContactsSearchCubit;
class ContactsSelectionCubit;
class EmptyPlaceholder;

// What the contact lists read from the window: the holders they follow.
struct ContactsViewContext {
    AppConfigCubit& appConfig;
    ContactsCubit& contacts;
    Cubit<UserSettingsBean>& userSettings;
    ContactsSelectionCubit& selection;
};

// The empty result of a search, by its filter: the kind's picture and, where the
// filter allows adding and an add action is given, the add button.
class ContactsListItemPlaceholder : public QWidget {
    Q_OBJECT
public:
    ContactsListItemPlaceholder(ContactsSearchFilter filter, std::function<void()> onAddNewPressed,
                                QWidget* parent = nullptr);
    // The add button, or null when none is offered.
    QWidget* addButton() const;

private:
    EmptyPlaceholder* m_placeholder;
};

// The live list of one contact search: owns its search holder, searches again on each
// change of the controller, pages while scrolling (the next page within three window
// heights of the end, back to one page within three of the top) and hands a tapped
// row's full stored contact to `onContactPressed`.
class ContactsSearchList : public QWidget {
    Q_OBJECT
public:
    struct Options {
        std::set<std::int64_t> checkedContactIds;
        std::function<void(const ContactEntity&)> onContactPressed;
        std::function<void()> onAddNewPressed;
        bool showCheckboxes = false;
        bool showSections = true;
        bool highlightSelected = false;
        // Whether a group row joins and leaves through its button; a picker's rows only pick.
        bool offersMembership = true;
    };
    ContactsSearchList(ContactsViewContext context, ContactsSearchController& controller, Options options,
                       QWidget* parent = nullptr);
    ~ContactsSearchList() override;

    QListView* listView() const { return m_list; }
    ContactsListModel* model() const { return m_model; }
    ContactsSearchCubit& searchCubit() const { return *m_search; }
    // The placeholder or indicator shown instead of the list, or null while the list shows.
    QWidget* shownPlaceholder() const;
    void setCheckedContactIds(std::set<std::int64_t> ids);

private:
    void search(bool initial);
    void render();
    void onScrolled();
    Task<> press(std::int64_t orvoId, OrvoContactType type);
    // A press on a group row's join or leave button asks, then changes the membership.
    void pressMembership(const ContactView& group, const QRect& row);
    bool eventFilter(QObject* watched, QEvent* event) override;

    ContactsViewContext m_context;
    ContactsSearchController& m_controller;
    Options m_options;
    std::unique_ptr<ContactsSearchCubit> m_search;
    ContactsListModel* m_model;
    ContactRowDelegate* m_delegate;
    QListView* m_list;
    QStackedLayout* m_stack;
    QWidget* m_loading;
    QWidget* m_placeholder = nullptr;
    std::optional<ContactsSearchFilter> m_placeholderFilter;
    Subscription m_state;
    Subscription m_selection;
    QPoint m_lastRelease;
    // The rows whose membership change was asked for, alive while it runs.
    std::map<std::int64_t, QPointer<GroupListItem>> m_liveGroups;
};

} // namespace orvo
