#pragma once

#include "database/entities/chat_message_entity.h"
#include "database/entities/conversation_entity.h"
#include "database/entities/individual_entity.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/settings/contacts_name_order.h"
#include "foundation/async/task.h"
#include "ui/navigation/navigator.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class QLabel;
class QToolButton;

namespace orvo {

class ChatsProvider;
class GeneralSearchCubit;
class GeneralSearchList;
class Navigator;
class PrimarySearchBar;

// Whose details opened the search.
struct DetailsSearchContact {
    OrvoContactType kind = OrvoContactType::user;
    std::int64_t orvoId = 0;
    QString formattedName;
    // The name in the user's display order.
    QString displayName;
};

// The search of a details screen: within one conversation, or over the active
// conversations with one contact. A hit closes the modal and opens the conversation at
// the message; a contact hit opens that contact's details above it.
class DetailsSearchModal : public QWidget {
    Q_OBJECT
public:
    static constexpr RouteName kRoute{"DetailsSearchModal"};
    struct Options {
        DetailsSearchContact contact;
        bool includeSubjects = false;
        // Members besides the user: their names are searched too.
        std::optional<std::vector<std::int64_t>> members;
        // Confines the search to this conversation.
        std::optional<ConversationEntity> conversation;
        std::optional<QString> avatar;
        std::function<ContactsNameOrder()> nameOrder;
        // Opens a contact's details ("IndividualDetails"); none: contact hits do nothing.
        std::function<void(const IndividualEntity&)> openContact;
    };
    DetailsSearchModal(Navigator& navigator, ChatsProvider& provider, Options options,
                       QWidget* parent = nullptr);
    ~DetailsSearchModal() override;

    // Pushes the modal ("DetailsSearchModal"); completes when it closes, without a result.
    static Task<> show(Navigator& navigator, ChatsProvider& provider, Options options);

    GeneralSearchCubit& searchCubit() const { return *m_cubit; }
    GeneralSearchList* results() const { return m_results; }
    PrimarySearchBar* searchBar() const { return m_searchBar; }
    QToolButton* closeButton() const { return m_close; }

private:
    void handleSearchChange(const QString& text);
    void close();
    void open(const ConversationEntity& conversation, const std::optional<ChatMessageEntity>& message);

    Navigator& m_navigator;
    ChatsProvider& m_provider;
    Options m_options;
    std::unique_ptr<GeneralSearchCubit> m_cubit;
    PrimarySearchBar* m_searchBar;
    GeneralSearchList* m_results;
    QToolButton* m_close;
};

} // namespace orvo
