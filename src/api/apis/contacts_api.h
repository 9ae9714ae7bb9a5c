#pragma once

#include "domain/contacts/contact_load_reason.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/json/json.h"
#include "foundation/async/task.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>
#include <vector>

namespace orvo {

// One page of individuals. The elements are the reply's checked maps (the stores'
// parsers read them); service accounts are already left out.
struct ContactsPaginationResponse {
    int totalPages = 0;
    QList<Json> individuals;

    // Throws JsonReadError without an integer "total_pages" or "page", or when "data"
    // is not a list of maps.
    static ContactsPaginationResponse fromMap(const Json& map);
};

// The reply of "/contacts/get_entity_info/<id>", by kind. Each part is the map its
// record is read from: the individual's and the key pair's `attributes`, the whole
// `data` object of an organisation group, the `attributes` of a messaging group
// (its "orvo_id" and the "orvo_id" of each of its "participants" already checked).
struct GetEntityInfoResponse {
    qint64 orvoId = 0;
    OrvoContactType contactType = OrvoContactType::unknown;
    std::optional<Json> individual;
    std::optional<Json> organizationGroup;
    std::optional<Json> messagingGroup;
    std::optional<Json> keyPair;

    // Throws JsonReadError on a missing or wrong-typed key and ArgumentError
    // ("Unsupported contact entity type: \"<type>\"") on another type.
    static GetEntityInfoResponse fromMap(const Json& map);
};

struct CreateMultipartyRequest {
    std::optional<QString> name;
    QString password; // a secret, never logged
    std::vector<qint64> participants;

    Json toMap() const;
};

struct CreateMultipartyResponse {
    QString name;
    qint64 orvoId = 0;
    QString xhash;
    QString pubkey;
    QString privkey; // protected by a pass phrase

    // Reads `data.attributes`; every key is required.
    static CreateMultipartyResponse fromMap(const Json& map);
};

struct ModifyMultipartyRequest {
    qint64 multipartyOrvoId = 0;
    std::vector<qint64> participantsToAdd;
    std::vector<qint64> participantsToRemove;

    Json toMap() const;
};

// The contacts directory, through the process-wide client (NetworkingException
// without it). HTTP failures reach the caller, except in updateMembership.
class ContactsAPI {
public:
    static constexpr int kPerPage = 2000;

    // GET "/profile/paginated_contacts?orvo_id=&page=&per_page=2000[&total_pages=]".
    static Task<ContactsPaginationResponse> fetchContacts(int page, qint64 orvoId,
                                                          std::optional<int> totalPages = std::nullopt);
    // The path of fetchContacts, for tests and logs.
    static QString contactsPagePath(int page, qint64 orvoId, std::optional<int> totalPages);
    // GET "/contacts/get_entity_info/<id>" with "reason" and "last_updated_epoch_msec"
    // only when given.
    static Task<GetEntityInfoResponse> getEntityInfo(qint64 orvoId,
                                                     std::optional<QDateTime> lastUpdatedAt = std::nullopt,
                                                     std::optional<ContactLoadReason> reason = std::nullopt);
    // GET "/contacts/group_members/<id>": the individual maps of "data".
    static Task<QList<Json>> getMembers(qint64 groupOrvoId);
    // GET "/profile/roles" and "/profile/groups": group maps sorted by name (by
    // character codes).
    static Task<QList<Json>> getContactsRoles();
    static Task<QList<Json>> getOrganizationGroups();
    static Task<CreateMultipartyResponse> createMultiparty(CreateMultipartyRequest request);
    // PUT "/multiparties": the raw reply text.
    static Task<QString> modifyMultiparty(ModifyMultipartyRequest request);
    static Task<> deleteMessagingGroup(qint64 groupOrvoId);
    // DELETE "/contacts" with {"contact_orvo_id": the id as decimal text}.
    static Task<> deleteContact(qint64 contactOrvoId);
    // PUT "/group_memberships": true only for an empty reply body; never throws.
    static Task<bool> updateMembership(std::vector<qint64> toJoin, std::vector<qint64> toLeave);

    // Sorts group maps by their "name" (flat or under "attributes").
    static void sortByName(QList<Json>& groups);
    // The "data" list of a reply, each element checked to be a map.
    static QList<Json> dataList(const Json& reply, const char* what);
};

} // namespace orvo
