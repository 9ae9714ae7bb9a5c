// The operations of the open conversation on single messages and its sending, with
// alice's chat engine connected to the stand-in over TLS.
#include "database/repositories/keys_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "features/conversation/conversation_fixture.h"
#include "support/engine_peer_process.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace orvo {
namespace {

using test::await;

class ChatRoomOperationsTest : public test::ConversationTest {
protected:
    // The base fixture has to be set up before startEngine, which builds on it.
    void SetUp() override {
        test::ConversationTest::SetUp();
        startEngine();
    }

    // Resolves a preference to the asset path in the same form as the entries of the played list,
    // so the two can be compared directly.
    QString soundOf(const SoundPreference& preference) const {
        return SoundManager::assetPath(preference.soundName);
    }

    // A stored file, and Bob's message `uuid` carrying it.
    static MediaFileEntity storeAttachedMessage(const ConversationEntity& conversation, const QString& uuid,
                                                const QString& name, const QString& mime,
                                                MediaFileType type) {
        // The file row is written first because the message refers to it by the id the database
        // hands back. The returned entity is the stored one, so callers can compare its id with
        // what the room shows.
        MediaFileEntity file;
        file.fileName = name;
        // Takes the part after the last dot: "report.pdf" gives "pdf".
        file.fileExt = name.section(QLatin1Char('.'), -1);
        file.mime = mime;
        file.mediaType = type;
        file.timestamp = QDateTime::currentDateTimeUtc();
        const MediaFileEntity stored = await(MediaFilesRepository::upsertMediaFile(file));
        ChatMessageEntity message = test::chatMessage(uuid, conversation.uuid, 1002, test::recent(1));
        message.mediaFileId = stored.id;
        message.mediaFileType = type;
        await(ChatRepository::insertChatMessage(message));
        return stored;
    }

    // Counts rows in the database, not the room's loaded window, so a message stored twice would
    // show up here even if the list hid it.
    int messageCount(const QString& conversation) {
        return int(await(ChatRepository::getAllMessagesByConversationUuid(conversation)).size());
    }

    static constexpr std::int64_t kNightShift = 7000;

    // Ten ids, 1001 to 1010, the upper bound being exclusive. Alice is 1001 and Bob 1002. The
    // range has to agree with the seed request in publishNightShift, which asks for ten
    // individuals from 1001.
    static std::vector<std::int64_t> nightShiftMembers() {
        std::vector<std::int64_t> ids;
        for (std::int64_t id = 1001; id < 1011; ++id) {
            ids.push_back(id);
        }
        return ids;
    }

    // A cached messaging group of ten, Alice among them, and its conversation.
    ConversationEntity storeNightShift() {
        // This fills the local cache and tells the directory nothing. A test chooses whether the
        // directory agrees by calling publishNightShift or leaving it out, and the room's
        // background refresh then ends differently.
        MessagingGroupEntity group;
        group.orvoId = kNightShift;
        group.contactType = OrvoContactType::messagingGroup;
        group.name = QStringLiteral("Night shift");
        group.isMember = true;
        group.members = nightShiftMembers();
        // Each member gets a contact row of their own, named M1001 to M1010, so the room can
        // resolve the group's member ids to contacts.
        for (const std::int64_t id : group.members) {
            await(ContactsRepository::upsertIndividual(test::person(id, QStringLiteral("M%1").arg(id))));
        }
        // Derived from the list so that the count and the members cannot disagree; here it is 10.
        group.membersCount = std::int64_t(group.members.size());
        await(ContactsRepository::upsertMessagingGroup(group));
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = QStringLiteral("c-group");
        c.contactOrvoId = kNightShift;
        c.contactType = OrvoContactType::messagingGroup;
        return await(ChatRepository::insertConversation(c));
    }

    // The directory knows the group and every member, as the server does for a group one is in.
    void publishNightShift() {
        // The people are seeded before the group that lists them. Call this before loading the
        // room, since the refresh may start as soon as the room opens.
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                         Json{{"first_id", 1001}, {"individuals", 10}});
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                         Json{{"orvo_id", kNightShift},
                              {"kind", "multiparty"},
                              {"name", "Night shift"},
                              {"members", nightShiftMembers()}});
    }
};

// Makes two calls on one room: the first with a message the room does not hold, the second with
// one it does. The first has to leave both the sound list and the SIP traffic empty.
TEST_F(ChatRoomOperationsTest, AcknowledgingPlaysTheSoundOnlyForALoadedMessage) {
    const ConversationEntity conversation = bobConversation();
    storeMessages(conversation, 3);
    // Built in memory and never inserted, so neither the database nor the room's list contains it,
    // although it names the right conversation.
    ChatMessageEntity unloaded =
        test::chatMessage(QStringLiteral("elsewhere"), conversation.uuid, 1002, test::recent(-10));
    ChatRoomCubit& room = loadRoom(conversation);
    await(room.acknowledgeMessage(unloaded));
    EXPECT_TRUE(played->isEmpty()) << "an unloaded message plays nothing";
    EXPECT_TRUE(service->sipTraffic()["messages"].empty());

    // Works on a copy of the shown entry. The changed copy is stored before the call, so the row
    // and the argument agree that an acknowledgement is required.
    ChatMessageEntity loaded = messageOf(room.state().messages.front());
    loaded.isAckRequired = true;
    await(ChatRepository::upsertChatMessage(loaded));
    await(room.acknowledgeMessage(loaded));
    // Comparing the whole list proves that exactly one sound was played, and that the earlier call
    // added none.
    EXPECT_EQ(*played, QStringList{soundOf(sounds.state().acknowledged)});
    EXPECT_TRUE(messageOf(room.state().messages.front()).ackStatus);
}

// The room's list holds variants, and a message with a file is a different alternative from a
// plain one. Starring must put back the same alternative with the same file, not a bare message.
TEST_F(ChatRoomOperationsTest, StarringReplacesTheEntryAndKeepsItsAttachment) {
    const ConversationEntity conversation = bobConversation();
    const MediaFileEntity stored =
        storeAttachedMessage(conversation, QStringLiteral("pic"), QStringLiteral("scan.png"),
                             QStringLiteral("image/png"), MediaFileType::image);
    ChatRoomCubit& room = loadRoom(conversation);
    ASSERT_TRUE(std::holds_alternative<ChatMessageWithAttachment>(room.state().messages.front()));
    await(room.starMessage(messageOf(room.state().messages.front()), true));
    // Looked up again after the await, because the pointer reaches into the current state and the
    // operation replaces the entry.
    const auto* entry = std::get_if<ChatMessageWithAttachment>(&room.state().messages.front());
    ASSERT_TRUE(entry);
    EXPECT_TRUE(entry->isStarred);
    EXPECT_EQ(entry->mediaFile.id, stored.id);
    // The star has to be in the database as well as on screen, otherwise it would be gone at the
    // next opening.
    EXPECT_TRUE(await(ChatRepository::getMessageByUuid(QStringLiteral("pic")))->isStarred);
}

// A file deleted in the files list shows as deleted in the open conversation at once.
TEST_F(ChatRoomOperationsTest, AFileDeletedElsewhereShowsDeletedInTheOpenConversation) {
    const ConversationEntity conversation = bobConversation();
    const MediaFileEntity stored =
        storeAttachedMessage(conversation, QStringLiteral("doc"), QStringLiteral("report.pdf"),
                             QStringLiteral("application/pdf"), MediaFileType::document);
    ChatRoomCubit& room = loadRoom(conversation);
    // Reads the room's state afresh at every call, so it can be polled. An entry without an
    // attachment gives nullopt, which equals neither status and therefore fails the checks instead
    // of crashing.
    const auto shownStatus = [&] {
        const auto* entry = std::get_if<ChatMessageWithAttachment>(&room.state().messages.front());
        return entry ? std::optional(entry->mediaFile.status) : std::nullopt;
    };
    ASSERT_EQ(shownStatus(), MediaFileStatus::normal);
    // The deletion goes through the repository and not through the room, so the room can learn of
    // it only by observing the stored data. That is why the result is waited for.
    await(MediaFilesRepository::deleteMediaFile(stored));
    EXPECT_TRUE(test::waitUntil([&] { return shownStatus() == MediaFileStatus::deleted; }));
}

// The status is given to the copy in the opened conversation; the other two copies are sent in
// every case. The number says how many of the three copies must be gone afterwards.
struct DeleteCase {
    const char* name;
    ChatMessageStatus status;
    int deleted;
};

class ChatRoomDeleteTest : public ChatRoomOperationsTest, public ::testing::WithParamInterface<DeleteCase> {};

// One stored picture is shared by three messages in three conversations, and the room is asked to
// delete just the first. With a sent first copy the other two go with it, giving 3; with a failed
// one they stay, giving 1.
TEST_P(ChatRoomDeleteTest, ASentPictureGoesWithItsForwardedCopiesAFailedOneAlone) {
    const DeleteCase& c = GetParam();
    const ConversationEntity conversation = bobConversation();
    const ConversationEntity second = bobConversation(QStringLiteral("c-second"));
    const ConversationEntity third = bobConversation(QStringLiteral("c-third"));
    MediaFileEntity file;
    file.fileName = QStringLiteral("scan.png");
    file.fileExt = QStringLiteral("png");
    file.mime = QStringLiteral("image/png");
    file.mediaType = MediaFileType::image;
    file.timestamp = QDateTime::currentDateTimeUtc();
    const MediaFileEntity stored = await(MediaFilesRepository::upsertMediaFile(file));
    std::vector<ChatMessageEntity> copies;
    for (const ConversationEntity* in : {&conversation, &second, &third}) {
        // The conversation's uuid is part of the message's uuid, as in "pic-c-second", which keeps
        // the copies distinct. What links them is the media file id set below. Alice, 1001, is the
        // sender.
        ChatMessageEntity m =
            test::chatMessage(QStringLiteral("pic-") + in->uuid, in->uuid, 1001, test::recent(1),
                              in == &conversation ? c.status : ChatMessageStatus::sent);
        m.mediaFileId = stored.id;
        m.mediaFileType = MediaFileType::image;
        copies.push_back(await(ChatRepository::insertChatMessage(m)));
    }
    ChatRoomCubit& room = loadRoom(conversation);
    await(room.deleteMessages({copies[0]}));
    int deleted = 0;
    for (const ChatMessageEntity& copy : copies) {
        const auto now = await(ChatRepository::getMessageByUuid(copy.uuid));
        // A copy counts as gone when its row is missing or when it is still there with the deleted
        // status, so the test does not depend on which way the row was removed.
        deleted += (!now || now->status == ChatMessageStatus::deleted) ? 1 : 0;
    }
    EXPECT_EQ(deleted, c.deleted) << c.name;
}

// Adding a status here needs its expected count too: 3 if the deletion spreads to the forwarded
// copies, 1 if it stays with the message itself.
INSTANTIATE_TEST_SUITE_P(
    Statuses, ChatRoomDeleteTest,
    ::testing::Values(DeleteCase{"sent", ChatMessageStatus::sent, 3},
                      DeleteCase{"failed_attachment", ChatMessageStatus::failedToSendAttachment, 1},
                      DeleteCase{"temporary_error", ChatMessageStatus::temporaryError, 1}),
    [](const ::testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// Each block holds reading back until its own completion ends, and the blocks are counted, so the
// first to finish must not release the other. An error has to release a block just as success
// does, or a cancelled scroll would leave the messages unread for good.
TEST_F(ChatRoomOperationsTest, OverlappingReadBlocksReleaseOnlyAfterBothAlsoOnAnError) {
    const ConversationEntity conversation = bobConversation();
    ChatRoomCubit& room = loadRoom(conversation);
    Completion<> lock;
    Completion<> scroll;
    room.blockMessageReadingUntilCompleted(lock);
    room.blockMessageReadingUntilCompleted(scroll);
    EXPECT_FALSE(room.state().canReadMessages());
    lock.complete();
    // Lets queued continuations run first. Without this the next check could pass simply because a
    // wrong release had not been delivered yet.
    test::drainEvents();
    EXPECT_FALSE(room.state().canReadMessages());
    scroll.completeError(std::make_exception_ptr(StateError(QStringLiteral("scroll cancelled"))));
    ASSERT_TRUE(test::waitUntil([&] { return room.state().canReadMessages(); }));
    EXPECT_EQ(room.state().messageReadingBlocker.count, 0);
}

// The block outlives the room: the cubit is closed while the completion is still open. The late
// completion must then neither emit nor touch the state, so the count stays at 1.
TEST_F(ChatRoomOperationsTest, ABlockThatEndsAfterTheScreenClosedEmitsNothing) {
    const ConversationEntity conversation = bobConversation();
    ChatRoomCubit& room = loadRoom(conversation);
    Completion<> focus;
    room.blockMessageReadingUntilCompleted(focus);
    await(room.close());
    int emitted = 0;
    // Subscribed after the close, so anything counted can only come from the completion that
    // follows.
    Subscription watching = room.listen([&](const ChatRoomState&) { ++emitted; });
    focus.complete();
    test::drainEvents();
    EXPECT_EQ(emitted, 0);
    EXPECT_EQ(room.state().messageReadingBlocker.count, 1);
}

// The second flag is the expectation: whether the sent sound must be among the played ones.
struct SoundCase {
    const char* name;
    bool muted;
    bool sentSound;
};

class ChatRoomSendSoundTest : public ChatRoomOperationsTest,
                              public ::testing::WithParamInterface<SoundCase> {};

// Muting silences the sound but must not affect the sending: in both cases one message is stored
// and the room remembers that the user has written.
TEST_P(ChatRoomSendSoundTest, TheSentSoundPlaysUnlessTheConversationIsMuted) {
    const SoundCase& c = GetParam();
    ConversationEntity conversation = bobConversation();
    if (c.muted) {
        // The stored row is muted before the room is opened, and the returned row replaces the
        // local one, so the room starts from the muted conversation.
        conversation =
            await(ChatRepository::updateConversation(conversation.uuid, [](const ConversationEntity& row) {
                return row.copyWith({.isMuted = true});
            }));
    }
    ChatRoomCubit& room = loadRoom(conversation);
    await(room.sendMessage(QStringLiteral("Hi Bob")));
    // Looks for this one sound instead of comparing the whole list, so other sounds played
    // meanwhile do not matter.
    EXPECT_EQ(played->contains(soundOf(sounds.state().sendMessage)), c.sentSound) << c.name;
    EXPECT_EQ(messageCount(conversation.uuid), 1);
    EXPECT_TRUE(room.hasUserSentMessage());
}

INSTANTIATE_TEST_SUITE_P(Mute, ChatRoomSendSoundTest,
                         ::testing::Values(SoundCase{"plain", false, true}, SoundCase{"muted", true, false}),
                         [](const ::testing::TestParamInfo<SoundCase>& info) {
                             return std::string(info.param.name);
                         });

// The conversation exists only in memory until something is sent. Both sends find it unsaved or in
// the making, yet they must share one stored row and each add their own message.
TEST_F(ChatRoomOperationsTest, OverlappingFirstSendsStoreTheNewConversationOnce) {
    ConversationEntity fresh = ConversationEntity::initial();
    fresh.uuid = QStringLiteral("c-new");
    fresh.contactOrvoId = 1002;
    fresh.contactType = OrvoContactType::user;
    fresh.isStarred = true;
    ChatRoomCubit& room = openRoom(fresh, true);
    await(room.load());
    // Both sends are started before either is awaited, which is what makes them overlap. Awaiting
    // the first at once would test two sends in sequence. The tasks are moved into await because
    // they cannot be copied.
    auto first = room.sendMessage(QStringLiteral("one"));
    auto second = room.sendMessage(QStringLiteral("two"));
    await(std::move(first));
    await(std::move(second));
    EXPECT_FALSE(room.state().isNew);
    // A database id in the room's state shows that the stored row has replaced the in-memory
    // conversation.
    ASSERT_TRUE(room.state().conversation.id);
    EXPECT_EQ(await(ChatRepository::getConversationsByUuids({QStringLiteral("c-new")})).size(), 1u);
    EXPECT_EQ(messageCount(QStringLiteral("c-new")), 2);
    // A star chosen before the first message reaches the server with it.
    ASSERT_TRUE(test::waitUntil([&] {
        // Searches the requests so far for a PUT whose body has starred set to true; a body
        // without the field counts as not starred. It is polled because the request may follow
        // after both sends have returned.
        for (const Json& request : service->requestsTo(QStringLiteral("/conversations"))) {
            if (request["method"] == "PUT" && request["body"].value("starred", false)) {
                return true;
            }
        }
        return false;
    }));
}

// A send at this stage is dropped without an exception, so the caller learns of it through the
// stored completion, which must end with false and not stay open.
TEST_F(ChatRoomOperationsTest, SendingWhileTheConversationIsBeingCreatedDoesNothing) {
    ChatRoomCubit& room = openRoom(ConversationEntity::initial(), true);
    await(room.load());
    Completion<bool> stored;
    ChatRoomSendOptions options;
    // The option and the local variable refer to the same completion, so what the room completes
    // can be observed here.
    options.stored = stored;
    await(room.sendMessage(QStringLiteral("lost?"), options));
    ASSERT_TRUE(stored.isCompleted());
    // The small coroutine turns the completion into a task that await accepts. It takes the
    // completion by value, so its frame owns what it waits on after the lambda itself is gone.
    EXPECT_FALSE(await([](Completion<bool> c) -> QCoro::Task<bool> { co_return co_await c; }(stored)));
    // Queries by status across conversations, because the new conversation has no known row to
    // search in.
    EXPECT_TRUE(await(ChatRepository::getAllMessagesByStatuses({ChatMessageStatus::pending})).empty());
}

// A conversation with Bob is not large, the group of ten is. The warning stands until the first
// message is sent and is then withdrawn, although the group is as large as before.
TEST_F(ChatRoomOperationsTest, ALargeGroupAsksBeforeTheFirstMessageOnly) {
    const ConversationEntity conversation = bobConversation();
    ChatRoomCubit& small = loadRoom(conversation);
    EXPECT_FALSE(small.isLargeConversation());
    // The room refreshes the cached group in the background; a directory that agrees with the
    // cache keeps the members counted here whenever that refresh lands.
    publishNightShift();
    ChatRoomCubit& large = loadRoom(storeNightShift());
    ASSERT_EQ(large.state().memberContacts.size(), 10u);
    EXPECT_TRUE(large.showLargeGroupWarning());
    await(large.sendMessage(QStringLiteral("Handover at 7")));
    EXPECT_FALSE(large.showLargeGroupWarning());
    const auto sent = await(ChatRepository::getAllMessagesByConversationUuid(QStringLiteral("c-group")));
    ASSERT_EQ(sent.size(), 1u);
    // Alice is a member but not a recipient of her own message: 10 members less 1 gives 9.
    EXPECT_EQ(sent[0].totalRecipientCount, 9);
    // The group's key pair is stored only by a refresh the directory answered.
    ASSERT_TRUE(
        test::waitUntil([] { return await(KeysRepository::findContactKeyPair(kNightShift)).has_value(); }));
    // The member count is checked again once the refresh has landed and its events have run, since
    // the refresh rewrites the cached group the room displays.
    test::drainEvents();
    EXPECT_EQ(large.state().memberContacts.size(), 10u);
    EXPECT_EQ(toName(large.state().conversationStatus()), toName(ChatRoomStatus::normal));
}

// The group is cached but publishNightShift is deliberately not called, so the directory has no
// such group. Adding that call would turn this into the ordinary case above.
TEST_F(ChatRoomOperationsTest, ACachedGroupTheDirectoryNoLongerKnowsShowsAliceOutOfIt) {
    ChatRoomCubit& room = loadRoom(storeNightShift());
    // The refresh's 422 says the group is gone for Alice: she leaves its members, and the
    // room says she is no longer in it instead of offering to write.
    ASSERT_TRUE(
        test::waitUntil([&] { return room.state().conversationStatus() == ChatRoomStatus::notMember; }));
    // Only Alice is taken out: 10 cached members become 9, and the next check makes sure that 1001
    // is the one missing.
    EXPECT_EQ(room.state().memberContacts.size(), 9u);
    EXPECT_TRUE(std::none_of(room.state().memberContacts.begin(), room.state().memberContacts.end(),
                             [](const IndividualEntity& member) { return member.orvoId == 1001; }));
}

// The first call really mutes and the second asks for the state already reached. The second must
// be recognised as no change and cause no write to the server.
TEST_F(ChatRoomOperationsTest, MutingAnAlreadyMutedConversationSendsNothing) {
    ConversationEntity conversation = bobConversation();
    service->configure(Json{{"conversations", {conversation.uuid.toStdString()}}});
    ChatRoomCubit& room = loadRoom(conversation);
    await(room.muteConversation(true));
    // The second call is meaningful only once the room itself shows the conversation as muted;
    // before that it could rightly send another write.
    ASSERT_TRUE(test::waitUntil([&] { return room.state().conversation.isMuted; }));
    // Only the status writes count: the engine's own reads of the list may come at any time.
    const auto statusWrites = [&] {
        std::size_t writes = 0;
        for (const Json& request : service->requestsTo(QStringLiteral("/conversations"))) {
            writes += request["method"] != "GET" ? 1 : 0;
        }
        return writes;
    };
    // Taken after the first mute, so the write that one caused belongs to the baseline.
    const std::size_t before = statusWrites();
    await(room.muteConversation(true));
    EXPECT_EQ(statusWrites(), before);
}

// Deleting the conversation with a colleague who left the service removes the stored
// colleague too, unless another active conversation with them is still listed; a row that
// cannot be removed stays, and the conversation still counts as deleted.
enum class DeletedContactCase { onlyOne, anotherConversation, rowRefused };

// Runs the same deletion over three starting points that differ in a second conversation or in a
// database that refuses to remove the contact.
class ChatRoomDeleteWithDeletedContactTest : public ChatRoomOperationsTest,
                                             public testing::WithParamInterface<DeletedContactCase> {};

// Each case prepares its obstacle before the deletion. The deletion must report success in all
// three, while the colleague's row goes only in the first.
TEST_P(ChatRoomDeleteWithDeletedContactTest, KeepsTheColleagueOnlyForAnotherConversation) {
    const bool anotherConversation = GetParam() == DeletedContactCase::anotherConversation;
    const bool rowRefused = GetParam() == DeletedContactCase::rowRefused;
    // Unknown to the directory, so the room's refresh cannot make the colleague active again.
    constexpr std::int64_t kLeft = 1050;
    IndividualEntity left = test::person(kLeft, QStringLiteral("Lee"));
    left.activityStatus = ContactActivityStatus::deleted;
    await(ContactsRepository::upsertIndividual(left));
    // A conversation with the colleague, listed as it is once it has a message to show.
    const auto listedConversation = [&](const QString& uuid) {
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = uuid;
        c.contactOrvoId = kLeft;
        c.contactType = OrvoContactType::user;
        c = await(ChatRepository::insertConversation(c));
        ChatMessageEntity message =
            test::chatMessage(uuid + QStringLiteral("-m"), uuid, kLeft, test::recent(1));
        // Marked as read in both the time and the status, so the message gives the conversation
        // something to show without counting as unread.
        message.readAt = message.createdAt;
        message.status = ChatMessageStatus::read;
        await(ChatRepository::upsertChatMessagesList({message}));
        // The conversation refers to its last message by database id, which is known only after
        // the message is stored. Hence the order: conversation, message, read back, conversation
        // again.
        c.lastMessageToDisplayId = await(ChatRepository::getMessageByUuid(message.uuid))->id;
        return await(ChatRepository::upsertConversation(c));
    };
    const ConversationEntity c = listedConversation(QStringLiteral("c-left"));
    if (anotherConversation) {
        listedConversation(QStringLiteral("c-left-other"));
    }
    // The conversation being deleted is listed too: it does not keep the colleague.
    ASSERT_EQ(await(ChatRepository::getConversationsByOrvoId(kLeft)).size(), anotherConversation ? 2u : 1u);
    service->configure(Json{{"conversations", {c.uuid.toStdString()}}});
    ChatRoomCubit& room = loadRoom(c);
    // The room has to recognise the colleague as deleted first, because that is the condition
    // under which the contact is considered for removal.
    ASSERT_EQ(toName(room.state().conversationStatus()), toName(ChatRoomStatus::participantDeleted));

    if (rowRefused) {
        // The trigger makes SQLite abort any delete of this one contact's row, and other contacts
        // are unaffected. It is installed after the room is loaded and just before the deletion.
        await(DatabaseService::userDatabase()->database()->execute(
            QStringLiteral("CREATE TRIGGER refuse_lee BEFORE DELETE ON individuals WHEN OLD.orvo_id = %1 "
                           "BEGIN SELECT RAISE(ABORT, 'refused'); END")
                .arg(kLeft)));
    }

    // Capturing starts here, so log lines from the preparation cannot satisfy or spoil the checks
    // below.
    test::LogCapture log;
    EXPECT_TRUE(await(room.deleteConversation()));
    const std::optional<ConversationEntity> stored = await(ChatRepository::getConversationByUuid(c.uuid));
    // Either outcome counts as deleted: the row removed, or kept with the deleted status.
    EXPECT_TRUE(!stored || stored->status == ConversationStatus::deleted);
    // The colleague is expected to stay for either of two reasons, another conversation or a
    // refused removal. With only one conversation both are false and the row must be gone.
    EXPECT_EQ(await(ContactsRepository::getIndividual(kLeft)).has_value(), anotherConversation || rowRefused);
    // Nothing tells the user the deletion failed.
    EXPECT_FALSE(log.contains(QStringLiteral("Error happened during changing")));
    // The refusal leaves a trace in the log, and the other two cases must not produce it.
    EXPECT_EQ(log.contains(QStringLiteral("row stayed")), rowRefused);
}

INSTANTIATE_TEST_SUITE_P(Cases, ChatRoomDeleteWithDeletedContactTest,
                         testing::Values(DeletedContactCase::onlyOne, DeletedContactCase::anotherConversation,
                                         DeletedContactCase::rowRefused),
                         [](const testing::TestParamInfo<DeletedContactCase>& info) {
                             // Gives each case a readable test name. A new enumerator needs a case
                             // here as well as an entry in the values above, or its name would be
                             // empty.
                             switch (info.param) {
                             case DeletedContactCase::onlyOne:
                                 return std::string("only_one");
                             case DeletedContactCase::anotherConversation:
                                 return std::string("another_conversation");
                             case DeletedContactCase::rowRefused:
                                 return std::string("row_refused");
                             }
                             return std::string();
                         });

// Between two engines: what Alice sends reaches Bob's engine, and her recall turns his
// copy recalled.
TEST_F(ChatRoomOperationsTest, ARecallReachesThePeersEngine) {
    test::EnginePeerProcess bob(*service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    ChatRoomCubit& room = loadRoom(bobConversation());
    await(room.sendMessage(QStringLiteral("Dose 5 mg at 8")));
    const Json received = bob.waitFor("message", 0, std::chrono::seconds(30));
    ASSERT_EQ(received.value("event", ""), "message") << received.dump();
    // The uuid is taken from what Bob received and then used to find Alice's own row, which proves
    // that both sides know the message by the same uuid.
    const QString uuid = QString::fromStdString(received.value("uuid", ""));
    EXPECT_EQ(received.value("text", ""), "Dose 5 mg at 8");
    const std::optional<ChatMessageEntity> sent = await(ChatRepository::getMessageByUuid(uuid));
    ASSERT_TRUE(sent);

    await(room.recallMessage(*sent));
    // Asks Bob's process for its messages anew at each call. An empty string means that he has no
    // such message, so the polling below simply goes on.
    const auto statusAtBob = [&] {
        for (const Json& m : bob.dump().value("messages", Json::array())) {
            if (m.value("uuid", "") == uuid.toStdString()) {
                return m.value("status", "");
            }
        }
        return std::string();
    };
    // The recall has to travel through the service to another process, so it gets the same 30
    // seconds as the message did.
    EXPECT_TRUE(test::waitUntil([&] { return statusAtBob() == "recalled"; }, std::chrono::seconds(30)))
        << statusAtBob();
    EXPECT_TRUE(test::waitUntil([&] {
        const auto stored = await(ChatRepository::getMessageByUuid(uuid));
        return stored && stored->status == ChatMessageStatus::recalled;
    })) << "Alice's own copy is recalled too: "
        << toName(await(ChatRepository::getMessageByUuid(uuid))->status).toStdString();
}

} // namespace
} // namespace orvo
