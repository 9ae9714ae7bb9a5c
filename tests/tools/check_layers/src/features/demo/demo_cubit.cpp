#include "features/demo/demo_cubit.h"

// A holder calls the stores: that is its job.
void DemoCubit::rename(const ChatEntity& chat) {
    ChatRepository::updateConversation(chat);
}

// A thread of its own instead of the shared worker.
void DemoCubit::archive() {
    std::thread([] {}).detach();
}
