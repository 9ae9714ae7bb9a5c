#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace orvo {

// One item of the global search: the found record and the text searched for.
template <typename T> struct SearchResultItem {
    T item;
    QString searchText;

    bool operator==(const SearchResultItem&) const = default;
};

// A found contact. Generic over the contact record, which belongs to the
// contact store (the store names its own instantiation).
template <typename Contact> struct ContactSearchResultItem : SearchResultItem<Contact> {
    bool operator==(const ContactSearchResultItem&) const = default;

    // One item per contact, in the same order.
    static QList<ContactSearchResultItem> listFromItems(const QList<Contact>& items,
                                                        const QString& searchText) {
        QList<ContactSearchResultItem> result;
        result.reserve(items.size());
        for (const Contact& item : items) {
            result.append(ContactSearchResultItem{{item, searchText}});
        }
        return result;
    }
};

// A found conversation, conversation view or chat message, with the uuid of
// the conversation it belongs to.
template <typename T> struct ConversationSearchResultItem : SearchResultItem<T> {
    QString conversationUuid;

    bool operator==(const ConversationSearchResultItem&) const = default;

    // One item per record, in the same order, each with the uuid that
    // `conversationUuidOf` yields for it.
    static QList<ConversationSearchResultItem>
    listFromItems(const std::function<QString(const T&)>& conversationUuidOf, const QList<T>& items,
                  const QString& searchText) {
        QList<ConversationSearchResultItem> result;
        result.reserve(items.size());
        for (const T& item : items) {
            result.append(ConversationSearchResultItem{{item, searchText}, conversationUuidOf(item)});
        }
        return result;
    }
};

} // namespace orvo
