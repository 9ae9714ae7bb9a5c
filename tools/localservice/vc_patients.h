#pragma once

#include "rest_module.h"

#include <QMap>
#include <QString>

#include <functional>
#include <vector>

namespace orvo::localservice {

// The patients side of the virtual-conversation service, behind the service's bearer check:
// - GET patients ("chatWidgetId", "search" matched against first name, last name and e-mail
//   without regard to case, "onlyMy" keeping the agent's own, "page" from 1, "perPage"):
//   {"data", "meta"}; POST patients {"chatWidgetId", "data": PatientData}: {"data": patient}.
// - GET chat_widgets/preferences ("chatWidgetId"): {"data": preferences}, or an empty body
//   for a widget without them; PUT {"chatWidgetId", "data"} merges "data" into them.
// - POST conversations {"data": {"chatWidgetId", "patientId", "isPrivate", "inviteSource",
//   "emailInvite", "smsInvite"}}: an invited conversation of the agent, kept in the service's list
//   and announced to the agents (new_conversation). Its patient participant carries the
//   patient's e-mail and mobile number.
// Controls below /__test/vc_patients:
//   POST seed {"patients", "preferences": {widget id: {...}}, "search_delay_ms": {text: ms}}
//             (each optional, replacing that part)
//   GET  state {"patients", "preferences", "invites": the conversation bodies received}
class VcPatients {
public:
    struct Agent {
        quint32 userId;
        Json participant;
    };
    // Told of each conversation made, after it joined the list.
    using Created = std::function<void(const Json& conversation)>;
    // `conversations` is the service's own list, which a new conversation joins.
    VcPatients(std::vector<Json>& conversations, Created created);

    std::optional<RestReply> serve(const RestCall& call, const QString& endpoint, const Agent& agent);
    std::optional<RestReply> control(const QString& method, const QString& path, const QByteArray& body);
    void reset();

private:
    RestReply search(const RestCall& call, const Agent& agent);
    RestReply create(const RestCall& call, const Agent& agent);
    RestReply preferences(const RestCall& call);
    RestReply createConversation(const RestCall& call, const Agent& agent);

    std::vector<Json>& m_conversations;
    Created m_created;
    std::vector<Json> m_patients;
    QMap<quint32, Json> m_preferences;
    QMap<QString, int> m_searchDelays;
    std::vector<Json> m_invites;
    quint32 m_nextPatientId = 7000;
    quint32 m_nextConversationId = 9000;
};

} // namespace orvo::localservice
