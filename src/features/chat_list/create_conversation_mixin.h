#pragma once

#include "database/entities/contact_entity.h"
#include "database/entities/media_file_entity.h"
#include "domain/chat/subject_model.h"
#include "domain/settings/contacts_name_order.h"
#include "foundation/async/task.h"

#include <QPointer>

#include <cstdint>
#include <functional>
#include <optional>

namespace orvo {

class ChatsCubit;
class Navigator;

// What starting a conversation needs of the view that asks: the conversation list's
// holder (its lookups), its navigator, the user's name order and id, and whether the view
// is still shown (every step after a wait ends silently once it is gone).
struct CreateConversationContext {
    ChatsCubit* chats = nullptr;
    Navigator* navigator = nullptr;
    std::function<ContactsNameOrder()> displayOrder;
    std::function<std::optional<std::int64_t>()> sessionUserOrvoId;
    QPointer<QObject> view;

    bool mounted() const { return !view.isNull() && navigator != nullptr; }
};

struct CreateChatOptions {
    // Offer the conversations that already exist with the contact first.
    bool checkExistingConversations = false;
    // The asking screen already shows the on-call group.
    bool isFromOnCallDetails = false;
    std::optional<MediaFileEntity> mediaFileToSend;
    // Runs after a new conversation was opened by a confirmed subject dialog.
    std::function<void()> onResult;
};

// Decides, in one place, where a request to talk to a contact ends: its existing
// conversations, the group's details (no right to write), the on-call group's
// details, or the subject dialog that starts and opens the new conversation.
class CreateConversationMixin {
public:
    // Lookups throw `UserDatabaseClosedException` while the database is closed; that
    // ends the request with no dialog and no navigation.
    static Task<> onCreateChatWithContact(CreateConversationContext context, ContactEntity contact,
                                          CreateChatOptions options = {});
    // The contact to talk to: the given one, or the person an away individual forwards
    // to when the user agrees.
    static Task<ContactEntity> checkContactAwayForwarding(CreateConversationContext context,
                                                          ContactEntity contact);
    // The group details' broadcast: the subject dialog in its broadcast form, which starts the
    // new broadcast to the group and opens it. Nothing once the view has gone.
    static Task<> startBroadcast(CreateConversationContext context, ContactEntity contact);
    // Asks the subject of a new conversation with the contact without opening it: a group
    // that allows both group messages and broadcasts is asked for the kind too, one that
    // allows broadcasts only starts a broadcast. None when cancelled or the view has gone.
    static Task<std::optional<SubjectModel>> askSubject(CreateConversationContext context,
                                                        ContactEntity contact);
};

} // namespace orvo
