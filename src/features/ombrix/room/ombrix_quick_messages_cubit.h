#pragma once

#include "domain/values/state_status.h"
#include "features/conversation/conversation_quick_messages_edit.h"
#include "features/ombrix/ombrix_auth_cubit.h"
#include "foundation/async/task.h"
#include "foundation/auth/sensitive_cubit.h"
#include "vcclient/proto/common.pb.h"

#include <QList>

#include <memory>
#include <vector>

namespace orvo {

using VcQuickMessage = ::orvo_protobuf::QuickMessage;

struct OmbrixQuickMessagesState {
    StateStatus status = StateStatus::initial;
    std::vector<VcQuickMessage> quickMessages;
    std::vector<VcQuickMessage> searchResults;

    bool operator==(const OmbrixQuickMessagesState& other) const;
};

// The quick messages of the chat widget of the conversation opened last, with a search
// over them; created and removed through the group settings. Cleared at sign-out, so the
// next account never sees them.
class OmbrixQuickMessagesCubit : public SensitiveCubit<OmbrixQuickMessagesState>, public OmbrixQuickMessages {
public:
    explicit OmbrixQuickMessagesCubit(OmbrixAuthCubit& auth);
    ~OmbrixQuickMessagesCubit() override;

    // A failed load leaves the status at request and reaches the caller. Only the latest load
    // lands.
    Task<> getGroupQuickMessages(QString chatWidgetId);
    // Case-blind substring match over the held list; an empty text keeps all.
    void search(const QString& text);
    void cleanSearch();
    // A failure is logged and rethrown (the status stays request).
    Task<> createQuickMessage(QString text) override;
    // A failure is logged; the status ends at success in every case.
    Task<> removeQuickMessages(QList<quint32> ids);

    const QString& chatWidgetId() const { return m_chatWidgetId; }

protected:
    void onSignOut() override;

private:
    OmbrixAuthCubit& m_auth;
    QString m_chatWidgetId;
    quint64 m_loadGeneration = 0;
};

} // namespace orvo
