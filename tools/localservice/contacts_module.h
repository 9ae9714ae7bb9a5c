#pragma once

#include "rest_module.h"

#include <functional>
#include <optional>

#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

namespace orvo::localservice {

// The contacts directory: seeded individuals (paged), organisation groups, roles,
// on-call groups and invitations.
//
// Endpoints: GET /profile/paginated_contacts?orvo_id&page&per_page[&total_pages]
// ({"total_pages", "page", "data"}, the asking user left out), GET /profile/groups,
// GET /profile/roles, GET /oncall/groups, GET /oncall/group/<id>, POST
// /oncall/updates (empty: nothing changed), GET /contacts/group_members/<id>, GET
// /contacts/get_entity_info/<id> (individuals, groups and messaging groups, each
// group with its key pair, the private key protected by the group's id as pass
// phrase; 304 with no body when "last_updated_epoch_msec" equals the entity's last
// update; 422 for an id the directory does not hold), POST
// /contacts/create_multiparty {"password", "participants", "name"?}, DELETE /contacts
// {"contact_orvo_id": text}, POST /get_key {"orvo_id", "contact_type": "group"|"multiparty"}
// (the group's "pubkey", "privkey" and "xhash", as entity info hands them out; 422 for an id
// that is no group of that kind), PUT /group_memberships (empty reply), PUT
// /multiparties, DELETE /multiparties/<id>, GET and POST /invitations, POST
// /invitations/actions {"orvo_id", "confirmation_token", "status"}.
// Controls: POST /__test/contacts/seed {"individuals", "groups", "roles", "oncall",
// "first_id", "avatar"} replaces the directory with that many generated rows (individual i has
// the id first_id + i, first name "First<i>", last name "Last<i>", and "avatar" as the
// address of its picture when given; groups, roles and
// on-call groups take ids from 900000, 910000 and 920000); POST
// /__test/contacts/remove {"orvo_ids": [...]} drops rows of any kind; POST
// /__test/contacts/invitations {"data": [attributes...]} sets the invitation list;
// POST /__test/contacts/group {"orvo_id", "kind": "group"|"role"|"oncall"|
// "multiparty", "name", "members": [ids], "updated_ms"?, "pellary_account"?, "joined"?,
// "shifts"? (an on-call group's rota, answered as it is)} adds or
// replaces a group (an individual of that id is dropped, so a kind can change;
// "pellary_account" {"orvo_id", "sip_uri", "email", "manager"} names the cloud-store
// account an organisation group archives to, see LocalService's cloud stores); POST
// /__test/contacts/entity_failures {"statuses": [500, ...]} makes the next entity-info
// requests fail with those statuses, one each; POST /__test/contacts/fail_page
// {"page", "status"} makes every request of that individuals page fail with the status
// (status 0 clears it); POST /__test/contacts/refuse_membership {"orvo_ids": [...]} makes
// PUT /group_memberships naming any of those groups answer 403. POST
// /__test/contacts/individual {"orvo_id", "first_name", "last_name", "email"?, "title"?,
// "profession"?, "avatar"?, "mobile_number"?, "groups"?: [ids]} adds or replaces one named
// individual. PUT /group_memberships
// otherwise records the asker as a member (joined groups answer "is_member" and
// "can_group_message" true, and the asker's directory entry lists the group) or not. POST /oncall/updates
// answers the known ids the directory has no on-call group for as "unknown" and the groups updated after the
// known time (whole seconds) as "updates"; nothing of either: an empty body.
class ContactsModule : public RestModule {
public:
    // What a person set as their presence; the directory answers it for the entry of their id.
    struct Presence {
        QString status;
        std::optional<QString> message;
        std::optional<qint64> forwardingOrvoId;
    };
    // Unset, or nothing for an id: the entry is online.
    void setPresenceOf(std::function<std::optional<Presence>(qint64)> presenceOf) {
        m_presenceOf = std::move(presenceOf);
    }
    std::optional<RestReply> handle(const RestCall& call) override;
    std::optional<RestReply> control(const QString& method, const QString& path,
                                     const QByteArray& body) override;
    // The members of a group of any kind (a messaging group's participants, the individuals
    // of an organisation, role or on-call group), which the SIP side relays a group MESSAGE
    // to; nothing for an id that is no group.
    std::optional<QList<qint64>> groupMembers(qint64 orvoId) const;

private:
    struct Individual {
        qint64 orvoId = 0;
        QString firstName;
        QString lastName;
        QList<qint64> groups;
        QString avatar;               // the picture's address; empty: none
        QString email;                // empty: user<id>@orvo.test
        std::optional<QString> title; // none: "Dr"; empty: null
        QString profession;           // empty: left out
        QString mobileNumber;         // empty: null
    };
    struct Group {
        qint64 orvoId = 0;
        QString name;
        bool role = false;
        bool onCall = false;
        bool multiparty = false;
        QList<qint64> members; // messaging groups only; the others list their members in the individuals
        qint64 updatedMs = 1700000000000;
        bool joined = false;       // the signed-in asker's membership of an organisation group
        bool canBroadcast = false; // an organisation group's "can_broadcast"
        QString privateKey;        // made on the first request that hands the key out
        QString publicKey;
        Json cloudStoreAccount; // the group's "pellary_account", or null
        Json shifts;            // an on-call group's "shifts", or null
    };

    Json individualMap(const Individual& individual) const;
    Json groupResource(const Group& group) const;
    Json onCallResource(const Group& group) const;
    RestReply page(const RestCall& call) const;
    RestReply onCallUpdates(const Json& known) const;
    RestReply changeMemberships(const Json& join, const Json& leave, std::optional<qint64> asker);
    RestReply entityInfo(const RestCall& call, qint64 orvoId);
    // POST /get_key for a group ("contact_type" "group" or "multiparty"): the group's pair,
    // the private key protected by the group's id; nothing for another contact type.
    std::optional<RestReply> groupKey(const RestCall& call);
    RestReply createMultiparty(const RestCall& call);
    RestReply modifyMultiparty(const RestCall& call);
    Json multipartyResource(const Group& group, std::optional<qint64> asker) const;
    // The group's key pair in the entity-info form ("orvo_id", "xhash", "pubkey", "privkey").
    Json keyAttributes(Group& group);
    Group* groupById(qint64 orvoId);

    QList<Individual> m_individuals; // by id
    QList<Group> m_groups;
    Json m_invitations = Json::array();
    QList<int> m_entityFailures;      // statuses of the next entity-info answers
    QMap<qint64, int> m_failingPages; // individuals page -> status
    QSet<qint64> m_refusedMemberships;
    qint64 m_nextMultipartyId = 950000;
    std::function<std::optional<Presence>(qint64)> m_presenceOf;
};

} // namespace orvo::localservice
