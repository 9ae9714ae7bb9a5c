#pragma once

#include "database/entities/contact_entity.h"
#include "features/app_services/route_handle.h"
#include "features/contacts/contacts_search_filter.h"
#include "features/contacts/contacts_search_list.h"
#include "foundation/async/task.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;

namespace orvo {

// The contact picker's route: the filters it offers (never empty) and whether only contacts
// that can receive a message may be picked.
struct ContactsSearchModalArgs {
    std::vector<ContactsSearchFilter> filter;
    bool onlyWithEnabledMessaging = false;
    bool operator==(const ContactsSearchModalArgs&) const = default;
    // {"filter": the filters' wire values, "onlyWithEnabledMessaging": true when set};
    // unknown filter values read back as left out.
    Json toJson() const;
    static ContactsSearchModalArgs fromJson(const Json& json);
};

namespace routes {
// Pushed by ContactsSearchModal::show only; answers the picked contact.
extern const RouteHandle<ContactsSearchModalArgs> kContactsSearchModal;
} // namespace routes

class ContactsSearchController;
class ContactsSearchToolbar;
class Navigator;

// The contact picker: the search toolbar over the live contact list on a modal page of
// its own, answering the tapped contact, or nothing when cancelled. In a messaging
// context a contact that cannot receive any message is refused with a dialog and the
// picker stays open for another pick.
class ContactsSearchModal : public QWidget {
    Q_OBJECT
public:
    static inline const QString kRouteName = QStringLiteral("ContactsSearchModal");

    // Every filter, in the order the full filter list offers them.
    static std::vector<ContactsSearchFilter> allFilters();

    // Opens the picker (arguments {"filter": the offered filters' wire values}, plus
    // "onlyWithEnabledMessaging": true when set) and completes when it closes. An empty
    // filter list is a caller's mistake and throws before anything is shown.
    static Task<std::optional<ContactEntity>> show(Navigator& navigator,
                                                   std::vector<ContactsSearchFilter> filter = allFilters(),
                                                   bool onlyWithEnabledMessaging = false);

    // Registers the picker's route over the holders its list follows.
    static void registerRoute(RouteBinder& binder, ContactsViewContext context, Navigator& navigator);

    // `onPicked` closes the route with the contact; `onCancel` closes it without one.
    ContactsSearchModal(ContactsViewContext context, Navigator& navigator,
                        std::vector<ContactsSearchFilter> filters, bool onlyWithEnabledMessaging,
                        std::function<void(const ContactEntity&)> onPicked, std::function<void()> onCancel,
                        QWidget* parent = nullptr);

    ContactsSearchController& controller() const { return *m_controller; }
    ContactsSearchToolbar* toolbar() const { return m_toolbar; }
    ContactsSearchList* list() const { return m_list; }
    QAbstractButton* cancelButton() const { return m_cancel; }

private:
    Task<> contactPressed(ContactEntity contact);

    Navigator& m_navigator;
    bool m_onlyWithEnabledMessaging;
    std::function<void(const ContactEntity&)> m_onPicked;
    ContactsSearchController* m_controller;
    ContactsSearchToolbar* m_toolbar = nullptr;
    ContactsSearchList* m_list = nullptr;
    QAbstractButton* m_cancel = nullptr;
    bool m_refusing = false;
};

} // namespace orvo
