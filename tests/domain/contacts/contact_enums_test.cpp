/*
 * Fixes the stored numbers, names and wire strings of the contact enums, and the rules that turn
 * incoming text back into them. The two readers differ on unknown text: the contact type reader
 * throws an argument error that quotes the text, while the presence reader falls back to offline
 * and logs an error. The presence tests therefore run on a fixture that starts logging in a
 * scratch folder and reads the log file back.
 */
#include "domain/contacts/contact_activity_status.h"
#include "domain/contacts/orvo_contact_type.h"
#include "domain/contacts/presence_status.h"
#include "domain/enum_table.h"
#include "foundation/log/app_log.h"
#include "support/test_support.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

using test::argumentErrorOf;
using test::expectEnumTable;

TEST(ContactEnumsTest, StoredIndicesNamesAndWireStrings) {
    using T = OrvoContactType;
    // Each row holds the value, its index, its name and its wire string. Three group types share
    // the wire string "group", so writing a type loses which of the three it was.
    expectEnumTable<T>("OrvoContactType", {
                                              {T::unknown, 0, "unknown", ""},
                                              {T::user, 1, "user", "user"},
                                              {T::organizationGroup, 2, "organizationGroup", "group"},
                                              {T::messagingGroup, 3, "messagingGroup", "mp"},
                                              {T::onCallGroup, 4, "onCallGroup", "group"},
                                              {T::roleGroup, 5, "roleGroup", "group"},
                                          });
    using P = PresenceStatus;
    // Here the wire string equals the name for each value.
    expectEnumTable<P>("PresenceStatus", {
                                             {P::online, 0, "online", "online"},
                                             {P::away, 1, "away", "away"},
                                             {P::dnd, 2, "dnd", "dnd"},
                                             {P::offline, 3, "offline", "offline"},
                                         });
    using A = ContactActivityStatus;
    // This enum has no wire string, so the rows stop at the name.
    expectEnumTable<A>("ContactActivityStatus", {
                                                    {A::active, 0, "active"},
                                                    {A::syncing, 1, "syncing"},
                                                    {A::deleted, 2, "deleted"},
                                                    {A::failed, 3, "failed"},
                                                });
}

TEST(ContactEnumsTest, ContactTypeGroupsAndProperties) {
    using T = OrvoContactType;
    // The two flags are opposites in each row: a type is either a group or one of unknown and
    // user. A new type needs a row here and a place on one side.
    const struct {
        T type;
        bool group;
        bool unknownOrUser;
    } cases[] = {
        {T::unknown, false, true},        {T::user, false, true},        {T::organizationGroup, true, false},
        {T::messagingGroup, true, false}, {T::onCallGroup, true, false}, {T::roleGroup, true, false},
    };
    for (const auto& c : cases) {
        // Names the row in a failure message, since the rows all fail on the same source lines.
        SCOPED_TRACE(toName(c.type).toStdString());
        EXPECT_EQ(isGroup(c.type), c.group);
        EXPECT_EQ(isUnknownOrUser(c.type), c.unknownOrUser);
    }
    EXPECT_FALSE(isDeletedOrFailed(ContactActivityStatus::active));
    EXPECT_FALSE(isDeletedOrFailed(ContactActivityStatus::syncing));
    EXPECT_TRUE(isDeletedOrFailed(ContactActivityStatus::deleted));
    EXPECT_TRUE(isDeletedOrFailed(ContactActivityStatus::failed));
}

TEST(ContactEnumsTest, ResolveFromApiIgnoresCaseAndKeepsTheTextInItsError) {
    using T = OrvoContactType;
    // Empty text is a valid input and means unknown. "role" is accepted for roleGroup although
    // toWire never writes it.
    const struct {
        const char* text;
        T expected;
    } cases[] = {
        {"", T::unknown},
        {"user", T::user},
        {"USER", T::user},
        {"group", T::organizationGroup},
        {"GROUP", T::organizationGroup},
        {"role", T::roleGroup},
        {"Mp", T::messagingGroup},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(orvoContactTypeResolveFromApi(c.text), c.expected) << c.text;
    }
    // The API string of roleGroup is "group", which reads back as organizationGroup.
    EXPECT_EQ(orvoContactTypeResolveFromApi(toWire(T::roleGroup)), T::organizationGroup);
    // The enum's own name form is not API text, so "onCall" is refused.
    EXPECT_EQ(argumentErrorOf([] { orvoContactTypeResolveFromApi("onCall"); }),
              "Value \"onCall\" can't be converted to the OrvoContactType.");
    // Spaces are not trimmed, and the error keeps the leading space so that the cause can be seen.
    EXPECT_EQ(argumentErrorOf([] { orvoContactTypeResolveFromApi(" user"); }),
              "Value \" user\" can't be converted to the OrvoContactType.");
}

// Gives each test a freshly started log whose file lies in a scratch support folder.
class PresenceStatusFromTest : public ::testing::Test {
protected:
    // m_support is a member, so it is built before SetUp runs and the folder is in place when
    // logging starts. The reset comes first to drop log state left by an earlier test.
    void SetUp() override {
        AppLog::resetForTesting();
        AppLog::initialize();
    }
    // Runs before m_support is destroyed, so logging is shut down while its folder still exists.
    void TearDown() override { AppLog::resetForTesting(); }
    // Flushes first, because lines still waiting to be written would be missing from the file.
    QString logText() {
        AppLog::flushLogsFile();
        return test::readText(m_support.file("logs/app_log_00.txt"));
    }

    test::ScratchSupportDir m_support;
};

TEST_F(PresenceStatusFromTest, ReadsNamesExactlyAndLogsUnknownTexts) {
    // An absent status is a normal case: it reads as offline and, as the log check below shows,
    // without a complaint.
    EXPECT_EQ(presenceStatusFrom(std::nullopt), PresenceStatus::offline);
    EXPECT_EQ(presenceStatusFrom(QString("online")), PresenceStatus::online);
    EXPECT_EQ(presenceStatusFrom(QString("away")), PresenceStatus::away);
    EXPECT_EQ(presenceStatusFrom(QString("dnd")), PresenceStatus::dnd);
    EXPECT_EQ(presenceStatusFrom(QString("offline")), PresenceStatus::offline);
    // This has to come before the unknown text is tried, because that adds the very message looked
    // for here.
    EXPECT_FALSE(logText().contains("doesn't match"));

    // Case counts here, unlike in the contact type reader, so "Online" is unknown and falls back
    // to offline.
    EXPECT_EQ(presenceStatusFrom(QString("Online")), PresenceStatus::offline);
    const QString log = logText();
    EXPECT_TRUE(log.contains("ERROR")) << log.toStdString();
    EXPECT_TRUE(log.contains("Online doesn't match PresenceStatus values")) << log.toStdString();
}

} // namespace
} // namespace orvo
