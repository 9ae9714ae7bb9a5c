// A screen by its file's name.
// Planted: a store include and a store call.
#include "database/repositories/chat_repository.h"
#include "features/demo/demo_cubit.h"

#include <QWidget>

class DemoScreen : public QWidget {
public:
    void save(const ChatEntity& chat) { ChatRepository::updateConversation(chat); }
};
