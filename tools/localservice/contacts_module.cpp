/*
 * Plays the contacts server for tests: it keeps a directory of individuals and groups in memory
 * and answers the REST calls that list, look up and change it. handle() matches method and path
 * and passes the longer cases to helpers, which build their JSON from the two lists, m_individuals
 * and m_groups. control() serves the test side: it seeds the directory, replaces single entries
 * and arranges failures that later REST calls run into. Membership is held in two ways: a
 * multiparty group lists its own members, while for other groups each individual lists the ids it
 * belongs to. Both entry points return nullopt for a request that is not theirs.
 */
#include "contacts_module.h"

#include <QSet>

#include <algorithm>

namespace orvo::localservice {
namespace {

// The seed control numbers groups, roles and on-call groups upwards from these bases.
// individualMap() depends on them too: it takes an id from 910000 to 919999 for a role and puts
// other ids among the groups.
constexpr qint64 kGroupIds = 900000;
constexpr qint64 kRoleIds = 910000;
constexpr qint64 kOnCallIds = 920000;
// The seed control refuses directories larger than this.
constexpr qint64 kMaxSeed = 200000;

// Gives nullopt for empty text, for text with anything but a number in it, for a number too large
// for 64 bits, and for zero or less. So "12" gives 12, while "0", "-3" and "12a" give nothing.
std::optional<qint64> positiveNumber(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

// A missing or non-integer count is taken as 0, and one out of range is moved to the nearest limit
// instead of being refused: 250000 becomes 200000 and -5 becomes 0.
qint64 countField(const Json& body, const char* key) {
    return body.contains(key) && body[key].is_number_integer()
               ? std::clamp<qint64>(body[key].get<qint64>(), 0, kMaxSeed)
               : 0;
}

Json dataList(const Json& items) {
    return Json{{"data", items}};
}

} // namespace

// Builds the attributes of one individual as the contact pages, the group member lists and the
// entity lookup serve them, so a change here shows in all three.
Json ContactsModule::individualMap(const Individual& individual) const {
    Json groups = Json::array();
    Json roles = Json::array();
    // An individual keeps all its ids in one list, and the number alone decides where each is
    // shown. With 900001, 910003 and 920005, the role list gets 910003 and the group list gets the
    // other two, on-call id included.
    for (const qint64 id : individual.groups) {
        (id >= kRoleIds && id < kOnCallIds ? roles : groups).push_back(id);
    }
    Json map{
        {"orvo_id", individual.orvoId},
        {"first_name", toStd(individual.firstName)},
        {"middle_name", nullptr},
        {"last_name", toStd(individual.lastName)},
        {"display_name", toStd(individual.firstName + QLatin1Char(' ') + individual.lastName)},
        {"email", toStd(individual.email.isEmpty() ? QStringLiteral("user%1@orvo.test").arg(individual.orvoId)
                                                   : individual.email)},
        {"sip_uri", toStd(QStringLiteral("sip:%1@orvo.test").arg(individual.orvoId))},
        {"mobile_number",
         individual.mobileNumber.isEmpty() ? Json(nullptr) : Json(toStd(individual.mobileNumber))},
        {"presence_status", "online"},
        {"status", "active"},
        {"title", !individual.title             ? Json("Dr")
                  : individual.title->isEmpty() ? Json(nullptr)
                                                : Json(toStd(*individual.title))},
        {"contact_origin", "organization"},
        {"service", false},
        {"pager_user", false},
        {"shared_group_orvo_ids", groups},
        {"shared_role_orvo_ids", roles},
        {"avatar", individual.avatar.isEmpty() ? Json(nullptr)
                                               : Json{{"url", toStd(individual.avatar)},
                                                      {"thumbnail_url", toStd(individual.avatar)}}},
        {"last_updated_epoch_msec", 1700000000000}};
    if (!individual.profession.isEmpty()) {
        map["profession"] = toStd(individual.profession);
    }
    // The presence callback may be unset, or may know nothing of this individual; then the
    // "online" from above stands and the message and forwarding keys are left out. With a
    // presence, both keys are there, as null when they have no value. The forwarding id goes out
    // as decimal text, unlike orvo_id.
    if (const auto presence = m_presenceOf ? m_presenceOf(individual.orvoId) : std::nullopt) {
        map["presence_status"] = toStd(presence->status);
        map["presence_message"] = presence->message ? Json(toStd(*presence->message)) : Json(nullptr);
        map["forwarding_orvo_id"] =
            presence->forwardingOrvoId ? Json(std::to_string(*presence->forwardingOrvoId)) : Json(nullptr);
    }
    return map;
}

// The member count comes from the individuals' own group lists, not from group.members, so it
// follows the directory as it changes. Each call walks all individuals, which makes listing many
// groups cost groups times individuals.
Json ContactsModule::groupResource(const Group& group) const {
    qint64 members = 0;
    for (const Individual& individual : m_individuals) {
        members += individual.groups.contains(group.orvoId) ? 1 : 0;
    }
    Json resource{{"type", "group_contact_extended"},
                  {"attributes",
                   {{"orvo_id", group.orvoId},
                    {"name", toStd(group.name)},
                    {"role_type", group.role},
                    {"oncall_group", false},
                    {"sip_uri", toStd(QStringLiteral("sip:g%1@orvo.test").arg(group.orvoId))},
                    {"open_membership", true},
                    {"organization_info",
                     {{"address", "1 Main St"}, {"city", "Town"}, {"state", "ST"}, {"zip", "00001"}}},
                    {"members_count", members},
                    {"non_members_count", 0},
                    {"is_member", group.joined},
                    {"can_group_message", group.joined},
                    {"can_broadcast", group.canBroadcast},
                    {"last_updated_epoch_msec", 1700000000000}}}};
    if (!group.cloudStoreAccount.is_null()) {
        resource["attributes"]["pellary_account"] = group.cloudStoreAccount;
    }
    return resource;
}

// Differs from groupResource() in ways a client can notice: members are listed by id, as decimal
// text, and can_group_message and shifts are left out altogether when they do not apply, rather
// than sent as false or null.
Json ContactsModule::onCallResource(const Group& group) const {
    Json members = Json::array();
    for (const Individual& individual : m_individuals) {
        if (individual.groups.contains(group.orvoId)) {
            members.push_back(std::to_string(individual.orvoId));
        }
    }
    Json resource{{"type", "group_contact_extended"},
                  {"attributes",
                   {{"orvo_id", group.orvoId},
                    {"name", toStd(group.name)},
                    {"oncall_group", true},
                    {"sip_uri", toStd(QStringLiteral("sip:oc%1@orvo.test").arg(group.orvoId))},
                    {"status", "active"},
                    {"member_orvo_ids", members},
                    {"last_updated_epoch_msec", 1700000000000}}}};
    if (group.joined) {
        resource["attributes"]["can_group_message"] = true;
    }
    if (!group.shifts.is_null()) {
        resource["attributes"]["shifts"] = group.shifts;
    }
    return resource;
}

// Compares what the client knows with the on-call groups held here: a newer group goes into
// updates, an id that matches no on-call group into unknown. Groups the client did not name are
// not reported. One malformed entry refuses the whole request with 422.
RestReply ContactsModule::onCallUpdates(const Json& known) const {
    Json updates = Json::array();
    Json unknown = Json::array();
    for (const Json& entry : known) {
        if (!entry.is_object() || !entry.contains("orvo_id") || !entry["orvo_id"].is_number_integer()) {
            return errorReply(422, QStringLiteral("each known on-call group needs an integer orvo_id"));
        }
        const qint64 id = entry["orvo_id"].get<qint64>();
        // A client that gives no time is taken to know the group as of second 0.
        const qint64 knownSeconds = entry.value("last_updated_epoch", qint64{0});
        const auto group = std::find_if(m_groups.begin(), m_groups.end(),
                                        [id](const Group& g) { return g.orvoId == id && g.onCall; });
        if (group == m_groups.end()) {
            // Clients send whole seconds, so the stored milliseconds are cut down before
            // comparing. A group updated at 1700000000900 counts as 1700000000 and is not sent to
            // a client that already knows that second; at 1700000001000 it would be.
            unknown.push_back(id);
        } else if (group->updatedMs / 1000 > knownSeconds) {
            updates.push_back(onCallResource(*group));
        }
    }
    // Nothing to report is a 200 without a body, not an object with two empty lists.
    if (updates.empty() && unknown.empty()) {
        return RestReply{200, std::nullopt};
    }
    return RestReply{200, Json{{"updates", updates}, {"unknown", unknown}}};
}

// Checks both lists completely before changing anything, so a request with one unknown or refused
// group leaves every membership as it was. The joined flag belongs to the group itself, while the
// asker's own entry records who the new member is.
RestReply ContactsModule::changeMemberships(const Json& join, const Json& leave,
                                            std::optional<qint64> asker) {
    if (!join.is_array() || !leave.is_array()) {
        return errorReply(422, QStringLiteral("the group lists must be lists"));
    }
    for (const Json* list : {&join, &leave}) {
        for (const Json& id : *list) {
            if (!id.is_number_integer() || !groupById(id.get<qint64>())) {
                return errorReply(422, QStringLiteral("unknown group"));
            }
            if (m_refusedMemberships.contains(id.get<qint64>())) {
                return errorReply(403, QStringLiteral("Membership change refused"));
            }
        }
    }
    // The asker's directory entry follows, so the group lists its new member and relays her
    // messages (and no longer once she has left).
    const auto entry = std::find_if(m_individuals.begin(), m_individuals.end(),
                                    [&](const Individual& individual) { return individual.orvoId == asker; });
    // groupById() can be dereferenced without a test because the loop above has already found each
    // id. Without a known asker, or one absent from the directory, entry is the end iterator and
    // the flag alone changes.
    for (const Json& id : join) {
        groupById(id.get<qint64>())->joined = true;
        if (entry != m_individuals.end() && !entry->groups.contains(id.get<qint64>())) {
            entry->groups.append(id.get<qint64>());
        }
    }
    // Runs after the joins, so a group named in both lists ends up left.
    for (const Json& id : leave) {
        groupById(id.get<qint64>())->joined = false;
        if (entry != m_individuals.end()) {
            entry->groups.removeAll(id.get<qint64>());
        }
    }
    return RestReply{200, std::nullopt};
}

// Serves one page of the directory without the asking user. Pages count from 1, and a page past
// the last one is answered with an empty list, not an error.
RestReply ContactsModule::page(const RestCall& call) const {
    const std::optional<qint64> user = positiveNumber(call.query("orvo_id"));
    const std::optional<qint64> pageNumber = positiveNumber(call.query("page"));
    const std::optional<qint64> perPage = positiveNumber(call.query("per_page"));
    if (!user || !pageNumber || !perPage || *perPage > 10000) {
        return errorReply(422, QStringLiteral("orvo_id, page and per_page are required"));
    }
    // Consulted after the parameters are checked, so a malformed request gets its 422 even for a
    // failing page. Reading the entry does not use it up: the page keeps failing until a control
    // clears it.
    if (const auto failing = m_failingPages.constFind(*pageNumber); failing != m_failingPages.constEnd()) {
        return errorReply(*failing, QStringLiteral("Contacts page failed"));
    }
    // Holds pointers into m_individuals, which is fine as long as nothing in this method changes
    // that list.
    QList<const Individual*> visible;
    for (const Individual& individual : m_individuals) {
        if (individual.orvoId != *user) {
            visible.append(&individual);
        }
    }
    // Rounds up, and reports one page even for an empty directory. With 25 visible entries and 10
    // per page, (25 + 9) / 10 gives 3 pages, and page 3 starts at index 20 and holds 5 entries.
    const qint64 total = std::max<qint64>(1, (visible.size() + *perPage - 1) / *perPage);
    Json data = Json::array();
    const qint64 first = (*pageNumber - 1) * *perPage;
    for (qint64 i = first; i < std::min<qint64>(first + *perPage, visible.size()); ++i) {
        data.push_back(Json{{"type", "contact"}, {"attributes", individualMap(*visible[i])}});
    }
    return RestReply{200, Json{{"total_pages", total}, {"page", *pageNumber}, {"data", data}}};
}

// Tells an unknown group from an empty one: nullopt means no group has this id, an empty list
// means the group has no members. A multiparty group answers from its own list, which may name ids
// that the directory does not hold.
std::optional<QList<qint64>> ContactsModule::groupMembers(qint64 orvoId) const {
    for (const Group& group : m_groups) {
        if (group.orvoId != orvoId) {
            continue;
        }
        if (group.multiparty) {
            return group.members;
        }
        QList<qint64> members;
        for (const Individual& individual : m_individuals) {
            if (individual.groups.contains(orvoId)) {
                members.append(individual.orvoId);
            }
        }
        return members;
    }
    return std::nullopt;
}

// Finds a group of whatever kind, so callers that need a certain kind check it themselves. The
// pointer leads into m_groups and must not be used after groups are added or removed.
ContactsModule::Group* ContactsModule::groupById(qint64 orvoId) {
    for (Group& group : m_groups) {
        if (group.orvoId == orvoId) {
            return &group;
        }
    }
    return nullptr;
}

// Takes the group by non-const reference because ensureKeyPair() works on its key fields directly;
// given a copy, a pair put there would be lost with it. Callers catch exceptions from the key
// functions and answer 500.
Json ContactsModule::keyAttributes(Group& group) {
    ensureKeyPair(group.privateKey, group.publicKey);
    return Json{{"orvo_id", group.orvoId},
                {"xhash", toStd(keyHash(group.publicKey))},
                {"pubkey", toStd(group.publicKey)},
                {"privkey", toStd(protectedPrivateKey(group.privateKey, QString::number(group.orvoId)))}};
}

// The asker is reported as no longer a participant just when the id is known and missing from the
// members; an unknown asker gets false. The stamp is the group's own and moves with each change
// made by modifyMultiparty().
Json ContactsModule::multipartyResource(const Group& group, std::optional<qint64> asker) const {
    Json participants = Json::array();
    for (const qint64 member : group.members) {
        participants.push_back(Json{{"orvo_id", member}});
    }
    return Json{{"type", "multiparty"},
                {"attributes",
                 {{"orvo_id", group.orvoId},
                  {"name", group.name.isEmpty() ? Json(nullptr) : Json(toStd(group.name))},
                  {"participants", participants},
                  {"nolonger_a_participant", asker && !group.members.contains(*asker)},
                  {"last_updated_epoch_msec", group.updatedMs}}}};
}

// Looks through the individuals first and then the groups, and answers 304 when the client's stamp
// equals the stored one. For a group the answer also carries its key pair, which the group lists
// do not.
RestReply ContactsModule::entityInfo(const RestCall& call, qint64 orvoId) {
    // Each arranged failure is used up by one request, whatever id it asks for. With 500 and 503
    // queued, the first two lookups fail in that order and the third is answered normally.
    if (!m_entityFailures.isEmpty()) {
        return errorReply(m_entityFailures.takeFirst(), QStringLiteral("Entity info failed"));
    }
    // A missing or unreadable stamp leaves stampGiven false, so the client gets the full answer.
    // The test is for equality: a stamp newer than the stored one also gets the full answer.
    bool stampGiven = false;
    const qint64 stamp = call.query("last_updated_epoch_msec").toLongLong(&stampGiven);
    const auto unchanged = [&](qint64 updatedMs) { return stampGiven && stamp == updatedMs; };
    for (const Individual& individual : m_individuals) {
        if (individual.orvoId == orvoId) {
            if (unchanged(1700000000000)) {
                return RestReply{304, std::nullopt};
            }
            return RestReply{
                200, Json{{"data", {{"type", "contact"}, {"attributes", individualMap(individual)}}}}};
        }
    }
    Group* group = groupById(orvoId);
    if (!group) {
        return errorReply(422, QStringLiteral("Unknown contact"));
    }
    if (unchanged(group->updatedMs)) {
        return RestReply{304, std::nullopt};
    }
    Json resource = group->multiparty ? multipartyResource(*group, call.orvoId)
                    : group->onCall   ? onCallResource(*group)
                                      : groupResource(*group);
    try {
        // Merges the key fields into the attributes already built; orvo_id is in both with the
        // same value, so overwriting it changes nothing.
        resource["attributes"].update(keyAttributes(*group));
    } catch (const std::exception& failure) {
        return errorReply(500, QString::fromStdString(failure.what()));
    }
    return RestReply{200, Json{{"data", resource}}};
}

std::optional<RestReply> ContactsModule::groupKey(const RestCall& call) {
    // Individuals are the service's own; a group is asked for by its kind on the wire.
    const QString kind = textField(call.body, "contact_type");
    if (kind != QLatin1String("group") && kind != QLatin1String("multiparty")) {
        return std::nullopt;
    }
    Group* group = call.body.contains("orvo_id") && call.body["orvo_id"].is_number_integer()
                       ? groupById(call.body["orvo_id"].get<qint64>())
                       : nullptr;
    // The kind asked for has to fit the group: "multiparty" for a multiparty group, "group" for
    // the others, roles and on-call groups included. A multiparty id asked for as "group" gets
    // 422, like an unknown id.
    if (!group || group->multiparty != (kind == QLatin1String("multiparty"))) {
        return errorReply(422, QStringLiteral("Unknown contact"));
    }
    try {
        Json attributes = keyAttributes(*group);
        // The key fields are the whole body here, without a data envelope, and the id the client
        // has just sent is left out.
        attributes.erase("orvo_id");
        return RestReply{200, attributes};
    } catch (const std::exception& failure) {
        return errorReply(500, QString::fromStdString(failure.what()));
    }
}

// Creates a group from the listed participants, dropping repeated ids, and adds the caller at the
// end if not listed. A call naming 5, 7 and 5 made by user 9 gives the members 5, 7 and 9.
RestReply ContactsModule::createMultiparty(const RestCall& call) {
    if (!isStringField(call.body, "password") || !call.body.contains("participants") ||
        !call.body["participants"].is_array()) {
        return errorReply(422, QStringLiteral("password and participants are required"));
    }
    Group group;
    // The number is taken before the participants are checked, so a request refused later leaves a
    // gap in the ids.
    group.orvoId = m_nextMultipartyId++;
    group.multiparty = true;
    group.name = textField(call.body, "name");
    for (const Json& participant : call.body["participants"]) {
        if (!participant.is_object() || !participant.contains("orvo_id") ||
            !participant["orvo_id"].is_number_integer()) {
            return errorReply(422, QStringLiteral("A participant needs an integer orvo_id"));
        }
        if (!group.members.contains(participant["orvo_id"].get<qint64>())) {
            group.members.append(participant["orvo_id"].get<qint64>());
        }
    }
    if (call.orvoId && !group.members.contains(*call.orvoId)) {
        group.members.append(*call.orvoId);
    }
    Json attributes;
    // The keys are made before the group is stored, so a failure here answers 500 and leaves no
    // group without keys behind.
    try {
        attributes = keyAttributes(group);
    } catch (const std::exception& failure) {
        return errorReply(500, QString::fromStdString(failure.what()));
    }
    attributes["name"] = toStd(group.name);
    m_groups.append(group);
    return RestReply{200, Json{{"data", {{"type", "multiparty"}, {"attributes", attributes}}}}};
}

// Changes the members of a stored multiparty group. The removals come after the additions, so an
// id in both lists ends up outside the group.
RestReply ContactsModule::modifyMultiparty(const RestCall& call) {
    const Json* data = call.body.is_object() && call.body.contains("data") ? &call.body["data"] : nullptr;
    if (!data || !data->is_object() || !call.body.contains("multiparty_orvo_id") ||
        !call.body["multiparty_orvo_id"].is_number_integer()) {
        return errorReply(422, QStringLiteral("multiparty_orvo_id and data are required"));
    }
    Group* group = groupById(call.body["multiparty_orvo_id"].get<qint64>());
    if (!group || !group->multiparty) {
        // A group made elsewhere: accepted, nothing to keep.
        return RestReply{200, Json{{"message", "Updated"}}};
    }
    // Reads one list of participants leniently: a missing key or a value that is not a list gives
    // no ids, and malformed items are skipped instead of failing the request.
    const auto ids = [data](const char* key) {
        QList<qint64> list;
        if (data->contains(key) && (*data)[key].is_array()) {
            for (const Json& item : (*data)[key]) {
                if (item.is_object() && item.contains("orvo_id") && item["orvo_id"].is_number_integer()) {
                    list.append(item["orvo_id"].get<qint64>());
                }
            }
        }
        return list;
    };
    for (const qint64 id : ids("participants_to_add")) {
        if (!group->members.contains(id)) {
            group->members.append(id);
        }
    }
    for (const qint64 id : ids("participants_to_remove")) {
        group->members.removeAll(id);
    }
    // Moves the stamp even when the members stay the same, so entityInfo() no longer answers 304
    // to a client holding the old one: a stamp of 5000 stops matching once it is 5001.
    ++group->updatedMs;
    return RestReply{200, Json{{"message", "Updated"}}};
}

// Tries the routes in turn and returns nullopt when none fits, leaving the request to whoever
// asked this module. Helpers that refuse a request return an error reply instead, which ends the
// search.
std::optional<RestReply> ContactsModule::handle(const RestCall& call) {
    const auto is = [&call](const char* method, const char* path) {
        return call.method == QLatin1String(method) && call.path == QLatin1String(path);
    };
    // Reads the id from the rest of the path, which must be a positive number and nothing else:
    // "/oncall/group/920001" gives 920001, while "/oncall/group/920001/x" gives nothing and the
    // route does not match.
    const auto idAfter = [&call](const char* prefix) -> std::optional<qint64> {
        const QLatin1String start(prefix);
        return call.path.startsWith(start) ? positiveNumber(call.path.mid(start.size())) : std::nullopt;
    };
    if (is("GET", "/profile/paginated_contacts")) {
        return page(call);
    }
    // One loop serves three lists. The on-call list takes each on-call group whatever its role
    // flag; the other two leave on-call groups out and are told apart by that flag. Multiparty
    // groups appear in none of them.
    if (is("GET", "/profile/groups") || is("GET", "/profile/roles") || is("GET", "/oncall/groups")) {
        const bool roles = call.path.endsWith(QLatin1String("roles"));
        const bool onCall = call.path.startsWith(QLatin1String("/oncall"));
        Json items = Json::array();
        for (const Group& group : m_groups) {
            if (!group.multiparty && group.onCall == onCall && (onCall || group.role == roles)) {
                items.push_back(onCall ? onCallResource(group) : groupResource(group));
            }
        }
        return RestReply{200, dataList(items)};
    }
    if (call.method == QLatin1String("GET")) {
        if (const auto id = idAfter("/oncall/group/")) {
            for (const Group& group : m_groups) {
                if (group.orvoId == *id && group.onCall && !group.multiparty) {
                    return RestReply{200, Json{{"data", onCallResource(group)}}};
                }
            }
            return errorReply(404, QStringLiteral("No such on-call group"));
        }
        // An id that belongs to no group is answered with an empty list, not an error. Members of
        // a multiparty group that have no entry in the directory are left out, since there are no
        // attributes to serve for them.
        if (const auto id = idAfter("/contacts/group_members/")) {
            // A messaging group lists its members itself; the others are in the individuals.
            QSet<qint64> listed;
            for (const Group& group : m_groups) {
                if (group.orvoId == *id && group.multiparty) {
                    listed = QSet<qint64>(group.members.begin(), group.members.end());
                }
            }
            // Written out member by member: a group of thousands is megabytes of JSON, and a
            // tree of it copied on its way to the socket cost more than building it.
            std::string text = R"({"data":[)";
            bool first = true;
            for (const Individual& individual : m_individuals) {
                if (individual.groups.contains(*id) || listed.contains(individual.orvoId)) {
                    Json item = Json::object();
                    item["type"] = "contact";
                    item["attributes"] = individualMap(individual);
                    text += first ? "" : ",";
                    // An indent of -1 keeps each item on one line. The replace handler puts a
                    // substitute character in place of invalid UTF-8, where the default would
                    // throw and lose the whole answer.
                    text += item.dump(-1, ' ', false, Json::error_handler_t::replace);
                    first = false;
                }
            }
            text += "]}";
            // The text is already finished JSON, so it goes into the raw field, and the content
            // type has to be set by hand.
            RestReply reply{200};
            reply.raw = QByteArray::fromStdString(text);
            reply.rawContentType = "application/json; charset=utf-8";
            return reply;
        }
        if (const auto id = idAfter("/contacts/get_entity_info/")) {
            return entityInfo(call, *id);
        }
    }
    if (is("POST", "/oncall/updates")) {
        if (!call.body.is_object() || !call.body.contains("known_oncall_groups") ||
            !call.body["known_oncall_groups"].is_array()) {
            return errorReply(422, QStringLiteral("known_oncall_groups is required"));
        }
        return onCallUpdates(call.body["known_oncall_groups"]);
    }
    if (is("DELETE", "/contacts")) {
        // The id has to arrive as a JSON string, not a number. Deleting an id that is not in the
        // directory is answered with 204 as well.
        const auto id = positiveNumber(textField(call.body, "contact_orvo_id"));
        if (!isStringField(call.body, "contact_orvo_id") || !id) {
            return errorReply(422, QStringLiteral("contact_orvo_id must be decimal text"));
        }
        m_individuals.removeIf([&id](const Individual& individual) { return individual.orvoId == *id; });
        return RestReply{204, std::nullopt};
    }
    if (is("PUT", "/group_memberships")) {
        // Just the presence of the two keys is checked here; changeMemberships() checks that they
        // hold lists and that the groups exist.
        const Json* data = call.body.is_object() && call.body.contains("data") ? &call.body["data"] : nullptr;
        if (!data || !data->is_object() || !data->contains("groups_orvo_ids_to_join") ||
            !data->contains("groups_orvo_ids_to_leave")) {
            return errorReply(
                422, QStringLiteral("groups_orvo_ids_to_join and groups_orvo_ids_to_leave are required"));
        }
        return changeMemberships((*data)["groups_orvo_ids_to_join"], (*data)["groups_orvo_ids_to_leave"],
                                 call.orvoId);
    }
    if (is("POST", "/contacts/create_multiparty")) {
        return createMultiparty(call);
    }
    if (is("POST", "/get_key")) {
        return groupKey(call);
    }
    if (is("PUT", "/multiparties")) {
        return modifyMultiparty(call);
    }
    if (call.method == QLatin1String("DELETE") && idAfter("/multiparties/")) {
        return RestReply{204, std::nullopt};
    }
    // Lists what the invitations control has stored, each item wrapped as the attributes of an
    // invitation.
    if (is("GET", "/invitations")) {
        Json items = Json::array();
        for (const Json& attributes : m_invitations) {
            items.push_back(Json{{"type", "invitation"}, {"attributes", attributes}});
        }
        return RestReply{200, dataList(items)};
    }
    // The answer is fixed and nothing is stored, so a new invitation does not appear in the list
    // served by GET.
    if (is("POST", "/invitations")) {
        if (!isStringField(call.body, "invitation_type") || !isStringField(call.body, "invitation_reason")) {
            return errorReply(422, QStringLiteral("invitation_type and invitation_reason are required"));
        }
        return RestReply{200, Json{{"invitation_url", "https://127.0.0.1/invite/1"},
                                   {"invitation_uuid", "00000000-0000-4000-8000-000000000001"},
                                   {"receiver_public_key", ""},
                                   {"sip_uri", "sip:invited@orvo.test"},
                                   {"receiver_orvo_id", 0}}};
    }
    // Checks the shape of the request and the four accepted words, then answers 200 without
    // touching the stored invitations.
    if (is("POST", "/invitations/actions")) {
        static const QStringList actions = {"accept", "cancel", "deny", "remind"};
        if (!call.body.is_object() || !call.body.contains("orvo_id") ||
            !isStringField(call.body, "confirmation_token") ||
            !actions.contains(textField(call.body, "status"))) {
            return errorReply(422, QStringLiteral("orvo_id, confirmation_token and status are required"));
        }
        return RestReply{200, std::nullopt};
    }
    return std::nullopt;
}

// Handles POST requests under /__test/contacts/ and leaves others to the caller by returning
// nullopt. Parsing is told not to throw: malformed text gives a discarded value, which is no
// object and so gets the 400.
std::optional<RestReply> ContactsModule::control(const QString& method, const QString& path,
                                                 const QByteArray& body) {
    if (method != QLatin1String("POST") || !path.startsWith(QLatin1String("/__test/contacts/"))) {
        return std::nullopt;
    }
    const Json request = Json::parse(body.toStdString(), nullptr, false);
    if (!request.is_object()) {
        return errorReply(400, QStringLiteral("Expected a JSON object"));
    }
    // Starts a new directory: individuals, groups, arranged failures and refused memberships are
    // dropped first. The stored invitations and the counter for new multiparty ids carry on as
    // they were.
    if (path == QLatin1String("/__test/contacts/seed")) {
        m_individuals.clear();
        m_groups.clear();
        m_entityFailures.clear();
        m_failingPages.clear();
        m_refusedMemberships.clear();
        const auto seeded = [](qint64 orvoId, QString name, bool role, bool onCall) {
            Group group;
            group.orvoId = orvoId;
            group.name = std::move(name);
            group.role = role;
            group.onCall = onCall;
            return group;
        };
        const qint64 firstId = request.contains("first_id") && request["first_id"].is_number_integer()
                                   ? request["first_id"].get<qint64>()
                                   : 10000;
        const qint64 groups = countField(request, "groups");
        const qint64 roles = countField(request, "roles");
        const qint64 onCall = countField(request, "oncall");
        for (qint64 i = 0; i < groups; ++i) {
            m_groups.append(seeded(kGroupIds + i, QStringLiteral("Group %1").arg(i), false, false));
        }
        for (qint64 i = 0; i < roles; ++i) {
            m_groups.append(seeded(kRoleIds + i, QStringLiteral("Role %1").arg(i), true, false));
        }
        for (qint64 i = 0; i < onCall; ++i) {
            m_groups.append(seeded(kOnCallIds + i, QStringLiteral("On call %1").arg(i), false, true));
        }
        const qint64 individuals = countField(request, "individuals");
        const QString avatar = request.contains("avatar") && request["avatar"].is_string()
                                   ? QString::fromStdString(request["avatar"].get<std::string>())
                                   : QString();
        for (qint64 i = 0; i < individuals; ++i) {
            // The values are given by position, so their order must follow the fields of
            // Individual. The email is left empty and the title unset, which individualMap() turns
            // into an address built from the id and the title "Dr".
            Individual individual{firstId + i,
                                  QStringLiteral("First%1").arg(i),
                                  QStringLiteral("Last%1").arg(i),
                                  {},
                                  avatar,
                                  {},
                                  {},
                                  {},
                                  {}};
            // Every individual belongs to one group, one role and one on-call group of each kind seeded.
            if (groups > 0)
                individual.groups.append(kGroupIds + i % groups);
            // The guard keeps the remainder from dividing by zero when none were seeded.
            // Individuals are spread in turn: with 3 roles, number 7 gets 7 % 3 = 1 and so role
            // 910001.
            if (roles > 0)
                individual.groups.append(kRoleIds + i % roles);
            if (onCall > 0)
                individual.groups.append(kOnCallIds + i % onCall);
            m_individuals.append(individual);
        }
        return RestReply{200, Json{{"individuals", m_individuals.size()}, {"groups", m_groups.size()}}};
    }
    // Takes ids of individuals and groups alike; values that are not integers are skipped, and ids
    // that match nothing are ignored.
    if (path == QLatin1String("/__test/contacts/remove")) {
        if (!request.contains("orvo_ids") || !request["orvo_ids"].is_array()) {
            return errorReply(400, QStringLiteral("orvo_ids is required"));
        }
        QSet<qint64> ids;
        for (const Json& id : request["orvo_ids"]) {
            if (id.is_number_integer()) {
                ids.insert(id.get<qint64>());
            }
        }
        m_individuals.removeIf(
            [&ids](const Individual& individual) { return ids.contains(individual.orvoId); });
        m_groups.removeIf([&ids](const Group& group) { return ids.contains(group.orvoId); });
        return RestReply{200, Json::object()};
    }
    if (path == QLatin1String("/__test/contacts/invitations")) {
        if (!request.contains("data") || !request["data"].is_array()) {
            return errorReply(400, QStringLiteral("data is required"));
        }
        // Replaces the whole list. The items are not checked and go out later just as given.
        m_invitations = request["data"];
        return RestReply{200, Json::object()};
    }
    // Adds a group or replaces the one with the same id. The new entry is built and checked in
    // full before anything is stored, so a refused request changes nothing. Replacing is complete:
    // a field the request leaves out goes back to its default instead of keeping its old value.
    if (path == QLatin1String("/__test/contacts/group")) {
        static const QStringList kinds = {"group", "role", "oncall", "multiparty"};
        const QString kind = textField(request, "kind");
        if (!request.contains("orvo_id") || !request["orvo_id"].is_number_integer() ||
            !kinds.contains(kind)) {
            return errorReply(400, QStringLiteral("orvo_id and kind are required"));
        }
        Group group;
        group.orvoId = request["orvo_id"].get<qint64>();
        group.name = textField(request, "name");
        group.role = kind == QLatin1String("role");
        group.onCall = kind == QLatin1String("oncall");
        group.multiparty = kind == QLatin1String("multiparty");
        if (request.contains("updated_ms") && request["updated_ms"].is_number_integer()) {
            group.updatedMs = request["updated_ms"].get<qint64>();
        }
        // These members matter for a multiparty group; for the other kinds, membership is read
        // from the individuals' own lists.
        if (request.contains("members") && request["members"].is_array()) {
            for (const Json& member : request["members"]) {
                if (member.is_number_integer()) {
                    group.members.append(member.get<qint64>());
                }
            }
        }
        // Counts as joined just for a JSON true; a missing value, a number or the text "true"
        // leaves the group not joined.
        group.joined =
            request.contains("joined") && request["joined"].is_boolean() && request["joined"].get<bool>();
        group.canBroadcast = request.contains("can_broadcast") && request["can_broadcast"].is_boolean() &&
                             request["can_broadcast"].get<bool>();
        if (request.contains("shifts")) {
            if (!group.onCall || !request["shifts"].is_array()) {
                return errorReply(400, QStringLiteral("shifts must be a list, for an on-call group"));
            }
            group.shifts = request["shifts"];
        }
        if (request.contains("pellary_account")) {
            const Json& account = request["pellary_account"];
            if (!account.is_object() || !account.contains("orvo_id") ||
                !account["orvo_id"].is_number_integer() || !isStringField(account, "sip_uri") ||
                !isStringField(account, "email") || !account.contains("manager") ||
                !account["manager"].is_boolean()) {
                return errorReply(
                    400, QStringLiteral("pellary_account needs orvo_id, sip_uri, email and manager"));
            }
            // Copied key by key, so that extra keys in the request do not reach the clients
            // through groupResource().
            group.cloudStoreAccount = Json{{"orvo_id", account["orvo_id"]},
                                           {"sip_uri", account["sip_uri"]},
                                           {"email", account["email"]},
                                           {"manager", account["manager"]}};
        }
        if (Group* stored = groupById(group.orvoId)) {
            // The key pair stays with the id.
            group.privateKey = stored->privateKey;
            group.publicKey = stored->publicKey;
            *stored = group;
        } else {
            m_groups.append(group);
        }
        // An id names either an individual or a group. entityInfo() searches the individuals
        // first, so one left with this id would hide the new group.
        m_individuals.removeIf(
            [&group](const Individual& individual) { return individual.orvoId == group.orvoId; });
        return RestReply{200, Json::object()};
    }
    if (path == QLatin1String("/__test/contacts/individual")) {
        if (!request.contains("orvo_id") || !request["orvo_id"].is_number_integer() ||
            !isStringField(request, "first_name") || !isStringField(request, "last_name")) {
            return errorReply(400, QStringLiteral("orvo_id, first_name and last_name are required"));
        }
        // Positional as in the seed, so the order must follow the fields of Individual. The group
        // ids are filled in below.
        Individual individual{request["orvo_id"].get<qint64>(),   textField(request, "first_name"),
                              textField(request, "last_name"),    {},
                              textField(request, "avatar"),       textField(request, "email"),
                              textField(request, "title"),        textField(request, "profession"),
                              textField(request, "mobile_number")};
        if (request.contains("groups") && request["groups"].is_array()) {
            for (const Json& id : request["groups"]) {
                if (id.is_number_integer()) {
                    individual.groups.append(id.get<qint64>());
                }
            }
        }
        // One row per id, in id order as the seeded directory keeps them.
        m_individuals.removeIf([&](const Individual& other) { return other.orvoId == individual.orvoId; });
        // The other half of the rule that an id names one entry: a group with this id gives way to
        // the individual.
        m_groups.removeIf([&](const Group& group) { return group.orvoId == individual.orvoId; });
        // Searched after the removal, because removing elements invalidates iterators. With 10000
        // and 10002 present, 10001 goes in before 10002; if no id is larger, the end iterator
        // makes this an append.
        const auto at =
            std::find_if(m_individuals.begin(), m_individuals.end(),
                         [&](const Individual& other) { return other.orvoId > individual.orvoId; });
        m_individuals.insert(at, individual);
        return RestReply{200, Json::object()};
    }
    if (path == QLatin1String("/__test/contacts/fail_page")) {
        if (!request.contains("page") || !request["page"].is_number_integer() ||
            !request.contains("status") || !request["status"].is_number_integer()) {
            return errorReply(400, QStringLiteral("page and status are required"));
        }
        const int status = request["status"].get<int>();
        // Status 0 lifts the failure and 400 to 599 sets one, replacing an earlier status for the
        // same page. Unlike the entity failures, it stays for each request until lifted or until
        // the directory is seeded again.
        if (status == 0) {
            m_failingPages.remove(request["page"].get<qint64>());
        } else if (status >= 400 && status < 600) {
            m_failingPages.insert(request["page"].get<qint64>(), status);
        } else {
            return errorReply(400, QStringLiteral("status must be 0 or an error status"));
        }
        return RestReply{200, Json::object()};
    }
    if (path == QLatin1String("/__test/contacts/refuse_membership")) {
        if (!request.contains("orvo_ids") || !request["orvo_ids"].is_array()) {
            return errorReply(400, QStringLiteral("orvo_ids is required"));
        }
        // Each call replaces the whole set, so an empty list allows all memberships again.
        m_refusedMemberships.clear();
        for (const Json& id : request["orvo_ids"]) {
            if (id.is_number_integer()) {
                m_refusedMemberships.insert(id.get<qint64>());
            }
        }
        return RestReply{200, Json::object()};
    }
    if (path == QLatin1String("/__test/contacts/entity_failures")) {
        if (!request.contains("statuses") || !request["statuses"].is_array()) {
            return errorReply(400, QStringLiteral("statuses is required"));
        }
        // Replaces the queue that entityInfo() uses up from the front. Values outside 400 to 599
        // are skipped rather than refused, so 500, 200 and 503 queue two failures.
        m_entityFailures.clear();
        for (const Json& status : request["statuses"]) {
            if (status.is_number_integer() && status.get<int>() >= 400 && status.get<int>() < 600) {
                m_entityFailures.append(status.get<int>());
            }
        }
        return RestReply{200, Json::object()};
    }
    // The prefix belongs to this module, so an unknown name below it is answered here with 404 and
    // not passed on.
    return errorReply(404, QStringLiteral("No such control"));
}

} // namespace orvo::localservice
