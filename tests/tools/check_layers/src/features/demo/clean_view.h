#pragma once

#include "database/entities/chat_entity.h"
#include "features/demo/demo_cubit.h"

#include <QWidget>

// Renders the holder's state and calls its actions: nothing to report.
class CleanView : public QWidget {
public:
    explicit CleanView(DemoCubit& cubit)
        : m_cubit(cubit) {}
    void rename() {
        ChatEntity chat = m_cubit.state(); // the ChatRepository of a comment is no call
        m_cubit.rename(chat);
    }

private:
    DemoCubit& m_cubit;
};
