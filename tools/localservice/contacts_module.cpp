#include "contacts_module.h"

#include <algorithm>

namespace orvo::localservice {
namespace {

constexpr qint64 kGroupIds = 900000;
constexpr qint64 kRoleIds = 910000;
constexpr qint64 kOnCallIds = 920000;
// The seed control refuses directories larger than this.
constexpr qint64 kMaxSeed = 200000;

std::optional<qint64> positiveNumber(const QString& text) {
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    return ok && value > 0 ? std::optional(value) : std::nullopt;
}

qint64 countField(const Json& body, const char* key) {
    return body.contains(key) && body[key].is_number_integer()
               ? std::clamp<qint64>(body[key].get<qint64>(), 0, kMaxSeed)
               : 0;
}

Json dataList(const Json& items) {
    return Json{{"data", items}};
}

} // namespace

Json ContactsModule::individualMap(const Individual& individual) const {
    Json groups = Json::array();
    Json roles = Json::array();
    for (const qint64 id : individual.groups) {
        (id >= kRoleIds && id < kOnCallIds ? roles : groups).push_back(id);
    }
    return Json{{"orvo_id", individual.orvoId},
                {"first_name", toStd(individual.firstName)},
                {"middle_name", nullptr},
                {"last_name", toStd(individual.lastName)},
                {"display_name", toStd(individual.firstName + QLatin1Char(' ') + individual.lastName)},
                {"email", toStd(QStringLiteral("user%1@orvo.test").arg(individual.orvoId))},
                {"sip_uri", toStd(QStringLiteral("sip:%1@orvo.test").arg(individual.orvoId))},
                {"mobile_number", nullptr},
                {"presence_status", "online"},
                {"status", "active"},
                {"title", "Dr"},
                {"contact_origin", "organization"},
                {"service", false},
                {"pager_user", false},
                {"shared_group_orvo_ids", groups},
                {"shared_role_orvo_ids", roles},
                {"last_updated_epoch_msec", 1700000000000}};
}

Json ContactsModule::groupResource(const Group& group) const {
    qint64 members = 0;
    for (const Individual& individual : m_individuals) {
        members += individual.groups.contains(group.orvoId) ? 1 : 0;
    }
    return Json{{"type", "group_contact_extended"},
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
                  {"is_member", false},
                  {"last_updated_epoch_msec", 1700000000000}}}};
}

Json ContactsModule::onCallResource(const Group& group) const {
    Json members = Json::array();
    for (const Individual& individual : m_individuals) {
        if (individual.groups.contains(group.orvoId)) {
            members.push_back(std::to_string(individual.orvoId));
        }
    }
    return Json{{"type", "group_contact_extended"},
                {"attributes",
                 {{"orvo_id", group.orvoId},
                  {"name", toStd(group.name)},
                  {"oncall_group", true},
                  {"sip_uri", toStd(QStringLiteral("sip:oc%1@orvo.test").arg(group.orvoId))},
                  {"status", "active"},
                  {"member_orvo_ids", members},
                  {"last_updated_epoch_msec", 1700000000000}}}};
}

RestReply ContactsModule::page(const RestCall& call) const {
    const std::optional<qint64> user = positiveNumber(call.query("orvo_id"));
    const std::optional<qint64> pageNumber = positiveNumber(call.query("page"));
    const std::optional<qint64> perPage = positiveNumber(call.query("per_page"));
    if (!user || !pageNumber || !perPage || *perPage > 10000) {
        return errorReply(422, QStringLiteral("orvo_id, page and per_page are required"));
    }
    QList<const Individual*> visible;
    for (const Individual& individual : m_individuals) {
        if (individual.orvoId != *user) {
            visible.append(&individual);
        }
    }
    const qint64 total = std::max<qint64>(1, (visible.size() + *perPage - 1) / *perPage);
    Json data = Json::array();
    const qint64 first = (*pageNumber - 1) * *perPage;
    for (qint64 i = first; i < std::min<qint64>(first + *perPage, visible.size()); ++i) {
        data.push_back(Json{{"type", "contact"}, {"attributes", individualMap(*visible[i])}});
    }
    return RestReply{200, Json{{"total_pages", total}, {"page", *pageNumber}, {"data", data}}};
}

RestReply ContactsModule::entityInfo(qint64 orvoId) const {
    for (const Individual& individual : m_individuals) {
        if (individual.orvoId == orvoId) {
            return RestReply{
                200, Json{{"data", {{"type", "contact"}, {"attributes", individualMap(individual)}}}}};
        }
    }
    for (const Group& group : m_groups) {
        if (group.orvoId == orvoId) {
            return RestReply{200,
                             Json{{"data", group.onCall ? onCallResource(group) : groupResource(group)}}};
        }
    }
    return errorReply(404, QStringLiteral("No such contact"));
}

std::optional<RestReply> ContactsModule::handle(const RestCall& call) {
    const auto is = [&call](const char* method, const char* path) {
        return call.method == QLatin1String(method) && call.path == QLatin1String(path);
    };
    const auto idAfter = [&call](const char* prefix) -> std::optional<qint64> {
        const QLatin1String start(prefix);
        return call.path.startsWith(start) ? positiveNumber(call.path.mid(start.size())) : std::nullopt;
    };
    if (is("GET", "/profile/paginated_contacts")) {
        return page(call);
    }
    if (is("GET", "/profile/groups") || is("GET", "/profile/roles") || is("GET", "/oncall/groups")) {
        const bool roles = call.path.endsWith(QLatin1String("roles"));
        const bool onCall = call.path.startsWith(QLatin1String("/oncall"));
        Json items = Json::array();
        for (const Group& group : m_groups) {
            if (group.onCall == onCall && (onCall || group.role == roles)) {
                items.push_back(onCall ? onCallResource(group) : groupResource(group));
            }
        }
        return RestReply{200, dataList(items)};
    }
    if (call.method == QLatin1String("GET")) {
        if (const auto id = idAfter("/oncall/group/")) {
            for (const Group& group : m_groups) {
                if (group.orvoId == *id && group.onCall) {
                    return RestReply{200, Json{{"data", onCallResource(group)}}};
                }
            }
            return errorReply(404, QStringLiteral("No such on-call group"));
        }
        if (const auto id = idAfter("/contacts/group_members/")) {
            Json items = Json::array();
            for (const Individual& individual : m_individuals) {
                if (individual.groups.contains(*id)) {
                    items.push_back(Json{{"type", "contact"}, {"attributes", individualMap(individual)}});
                }
            }
            return RestReply{200, dataList(items)};
        }
        if (const auto id = idAfter("/contacts/get_entity_info/")) {
            return entityInfo(*id);
        }
    }
    if (is("POST", "/oncall/updates")) {
        if (!call.body.is_object() || !call.body.contains("known_oncall_groups") ||
            !call.body["known_oncall_groups"].is_array()) {
            return errorReply(422, QStringLiteral("known_oncall_groups is required"));
        }
        return RestReply{200, std::nullopt};
    }
    if (is("DELETE", "/contacts")) {
        const auto id = positiveNumber(textField(call.body, "contact_orvo_id"));
        if (!isStringField(call.body, "contact_orvo_id") || !id) {
            return errorReply(422, QStringLiteral("contact_orvo_id must be decimal text"));
        }
        m_individuals.removeIf([&id](const Individual& individual) { return individual.orvoId == *id; });
        return RestReply{204, std::nullopt};
    }
    if (is("PUT", "/group_memberships")) {
        const Json* data = call.body.is_object() && call.body.contains("data") ? &call.body["data"] : nullptr;
        if (!data || !data->is_object() || !data->contains("groups_orvo_ids_to_join") ||
            !data->contains("groups_orvo_ids_to_leave")) {
            return errorReply(
                422, QStringLiteral("groups_orvo_ids_to_join and groups_orvo_ids_to_leave are required"));
        }
        return RestReply{200, std::nullopt};
    }
    if (is("PUT", "/multiparties")) {
        if (!call.body.is_object() || !call.body.contains("multiparty_orvo_id") ||
            !call.body.contains("data")) {
            return errorReply(422, QStringLiteral("multiparty_orvo_id and data are required"));
        }
        return RestReply{200, Json{{"message", "Updated"}}};
    }
    if (call.method == QLatin1String("DELETE") && idAfter("/multiparties/")) {
        return RestReply{204, std::nullopt};
    }
    if (is("GET", "/invitations")) {
        Json items = Json::array();
        for (const Json& attributes : m_invitations) {
            items.push_back(Json{{"type", "invitation"}, {"attributes", attributes}});
        }
        return RestReply{200, dataList(items)};
    }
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

std::optional<RestReply> ContactsModule::control(const QString& method, const QString& path,
                                                 const QByteArray& body) {
    if (method != QLatin1String("POST") || !path.startsWith(QLatin1String("/__test/contacts/"))) {
        return std::nullopt;
    }
    const Json request = Json::parse(body.toStdString(), nullptr, false);
    if (!request.is_object()) {
        return errorReply(400, QStringLiteral("Expected a JSON object"));
    }
    if (path == QLatin1String("/__test/contacts/seed")) {
        m_individuals.clear();
        m_groups.clear();
        const qint64 firstId = request.contains("first_id") && request["first_id"].is_number_integer()
                                   ? request["first_id"].get<qint64>()
                                   : 10000;
        const qint64 groups = countField(request, "groups");
        const qint64 roles = countField(request, "roles");
        const qint64 onCall = countField(request, "oncall");
        for (qint64 i = 0; i < groups; ++i) {
            m_groups.append(Group{kGroupIds + i, QStringLiteral("Group %1").arg(i), false, false});
        }
        for (qint64 i = 0; i < roles; ++i) {
            m_groups.append(Group{kRoleIds + i, QStringLiteral("Role %1").arg(i), true, false});
        }
        for (qint64 i = 0; i < onCall; ++i) {
            m_groups.append(Group{kOnCallIds + i, QStringLiteral("On call %1").arg(i), false, true});
        }
        const qint64 individuals = countField(request, "individuals");
        for (qint64 i = 0; i < individuals; ++i) {
            Individual individual{
                firstId + i, QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i), {}};
            // Every individual belongs to one group, one role and one on-call group of each kind seeded.
            if (groups > 0)
                individual.groups.append(kGroupIds + i % groups);
            if (roles > 0)
                individual.groups.append(kRoleIds + i % roles);
            if (onCall > 0)
                individual.groups.append(kOnCallIds + i % onCall);
            m_individuals.append(individual);
        }
        return RestReply{200, Json{{"individuals", m_individuals.size()}, {"groups", m_groups.size()}}};
    }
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
        m_invitations = request["data"];
        return RestReply{200, Json::object()};
    }
    return errorReply(404, QStringLiteral("No such control"));
}

} // namespace orvo::localservice
