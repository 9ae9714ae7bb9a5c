#pragma once

// The open-conversation holders over alice's real encrypted user database and the
// stand-in (HTTPS, and SIP over TLS once the engine is started). Sounds go to a
// recording player: the sound device is the platform edge.
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "domain/sounds/sound_manager.h"
#include "engine/chat_manager.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "support/stand_in_engine_test.h"

#include <QStringList>

#include <memory>
#include <vector>

namespace orvo::test {

class RecordingSoundPlayer : public ShortSoundPlayer {
public:
    explicit RecordingSoundPlayer(std::shared_ptr<QStringList> played)
        : m_played(std::move(played)) {}
    void stop() override {}
    void setAudioContext(bool) override {}
    void play(const QString& resourcePath, double) override { m_played->append(resourcePath); }

private:
    std::shared_ptr<QStringList> m_played;
};

class ConversationTest : public StandInEngineTest {
protected:
    void SetUp() override {
        StandInEngineTest::SetUp();
        // The directory knows Alice, Bob and Rita, so a refresh of a counterpart keeps him
        // a contact one may write to instead of turning him into a deleted one.
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                         Json{{"first_id", 1001}, {"individuals", 3}});
        SoundManager::setPlayer(std::make_unique<RecordingSoundPlayer>(played));
        user.orvoId = 1001;
        user.firstName = QStringLiteral("Alice");
        await(ContactsRepository::upsertIndividual(person(1001, QStringLiteral("Alice"))));
        await(ContactsRepository::upsertIndividual(person(1002, QStringLiteral("Bob"))));
    }

    void TearDown() override {
        for (auto& room : rooms) {
            await(room->close());
        }
        rooms.clear();
        drainEvents();
        SoundManager::setPlayer(std::make_unique<RecordingSoundPlayer>(std::make_shared<QStringList>()));
        StandInEngineTest::TearDown();
    }

    // A stored conversation with Bob and no messages.
    ConversationEntity bobConversation(const QString& uuid = QStringLiteral("c-bob")) {
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = uuid;
        c.subject = QStringLiteral("Ward 4");
        c.contactOrvoId = 1002;
        c.contactType = OrvoContactType::user;
        return await(ChatRepository::insertConversation(c));
    }

    // A cached messaging group of ten, Alice among them, known to the directory as well,
    // and its conversation: its first message asks the large-group question.
    ConversationEntity nightShiftConversation() {
        constexpr std::int64_t kGroup = 7000;
        std::vector<std::int64_t> members;
        for (std::int64_t id = 1001; id < 1011; ++id) {
            members.push_back(id);
            await(ContactsRepository::upsertIndividual(test::person(id, QStringLiteral("M%1").arg(id))));
        }
        MessagingGroupEntity group;
        group.orvoId = kGroup;
        group.contactType = OrvoContactType::messagingGroup;
        group.name = QStringLiteral("Night shift");
        group.isMember = true;
        group.members = members;
        group.membersCount = std::int64_t(members.size());
        await(ContactsRepository::upsertMessagingGroup(group));
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                         Json{{"first_id", 1001}, {"individuals", 10}});
        service->control(
            QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
            Json{{"orvo_id", kGroup}, {"kind", "multiparty"}, {"name", "Night shift"}, {"members", members}});
        ConversationEntity c = ConversationEntity::initial();
        c.uuid = QStringLiteral("c-night");
        c.contactOrvoId = kGroup;
        c.contactType = OrvoContactType::messagingGroup;
        return await(ChatRepository::insertConversation(c));
    }

    // `count` messages from Bob, one second apart, "m0" the oldest; the newest `unread` unread.
    void storeMessages(const ConversationEntity& conversation, int count, int unread = 0) {
        std::vector<ChatMessageEntity> messages;
        for (int i = 0; i < count; ++i) {
            ChatMessageEntity m =
                chatMessage(QStringLiteral("m%1").arg(i), conversation.uuid, 1002, recent(i));
            if (i < count - unread) {
                m.readAt = m.createdAt;
                m.status = ChatMessageStatus::read;
            }
            messages.push_back(m);
        }
        await(ChatRepository::upsertChatMessagesList(messages));
    }

    ChatRoomCubit& openRoom(const ConversationEntity& conversation, bool isNew = false) {
        rooms.push_back(std::make_unique<ChatRoomCubit>([this] { ++deletedCalls; }, conversation, isNew, user,
                                                        sounds, userSettings));
        return *rooms.back();
    }

    // Loads the room and waits for its first window of messages.
    ChatRoomCubit& loadRoom(const ConversationEntity& conversation,
                            std::optional<ChatMessageEntity> from = std::nullopt) {
        ChatRoomCubit& room = openRoom(conversation);
        await(room.load(std::move(from)));
        EXPECT_TRUE(waitUntil([&] { return settled(room); }));
        return room;
    }

    static bool settled(const ChatRoomCubit& room) {
        return room.state().status == StateStatus::success && !room.state().isDataRequested;
    }

    std::shared_ptr<QStringList> played = std::make_shared<QStringList>();
    AppUserEntity user;
    SettingsSoundCubit sounds;
    UserSettingsCubit userSettings;
    std::vector<std::unique_ptr<ChatRoomCubit>> rooms;
    int deletedCalls = 0;
};

} // namespace orvo::test
