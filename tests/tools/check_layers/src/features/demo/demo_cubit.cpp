#include "features/demo/demo_cubit.h"

// A holder calls the stores: that is its job.
void DemoCubit::rename(const ChatEntity& chat) {
    ChatRepository::updateConversation(chat);
}
