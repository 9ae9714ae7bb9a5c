#pragma once

#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "foundation/async/task.h"
#include "foundation/state/cubit.h"

#include <QString>

#include <cstdint>

#include <optional>
#include <vector>

namespace orvo {

// What the user chooses for a conversation that has no recipients yet: the members in
// the picker's order, and the group name and subject as typed (trimmed; absent until
// typed, so an explicit empty text differs from nothing typed).
struct NewChatState {
    std::vector<IndividualEntity> members;
    std::optional<QString> name;
    std::optional<QString> subject;

    bool operator==(const NewChatState&) const = default;
};

// One per opened conversation; the conversation screen creates the real conversation
// from it on the first send.
class NewChatCubit : public Cubit<NewChatState> {
public:
    NewChatCubit()
        : Cubit<NewChatState>(NewChatState{}) {}

    void setMembers(std::vector<IndividualEntity> members) {
        NewChatState next = state();
        next.members = std::move(members);
        emit(std::move(next));
    }
    void setName(const QString& text) {
        NewChatState next = state();
        next.name = text.trimmed();
        emit(std::move(next));
    }
    void setSubject(const QString& text) {
        NewChatState next = state();
        next.subject = text.trimmed();
        emit(std::move(next));
    }

    // A new messaging group of the chosen members and the user `userId`, named as typed
    // or, with no name typed, after its members. Throws a ConversationCreationException
    // when no name can be made, a StateError when the user is not stored.
    Task<MessagingGroupEntity> createGroup(std::int64_t userId);
};

// What a details screen hands back to its conversation when it closes through one of
// its settings rows; nothing when closed any other way.
enum class ConversationDetailsResult { print, uploadToEmr };

} // namespace orvo
