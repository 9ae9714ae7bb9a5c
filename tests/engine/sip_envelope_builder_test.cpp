// The envelopes of one outgoing message: the own copy, then the recipients' copy
// with the headers that depend on whom it goes to.
#include "engine/sip_envelope_builder.h"
#include "foundation/errors/argument_error.h"

#include <gtest/gtest.h>

namespace orvo {
namespace {

// The sender of each message here, and also the address of the own copy.
constexpr qint64 kSipEnvelopeBuilderAlice = 1001;
constexpr qint64 kGroup = 7001;

ChatMessageEntity sipEnvelopeBuilderMessage() {
    ChatMessageEntity m;
    m.uuid = QStringLiteral("call-1");
    m.conversationUuid = QStringLiteral("conv-1");
    // The fixed time is what the X-created header is checked against, in whole seconds:
    // at=1700000000;.
    m.createdAt = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    m.senderOrvoId = kSipEnvelopeBuilderAlice;
    m.text = QStringLiteral("hello");
    return m;
}

ConversationEntity sipEnvelopeBuilderConversation(OrvoContactType type,
                                                  ConversationType kind = ConversationType::chat) {
    ConversationEntity c;
    c.uuid = QStringLiteral("conv-1");
    // The contact is 7001 even when the type is user, so a difference between the cases comes from
    // the type, the members or the archive list, not from the id.
    c.contactOrvoId = kGroup;
    c.contactType = type;
    c.type = kind;
    return c;
}

struct RecipientCase {
    // The name also becomes the suffix of the generated test, so it must be unique and hold only
    // letters, digits or underscores.
    const char* name;
    OrvoContactType type;
    // No value means that no member list is given; the scope header is then expected to be absent,
    // even for a role group.
    std::optional<QList<qint64>> members;
    // A QSet has no fixed order, so the builder has to sort the ids for the header to be
    // predictable: 42, 7, 19 must come out as 7;19;42.
    QSet<qint64> archiveTo;
    // Expected values; nullopt: the header must be absent.
    std::optional<QString> multiparty, groupMessage, scope, alsoNotify;
};

class RecipientHeaders : public ::testing::TestWithParam<RecipientCase> {};

TEST_P(RecipientHeaders, DependOnTheRecipientKind) {
    const RecipientCase& c = GetParam();
    const SipEnvelopeBuilder builder(kSipEnvelopeBuilderAlice, QStringLiteral("Alice A"),
                                     QStringLiteral("sip.example"));
    const ConversationEntity conv = sipEnvelopeBuilderConversation(c.type);
    // The own copy is built first because forRecipients takes it as its starting point. Call id
    // and data must come out equal, so that both copies are the same message.
    const SipJsonMessage own = builder.ownCopy(sipEnvelopeBuilderMessage(), conv, std::nullopt);
    EXPECT_EQ(own.recipient.id, QString::number(kSipEnvelopeBuilderAlice));
    // The push request belongs to the recipients' copy alone; the sender's own copy must not carry
    // it.
    EXPECT_FALSE(own.headers.contains(QStringLiteral("X-pushnotify")));

    const BaseOrvoContact to{QString::number(kGroup), c.type};
    const SipJsonMessage out = builder.forRecipients(own, conv, to, c.members, c.archiveTo);
    EXPECT_EQ(out.recipient, to);
    EXPECT_EQ(out.callId, own.callId);
    EXPECT_EQ(out.data, own.data);
    EXPECT_EQ(out.headers.value(QStringLiteral("X-pushnotify")), QStringLiteral("yes"));
    EXPECT_EQ(out.headers.value(QStringLiteral("X-sendername")), QStringLiteral("Alice A"));
    EXPECT_EQ(out.headers.value(QStringLiteral("X-created")), QStringLiteral("at=1700000000;"));
    // These four expectations are optionals, so for an absent header the lookup must give no
    // value; an empty string would not compare equal.
    EXPECT_EQ(out.headers.value(QStringLiteral("X-multiparty")), c.multiparty);
    EXPECT_EQ(out.headers.value(QStringLiteral("X-groupmessage")), c.groupMessage);
    EXPECT_EQ(out.headers.value(QStringLiteral("X-recipient-scope")), c.scope);
    EXPECT_EQ(out.headers.value(QStringLiteral("X-also-notify")), c.alsoNotify);
}

// The group's id joined to the domain that the test passes to the builder. All three group kinds
// expect it, and the individual cases expect no such header.
const QString kMultiparty = QStringLiteral("7001@sip.example");

// The values follow the field order of RecipientCase, where {} is an empty set for the archive
// list and an absent header after it. A messaging group is marked "no" in X-groupmessage, on-call
// and role groups "yes". The members keep their given order, 3,1,2, unlike the archive ids, which
// are sorted.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RecipientHeaders,
    ::testing::Values(RecipientCase{"individual", OrvoContactType::user, std::nullopt, {}, {}, {}, {}, {}},
                      RecipientCase{"messagingGroup",
                                    OrvoContactType::messagingGroup,
                                    std::nullopt,
                                    {},
                                    kMultiparty,
                                    QStringLiteral("no"),
                                    {},
                                    {}},
                      RecipientCase{"onCallGroupWithMembers",
                                    OrvoContactType::onCallGroup,
                                    QList<qint64>{3, 1, 2},
                                    {},
                                    kMultiparty,
                                    QStringLiteral("yes"),
                                    QStringLiteral("3,1,2"),
                                    {}},
                      RecipientCase{"roleGroupWithoutMembers",
                                    OrvoContactType::roleGroup,
                                    std::nullopt,
                                    {},
                                    kMultiparty,
                                    QStringLiteral("yes"),
                                    {},
                                    {}},
                      RecipientCase{"archivedInIdOrder",
                                    OrvoContactType::user,
                                    std::nullopt,
                                    QSet<qint64>{42, 7, 19},
                                    {},
                                    {},
                                    {},
                                    QStringLiteral("7;19;42")}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SipEnvelopeBuilder, ABroadcastIsMarkedInBothCopies) {
    const SipEnvelopeBuilder builder(kSipEnvelopeBuilderAlice, QStringLiteral("Alice A"),
                                     QStringLiteral("sip.example"));
    // The contact type is a plain user, so the mark can only come from the conversation's own
    // type.
    const ConversationEntity conv =
        sipEnvelopeBuilderConversation(OrvoContactType::user, ConversationType::sentBroadcast);
    const SipJsonMessage own = builder.ownCopy(sipEnvelopeBuilderMessage(), conv, std::nullopt);
    EXPECT_EQ(own.headers.value(QStringLiteral("X-group-broadcast")), QStringLiteral("yes"));
    const SipJsonMessage out =
        builder.forRecipients(own, conv, {QStringLiteral("5"), OrvoContactType::user}, std::nullopt, {});
    EXPECT_EQ(out.headers.value(QStringLiteral("X-group-broadcast")), QStringLiteral("yes"));
}

TEST(SipEnvelopeBuilder, TheReplyTargetComesBeforeTheRedirectAndABadRedirectIsRefused) {
    ChatMessageEntity m = sipEnvelopeBuilderMessage();
    ConversationEntity c = sipEnvelopeBuilderConversation(OrvoContactType::user);
    // With neither a reply target nor a redirect set there is no target, which is not an error.
    EXPECT_EQ(SipEnvelopeBuilder::redirectTarget(m, c), std::nullopt);
    c.redirectOrvoId = QStringLiteral("55");
    EXPECT_EQ(SipEnvelopeBuilder::redirectTarget(m, c), 55);
    // Both are set now, the redirect to 55 and the reply to 66, and the reply wins.
    m.responseToOrvoId = 66;
    EXPECT_EQ(SipEnvelopeBuilder::redirectTarget(m, c), 66);
    // The reply target has to be cleared first: as it takes precedence, the malformed redirect
    // below might otherwise not decide the result.
    m.responseToOrvoId.reset();
    // The text begins with a valid number, so reading only the leading digits would give 55. The
    // whole string must be a number, and anything else throws instead of counting as no redirect.
    c.redirectOrvoId = QStringLiteral("55; DROP");
    EXPECT_THROW(SipEnvelopeBuilder::redirectTarget(m, c), ArgumentError);
}

} // namespace
} // namespace orvo
