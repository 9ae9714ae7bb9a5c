/*
 * Checks how contact, group and invitation records are built from server JSON and which messages
 * they then allow. The contact and group readers accept a flat object or a resource with its
 * fields under attributes, and the two forms differ in key names, required fields and defaults.
 * The reading tests parse literal JSON and compare fields; the rule tests fill default-built
 * entities by hand and ask the derived methods. Copies get their own checks because copyWith
 * recomputes some fields. No state is shared between tests.
 */
#include "database/entities/group_entities.h"
#include "database/entities/individual_entity.h"
#include "database/entities/invitation_entity.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The view takes its length from the terminating zero, so a text passed here must not contain a
// zero byte.
Json parse(const char* text) {
    return json::parse(std::string_view(text));
}

TEST(ContactRecordsTest, IndividualFlatAndResourceFormsGiveTheSameRecord) {
    // The input needs cleaning in several places: padded names, a punctuated phone number, a
    // display name of blanks and a forwarding id given as text.
    const Json flat =
        parse(R"({"first_name":"  Ann ","last_name":"Lee ","orvo_id":77,"phone":"+1 (555) 01-23",
        "forwarding_orvo_id":"12","contact_origin":"org","service":false,"presence_status":"away",
        "shared_group_orvo_ids":[12,345],"last_updated_epoch_msec":1700000000123,"display_name":"   "})");
    const Json resource = Json{{"type", "contact_extended"}, {"attributes", flat}};
    const IndividualEntity a = IndividualEntity::fromMap(flat);
    const IndividualEntity b = IndividualEntity::fromMap(resource);
    // The flat form names no type and gets the default, while the resource form keeps the type it
    // was sent with.
    EXPECT_EQ(a.type, "contact");
    EXPECT_EQ(b.type, "contact_extended");
    EXPECT_EQ(a.firstName, "Ann");
    EXPECT_EQ(a.lastName, "Lee");
    // A display name of blanks counts as missing, so it is built from the trimmed first and last
    // names.
    EXPECT_EQ(a.displayName, "Ann Lee");
    // Only the digits are kept: "+1 (555) 01-23" becomes 15550123.
    EXPECT_EQ(a.phone, "15550123");
    // Absent optional names and numbers read as empty strings and do not fail the record.
    EXPECT_EQ(a.mobileNumber, "");
    EXPECT_EQ(a.middleName, "");
    EXPECT_EQ(a.forwardingOrvoId, 12);
    EXPECT_EQ(a.presenceStatus, PresenceStatus::away);
    EXPECT_EQ(a.sharedGroupOrvoIds, (std::vector<std::int64_t>{12, 345}));
    EXPECT_EQ(a.lastUpdatedAt.toMSecsSinceEpoch(), 1700000000123);
    EXPECT_EQ(a.contactType, OrvoContactType::user);
    EXPECT_TRUE(a.canSendAnyMessages());
    // The type is the one field in which the two forms differ here, so it is made equal before the
    // records are compared.
    IndividualEntity sameType = b;
    sameType.type = a.type;
    EXPECT_EQ(sameType, a);
}

TEST(ContactRecordsTest, MalformedIndividualsFail) {
    // Each text breaks a single rule. The id must be a number but the forwarding id must be text,
    // so the two are not interchangeable.
    const char* cases[] = {
        R"({"last_name":"Lee","orvo_id":1})",                                         // no first name
        R"({"first_name":"A","last_name":"Lee","orvo_id":"1"})",                      // id as text
        R"({"first_name":"A","last_name":"Lee","orvo_id":1,"forwarding_orvo_id":5})", // forwarding not text
        R"({"first_name":"A","last_name":"Lee","orvo_id":1,"last_updated_epoch_msec":"5"})",
    };
    for (const char* text : cases) {
        EXPECT_THROW(IndividualEntity::fromMap(parse(text)), JsonReadError) << text;
    }
}

TEST(ContactRecordsTest, OrganisationGroupCamelAndSnakeCase) {
    const Json camel = parse(R"({"orvoId":5,"name":"  ","roleType":true,"open_membership":true,
        "organizationInfo":{"address":"a","city":"c","state":"s","zip":"z"},"membersCount":3,
        "non_members_count":1,"groupAdmins":[9],"parent_group":{"orvo_id":2,"name":"P","acronym":"ICU"},
        "isStarred":true,"contact_activity_status":2,"last_updated_epoch_msec":"soon"})");
    const OrganizationGroupEntity flat = OrganizationGroupEntity::fromMap(camel);
    // The blank name is replaced by the parent's acronym and the group's id, ICU and 5. The
    // acronym is found under the snake case key, although the parent itself is not stored from it
    // below.
    EXPECT_EQ(flat.name, QStringLiteral("ICU · 5"));
    // The roleType flag decides between a role group and an organization group; the second input
    // lacks it and becomes the latter.
    EXPECT_EQ(flat.contactType, OrvoContactType::roleGroup);
    EXPECT_FALSE(flat.parentGroup.has_value()); // the stored parent is read from camel case
    EXPECT_TRUE(flat.isStarred);
    EXPECT_EQ(flat.activityStatus, ContactActivityStatus::deleted);
    EXPECT_EQ(flat.admins, (std::vector<std::int64_t>{9}));
    // The update time "soon" is not a number, so the current time is used; five seconds allow for
    // a slow run. An individual's update time given as text fails instead.
    EXPECT_LE(std::abs(flat.lastUpdatedAt.msecsTo(QDateTime::currentDateTime())), 5000);

    const Json snake = parse(R"({"type":"group_contact_extended","attributes":{"orvo_id":6,"name":"Ward",
        "open_membership":false,"organization_info":{"address":"a","city":"c","state":"s","zip":"z"},
        "members_count":0,"non_members_count":0,"can_group_message":true,"is_member":true,
        "parent_group":{"orvo_id":2,"name":"P"}}})");
    const OrganizationGroupEntity resource = OrganizationGroupEntity::fromMap(snake);
    EXPECT_EQ(resource.type, "group_contact_extended");
    EXPECT_EQ(resource.name, "Ward");
    EXPECT_EQ(resource.contactType, OrvoContactType::organizationGroup);
    // Stops the test if the parent is absent, since the next line dereferences it.
    ASSERT_TRUE(resource.parentGroup.has_value());
    EXPECT_EQ(resource.parentGroup->orvoId, 2);
    // No members stored yet: no group message, whatever the flags.
    EXPECT_FALSE(resource.canCreateGroupMessage());

    // A copy of the valid input with one key removed, so nothing else can cause the failure.
    Json noInfo = camel;
    noInfo.erase("organizationInfo");
    EXPECT_THROW(OrganizationGroupEntity::fromMap(noInfo), JsonReadError);
    Json badStatus = camel;
    // 4 is one past the last activity status, failed at 3. From JSON this raises JsonReadError,
    // where the column converter raises ArgumentError.
    badStatus["contact_activity_status"] = 4;
    EXPECT_THROW(OrganizationGroupEntity::fromMap(badStatus), JsonReadError);
}

TEST(ContactRecordsTest, OnCallFlatAndResourceForms) {
    const OnCallGroupEntity flat = OnCallGroupEntity::fromMap(parse(
        R"({"orvo_id":8,"name":" Night ","sip_uri":"s","status":"","members":[1,2],"can_broadcast":true})"));
    EXPECT_EQ(flat.name, "Night");
    // No count is sent; it comes from the length of the member list.
    EXPECT_EQ(flat.membersCount, 2);
    EXPECT_TRUE(flat.canCreateBroadcast());
    // In the resource form the members are under another key, and an id may be a number or numeric
    // text: 1 and "2" give 1 and 2.
    const OnCallGroupEntity numbers = OnCallGroupEntity::fromMap(
        parse(R"({"attributes":{"orvo_id":8,"name":"N","sip_uri":"s","member_orvo_ids":[1,"2"]}})"));
    EXPECT_EQ(numbers.members, (std::vector<std::int64_t>{1, 2}));
    // A missing status reads as empty in this form, but the flat form refuses a record without
    // one.
    EXPECT_EQ(numbers.status, "");
    const OnCallGroupEntity none =
        OnCallGroupEntity::fromMap(parse(R"({"attributes":{"orvo_id":8,"name":"N","sip_uri":"s"}})"));
    EXPECT_TRUE(none.members.empty());
    EXPECT_EQ(none.membersCount, 0);
    // An id that is not numeric fails the whole record; the group is not loaded with that member
    // left out.
    EXPECT_THROW(OnCallGroupEntity::fromMap(parse(
                     R"({"attributes":{"orvo_id":8,"name":"N","sip_uri":"s","member_orvo_ids":["x"]}})")),
                 JsonReadError);
    EXPECT_THROW(OnCallGroupEntity::fromMap(parse(R"({"orvo_id":8,"name":"N","sip_uri":"s","members":[1]})")),
                 JsonReadError); // flat form needs its status
}

TEST(ContactRecordsTest, DerivedRulesAndCopies) {
    IndividualEntity direct;
    direct.origin = QStringLiteral("direct");
    EXPECT_TRUE(direct.isNonOrvo());
    // A contact of direct origin can be messaged only once its user status is active, and a failed
    // activity status overrides even that.
    EXPECT_FALSE(direct.canSendAnyMessages());
    direct.user_status = QStringLiteral("active");
    EXPECT_TRUE(direct.canSendAnyMessages());
    direct.activityStatus = ContactActivityStatus::failed;
    EXPECT_FALSE(direct.canSendAnyMessages());
    EXPECT_FALSE(IndividualEntity{}.canSendAnyMessages()); // no origin

    IndividualEntity person;
    person.contactType = OrvoContactType::unknown;
    person.presenceMessage = QStringLiteral("busy");
    // The copy is not exact: an unknown contact type becomes user even when no change is asked
    // for.
    EXPECT_EQ(person.copyWith({}).contactType, OrvoContactType::user);
    EXPECT_EQ(person.copyWith({}).presenceMessage, "busy");
    // The change is itself optional and holds an optional. Leaving it out keeps the message, as
    // above, while passing an empty one clears it.
    EXPECT_FALSE(person.copyWith({.presenceMessage = Optional<QString>()}).presenceMessage.has_value());

    MessagingGroupEntity group;
    group.members = {5, 7};
    group.membersCount = 9;
    // New members replace the count as well, so the 9 set by hand becomes 3.
    EXPECT_EQ(group.copyWith({.members = std::vector<std::int64_t>{1, 2, 3}}).membersCount, 3);
    EXPECT_FALSE(group.canCreateBroadcast());

    OrganizationGroupEntity org;
    org.membersCount = 4;
    org.roleType = true;
    OrganizationGroupEntity withMembers = org.copyWith({.members = std::vector<IndividualEntity>{person}});
    // Unlike the messaging group, this copy keeps the count it had: 4, although one member was
    // given.
    EXPECT_EQ(withMembers.membersCount, 4);
    EXPECT_EQ(withMembers.contactType, OrvoContactType::roleGroup);
    EXPECT_EQ(withMembers, org.copyWith({})); // members take no part in equality

    OnCallGroupEntity onCall;
    onCall.canGroupMessage = true;
    // The permission flag alone makes this a member, yet creating a group message also needs
    // someone in the group.
    EXPECT_TRUE(onCall.isGroupMember());
    EXPECT_FALSE(onCall.canCreateGroupMessage()); // no members

    // The cast picks the shared base, so only what the group has in common with a person is used.
    // The contact type carries over, and with no name the id is shown.
    const IndividualEntity fromGroup =
        IndividualEntity::fromBaseContact(static_cast<const ContactEntityBase&>(org));
    EXPECT_EQ(fromGroup.contactType, org.contactType);
    EXPECT_EQ(fromGroup.formattedName(), QString::number(org.orvoId));
}

// Which kinds of message a group offers: a group message needs members and membership, a
// broadcast only the group's leave, and a gone group offers neither.
TEST(ContactRecordsTest, GroupsOfferGroupMessagesAndBroadcastsByTheirFlagsMembersAndStatus) {
    // The last two columns are the expected answers, and the name is printed when a row fails.
    const struct {
        const char* name;
        std::int64_t membersCount;
        bool isMember;
        ContactActivityStatus status;
        bool groupMessage;
        bool broadcast;
    } cases[] = {
        {"member of a group with members", 3, true, ContactActivityStatus::active, true, true},
        {"no members", 0, true, ContactActivityStatus::active, false, true},
        {"not a member", 3, false, ContactActivityStatus::syncing, false, true},
        {"failed", 3, true, ContactActivityStatus::failed, false, false},
        {"deleted", 3, true, ContactActivityStatus::deleted, false, false},
    };
    for (const auto& c : cases) {
        OrganizationGroupEntity org;
        // Both permission flags are on in every row, so the answers vary only with the member
        // count, membership and status.
        org.canGroupMessage = org.canBroadcast = true;
        org.membersCount = c.membersCount;
        org.isMember = c.isMember;
        org.activityStatus = c.status;
        EXPECT_EQ(org.canCreateGroupMessage(), c.groupMessage) << c.name;
        EXPECT_EQ(org.canCreateBroadcast(), c.broadcast) << c.name;
        EXPECT_EQ(org.canSendAnyMessages(), c.groupMessage || c.broadcast) << c.name;
    }
    // Members are present but the user is not one of them, which rules out group messages.
    // Rejoining restores them without any permission flag, while broadcasts stay refused.
    MessagingGroupEntity left;
    left.members = {5, 7};
    left.isMember = false;
    EXPECT_FALSE(left.canSendAnyMessages());
    EXPECT_FALSE(left.canCreateBroadcast());
    left.isMember = true;
    EXPECT_TRUE(left.canCreateGroupMessage());
    EXPECT_FALSE(left.canCreateBroadcast());

    OrganizationGroupEntity unnamed;
    unnamed.orvoId = 77;
    EXPECT_EQ(unnamed.formattedName(), QStringLiteral("77"));
    // The name order makes no difference when there is only an id to show.
    EXPECT_EQ(unnamed.formatName(ContactsNameOrder::lastNameFirstName), QStringLiteral("77"));
}

TEST(ContactRecordsTest, InvitationFromApiMap) {
    const Json element = parse(R"({"attributes":{"orvo_id":3,"invited_at":1700000000,"first_name":null,
        "last_name":"Lee","connection_state":"accepted","invitation_sent":true,"confirmation_token":"t"}})");
    const InvitationEntity invitation = InvitationEntity::fromApiMap(element);
    EXPECT_EQ(invitation.firstName, "");
    // The invitation time arrives in seconds and is multiplied by 1000, whereas the contacts'
    // update times are already in milliseconds.
    EXPECT_EQ(invitation.invited_at.toMSecsSinceEpoch(), 1700000000000);
    EXPECT_EQ(invitation.status, InvitationStatus::accepted);
    EXPECT_TRUE(invitation.invitation_sent);
    Json unknown = element;
    unknown["attributes"]["connection_state"] = "maybe";
    // Accepts any exception, so the type thrown for an unknown connection state is not fixed by
    // this test.
    EXPECT_ANY_THROW(InvitationEntity::fromApiMap(unknown));
    Json noFlag = element;
    // The key must be erased inside attributes, where the fields are read. A missing flag fails
    // the record, while the null first name above became an empty string.
    noFlag["attributes"].erase("invitation_sent");
    EXPECT_THROW(InvitationEntity::fromApiMap(noFlag), JsonReadError);
}

} // namespace
} // namespace orvo
