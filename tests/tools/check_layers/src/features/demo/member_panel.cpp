#include "features/demo/member_panel.h"

MemberPanel::MemberPanel(DemoCubit& cubit)
    : m_cubit(cubit) {}

// Planted: a store reached through the holder's accessor, its type never named.
void MemberPanel::save() {
    auto& store = m_cubit.repository();
    store.updateConversation(m_cubit.state());
}
