#include "features/demo/member_panel.h"

#include "features/demo/conversation_starter.h"

MemberPanel::MemberPanel(DemoCubit& cubit)
    : m_cubit(cubit) {}

// Planted: a store reached through the holder's accessor, its type never named.
void MemberPanel::save() {
    auto& store = m_cubit.repository();
    store.updateConversation(m_cubit.state());
}

// Planted: a store reached through a helper that is neither a screen nor a holder.
void MemberPanel::start() {
    ConversationStarter::start(m_cubit.state());
}

// Planted: a store reached through free functions of the feature, in no class and no
// holder: one reaches it itself, one through another.
void MemberPanel::archive() {
    demo::archiveChat(m_cubit.state());
}

void MemberPanel::pin() {
    using namespace demo;
    pinChat(m_cubit.state());
}

// Not a fault: a free function that reaches nothing.
QString MemberPanel::title() const {
    return demo::chatTitle(m_cubit.state());
}
