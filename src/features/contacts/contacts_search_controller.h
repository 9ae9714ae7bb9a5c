#pragma once

#include "features/contacts/contacts_search_filter.h"

#include <QObject>
#include <QString>

namespace orvo {

// The parameters of one contact search, shared by a search toolbar and a list.
struct ContactsSearchValue {
    QString searchTerm;
    ContactsSearchFilter filter = ContactsSearchFilter::allContacts;
    bool onlyStarred = false;
    // Fixed when the value is first made.
    bool hideNonOrvoContacts = false;
    bool hideMessagingContacts = false;

    bool operator==(const ContactsSearchValue&) const = default;
};

// Holds a search's parameters; each setter changes one field, and listeners hear of
// it only when the value differs.
class ContactsSearchController : public QObject {
    Q_OBJECT
public:
    explicit ContactsSearchController(ContactsSearchValue value = {}, QObject* parent = nullptr)
        : QObject(parent)
        , m_value(std::move(value)) {}

    const ContactsSearchValue& value() const { return m_value; }
    const QString& searchTerm() const { return m_value.searchTerm; }
    ContactsSearchFilter filter() const { return m_value.filter; }
    bool onlyStarred() const { return m_value.onlyStarred; }
    bool hideNonOrvoContacts() const { return m_value.hideNonOrvoContacts; }
    bool hideMessagingContacts() const { return m_value.hideMessagingContacts; }

    void setSearchTerm(const QString& term) {
        change([&](ContactsSearchValue& v) { v.searchTerm = term; });
    }
    void setFilter(ContactsSearchFilter filter) {
        change([&](ContactsSearchValue& v) { v.filter = filter; });
    }
    void setOnlyStarred(bool starred) {
        change([&](ContactsSearchValue& v) { v.onlyStarred = starred; });
    }

Q_SIGNALS:
    void changed();

private:
    template <typename Change> void change(Change apply) {
        ContactsSearchValue next = m_value;
        apply(next);
        if (next != m_value) {
            m_value = std::move(next);
            Q_EMIT changed();
        }
    }

    ContactsSearchValue m_value;
};

} // namespace orvo
