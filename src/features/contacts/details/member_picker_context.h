#pragma once

#include "database/app/app_user_entity.h"
#include "features/contacts/contacts_search_list.h"

#include <functional>
#include <optional>

namespace orvo {

class ChatsCubit;
class Navigator;

// What the member picker and the group-info screen are built from: the contact lists'
// holders, the route stack, the conversation list holder (member changes and their
// events) and the signed-in user of the session.
struct MemberPickerContext {
    ContactsViewContext view;
    Navigator& navigator;
    ChatsCubit& chats;
    std::function<std::optional<AppUserEntity>()> sessionUser;

    ContactsNameOrder displayOrder() const { return view.userSettings.state().contactsDisplayOrder; }
};

} // namespace orvo
