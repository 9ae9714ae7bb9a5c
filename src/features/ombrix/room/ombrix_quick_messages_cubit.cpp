/*
 * Holds one widget's quick messages next to a filtered copy and publishes every change as a whole
 * state. A load fills both lists, and a search rewrites the filtered one from the full one. A
 * create or removal goes to the group settings, then loads the remembered widget again instead of
 * patching the list. Loads and the sign-out share a generation counter that decides whether a
 * reply may still land.
 */
#include "features/ombrix/room/ombrix_quick_messages_cubit.h"

#include "features/ombrix/virtual_conversations_state.h"
#include "foundation/async/detached.h"
#include "foundation/log/app_log.h"
#include "vcclient/group_settings_api.h"
#include "vcclient/virtual_conversations_api.h"

namespace orvo {

bool OmbrixQuickMessagesState::operator==(const OmbrixQuickMessagesState& other) const {
    return status == other.status && sameRecords(quickMessages, other.quickMessages) &&
           sameRecords(searchResults, other.searchResults);
}

OmbrixQuickMessagesCubit::OmbrixQuickMessagesCubit(OmbrixAuthCubit& auth)
    : SensitiveCubit<OmbrixQuickMessagesState>(OmbrixQuickMessagesState{})
    , m_auth(auth) {}

OmbrixQuickMessagesCubit::~OmbrixQuickMessagesCubit() = default;

Task<> OmbrixQuickMessagesCubit::getGroupQuickMessages(QString chatWidgetId) {
    OmbrixQuickMessagesState requesting = state();
    requesting.status = StateStatus::request;
    emit(requesting);
    // Set before the wait, so a create or removal that finishes meanwhile reloads this widget.
    m_chatWidgetId = chatWidgetId;
    // The widget chosen last wins: a slower reply for an earlier one, or one that lands after
    // the sign-out, is dropped.
    const quint64 load = ++m_loadGeneration;
    auto reply =
        co_await m_auth.agentChats().virtualConversationsApi().getQuickMessages(chatWidgetId.toUInt());
    // If load 2 starts while load 1 waits, the counter stands at 2; reply 1 then finds 1 != 2 and
    // emits nothing.
    if (isClosed() || load != m_loadGeneration) {
        co_return;
    }
    std::vector<VcQuickMessage> list(reply.data().begin(), reply.data().end());
    // Both lists take the full reply, so a load also undoes an earlier search.
    emit(OmbrixQuickMessagesState{StateStatus::success, list, list});
}

void OmbrixQuickMessagesCubit::search(const QString& text) {
    OmbrixQuickMessagesState requesting = state();
    requesting.status = StateStatus::request;
    emit(requesting);
    const QString needle = text.toLower();
    std::vector<VcQuickMessage> found;
    // Reads the full list and not the last results, so shortening the text brings entries back.
    for (const auto& entry : state().quickMessages) {
        if (QString::fromStdString(entry.message()).toLower().contains(needle)) {
            found.push_back(entry);
        }
    }
    emit(OmbrixQuickMessagesState{StateStatus::success, state().quickMessages, std::move(found)});
}

void OmbrixQuickMessagesCubit::cleanSearch() {
    emit(OmbrixQuickMessagesState{StateStatus::success, state().quickMessages, state().quickMessages});
}

Task<> OmbrixQuickMessagesCubit::createQuickMessage(QString text) {
    OmbrixQuickMessagesState requesting = state();
    requesting.status = StateStatus::request;
    emit(requesting);
    try {
        co_await m_auth.agentChats().groupSettingsApi().createQuickMessage(text);
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("createQuickMessage error"), error);
        throw;
    }
    if (isClosed()) {
        co_return;
    }
    if (!m_chatWidgetId.isEmpty()) {
        // Not awaited: a failed reload does not fail the create that has already succeeded.
        runDetached(getGroupQuickMessages(m_chatWidgetId), QStringLiteral("Error loading quick messages"));
    }
    OmbrixQuickMessagesState done = state();
    done.status = StateStatus::success;
    emit(done);
}

Task<> OmbrixQuickMessagesCubit::removeQuickMessages(QList<quint32> ids) {
    OmbrixQuickMessagesState requesting = state();
    requesting.status = StateStatus::request;
    emit(requesting);
    try {
        co_await m_auth.agentChats().groupSettingsApi().removeQuickMessage(ids);
        if (!isClosed() && !m_chatWidgetId.isEmpty()) {
            runDetached(getGroupQuickMessages(m_chatWidgetId),
                        QStringLiteral("Error loading quick messages"));
        }
    } catch (const std::exception& error) {
        AppLog::error(QStringLiteral("removeQuickMessages error"), error);
    }
    if (isClosed()) {
        co_return;
    }
    OmbrixQuickMessagesState done = state();
    done.status = StateStatus::success;
    emit(done);
}

void OmbrixQuickMessagesCubit::onSignOut() {
    // Without an id, a create or removal that ends after the sign-out starts no reload.
    m_chatWidgetId.clear();
    ++m_loadGeneration;
    SensitiveCubit<OmbrixQuickMessagesState>::onSignOut();
}

} // namespace orvo
