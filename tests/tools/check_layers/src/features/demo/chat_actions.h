#pragma once

#include "database/entities/chat_entity.h"

#include <QString>

namespace demo {

// Free functions of the feature, in no class.
void archiveChat(const ChatEntity& chat);
void pinChat(const ChatEntity& chat);
QString chatTitle(const ChatEntity& chat);

} // namespace demo
