// The chat engine of user 1001 in this process, the engines of 1002 and 1003 in
// peer processes, all through the local stand-in over TLS, each with its own
// encrypted databases: messages and statuses both ways, a messaging group, the
// send queue's result codes, received messages handled by the real stores, and
// attachments encrypted on disk, uploaded, downloaded and decrypted by the peer.
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/sqlite/commit_sync.h"
#include "database/store/user_store_manager.h"
#include "foundation/env/app_env.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_peer_process.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/stand_in_engine_test.h"
#include "support/test_keys.h"

#include <QCryptographicHash>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

namespace orvo {
namespace {

using test::await;

using PemPair = test::KeptKeyPair;

using Peer = test::EnginePeerProcess;

// Runs alice's engine inside the test process, while the helpers hide its asynchronous calls
// behind await. The key and contact doubles are held by shared pointers that the engine gets too,
// so a test can change them before or after the start. Other users are either peer processes or
// envelopes and notifications built by hand and passed straight to the engine.
class ChatManagerEndToEndTest : public test::StandInEngineTest {
protected:
    // Returns once the engine reports a connection, or fails after 15 seconds. Answers that must
    // meet the first message have to be configured on the service before this call, as the 504 and
    // 413 tests do. It returns void because the ASSERT macros need a void function.
    void startEngine(int retentionDays = 30) {
        ChatManagerSettings settings = test::engineSettings(test::alice(), aliceHash, service->sipsPort());
        settings.messageRetentionDays = retentionDays;
        // The callback captures the fixture, so the fixture must outlive the engine. Its body
        // never suspends: the pair is already in failures when the call returns, and the tests can
        // compare the vector after waiting for the send queue.
        settings.onMessageSendingFailed = [this](ChatMessageEntity message, int code) -> QCoro::Task<> {
            failures.emplace_back(message.uuid, code);
            co_return;
        };
        // No catch-up coordinator and no change-notification processor are set here. Tests of
        // caught-up chunks therefore call the engine's batch methods themselves instead of waiting
        // for a page from the service.
        ChatEngineDependencies dependencies;
        dependencies.contacts = contacts;
        dependencies.keys = keys;
        dependencies.environment = test::engineEnvironment();
        await(ChatManager::initialize(settings, dependencies));
        // The connection is polled for separately after the start has been awaited, because the
        // tests send at once and need a connected session, not just a finished start.
        ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, std::chrono::seconds(15)));
    }

    // Writes the row straight through the repository, without the engine. The entity that the
    // insert gives back is the one to pass on to createMessage and sendMessage. The subject is
    // built from the uuid so that the receiving side can be checked for it: "c1" must arrive as
    // "Subject of c1".
    ConversationEntity conversation(const QString& uuid, qint64 contact,
                                    OrvoContactType type = OrvoContactType::user) {
        ConversationEntity entity = ConversationEntity::initial();
        entity.uuid = uuid;
        entity.subject = QStringLiteral("Subject of ") + uuid;
        entity.contactOrvoId = contact;
        entity.contactType = type;
        return await(ChatRepository::insertConversation(entity));
    }

    // Goes through the same two steps as a user's message: createMessage stores it as pending,
    // then sendMessage hands it over for sending. The returned entity is the copy from before the
    // send, so its status stays pending; use its uuid with stored or waitForStatus to see what
    // became of it.
    ChatMessageEntity send(const ConversationEntity& in, const QString& text) {
        ChatManager& engine = ChatManager::instance();
        const ChatMessageEntity created =
            await(engine.createMessage(in, text, ContactsNameOrder::firstNameLastName));
        EXPECT_EQ(created.status, ChatMessageStatus::pending);
        await(engine.sendMessage(in, created));
        return created;
    }

    // Dereferences the lookup unchecked, so the message must exist. Where a test expects that
    // nothing was stored, it asks the repository directly and looks at the optional.
    ChatMessageEntity stored(const QString& uuid) { return *await(ChatRepository::getMessageByUuid(uuid)); }

    // Polls for exactly this status, not for this status or a later one. A message that moves on
    // between two polls would be missed, so wait for the last status the scenario can reach: sent
    // when no peer runs, delivered with a plain peer, read with a peer started with --auto-read.
    bool waitForStatus(const QString& uuid, ChatMessageStatus status,
                       std::chrono::seconds timeout = std::chrono::seconds(15)) {
        return test::waitUntil(
            [&] {
                // A message that is not stored yet counts as not there yet, so the wait may begin
                // before the row exists.
                const auto message = await(ChatRepository::getMessageByUuid(uuid));
                return message && message->status == status;
            },
            timeout);
    }

    // Needs an entity with its row id set, as stored gives it. The statuses keep the order of the
    // repository's answer; the tests check membership and size instead of relying on that order.
    std::vector<MessageStatus> logOf(const ChatMessageEntity& message) {
        std::vector<MessageStatus> statuses;
        for (const ChatMessageStatusLogEntity& row :
             await(ChatRepository::getStatusLogForMessage(*message.id))) {
            statuses.push_back(row.messageStatus);
        }
        return statuses;
    }

    // Tests fill its "fixed" and "stale" maps to choose which key the engine finds for a contact,
    // as the group test and the stale key test do.
    std::shared_ptr<test::EngineKeys> keys = std::make_shared<test::EngineKeys>();
    std::shared_ptr<test::EngineContacts> contacts = std::make_shared<test::EngineContacts>();
    // Message uuid and answer code for each call of the failure callback, in call order. A second
    // report of the same message would show up as a second entry.
    std::vector<std::pair<QString, int>> failures;
};

// Ignores order, repeats and extra entries: a log of created, sent and read satisfies a wish for
// read and created. Where a duplicate row would matter, the tests check the log's size or count
// the rows as well.
bool hasAll(const std::vector<MessageStatus>& log, std::initializer_list<MessageStatus> wanted) {
    return std::all_of(wanted.begin(), wanted.end(),
                       [&](MessageStatus s) { return std::find(log.begin(), log.end(), s) != log.end(); });
}

// Follows five messages in two conversations through their whole life, seen from three sides: the
// peer's announcements, alice's live query and alice's stored rows. The checks after the status
// wait depend on each message having reached read.
TEST_F(ChatManagerEndToEndTest, MessagesArriveInOrderAndComeBackDeliveredAndRead) {
    // Capturing begins before the engine starts, so the records of the login are covered by the
    // password check at the end too.
    test::LogCapture log;
    startEngine();
    // With --auto-read the peer reports messages as read by itself. Without it the messages would
    // stop at delivered and the wait for read below would time out.
    Peer bob(*service, QStringLiteral("bob"), {QStringLiteral("--auto-read")});
    ASSERT_TRUE(bob.ready());

    // Each status change of A's rows, as the store announces them.
    std::map<QString, std::vector<ChatMessageStatus>> seen;
    // The query is opened before the first message is created, so that it has the chance to see
    // the early statuses. The map it fills is declared before the subscription and is therefore
    // destroyed after it.
    LiveQuery<std::vector<ChatMessageItem>> query = ChatRepository::streamChatMessages();
    Subscription watching = query.listen([&](const std::vector<ChatMessageItem>& items) {
        for (const ChatMessageItem& item : items) {
            const ChatMessageEntity& m = messageOf(item);
            auto& statuses = seen[m.uuid];
            // The query hands over the whole list each time, so an unchanged message comes again
            // whenever another one changes. Only a status that differs from the last one noted is
            // added: pending, pending, sent becomes pending, sent.
            if (statuses.empty() || statuses.back() != m.status) {
                statuses.push_back(m.status);
            }
        }
    });

    const ConversationEntity first = conversation(QStringLiteral("c1"), 1002);
    const ConversationEntity second = conversation(QStringLiteral("c2"), 1002);
    std::vector<ChatMessageEntity> sent;
    const QStringList texts{QStringLiteral("first-aa1"), QStringLiteral("first-bb2"),
                            QStringLiteral("first-cc3"), QStringLiteral("second-dd4"),
                            QStringLiteral("second-ee5")};
    // Indexes 0 to 2 go to the first conversation, 3 and 4 to the second. That makes sent[2] and
    // sent[4] the last message of each, which the check of the conversations further down relies
    // on.
    for (int i = 0; i < texts.size(); ++i) {
        sent.push_back(send(i < 3 ? first : second, texts[i]));
    }
    for (const ChatMessageEntity& message : sent) {
        ASSERT_TRUE(waitForStatus(message.uuid, ChatMessageStatus::read)) << message.uuid.toStdString();
    }

    // B announced all five, in creation order per conversation, stored as read.
    ASSERT_TRUE(test::waitUntil([&] { return bob.count("message") == 5; }));
    // Grouped by conversation because order is claimed only inside one; how the two conversations
    // interleave is left open.
    std::map<std::string, std::vector<std::string>> byConversation;
    for (const Json& line : bob.events("message")) {
        EXPECT_EQ(line["sender"], 1001);
        byConversation[line["conversation"]].push_back(line["text"]);
    }
    EXPECT_EQ(byConversation["c1"], (std::vector<std::string>{"first-aa1", "first-bb2", "first-cc3"}));
    EXPECT_EQ(byConversation["c2"], (std::vector<std::string>{"second-dd4", "second-ee5"}));
    const Json dump = bob.dump();
    EXPECT_EQ(dump["conversations"]["c1"]["subject"], "Subject of c1");
    // On the peer's side the counterpart of the same conversation is alice, so the contact is 1001
    // although alice's own row says 1002.
    EXPECT_EQ(dump["conversations"]["c1"]["contact"], 1001);
    for (const Json& message : dump["messages"]) {
        EXPECT_EQ(message["status"], "read");
    }

    // A's rows went pending, sending, sent, delivered, read, with the status log behind them.
    // Writes that share one commit are announced once, so the live query may see fewer
    // steps; it must end at read.
    ASSERT_TRUE(test::waitUntil([&] {
        // The store already says read at this point, but the live query's announcement may still
        // be on its way, so the path needs a wait of its own. A uuid not seen yet gets an empty
        // path from the map, which is why emptiness is tested before the last entry is read.
        return std::all_of(sent.begin(), sent.end(), [&](const ChatMessageEntity& message) {
            const std::vector<ChatMessageStatus>& path = seen[message.uuid];
            return !path.empty() && path.back() == ChatMessageStatus::read;
        });
    }));
    for (const ChatMessageEntity& message : sent) {
        const ChatMessageEntity now = stored(message.uuid);
        EXPECT_TRUE(now.serverReceivedAt.has_value());
        // This field holds the error code text of a failed send, such as "504" in the tests below,
        // so a message that went through must leave it empty.
        EXPECT_FALSE(now.statusTextFromServer.has_value());
        const std::vector<MessageStatus> rows = logOf(now);
        EXPECT_TRUE(hasAll(rows, {MessageStatus::created, MessageStatus::sent, MessageStatus::delivered,
                                  MessageStatus::read}));
        const std::vector<ChatMessageStatus>& path = seen[message.uuid];
        const std::vector<ChatMessageStatus> order{ChatMessageStatus::pending, ChatMessageStatus::sending,
                                                   ChatMessageStatus::sent, ChatMessageStatus::delivered,
                                                   ChatMessageStatus::read};
        // The live query may skip an intermediate state, never reorder them.
        auto at = order.begin();
        for (const ChatMessageStatus status : path) {
            // The search starts at the last match and never goes back, so gaps pass and reversals
            // fail. The path pending, sent, read moves to positions 0, 2 and 4. The path sent,
            // sending finds sent at 2, then looks for sending from there on and ends at the end.
            at = std::find(at, order.end(), status);
            EXPECT_NE(at, order.end()) << toName(status).toStdString();
        }
        EXPECT_EQ(path.back(), ChatMessageStatus::read);
    }
    EXPECT_TRUE(failures.empty());

    // Each conversation shows its last message sent, at the server's time for it.
    for (const auto& [uuid, last] : {std::pair{first.uuid, sent[2]}, std::pair{second.uuid, sent[4]}}) {
        // The row is read again because the copy in sent dates from before the send and lacks the
        // server's time.
        const ChatMessageEntity message = stored(last.uuid);
        const std::optional<ConversationEntity> shown = await(ChatRepository::getConversationByUuid(uuid));
        ASSERT_TRUE(shown.has_value());
        EXPECT_EQ(shown->lastMessageToDisplayId, message.id) << uuid.toStdString();
        // The conversation's time must equal the server's receive time of its last message, not
        // the local time at which it was created or sent.
        EXPECT_EQ(shown->lastUpdatedAt, message.serverReceivedAt.value_or(QDateTime())) << uuid.toStdString();
    }

    // Nothing of the texts or the password reached A's log.
    const QString all = log.records().join(QLatin1Char('\n'));
    // Each text carries a distinct ending such as "aa1", so a hit in the log can only come from
    // the message itself and not from a common word.
    for (const QString& text : texts) {
        EXPECT_FALSE(all.contains(text)) << text.toStdString();
    }
    EXPECT_FALSE(all.contains(test::alice().password));
}

// A file that cannot be opened gives empty bytes, the same as an empty file. Comparisons with the
// digest of a known source still fail then, since the sources here are not empty.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Lower-case hexadecimal, the form in which both the stored checksum and the peer's "plain_md5"
// are compared.
QString md5Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex());
}

// Decrypts with `openssl enc -d -aes-256-cbc`, given our key string (key LF | IV LF, base64).
QByteArray opensslDecrypt(const QString& encryptedPath, const QString& keyString) {
    // Checks the file format with a second implementation, so an error made alike in the engine's
    // encryption and decryption would still show. A key string that does not split into exactly
    // two parts gives empty bytes, and so does a failed openssl run.
    const QStringList parts = keyString.split(QLatin1Char('|'));
    if (parts.size() != 2) {
        return {};
    }
    QProcess openssl;
    // openssl takes the key and IV as hexadecimal, while the key string has them in base64 with a
    // line feed after each. So each part is trimmed, decoded and written out again as hexadecimal.
    // With no output file named, the plain bytes come on standard output.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("enc"), QStringLiteral("-d"), QStringLiteral("-aes-256-cbc"),
                   QStringLiteral("-K"),
                   QString::fromLatin1(QByteArray::fromBase64(parts[0].trimmed().toLatin1()).toHex()),
                   QStringLiteral("-iv"),
                   QString::fromLatin1(QByteArray::fromBase64(parts[1].trimmed().toLatin1()).toHex()),
                   QStringLiteral("-in"), encryptedPath});
    openssl.waitForFinished(120000);
    return openssl.exitCode() == 0 ? openssl.readAllStandardOutput() : QByteArray();
}

// About 20 MB of video: a noisy test pattern at a high bit rate.
QString makeLargeVideo(const QString& path) {
    QProcess ffmpeg;
    // The noise filter gives the encoder detail it cannot compress away, so the output comes near
    // the asked bit rate. 28 Mbit/s for 6 seconds is 168 Mbit, about 21 MB, a little above the
    // 20,000,000 bytes the caller asserts. Shortening the clip or lowering the rate breaks that
    // assertion.
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-v"),
                                            QStringLiteral("error"),
                                            QStringLiteral("-y"),
                                            QStringLiteral("-f"),
                                            QStringLiteral("lavfi"),
                                            QStringLiteral("-i"),
                                            QStringLiteral("testsrc2=size=1280x720:rate=25:duration=6"),
                                            QStringLiteral("-vf"),
                                            QStringLiteral("noise=alls=60:allf=t"),
                                            QStringLiteral("-c:v"),
                                            QStringLiteral("mpeg4"),
                                            QStringLiteral("-b:v"),
                                            QStringLiteral("28M"),
                                            QStringLiteral("-maxrate"),
                                            QStringLiteral("28M"),
                                            QStringLiteral("-bufsize"),
                                            QStringLiteral("8M"),
                                            QStringLiteral("-pix_fmt"),
                                            QStringLiteral("yuv420p"),
                                            path});
    ffmpeg.waitForFinished(180000);
    // An empty path tells the caller that ffmpeg failed; the caller asserts on it before it uses
    // the file.
    return ffmpeg.exitCode() == 0 ? path : QString();
}

// Sends a small and a large attachment and checks them at three points: alice's encrypted file
// right after creation, the upload's URL after the send, and the peer's downloaded and decrypted
// copies. MD5 digests of the plain sources tie the two ends together.
TEST_F(ChatManagerEndToEndTest, APictureAndALargeVideoAreEncryptedOnDiskAndDecryptedByTheReceiver) {
    if (QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty()) {
        GTEST_SKIP() << "ffmpeg is not installed (scripts/packages.txt lists it)";
    }
    QTemporaryDir sources;
    QImage picture(1600, 900, QImage::Format_RGB32);
    for (int y = 0; y < picture.height(); ++y) {
        for (int x = 0; x < picture.width(); ++x) {
            // Red and green repeat every 256 pixels and blue is random, so the picture's content
            // differs from run to run. The digest is therefore taken from the saved file, never
            // from a fixed value.
            picture.setPixel(
                x, y, qRgb(x % 256, y % 256, static_cast<int>(QRandomGenerator::global()->bounded(256))));
        }
    }
    const QString picturePath = sources.filePath(QStringLiteral("ward.jpg"));
    ASSERT_TRUE(picture.save(picturePath, "JPEG", 90));
    const QString videoPath = makeLargeVideo(sources.filePath(QStringLiteral("round.mp4")));
    ASSERT_FALSE(videoPath.isEmpty());
    // Guards the premise of the test: with a smaller file it would still pass but no longer
    // exercise a large upload.
    ASSERT_GE(QFileInfo(videoPath).size(), 20'000'000);

    test::LogCapture log;
    startEngine();
    Peer bob(*service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    ChatManager& engine = ChatManager::instance();
    const ConversationEntity chat = conversation(QStringLiteral("c-media"), 1002);
    std::map<std::string, QString> sourceMd5; // by message uuid
    // Hides the fixture's member of the same name inside this test. These are the key strings of
    // the files, kept for the log check at the end.
    std::vector<QString> keys;
    for (const QString& path : {picturePath, videoPath}) {
        // The text is empty and the attachment is the last argument. The encryption must be
        // finished when this call returns, because the row's path, key and checksum are read right
        // after it, before anything is sent.
        const ChatMessageEntity created = await(engine.createMessage(
            chat, QString(), ContactsNameOrder::firstNameLastName, std::nullopt, std::nullopt,
            ChatMessagePayloadType::none, std::nullopt,
            ChatMessageAttachmentParams{path, QFileInfo(path).fileName(), std::nullopt}));
        ASSERT_TRUE(created.mediaFileId.has_value());
        sourceMd5[created.uuid.toStdString()] = md5Of(readFile(path));

        // A's copy is encrypted in A's media folder; openssl opens it, the stored
        // checksum is the encrypted file's, and a thumbnail was made.
        const MediaFileEntity row = *await(MediaFilesRepository::findById(*created.mediaFileId));
        ASSERT_TRUE(row.encryptedFilePath && row.key);
        keys.push_back(*row.key);
        // Both sides are made canonical so that a symbolic link in the path of the temporary or
        // support directory does not spoil the prefix comparison.
        EXPECT_TRUE(
            QFileInfo(*row.encryptedFilePath)
                .canonicalFilePath()
                .startsWith(QFileInfo(AppEnv::supportDir() + QStringLiteral("/1001")).canonicalFilePath()));
        const QByteArray encrypted = readFile(*row.encryptedFilePath);
        EXPECT_NE(md5Of(encrypted), sourceMd5[created.uuid.toStdString()]);
        // The checksum describes the encrypted bytes, not the source. Comparing it with the
        // source's digest would fail, as the line above shows that the two differ.
        EXPECT_EQ(row.checksum, md5Of(encrypted));
        EXPECT_EQ(md5Of(opensslDecrypt(*row.encryptedFilePath, *row.key)),
                  sourceMd5[created.uuid.toStdString()]);
        EXPECT_TRUE(row.thumbnail.has_value() && !row.thumbnail->isEmpty()) << path.toStdString();

        await(engine.sendMessage(chat, created));
        // Delivered needs the upload, the message and the peer's receipt to finish, and the video
        // has some 20 MB to move, hence 90 seconds instead of the default 15.
        ASSERT_TRUE(waitForStatus(created.uuid, ChatMessageStatus::delivered, std::chrono::seconds(90)))
            << path.toStdString();
        // The row is fetched anew: the earlier copy was read before the send, and the URL is
        // expected once the upload is done.
        EXPECT_TRUE(await(MediaFilesRepository::findById(*created.mediaFileId))->url.has_value());
    }

    // B stored both, downloads and decrypts them into its own folder, with thumbnails.
    ASSERT_TRUE(test::waitUntil([&] { return bob.count("message") == 2; }, std::chrono::seconds(30)));
    // Asks the peer to fetch its attachments and report on them. Each entry names its message,
    // which is how the digest of the right source is found, whatever order the files come in.
    const Json media = bob.media();
    ASSERT_EQ(media["files"].size(), 2u) << media.dump();
    for (const Json& file : media["files"]) {
        ASSERT_FALSE(file.contains("error")) << file.dump();
        EXPECT_EQ(QString::fromStdString(file["plain_md5"]), sourceMd5[file["message"]]) << file.dump();
        const QString folder = QFileInfo(QString::fromStdString(file["folder"])).canonicalFilePath();
        // The decrypted and the encrypted copy must both lie inside the peer's own folder, again
        // compared by canonical path.
        EXPECT_TRUE(
            QFileInfo(QString::fromStdString(file["decrypted"])).canonicalFilePath().startsWith(folder));
        EXPECT_TRUE(
            QFileInfo(QString::fromStdString(file["encrypted"])).canonicalFilePath().startsWith(folder));
        EXPECT_GT(file["thumbnail"].get<int>(), 0);
        EXPECT_GT(file["thumbnail_high"].get<int>(), 0);
    }
    EXPECT_TRUE(failures.empty());
    const QString all = log.records().join(QLatin1Char('\n'));
    for (const QString& key : keys) {
        // Takes the part before the bar, the key itself, and trims its line feed. Untrimmed, the
        // search text would end in a line break and could miss a key logged in the middle of a
        // line.
        EXPECT_FALSE(all.contains(key.split(QLatin1Char('|')).first().trimmed())) << "no file key in the log";
    }
}

// One message to a group must be counted per recipient: three members, of whom alice is the
// sender, leave two recipients, and the message is read only after both peers have reported it.
TEST_F(ChatManagerEndToEndTest, AGroupOfThreeReceivesOneMessageEachAndTheSenderSeesEachRecipient) {
    const PemPair group = test::keptRsaPair(QStringLiteral("engine-group"));
    // The peers get the group's keys as files named on their command lines. The directory is
    // declared before the peers and so outlives them.
    QTemporaryDir dir;
    test::writeFile(dir.filePath(QStringLiteral("g.pub")), group.publicPem.toLatin1());
    test::writeFile(dir.filePath(QStringLiteral("g.key")), group.privatePem.toLatin1());
    // Tells the service who belongs to the group, so that it can pass a message to 5001 on to the
    // members. Alice's engine learns about the group separately, from the key, the contact type
    // and the stored group below.
    service->configureSip(Json{{"groups", {{"5001", {1001, 1002, 1003}}}}});
    // Alice's side is given only the public half, which is what she needs to encrypt for the
    // group. The private half goes to the peers, who have to decrypt.
    keys->fixed[5001] = ContactKeyPairEntity{std::nullopt, 5001, std::nullopt, group.publicPem,
                                             CryptoUtil::generateMd5(group.publicPem)};
    contacts->types[5001] = OrvoContactType::messagingGroup;
    startEngine();
    const QStringList groupArguments{QStringLiteral("--auto-read"),
                                     QStringLiteral("--group"),
                                     QStringLiteral("5001"),
                                     QStringLiteral("--group-public"),
                                     dir.filePath(QStringLiteral("g.pub")),
                                     QStringLiteral("--group-private"),
                                     dir.filePath(QStringLiteral("g.key"))};
    Peer bob(*service, QStringLiteral("bob"), groupArguments);
    Peer rita(*service, QStringLiteral("rita"), groupArguments);
    ASSERT_TRUE(bob.ready());
    ASSERT_TRUE(rita.ready());

    // The group as the contacts sync stores it: its members may report on its messages.
    MessagingGroupEntity teamGroup;
    teamGroup.orvoId = 5001;
    teamGroup.name = QStringLiteral("Team");
    teamGroup.members = {1001, 1002, 1003};
    // The count includes alice herself, which is why the message further down expects a total of 2
    // and not 3.
    teamGroup.membersCount = 3;
    teamGroup.isMember = true;
    teamGroup.contactType = OrvoContactType::messagingGroup;
    teamGroup.lastUpdatedAt = QDateTime::currentDateTimeUtc();
    await(ContactsRepository::upsertMessagingGroup(teamGroup));
    const ConversationEntity team =
        conversation(QStringLiteral("team"), 5001, OrvoContactType::messagingGroup);
    const ChatMessageEntity message = send(team, QStringLiteral("to the team"));
    ASSERT_TRUE(waitForStatus(message.uuid, ChatMessageStatus::read));
    for (Peer* peer : {&bob, &rita}) {
        ASSERT_TRUE(test::waitUntil([&] { return peer->count("message") == 1; }));
        const Json received = peer->events("message").front();
        EXPECT_EQ(received["uuid"], message.uuid.toStdString());
        EXPECT_EQ(received["conversation"], "team");
        // For a group message the peers' conversation belongs to the group, not to the sender, so
        // the contact is 5001 here, unlike the 1001 of a one-to-one message.
        EXPECT_EQ(peer->dump()["conversations"]["team"]["contact"], 5001);
    }
    const ChatMessageEntity now = stored(message.uuid);
    EXPECT_EQ(now.totalRecipientCount, 2);
    EXPECT_EQ(now.deliveredRecipientCount, 2);
    EXPECT_EQ(now.readRecipientCount, 2);
    std::set<std::pair<MessageStatus, qint64>> byRecipient;
    for (const ChatMessageStatusLogEntity& row : await(ChatRepository::getStatusLogForMessage(*now.id))) {
        // Rows without a recipient, which a sender's own steps may leave, are passed over. The set
        // folds repeats, so this proves that each recipient was logged, not how many times.
        if (row.orvoId) {
            byRecipient.emplace(row.messageStatus, *row.orvoId);
        }
    }
    for (const qint64 member : {1002, 1003}) {
        EXPECT_TRUE(byRecipient.count({MessageStatus::delivered, member})) << member;
        EXPECT_TRUE(byRecipient.count({MessageStatus::read, member})) << member;
    }
}

// The first attempt is encrypted with a key that does not match the peer's, which the peer refuses
// with 493. The engine then fetches the right key and sends the same message again, without
// telling the failure callback.
TEST_F(ChatManagerEndToEndTest, AStaleRecipientKeyIsRefreshedOnceAndTheMessageEndsSentWithoutACallback) {
    startEngine();
    Peer bob(*service, QStringLiteral("bob"));
    ASSERT_TRUE(bob.ready());
    const PemPair wrong = test::keptRsaPair(QStringLiteral("engine-wrong"));
    // Set after the connection is up and before the message is created, so the very first attempt
    // meets the wrong key. The MD5 belongs to the wrong key too, which makes the entry consistent
    // in itself.
    keys->stale[1002] = ContactKeyPairEntity{std::nullopt, 1002, std::nullopt, wrong.publicPem,
                                             CryptoUtil::generateMd5(wrong.publicPem)};
    const ChatMessageEntity message = send(conversation(QStringLiteral("c1"), 1002), QStringLiteral("hello"));
    ASSERT_TRUE(waitForStatus(message.uuid, ChatMessageStatus::delivered));
    EXPECT_TRUE(failures.empty());
    ASSERT_TRUE(test::waitUntil([&] { return bob.count("message") == 1; }));
    // Two MESSAGEs reached the recipient: refused with 493, then taken.
    std::vector<int> answers;
    const Json traffic = service->sipTraffic();
    for (const Json& entry : traffic["messages"]) {
        // Both attempts carry the message's uuid as their call id, so filtering by it and by the
        // recipient leaves just this message's tries, in the order the service recorded them.
        if (entry["call_id"] == message.uuid.toStdString() && entry["to"] == 1002) {
            answers.push_back(entry["answer"].get<int>());
        }
    }
    EXPECT_EQ(answers, (std::vector<int>{493, 200}));
}

// A recipient that could not decrypt a sent message asks for it again; a resend that fails
// leaves the message failed (to go out at the next connection), not "sending" for good.
TEST_F(ChatManagerEndToEndTest, AFailedResendAfterARecipientsRefusalLeavesTheMessageFailed) {
    // No peer is started, so nothing reports a delivery and the message rests at sent until the
    // refusal made below arrives.
    startEngine();
    const ConversationEntity in = conversation(QStringLiteral("c-493"), 1002);
    const ChatMessageEntity message = send(in, QStringLiteral("hello again"));
    ASSERT_TRUE(waitForStatus(message.uuid, ChatMessageStatus::sent));
    // Configured only after the first send has succeeded, so the single 500 is used up by the
    // resend.
    service->configureSip(Json{{"force_answers", {{{"to", 1002}, {"status", 500}, {"times", 1}}}}});
    SipNotification refusal;
    refusal.callId = message.uuid;
    refusal.type = SipNotificationType::messageStatus;
    refusal.statusCode = 493;
    refusal.orvoId = 1002;
    refusal.timestamp = QDateTime::currentDateTimeUtc();
    // The refusal is handed to the engine directly. Awaiting it covers the resend with its
    // outcome, which is why the status is read right afterwards without polling.
    await(ChatManager::instance().handleNotification(refusal));
    const ChatMessageEntity after = stored(message.uuid);
    EXPECT_EQ(after.status, ChatMessageStatus::temporaryError);
    EXPECT_TRUE(after.statusTextFromServer.has_value());
}

// Two messages exist when the recipient turns out to be down, but only the first is sent. The 504
// for the first must mark the second as well, with one call of the failure callback, and a new
// connection must bring both out.
TEST_F(ChatManagerEndToEndTest, ARecipientThatIsDownMarksPendingMessagesOnceAndTheyGoOutAfterReconnection) {
    service->configureSip(Json{{"force_answers", {{{"to", 1002}, {"status", 504}, {"times", 1}}}}});
    startEngine();
    const ConversationEntity in = conversation(QStringLiteral("c1"), 1002);
    ChatManager& engine = ChatManager::instance();
    // Both are created before either is sent, so the second is still pending when the first one's
    // answer comes. Creating it later would take away what is being tested.
    const ChatMessageEntity one =
        await(engine.createMessage(in, QStringLiteral("one"), ContactsNameOrder::firstNameLastName));
    const ChatMessageEntity two =
        await(engine.createMessage(in, QStringLiteral("two"), ContactsNameOrder::firstNameLastName));
    await(engine.sendMessage(in, one));
    ASSERT_TRUE(waitForStatus(two.uuid, ChatMessageStatus::temporaryError));
    ASSERT_TRUE(waitForStatus(one.uuid, ChatMessageStatus::temporaryError));
    await(engine.waitForSendQueue());
    // The callback names the message that was really tried. The second one carries the same "504"
    // text in its row but is not reported.
    EXPECT_EQ(failures, (std::vector<std::pair<QString, int>>{{one.uuid, 504}}));
    EXPECT_EQ(stored(one.uuid).statusTextFromServer, QStringLiteral("504"));
    EXPECT_EQ(stored(two.uuid).statusTextFromServer, QStringLiteral("504"));

    // The connection comes back: both go out, and nobody is told twice.
    service->configureSip(Json{{"drop_connections", true}});
    // Nobody asks for a resend here; dropping the connections makes the session reconnect, and the
    // engine then sends what was left in temporary error. The forced answer was good for one time,
    // so these attempts go through.
    ASSERT_TRUE(waitForStatus(one.uuid, ChatMessageStatus::sent, std::chrono::seconds(30)));
    ASSERT_TRUE(waitForStatus(two.uuid, ChatMessageStatus::sent, std::chrono::seconds(30)));
    EXPECT_EQ(failures.size(), 1u);
    // A successful resend has to clear the old error text, otherwise the message would look failed
    // and sent at once.
    EXPECT_FALSE(stored(one.uuid).statusTextFromServer.has_value());
}

// The screen deletes with the copy it loaded: a message whose copy still says "not sent"
// but that went out meanwhile has left the device, so its attachment's files go with it.
TEST_F(ChatManagerEndToEndTest, DeletingAStaleCopyOfAMessageThatWentOutMeanwhileRemovesItsFiles) {
    QTemporaryDir sources;
    const QString path = sources.filePath(QStringLiteral("handover.txt"));
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("Bed 4: observations every hour.");
    }
    service->configureSip(Json{{"force_answers", {{{"to", 1002}, {"status", 504}, {"times", 1}}}}});
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const ConversationEntity chat = conversation(QStringLiteral("c-del"), 1002);
    const ChatMessageEntity created = await(
        engine.createMessage(chat, QString(), ContactsNameOrder::firstNameLastName, std::nullopt,
                             std::nullopt, ChatMessagePayloadType::none, std::nullopt,
                             ChatMessageAttachmentParams{path, QFileInfo(path).fileName(), std::nullopt}));
    ASSERT_TRUE(created.mediaFileId.has_value());
    await(engine.sendMessage(chat, created));
    // The one forced 504 has been used up here, and the copy taken next still says temporary
    // error. That copy plays the screen's outdated one.
    ASSERT_TRUE(waitForStatus(created.uuid, ChatMessageStatus::temporaryError));
    const ChatMessageEntity stale = stored(created.uuid);

    service->configureSip(Json{{"drop_connections", true}});
    ASSERT_TRUE(waitForStatus(created.uuid, ChatMessageStatus::sent, std::chrono::seconds(30)));
    const MediaFileEntity file = *await(MediaFilesRepository::findById(*created.mediaFileId));
    // The encrypted file must still exist after the send, or the check that the deletion removes
    // it would prove nothing.
    ASSERT_TRUE(file.encryptedFilePath && QFileInfo::exists(*file.encryptedFilePath));

    await(engine.deleteMessages({stale}));
    // Deleting keeps the row and changes its status; what disappears from the disk is the
    // attachment's files.
    EXPECT_EQ(stored(created.uuid).status, ChatMessageStatus::deleted);
    EXPECT_FALSE(QFileInfo::exists(*file.encryptedFilePath));
    // A decrypted copy need not exist, since the sender may never have opened the attachment here.
    // If the row names one, it must be gone too.
    if (file.decryptedFilePath) {
        EXPECT_FALSE(QFileInfo::exists(*file.decryptedFilePath));
    }
}

// The opposite of the 504 case: a 413 ends the message for good, is reported once, and a later
// reconnection must not send it again.
TEST_F(ChatManagerEndToEndTest, APermanentErrorIsReportedAndNeverResent) {
    service->configureSip(Json{{"force_answers", {{{"to", 1002}, {"status", 413}, {"times", -1}}}}});
    startEngine();
    const ChatMessageEntity message =
        send(conversation(QStringLiteral("c1"), 1002), QStringLiteral("too big"));
    ASSERT_TRUE(waitForStatus(message.uuid, ChatMessageStatus::permanentError));
    await(ChatManager::instance().waitForSendQueue());
    EXPECT_EQ(stored(message.uuid).statusTextFromServer, QStringLiteral("413"));
    EXPECT_EQ(failures, (std::vector<std::pair<QString, int>>{{message.uuid, 413}}));
    // No sent mark came, and the conversation still shows the message as its last one.
    EXPECT_TRUE(test::waitUntil([&] {
        const std::optional<ConversationEntity> shown =
            await(ChatRepository::getConversationByUuid(QStringLiteral("c1")));
        return shown && shown->lastMessageToDisplayId == stored(message.uuid).id;
    }));

    service->configureSip(Json{{"drop_connections", true}});
    // The loss of the connection is awaited first. Without that, the next wait could be satisfied
    // by the old connection and the check would run before any reconnection.
    ASSERT_TRUE(test::waitUntil([] { return !ChatManager::isConnected(); }));
    ASSERT_TRUE(test::waitUntil([] { return ChatManager::isConnected(); }, std::chrono::seconds(30)));
    // The condition is never true, so this simply turns the event loop for half a second and gives
    // an unwanted resend time to start before the queue is awaited.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(500));
    await(ChatManager::instance().waitForSendQueue());
    int attempts = 0;
    const Json traffic = service->sipTraffic();
    for (const Json& entry : traffic["messages"]) {
        // The comparison adds 1 for each matching entry and 0 otherwise, which counts the tries of
        // this message to this recipient.
        attempts += entry["call_id"] == message.uuid.toStdString() && entry["to"] == 1002;
    }
    EXPECT_EQ(attempts, 1);
    EXPECT_EQ(stored(message.uuid).status, ChatMessageStatus::permanentError);
    EXPECT_EQ(failures.size(), 1u);
}

// A chat MESSAGE from 1002 to 1001 as the session hands it to the engine.
SipJsonMessage received(const QString& uuid, const QString& conversation, QDateTime createdAt,
                        qint64 from = 1002) {
    // Builds a well-formed text message from bob by default. With 1001 as the sender it becomes
    // the user's own copy from another device. No X-inctime header is set, so a test that needs a
    // server time has to add it.
    SipJsonMessage message;
    message.callId = uuid;
    message.receivedAt = QDateTime::currentDateTimeUtc();
    message.sender = BaseOrvoContact{QString::number(from), OrvoContactType::user};
    message.recipient = BaseOrvoContact{QStringLiteral("1001"), OrvoContactType::user};
    message.type = QStringLiteral("u2u");
    message.command = QStringLiteral("extended-im");
    message.subject = QStringLiteral("text");
    message.data = Json{{"conversationUuid", conversation.toStdString()},
                        {"createdAt", createdAt.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                        {"text", "secret-body-77"},
                        {"requiresAcknowledgement", false},
                        {"conversationSubject", "Ward 4"}};
    message.headers.set(QStringLiteral("X-sendername"), QStringLiteral("Bob"));
    return message;
}

// Delivers one message for each case through the same entry point and checks its row. The
// announcements are collected throughout and compared once at the end, so an unwanted announcement
// from any case shows there.
TEST_F(ChatManagerEndToEndTest, ReceivedMessagesAreStoredAnnouncedOrDroppedAsTheirCaseSays) {
    test::LogCapture log;
    // Seven days of retention puts the 6-day-old message inside and the 8-day-old one outside.
    startEngine(7);
    ChatManager& engine = ChatManager::instance();
    std::vector<QString> announced;
    Subscription listening = ChatManager::messageStream().listen(
        [&](const ChatMessageEntity& message) { announced.push_back(message.uuid); });
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The contact defaults to bob when none is given. The answer must be ok even for a message
    // that is dropped, and the events are drained so that an announcement is noted before the next
    // message is handed over.
    auto deliver = [&](const SipJsonMessage& message, bool silent = false, BaseOrvoContact to = {}) {
        const OrvoMessageProcessingResponse response =
            await(engine.handleMessage(message, silent, to.id.isEmpty() ? bob : to));
        EXPECT_EQ(response.statusCode, SipStatusCode::ok);
        test::drainEvents();
    };

    // A new conversation, created with its subject; the duplicate is ignored.
    deliver(received(QStringLiteral("m1"), QStringLiteral("new-c"), now.addDays(-6)));
    deliver(received(QStringLiteral("m1"), QStringLiteral("new-c"), now.addDays(-6)));
    const std::optional<ConversationEntity> created =
        await(ChatRepository::getConversationByUuid(QStringLiteral("new-c")));
    ASSERT_TRUE(created.has_value());
    EXPECT_EQ(created->subject, QStringLiteral("Ward 4"));
    EXPECT_EQ(created->contactOrvoId, 1002);
    EXPECT_EQ(created->status, ConversationStatus::active);
    EXPECT_EQ(stored(QStringLiteral("m1")).status, ChatMessageStatus::received);

    // Received by the server before the retention: nothing stored. The retention goes
    // by the server's time: a sender's old creation time alone does not hide a message.
    SipJsonMessage old = received(QStringLiteral("m2"), QStringLiteral("new-c"), now.addDays(-8));
    // In this header the time is in milliseconds since the epoch. Eight days ago is past the limit
    // of seven, so nothing may be stored.
    old.headers.set(QStringLiteral("X-inctime"), QString::number(now.addDays(-8).toMSecsSinceEpoch()));
    deliver(old);
    EXPECT_FALSE(await(ChatRepository::getMessageByUuid(QStringLiteral("m2"))).has_value());
    // The same creation time as the message before, but without the server's time, and it is
    // stored. It is delivered silently, so it does not appear among the announcements.
    deliver(received(QStringLiteral("m2b"), QStringLiteral("new-c"), now.addDays(-8)), true);
    EXPECT_TRUE(await(ChatRepository::getMessageByUuid(QStringLiteral("m2b"))).has_value());

    // Recalled on the way: stored recalled.
    SipJsonMessage recalled = received(QStringLiteral("m3"), QStringLiteral("new-c"), now);
    recalled.headers.set(QStringLiteral("X-recalled"), QStringLiteral("yes"));
    deliver(recalled);
    EXPECT_EQ(stored(QStringLiteral("m3")).status, ChatMessageStatus::recalled);

    // Silent: stored, not announced.
    deliver(received(QStringLiteral("m4"), QStringLiteral("new-c"), now), true);
    EXPECT_TRUE(await(ChatRepository::getMessageByUuid(QStringLiteral("m4"))).has_value());

    // The user's own message from another device: sent, read at creation, not announced.
    SipJsonMessage own = received(QStringLiteral("m5"), QStringLiteral("new-c"), now, 1001);
    deliver(own, false, bob);
    EXPECT_EQ(stored(QStringLiteral("m5")).status, ChatMessageStatus::sent);
    // The user wrote it on another device, so there is no moment of reading of its own and the
    // creation time stands in for it.
    EXPECT_EQ(stored(QStringLiteral("m5")).readAt, stored(QStringLiteral("m5")).createdAt);

    // A conversation the user deleted: stored deleted, not announced.
    ConversationEntity gone = conversation(QStringLiteral("gone-c"), 1002);
    // The deletion is dated an hour ahead, so the message that arrives next was created before it
    // and counts as part of what the user deleted.
    await(ChatRepository::deleteConversation(gone.uuid, false, now.addSecs(3600)));
    deliver(received(QStringLiteral("m6"), QStringLiteral("gone-c"), now));
    EXPECT_EQ(stored(QStringLiteral("m6")).status, ChatMessageStatus::deleted);

    ASSERT_TRUE(test::waitUntil([&] { return announced.size() >= 2; }));
    test::drainEvents();
    // Of the messages delivered, m2 was dropped, m2b and m4 were silent, m5 is the user's own and
    // m6 belongs to a deleted conversation. That leaves m1, once despite its duplicate, and m3,
    // which is announced although it was recalled.
    EXPECT_EQ(announced, (std::vector<QString>{QStringLiteral("m1"), QStringLiteral("m3")}));
    EXPECT_FALSE(log.records().join(QLatin1Char('\n')).contains(QStringLiteral("secret-body-77")));
}

// What the session hands over when it cannot process a MESSAGE: the packet's text as
// the payload and Data that is not an object, or the own copy's Data from another device.
SipJsonMessage unprocessed(const QString& uuid, const QString& conversation, qint64 from = 1002,
                           Json data = Json()) {
    // The conversation and the creation time have to come from headers, because the encrypted data
    // could not be read. X-created is in seconds, here five seconds ago, whereas X-inctime
    // elsewhere is in milliseconds.
    SipJsonMessage message;
    message.callId = uuid;
    message.receivedAt = QDateTime::currentDateTimeUtc();
    message.sender = BaseOrvoContact{QString::number(from), OrvoContactType::user};
    message.recipient = BaseOrvoContact{QStringLiteral("1001"), OrvoContactType::user};
    message.data = std::move(data);
    message.payload = Json("{\"Call-ID\":\"" + uuid.toStdString() + "\"}");
    message.headers.set(QStringLiteral("X-conversation-uuid"), conversation);
    message.headers.set(QStringLiteral("X-created"), QString::number(QDateTime::currentSecsSinceEpoch() - 5));
    message.headers.set(QStringLiteral("X-sendername"), QStringLiteral("Bob"));
    return message;
}

// The answer code decides whether the message comes again: undecipherable asks for it again, ok
// does not. The first case checks a one-to-one message twice, the second the user's own copy to a
// group.
TEST_F(ChatManagerEndToEndTest, AnUnprocessedMessageIsAnsweredByItsKindAndItsStoredConversation) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const auto decryption = OrvoSipPacketProcessingResultType::failedDecryption;

    // Undecipherable in a one-to-one conversation: stored and refused so that it comes again.
    const SipJsonMessage bad = unprocessed(QStringLiteral("u-1"), QStringLiteral("un-c"));
    EXPECT_EQ(await(engine.handleMessageProcessingFailed(bad, decryption)).statusCode,
              SipStatusCode::undecipherable);
    const ChatMessageEntity first = stored(QStringLiteral("u-1"));
    EXPECT_EQ(first.status, ChatMessageStatus::failedToDecrypt);
    // There is no readable text to store, so the row carries the message's uuid in its place.
    EXPECT_EQ(first.text, QStringLiteral("u-1"));
    EXPECT_EQ(await(engine.handleMessageProcessingFailed(bad, decryption)).statusCode,
              SipStatusCode::undecipherable);
    // The second arrival is refused with the same code but must not touch the row; comparing whole
    // entities catches a change in any field the comparison covers.
    EXPECT_EQ(stored(QStringLiteral("u-1")), first);

    // The user's own copy from another device to a messaging group: the group kind comes
    // from the copy's "recipientType", so the conversation is the group's and no resend is asked.
    const SipJsonMessage own = unprocessed(QStringLiteral("u-2"), QStringLiteral("un-g"), 1001,
                                           Json{{"toUserId", "3001"}, {"recipientType", "MP"}});
    EXPECT_EQ(await(engine.handleMessageProcessingFailed(own, decryption)).statusCode, SipStatusCode::ok);
    const std::optional<ConversationEntity> group =
        await(ChatRepository::getConversationByUuid(QStringLiteral("un-g")));
    ASSERT_TRUE(group.has_value());
    // The counterpart is taken from "toUserId" in the copy's data. Taking the sender would make
    // this a conversation of the user with himself, since the sender is 1001.
    EXPECT_EQ(group->contactOrvoId, 3001);
    EXPECT_EQ(group->contactType, OrvoContactType::messagingGroup);
    EXPECT_EQ(stored(QStringLiteral("u-2")).status, ChatMessageStatus::failedToDecrypt);
}

// A received message is one commit: its row, its status log, its conversation and the
// conversation's last message together, announced as one group (a live query over
// them runs once per message, not once per write).
TEST_F(ChatManagerEndToEndTest, AReceivedMessageIsStoredInOneCommitAndAnnouncedOnce) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    // Inserted before the listener exists, and the events are drained, so this write is not
    // counted among the groups of the received message.
    conversation(QStringLiteral("known-c"), 1002);
    test::drainEvents();
    std::vector<QStringList> groups;
    // Each call brings the tables changed by one announced group of writes. Groups that touch none
    // of the three chat tables are left out, so unrelated writes do not disturb the count.
    Subscription listening =
        DatabaseService::userDatabase()->changeListener()->listenToGroups([&](const QStringList& tables) {
            if (tables.contains(QStringLiteral("chat_messages")) ||
                tables.contains(QStringLiteral("conversations")) ||
                tables.contains(QStringLiteral("chat_message_log"))) {
                groups.push_back(tables);
            }
        });
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A new conversation, then one already stored.
    for (const QString& uuid : {QStringLiteral("fresh-c"), QStringLiteral("known-c")}) {
        // Cleared on each round, so the expected single group belongs to this message alone.
        groups.clear();
        const QString messageUuid = QStringLiteral("one-commit-") + uuid;
        await(engine.handleMessage(received(messageUuid, uuid, now), false, bob));
        test::drainEvents();
        // Two groups here would mean that the message, its log or its conversation was written in
        // a separate commit, and that a live query could see a half-stored message.
        ASSERT_EQ(groups.size(), 1u) << uuid.toStdString();
        for (const char* table : {"chat_messages", "chat_message_log", "conversations"}) {
            EXPECT_TRUE(groups.front().contains(QLatin1String(table))) << uuid.toStdString() << " " << table;
        }
        const ChatMessageEntity message = stored(messageUuid);
        const std::vector<MessageStatus> log = logOf(message);
        EXPECT_EQ(log.size(), 2u);
        EXPECT_TRUE(hasAll(log, {MessageStatus::created, MessageStatus::received}));
        const std::optional<ConversationEntity> after = await(ChatRepository::getConversationByUuid(uuid));
        ASSERT_TRUE(after.has_value());
        // A message without an id becomes -1 here, so a missing id cannot match the conversation's
        // last message by accident.
        EXPECT_EQ(after->lastMessageToDisplayId, message.id.value_or(-1)) << uuid.toStdString();
        EXPECT_FALSE(after->isHiddenByRetention);
    }
}

// The own copy of a sent message seen again changes only its server receive time, and
// the same way live and in a caught-up batch; without the header nothing changes.
TEST_F(ChatManagerEndToEndTest, TheOwnCopySeenAgainTakesOnlyTheServerTimeLiveAndInABatch) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime serverTime = now.addSecs(-30);
    // The same steps run for both entry points, with a uuid for each way. The first arrival goes
    // through the live one in both rounds; only the repeats differ.
    for (const bool batch : {false, true}) {
        const QString uuid = batch ? QStringLiteral("own-batch") : QStringLiteral("own-live");
        const SipJsonMessage own = received(uuid, QStringLiteral("own-c"), now.addSecs(-60), 1001);
        await(engine.handleMessage(own, false, bob));
        const ChatMessageEntity before = stored(uuid);
        auto seeAgain = [&](const SipJsonMessage& message) {
            if (batch) {
                OrvoSipPacketProcessingSuccess item;
                item.message = message;
                item.recipientContact = bob;
                await(engine.handleMessagesBatch({item}));
            } else {
                await(engine.handleMessage(message, false, bob));
            }
            test::drainEvents();
        };
        // The envelope without a server time comes again first, and the whole row must stay equal
        // to what it was.
        seeAgain(own);
        EXPECT_EQ(stored(uuid), before) << (batch ? "batch" : "live");

        SipJsonMessage timed = own;
        timed.headers.set(QStringLiteral("X-inctime"), QString::number(serverTime.toMSecsSinceEpoch()));
        // The text is changed on purpose: if the repeat were stored like a new message, the
        // comparison below would find the new text.
        timed.data["text"] = "changed on the way";
        seeAgain(timed);
        ChatMessageEntity after = stored(uuid);
        ASSERT_TRUE(after.serverReceivedAt.has_value());
        EXPECT_EQ(after.serverReceivedAt->toMSecsSinceEpoch(), serverTime.toMSecsSinceEpoch())
            << (batch ? "batch" : "live");
        // Puts the earlier server time back into the copy, so that comparing the whole entity
        // proves that no other compared field has changed.
        after.serverReceivedAt = before.serverReceivedAt;
        EXPECT_EQ(after, before) << (batch ? "batch" : "live");
    }
}

TEST_F(ChatManagerEndToEndTest, ARecallOrDeletionBySomeoneOtherThanTheSenderChangesNothing) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    await(engine.handleMessage(received(QStringLiteral("r1"), QStringLiteral("c-r"), now), false,
                               BaseOrvoContact{QStringLiteral("1002"), OrvoContactType::user}));
    auto notify = [&](SipNotificationType type, qint64 by) {
        SipNotification n;
        n.callId = QStringLiteral("r1");
        n.type = type;
        n.orvoId = by;
        n.timestamp = now;
        await(engine.handleNotification(n));
    };
    // 1003 is neither the message's sender nor the user. The two refused notifications differ from
    // the accepted one below mainly in this id, so the later success shows that the sender is what
    // decided.
    notify(SipNotificationType::recalled, 1003);
    notify(SipNotificationType::deleted, 1003);
    EXPECT_EQ(stored(QStringLiteral("r1")).status, ChatMessageStatus::received);
    notify(SipNotificationType::recalled, 1002);
    EXPECT_EQ(stored(QStringLiteral("r1")).status, ChatMessageStatus::recalled);
}

// The screen reads with the copies it loaded: a recall or deletion that came after them
// stays, and nothing is reported read for it; an unchanged copy is read as before.
TEST_F(ChatManagerEndToEndTest, ReadingStaleCopiesKeepsARecallOrDeletionThatCameMeanwhile) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    std::vector<ChatMessageEntity> copies;
    for (const QString& uuid :
         {QStringLiteral("s-read"), QStringLiteral("s-recalled"), QStringLiteral("s-deleted")}) {
        await(engine.handleMessage(received(uuid, QStringLiteral("c-stale"), now), false, bob));
        // These copies all say received. They are kept unchanged while the stored rows move on, as
        // a screen's loaded list would be.
        copies.push_back(stored(uuid));
        ASSERT_EQ(copies.back().status, ChatMessageStatus::received);
    }
    for (const auto& [uuid, type] : {std::pair{QStringLiteral("s-recalled"), SipNotificationType::recalled},
                                     std::pair{QStringLiteral("s-deleted"), SipNotificationType::deleted}}) {
        SipNotification n;
        n.callId = uuid;
        n.type = type;
        // A recall comes from the sender, a deletion from the user's other device.
        n.orvoId = type == SipNotificationType::recalled ? 1002 : 1001;
        n.timestamp = now;
        await(engine.handleNotification(n));
    }
    ASSERT_EQ(stored(QStringLiteral("s-recalled")).status, ChatMessageStatus::recalled);
    ASSERT_EQ(stored(QStringLiteral("s-deleted")).status, ChatMessageStatus::deleted);

    // All three stale copies go in together, so the engine has to decide by the stored row of each
    // one, not by the status in the copy.
    await(engine.readMessages(copies));
    EXPECT_EQ(stored(QStringLiteral("s-read")).status, ChatMessageStatus::read);
    EXPECT_TRUE(stored(QStringLiteral("s-read")).readAt.has_value());
    EXPECT_TRUE(hasAll(logOf(stored(QStringLiteral("s-read"))), {MessageStatus::read}));
    const std::pair<QString, ChatMessageStatus> kept[] = {
        {QStringLiteral("s-recalled"), ChatMessageStatus::recalled},
        {QStringLiteral("s-deleted"), ChatMessageStatus::deleted}};
    for (const auto& [uuid, status] : kept) {
        const ChatMessageEntity after = stored(uuid);
        EXPECT_EQ(after.status, status) << uuid.toStdString();
        // The log is checked as well as the status: a read row for a message that was recalled or
        // deleted would mean that it was treated as opened.
        EXPECT_FALSE(hasAll(logOf(after), {MessageStatus::read})) << uuid.toStdString() << ": no opened sent";
    }
}

// A sent message costs its sender one synced commit, the sent mark: the delivery receipt
// after it commits without a sync of its own, which the deferred sync pays a second later
// (or the next synced commit sooner); a read receipt still syncs at once.
TEST_F(ChatManagerEndToEndTest, ADeliveryReceiptWaitsForTheNextSyncAndAReadReceiptSyncsAtOnce) {
    startEngine();
    const ConversationEntity in = conversation(QStringLiteral("c-sync"), 1002);
    const ChatMessageEntity message = send(in, QStringLiteral("one sync"));
    // The probe is installed only after this wait, so the sync of the sent mark is not among those
    // counted.
    ASSERT_TRUE(waitForStatus(message.uuid, ChatMessageStatus::sent));
    std::atomic<int> owedSyncs = 0;
    // The probe counts and passes the result code on unchanged, so the database behaves as it
    // would without it.
    setOwedSyncProbeForTesting([&owedSyncs](int rc) {
        ++owedSyncs;
        return rc;
    });
    // The probe refers to a local counter. This guard is declared after the counter and so removes
    // the probe before the counter goes, on an early return from a failed assertion too.
    struct ProbeReset {
        ~ProbeReset() { setOwedSyncProbeForTesting({}); }
    } probeReset;
    ChatManager& engine = ChatManager::instance();
    auto receipt = [&](SipNotificationType type) {
        SipNotification n;
        n.callId = message.uuid;
        n.type = type;
        n.orvoId = 1002;
        n.statusCode = 200;
        n.processedRecipientCount = 1;
        n.totalRecipientCount = 1;
        n.timestamp = QDateTime::currentDateTimeUtc();
        await(engine.handleNotification(n));
    };
    receipt(SipNotificationType::messageStatus);
    // The delivered status is readable at once, before its sync has happened: the commit is done
    // and only the write-through to the disk is put off.
    EXPECT_EQ(stored(message.uuid).status, ChatMessageStatus::delivered);
    EXPECT_TRUE(test::waitUntil([&] { return owedSyncs.load() == 1; }, std::chrono::seconds(5)));

    receipt(SipNotificationType::opened);
    EXPECT_EQ(stored(message.uuid).status, ChatMessageStatus::read);
    // The probe sees every sync of the log file: the read receipt's own, made with its
    // commit, and no deferred one after it, since it left nothing owed.
    EXPECT_EQ(owedSyncs.load(), 2);
    // Waits longer than the one second of the deferred sync, so that a surplus one would have
    // happened by the end and raised the count to three.
    test::waitUntil([] { return false; }, std::chrono::milliseconds(1500));
    EXPECT_EQ(owedSyncs.load(), 2);
}

// One received message gives the same rows whichever way it comes: handled alone, or in
// a caught-up chunk. Each kind below arrives once each way, into conversations of its
// own, and leaves the same message, status log, file and conversation.
TEST_F(ChatManagerEndToEndTest, EachKindOfReceivedMessageGivesTheSameRowsAloneAndInABatch) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    const BaseOrvoContact team{QStringLiteral("5001"), OrvoContactType::messagingGroup};
    // 5001 receives the group message; 5002 is the group that the event of the last kind moves its
    // conversation to.
    for (const qint64 id : {5001, 5002}) {
        contacts->types[id] = OrvoContactType::messagingGroup;
        MessagingGroupEntity group;
        group.orvoId = id;
        group.name = QStringLiteral("Team");
        group.members = {1001, 1002};
        group.membersCount = 2;
        group.isMember = true;
        group.contactType = OrvoContactType::messagingGroup;
        group.lastUpdatedAt = now;
        await(ContactsRepository::upsertMessagingGroup(group));
    }
    // What is in the store before the message comes: no conversation, one with bob, or one with
    // bob that has been deleted.
    enum class Before { none, withBob, deleted };
    // The last field has a default, so the kinds that start without a conversation leave it out.
    // The counterpart is the contact handed to the engine beside the envelope.
    const struct Kind {
        const char* name;
        std::function<void(SipJsonMessage&, const QString& way)> shape;
        BaseOrvoContact counterpart;
        Before before = Before::none;
    } kinds[] = {
        {"plain", [](SipJsonMessage&, const QString&) {}, bob},
        {"attachment",
         [](SipJsonMessage& m, const QString& way) {
             // The address contains the way, so the two files have different URLs. That is why the
             // URL is removed before the file rows are compared.
             m.data["attachments"] =
                 Json::array({Json{{"url", "https://files.orvo.test/" + way.toStdString()},
                                   {"key", "file-key"},
                                   {"fileName", "scan.pdf"},
                                   {"mime", "application/pdf"},
                                   {"size", 2048}}});
         },
         bob},
        {"quote",
         [](SipJsonMessage& m, const QString&) {
             m.data["payload_type"] = "quotedMessage";
             // The quoted message travels as JSON text inside a string, not as a nested object;
             // the event in the last kind is packed the same way into the text field.
             m.data["payload"] = Json{{"uuid", "quoted"}, {"text", "earlier"}}.dump();
         },
         bob},
        {"own-copy",
         [](SipJsonMessage& m, const QString&) {
             m.sender = BaseOrvoContact{QStringLiteral("1001"), OrvoContactType::user};
             m.data["toUserId"] = "1002";
         },
         bob},
        {"recalled",
         [](SipJsonMessage& m, const QString&) {
             m.headers.set(QStringLiteral("X-recalled"), QStringLiteral("yes"));
         },
         bob},
        {"broadcast",
         [](SipJsonMessage& m, const QString&) {
             m.headers.set(QStringLiteral("X-group-broadcast"), QStringLiteral("yes"));
         },
         bob},
        {"group",
         [](SipJsonMessage& m, const QString&) {
             m.recipient = BaseOrvoContact{QStringLiteral("5001"), OrvoContactType::messagingGroup};
         },
         team},
        {"to-deleted", [](SipJsonMessage&, const QString&) {}, bob, Before::deleted},
        {"moves-to-group",
         [](SipJsonMessage& m, const QString&) {
             m.data["type"] = "event";
             m.data["text"] = Json{
                 {"eventType", "participants-changed"},
                 {"recipient_orvo_id_before", "1002"},
                 {"recipient_orvo_id_after",
                  "5002"}}.dump();
         },
         bob, Before::withBob},
    };
    // Makes the envelope and also writes the earlier conversation the kind asks for. Names join
    // way and kind, such as "alone-quote" in conversation "c-alone-quote", so no two envelopes
    // share a row.
    auto envelope = [&](const Kind& kind, const QString& way) {
        const QString name = way + QLatin1Char('-') + QLatin1String(kind.name);
        SipJsonMessage message = received(name, QStringLiteral("c-") + name, now.addSecs(-60));
        // Replaces the clock reading of the helper with the common time. Otherwise the two
        // envelopes of a kind would differ by the time between their making and could leave
        // unequal rows.
        message.receivedAt = now;
        message.headers.set(QStringLiteral("X-inctime"),
                            QString::number(now.addSecs(-30).toMSecsSinceEpoch()));
        kind.shape(message, way);
        if (kind.before != Before::none) {
            ConversationEntity withBob = ConversationEntity::initial();
            withBob.uuid = QStringLiteral("c-") + name;
            withBob.subject = QStringLiteral("With Bob");
            withBob.contactOrvoId = 1002;
            withBob.contactType = OrvoContactType::user;
            withBob.lastUpdatedAt = now.addSecs(-3600);
            await(ChatRepository::insertConversation(withBob));
        }
        if (kind.before == Before::deleted) {
            await(ChatRepository::deleteConversation(QStringLiteral("c-") + name, false, now.addSecs(3600)));
        }
        return message;
    };
    std::vector<OrvoSipPacketProcessingSuccess> chunk;
    for (const Kind& kind : kinds) {
        // The lone messages are handled one after another inside the loop, while the chunk is only
        // gathered there and handed over as a whole afterwards.
        await(engine.handleMessage(envelope(kind, QStringLiteral("alone")), false, kind.counterpart));
        OrvoSipPacketProcessingSuccess item;
        item.message = envelope(kind, QStringLiteral("batch"));
        item.recipientContact = kind.counterpart;
        chunk.push_back(std::move(item));
    }
    await(engine.handleMessagesBatch(std::move(chunk)));
    test::drainEvents();

    // What a row is apart from its names and ids.
    struct Rows {
        ChatMessageEntity message;
        std::vector<std::tuple<MessageStatus, qint64, std::optional<qint64>>> log;
        std::optional<MediaFileEntity> file;
        ConversationEntity conversation;
    };
    // The order matters: the log, the file and the conversation are looked up through the
    // message's id, media file id and conversation uuid, so these are cleared only at the end.
    auto rowsOf = [&](const QString& name) {
        Rows rows;
        rows.message = stored(name);
        for (const ChatMessageStatusLogEntity& row :
             await(ChatRepository::getStatusLogForMessage(*rows.message.id))) {
            rows.log.emplace_back(row.messageStatus, row.timestamp.toMSecsSinceEpoch(), row.orvoId);
        }
        if (rows.message.mediaFileId) {
            // Only a message with an attachment has a file row. Its id and its URL are the parts
            // that differ between the two ways by design.
            rows.file = await(MediaFilesRepository::findById(*rows.message.mediaFileId));
            rows.file->id.reset();
            rows.file->url.reset();
        }
        rows.conversation = *await(ChatRepository::getConversationByUuid(rows.message.conversationUuid));
        rows.conversation.id.reset();
        rows.conversation.uuid.clear();
        if (rows.conversation.isHiddenByRetention) {
            // Hidden since the time of its write, which is all that differs.
            rows.conversation.lastUpdatedAt = QDateTime();
            rows.conversation.deletedAt.reset();
        }
        // The raw row id would differ between the two ways, so it is replaced by 1 if the
        // conversation shows this message as its last and 0 if not. This must come before the
        // message's id is reset below.
        rows.conversation.lastMessageToDisplayId =
            rows.message.id.value_or(0) == rows.conversation.lastMessageToDisplayId ? 1 : 0;
        rows.message.id.reset();
        rows.message.uuid.clear();
        rows.message.conversationUuid.clear();
        rows.message.mediaFileId.reset();
        return rows;
    };
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        const Rows alone = rowsOf(QStringLiteral("alone-") + QLatin1String(kind.name));
        const Rows batch = rowsOf(QStringLiteral("batch-") + QLatin1String(kind.name));
        EXPECT_EQ(alone.message, batch.message);
        EXPECT_EQ(alone.log, batch.log);
        // Checked on its own first, so that a file present on one side only is reported and the
        // comparison below does not read an empty optional.
        EXPECT_EQ(alone.file.has_value(), batch.file.has_value());
        if (alone.file && batch.file) {
            EXPECT_EQ(*alone.file, *batch.file);
        }
        EXPECT_EQ(alone.conversation, batch.conversation);
    }
    // And each kind did what it says.
    EXPECT_EQ(stored(QStringLiteral("batch-own-copy")).status, ChatMessageStatus::sent);
    EXPECT_EQ(stored(QStringLiteral("batch-recalled")).status, ChatMessageStatus::recalled);
    EXPECT_EQ(stored(QStringLiteral("batch-to-deleted")).status, ChatMessageStatus::deleted);
    EXPECT_TRUE(stored(QStringLiteral("batch-attachment")).mediaFileId.has_value());
    EXPECT_EQ(rowsOf(QStringLiteral("batch-moves-to-group")).conversation.contactOrvoId, 5002);
    EXPECT_EQ(rowsOf(QStringLiteral("batch-group")).conversation.contactOrvoId, 5001);
    EXPECT_EQ(rowsOf(QStringLiteral("batch-broadcast")).conversation.type,
              ConversationType::receivedBroadcast);
}

// Receipts move the counters only upwards, the status only when every recipient got
// there, the total only for the newest receipt; the user's own read on another device
// marks a received message read without touching counters; a recall is kept.
TEST_F(ChatManagerEndToEndTest, ReceiptsApplyTheirCountsTimesAndStatusRules) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    // Set ten minutes back, so the receipt times, at most 50 seconds later, all lie in the past.
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-600);
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    const BaseOrvoContact team{QStringLiteral("5101"), OrvoContactType::messagingGroup};
    contacts->types[5101] = OrvoContactType::messagingGroup;
    MessagingGroupEntity group;
    group.orvoId = 5101;
    group.name = QStringLiteral("Three");
    group.members = {1001, 1002, 1003, 1004};
    group.membersCount = 4;
    group.isMember = true;
    group.contactType = OrvoContactType::messagingGroup;
    group.lastUpdatedAt = now;
    await(ContactsRepository::upsertMessagingGroup(group));

    // Own messages (sent) to Bob and to the group, and one received from Bob.
    await(engine.handleMessage(received(QStringLiteral("n-one"), QStringLiteral("c-n1"), now, 1001), false,
                               bob));
    await(engine.handleMessage(received(QStringLiteral("n-recalled"), QStringLiteral("c-n1"), now, 1001),
                               false, bob));
    SipJsonMessage toGroup = received(QStringLiteral("n-group"), QStringLiteral("c-ng"), now, 1001);
    toGroup.recipient = team;
    await(engine.handleMessage(toGroup, false, team));
    await(engine.handleMessage(received(QStringLiteral("n-in"), QStringLiteral("c-n1"), now), false, bob));
    ASSERT_EQ(stored(QStringLiteral("n-one")).status, ChatMessageStatus::sent);
    ASSERT_EQ(stored(QStringLiteral("n-group")).status, ChatMessageStatus::sent);
    ASSERT_EQ(stored(QStringLiteral("n-in")).status, ChatMessageStatus::received);

    // Hands over one receipt and returns the row as it is afterwards, so each step below can be
    // checked against the state it left.
    auto notify = [&](const QString& uuid, SipNotificationType type, std::optional<qint64> by, qint64 count,
                      qint64 total, std::optional<QDateTime> at) {
        SipNotification n;
        n.callId = uuid;
        n.type = type;
        n.orvoId = by;
        n.statusCode = 200;
        n.processedRecipientCount = count;
        n.totalRecipientCount = total;
        n.timestamp = at;
        await(engine.handleNotification(n));
        return stored(uuid);
    };
    auto rowsFor = [&](const ChatMessageEntity& message, MessageStatus status) {
        const auto rows = await(ChatRepository::getStatusLogForMessage(*message.id));
        return std::count_if(rows.begin(), rows.end(), [&](const ChatMessageStatusLogEntity& row) {
            return row.messageStatus == status;
        });
    };

    // One to one: delivered at 1 of 1; the same receipt again changes nothing, one log row.
    ChatMessageEntity one =
        notify(QStringLiteral("n-one"), SipNotificationType::messageStatus, 1002, 1, 1, now.addSecs(10));
    EXPECT_EQ(one.status, ChatMessageStatus::delivered);
    EXPECT_EQ(one.deliveredRecipientCount, 1);
    EXPECT_EQ(one.totalRecipientCount, 1);
    EXPECT_EQ(
        notify(QStringLiteral("n-one"), SipNotificationType::messageStatus, 1002, 1, 1, now.addSecs(10)),
        one);
    EXPECT_EQ(rowsFor(one, MessageStatus::delivered), 1);
    // The user's own device reporting a delivery is no recipient's word.
    EXPECT_EQ(
        notify(QStringLiteral("n-one"), SipNotificationType::messageStatus, 1001, 5, 5, now.addSecs(11)),
        one);

    // A group of three: delivered only at 3 of 3, counters step by step.
    const std::tuple<qint64, qint64, ChatMessageStatus> steps[] = {{1002, 1, ChatMessageStatus::sent},
                                                                   {1003, 2, ChatMessageStatus::sent},
                                                                   {1004, 3, ChatMessageStatus::delivered}};
    for (const auto& [by, count, status] : steps) {
        const ChatMessageEntity after = notify(QStringLiteral("n-group"), SipNotificationType::messageStatus,
                                               by, count, 3, now.addSecs(20 + count));
        EXPECT_EQ(after.deliveredRecipientCount, count);
        EXPECT_EQ(after.totalRecipientCount, 3);
        EXPECT_EQ(after.status, status) << count;
    }
    // An older read receipt than the stored deliveries leaves the total; a lower count
    // than the stored one does not lower it.
    ChatMessageEntity late =
        notify(QStringLiteral("n-group"), SipNotificationType::opened, 1003, 2, 7, now.addSecs(5));
    EXPECT_EQ(late.totalRecipientCount, 3);
    EXPECT_EQ(late.readRecipientCount, 2);
    EXPECT_EQ(late.status, ChatMessageStatus::delivered);
    // The newest receipt so far, yet its count of 1 is below the stored 2 and must not lower it.
    late = notify(QStringLiteral("n-group"), SipNotificationType::opened, 1002, 1, 3, now.addSecs(40));
    EXPECT_EQ(late.readRecipientCount, 2);

    // Read by the user on another device: read at the receipt's time, counters untouched;
    // a receipt without a time keeps that time.
    const ChatMessageEntity in =
        notify(QStringLiteral("n-in"), SipNotificationType::opened, 1001, 4, 4, now.addSecs(30));
    EXPECT_EQ(in.status, ChatMessageStatus::read);
    ASSERT_TRUE(in.readAt.has_value());
    EXPECT_EQ(in.readAt->toMSecsSinceEpoch(), now.addSecs(30).toMSecsSinceEpoch());
    // The 4 of 4 in the receipt describes recipients of a sent message and has no meaning for one
    // the user received, so both counters stay empty.
    EXPECT_FALSE(in.readRecipientCount.has_value());
    EXPECT_FALSE(in.totalRecipientCount.has_value());
    const ChatMessageEntity untimed =
        notify(QStringLiteral("n-in"), SipNotificationType::opened, 1001, 4, 4, std::nullopt);
    ASSERT_TRUE(untimed.readAt.has_value());
    EXPECT_EQ(untimed.readAt->toMSecsSinceEpoch(), now.addSecs(30).toMSecsSinceEpoch());

    // A recalled message counts its readers and stays recalled.
    ASSERT_EQ(notify(QStringLiteral("n-recalled"), SipNotificationType::recalled, 1001, 0, 0, now.addSecs(1))
                  .status,
              ChatMessageStatus::recalled);
    const ChatMessageEntity recalled =
        notify(QStringLiteral("n-recalled"), SipNotificationType::opened, 1002, 1, 1, now.addSecs(50));
    EXPECT_EQ(recalled.status, ChatMessageStatus::recalled);
    EXPECT_EQ(recalled.readRecipientCount, 1);

    // A deletion with neither user nor time is logged now, by no one.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const ChatMessageEntity gone =
        notify(QStringLiteral("n-one"), SipNotificationType::deleted, std::nullopt, 0, 0, std::nullopt);
    EXPECT_EQ(gone.status, ChatMessageStatus::deleted);
    const auto rows = await(ChatRepository::getStatusLogForMessage(*gone.id));
    const auto deletion = std::find_if(rows.begin(), rows.end(), [](const ChatMessageStatusLogEntity& row) {
        return row.messageStatus == MessageStatus::deleted;
    });
    ASSERT_NE(deletion, rows.end());
    EXPECT_FALSE(deletion->orvoId.has_value());
    // One second of tolerance is allowed below the moment noted before the call, so a small
    // rounding of the stored time does not fail the check.
    EXPECT_GE(deletion->timestamp.toMSecsSinceEpoch(), before.toMSecsSinceEpoch() - 1000);
}

// A caught-up receipt the server sent without a time is passed over: the chunk's other
// receipts still apply, and the chunk does not fail (which would hold the catch-up at it).
TEST_F(ChatManagerEndToEndTest, ACaughtUpReceiptWithoutATimeIsSkippedAndTheRestOfItsChunkApplies) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-60);
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    // Both messages are the user's own and start as sent, so each could take the receipt meant for
    // it.
    for (const QString& uuid : {QStringLiteral("b-acked"), QStringLiteral("b-delivered")}) {
        await(engine.handleMessage(received(uuid, QStringLiteral("c-b1"), now, 1001), false, bob));
        ASSERT_EQ(stored(uuid).status, ChatMessageStatus::sent);
    }
    auto receipt = [&](const QString& uuid, SipNotificationType type, std::optional<QDateTime> at) {
        SipNotification n;
        n.callId = uuid;
        n.type = type;
        n.orvoId = 1002;
        n.statusCode = 200;
        n.processedRecipientCount = 1;
        n.totalRecipientCount = 1;
        n.timestamp = at;
        return n;
    };
    // The receipt without a time is put first, so that an error or an early end at it would also
    // cost the delivery behind it.
    EXPECT_NO_THROW(await(engine.handleNotificationsBatch(
        {receipt(QStringLiteral("b-acked"), SipNotificationType::acked, std::nullopt),
         receipt(QStringLiteral("b-delivered"), SipNotificationType::messageStatus, now.addSecs(5))})));
    EXPECT_EQ(stored(QStringLiteral("b-delivered")).status, ChatMessageStatus::delivered);
    EXPECT_FALSE(stored(QStringLiteral("b-acked")).ackStatus.has_value());
}

// A caught-up message chunk: two messages of a new conversation make it once, the same
// message twice is stored once, one older than the retention leaves nothing (not even
// a log line), a message the retention deleted comes back with its earlier status while
// one the user deleted stays deleted, and a chunk whose write fails leaves the permit
// free for the next one.
TEST_F(ChatManagerEndToEndTest, ACaughtUpMessageChunkFollowsItsCasesAndAFailedOneFreesThePermit) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-60);
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    // Sets up two messages with the same deleted status. What tells them apart is the log row
    // added below, deletion by retention or by the user, and the engine has to look at that to
    // decide which may come back.
    for (const QString& uuid : {QStringLiteral("r-retention"), QStringLiteral("r-user")}) {
        await(engine.handleMessage(received(uuid, QStringLiteral("c-r"), now), false, bob));
        SafeMessageChanges changes;
        changes.status = toOptional(ChatMessageStatus::deleted);
        await(ChatRepository::updateChatMessageWith(uuid, changes));
    }
    // The last argument records the status before the deletion. It is read here, and that is what
    // the message must return to when it arrives again.
    await(ChatRepository::insertChatMessageStatusLog(*stored(QStringLiteral("r-retention")).id,
                                                     MessageStatus::deletedByRetention, std::nullopt, now,
                                                     toName(ChatMessageStatus::read)));
    await(ChatRepository::insertChatMessageStatusLog(*stored(QStringLiteral("r-user")).id,
                                                     MessageStatus::deleted, std::nullopt, now));
    // The server's time is set to the creation time, so the 40-day-old message is past the default
    // limit of 30 days by both clocks.
    auto item = [&](const QString& uuid, const QString& conversation, QDateTime createdAt) {
        OrvoSipPacketProcessingSuccess success;
        success.message = received(uuid, conversation, createdAt);
        // Past the retention only when the server's time says so too.
        success.message.headers.set(QStringLiteral("X-inctime"),
                                    QString::number(createdAt.toMSecsSinceEpoch()));
        success.recipientContact = bob;
        return success;
    };

    test::LogCapture log;
    await(engine.handleMessagesBatch({
        item(QStringLiteral("r-first"), QStringLiteral("c-fresh"), now),
        item(QStringLiteral("r-second"), QStringLiteral("c-fresh"), now.addSecs(1)),
        item(QStringLiteral("r-twice"), QStringLiteral("c-r"), now),
        item(QStringLiteral("r-twice"), QStringLiteral("c-r"), now),
        item(QStringLiteral("r-old"), QStringLiteral("c-r"), now.addDays(-40)),
        item(QStringLiteral("r-retention"), QStringLiteral("c-r"), now),
        item(QStringLiteral("r-user"), QStringLiteral("c-r"), now),
    }));
    const std::optional<ConversationEntity> fresh =
        await(ChatRepository::getConversationByUuid(QStringLiteral("c-fresh")));
    ASSERT_TRUE(fresh.has_value());
    // Of the two messages for the new conversation, the second was created a second later and must
    // be the one shown.
    EXPECT_EQ(fresh->lastMessageToDisplayId, stored(QStringLiteral("r-second")).id.value_or(-1));
    EXPECT_EQ(stored(QStringLiteral("r-first")).conversationUuid, QStringLiteral("c-fresh"));
    EXPECT_EQ(stored(QStringLiteral("r-second")).conversationUuid, QStringLiteral("c-fresh"));
    // A second storing would have added another pair of rows, making four.
    EXPECT_EQ(logOf(stored(QStringLiteral("r-twice"))).size(), 2u) << "created and received, once each";
    EXPECT_FALSE(await(ChatRepository::getMessageByUuid(QStringLiteral("r-old"))).has_value());
    EXPECT_FALSE(std::any_of(log.records().begin(), log.records().end(),
                             [](const QString& record) { return record.contains(QStringLiteral("r-old")); }));
    EXPECT_EQ(stored(QStringLiteral("r-retention")).status, ChatMessageStatus::read);
    EXPECT_EQ(stored(QStringLiteral("r-user")).status, ChatMessageStatus::deleted);

    // The trigger makes SQLite abort any insert of a message, which gives a real write error in
    // the middle of the chunk without changing the engine.
    await(DatabaseService::userDatabase()->database()->execute(
        QStringLiteral("CREATE TRIGGER refuse_message BEFORE INSERT ON chat_messages BEGIN SELECT "
                       "RAISE(ABORT, 'refused'); END"),
        {}));
    EXPECT_ANY_THROW(
        await(engine.handleMessagesBatch({item(QStringLiteral("r-refused"), QStringLiteral("c-r"), now)})));
    await(DatabaseService::userDatabase()->database()->execute(QStringLiteral("DROP TRIGGER refuse_message"),
                                                               {}));
    EXPECT_FALSE(await(ChatRepository::getMessageByUuid(QStringLiteral("r-refused"))).has_value());
    // The same chunk again, with the trigger gone. If the failed one had kept the permit, this
    // call would wait and never return.
    await(engine.handleMessagesBatch({item(QStringLiteral("r-refused"), QStringLiteral("c-r"), now)}));
    EXPECT_EQ(stored(QStringLiteral("r-refused")).status, ChatMessageStatus::received);
}

// A caught-up status chunk of mixed cases is decided in memory and written in one
// commit: a group's deliveries one by one end delivered with one message write, a
// duplicate leaves one row, receipts by someone who is no recipient, for an unknown
// message or refusing one (493) change nothing, and the user's own read elsewhere marks
// a received message read. A chunk whose write fails leaves nothing behind and the
// permit free, and the same chunk applies when it comes again.
TEST_F(ChatManagerEndToEndTest, ACaughtUpStatusChunkIsDecidedInMemoryAndWrittenInOneCommit) {
    startEngine();
    ChatManager& engine = ChatManager::instance();
    const QDateTime now = QDateTime::currentDateTimeUtc().addSecs(-600);
    const BaseOrvoContact bob{QStringLiteral("1002"), OrvoContactType::user};
    const BaseOrvoContact team{QStringLiteral("5102"), OrvoContactType::messagingGroup};
    contacts->types[5102] = OrvoContactType::messagingGroup;
    MessagingGroupEntity group;
    group.orvoId = 5102;
    group.name = QStringLiteral("Two");
    // Three members with alice among them, so the group's receipts below run up to 2 of 2.
    group.members = {1001, 1002, 1003};
    group.membersCount = 3;
    group.isMember = true;
    group.contactType = OrvoContactType::messagingGroup;
    group.lastUpdatedAt = now;
    await(ContactsRepository::upsertMessagingGroup(group));
    for (const QString& uuid : {QStringLiteral("k-one"), QStringLiteral("k-other")}) {
        await(engine.handleMessage(received(uuid, QStringLiteral("c-k1"), now, 1001), false, bob));
    }
    SipJsonMessage toGroup = received(QStringLiteral("k-group"), QStringLiteral("c-kg"), now, 1001);
    toGroup.recipient = team;
    await(engine.handleMessage(toGroup, false, team));
    await(engine.handleMessage(received(QStringLiteral("k-in"), QStringLiteral("c-k1"), now), false, bob));
    ASSERT_EQ(stored(QStringLiteral("k-group")).status, ChatMessageStatus::sent);
    ASSERT_EQ(stored(QStringLiteral("k-in")).status, ChatMessageStatus::received);

    // Only builds a receipt; the tests hand it over in chunks. The time is given in seconds after
    // the common start, which keeps the order of the receipts readable, and a code other than 200
    // makes it a refusal.
    auto receipt = [&](const QString& uuid, SipNotificationType type, qint64 by, qint64 count, qint64 total,
                       int second, qint64 code = 200) {
        SipNotification n;
        n.callId = uuid;
        n.type = type;
        n.orvoId = by;
        n.statusCode = code;
        n.processedRecipientCount = count;
        n.totalRecipientCount = total;
        n.timestamp = now.addSecs(second);
        return n;
    };
    auto rowsFor = [&](const QString& uuid, MessageStatus status) {
        const auto rows = await(ChatRepository::getStatusLogForMessage(*stored(uuid).id));
        return std::count_if(rows.begin(), rows.end(), [&](const ChatMessageStatusLogEntity& row) {
            return row.messageStatus == status;
        });
    };
    // Taken before the chunk, so that the message with the 493 can be compared whole afterwards,
    // together with the number of its log rows.
    const ChatMessageEntity otherBefore = stored(QStringLiteral("k-other"));
    const std::size_t otherRows = logOf(otherBefore).size();

    // The rows written during the setup may still have announcements waiting; draining them before
    // the listener starts keeps them out of the count.
    test::drainEvents();
    std::vector<QStringList> groups;
    Subscription listening =
        DatabaseService::userDatabase()->changeListener()->listenToGroups([&](const QStringList& tables) {
            if (tables.contains(QStringLiteral("chat_messages")) ||
                tables.contains(QStringLiteral("chat_message_log"))) {
                groups.push_back(tables);
            }
        });
    using S = SipNotificationType;
    // Nine receipts for five messages, one of them unknown. The first three bring the group
    // message to 2 of 2 with one repeat; of the others, only the delivery of k-one and the user's
    // own read of k-in may change a row.
    await(engine.handleNotificationsBatch({
        receipt(QStringLiteral("k-group"), S::messageStatus, 1002, 1, 2, 10),
        receipt(QStringLiteral("k-group"), S::messageStatus, 1003, 2, 2, 11),
        receipt(QStringLiteral("k-group"), S::messageStatus, 1003, 2, 2, 11),
        receipt(QStringLiteral("k-group"), S::opened, 1004, 2, 2, 12), // not a member
        receipt(QStringLiteral("k-one"), S::messageStatus, 1002, 1, 1, 13),
        receipt(QStringLiteral("k-one"), S::opened, 1003, 1, 1, 14), // not the counterpart
        receipt(QStringLiteral("k-in"), S::opened, 1001, 0, 0, 15),
        receipt(QStringLiteral("k-unknown"), S::opened, 1002, 1, 1, 16),
        receipt(QStringLiteral("k-other"), S::messageStatus, 1002, 1, 1, 17, 493),
    }));
    test::drainEvents();
    ASSERT_EQ(groups.size(), 1u) << "the chunk was written in more than one commit";
    EXPECT_TRUE(groups.front().contains(QStringLiteral("chat_messages")));
    EXPECT_TRUE(groups.front().contains(QStringLiteral("chat_message_log")));

    const ChatMessageEntity inGroup = stored(QStringLiteral("k-group"));
    EXPECT_EQ(inGroup.status, ChatMessageStatus::delivered);
    EXPECT_EQ(inGroup.deliveredRecipientCount, 2);
    EXPECT_EQ(inGroup.totalRecipientCount, 2);
    EXPECT_FALSE(inGroup.readRecipientCount.has_value());
    // Three delivery receipts came, but the repeated one of 1003 adds no row, so there is one row
    // for each of the two recipients.
    EXPECT_EQ(rowsFor(QStringLiteral("k-group"), MessageStatus::delivered), 2);
    EXPECT_EQ(rowsFor(QStringLiteral("k-group"), MessageStatus::read), 0);
    const ChatMessageEntity one = stored(QStringLiteral("k-one"));
    EXPECT_EQ(one.status, ChatMessageStatus::delivered);
    // Someone other than the counterpart reported it opened, so the read counter is not even set
    // to zero but stays empty.
    EXPECT_FALSE(one.readRecipientCount.has_value());
    EXPECT_EQ(rowsFor(QStringLiteral("k-one"), MessageStatus::read), 0);
    const ChatMessageEntity in = stored(QStringLiteral("k-in"));
    EXPECT_EQ(in.status, ChatMessageStatus::read);
    ASSERT_TRUE(in.readAt.has_value());
    EXPECT_EQ(in.readAt->toMSecsSinceEpoch(), now.addSecs(15).toMSecsSinceEpoch());
    EXPECT_EQ(stored(QStringLiteral("k-other")), otherBefore);
    EXPECT_EQ(logOf(otherBefore).size(), otherRows);

    // A deletion in a chunk goes to the single handler, after the receipts.
    await(engine.handleNotificationsBatch({receipt(QStringLiteral("k-one"), S::deleted, 1001, 0, 0, 20),
                                           receipt(QStringLiteral("k-one"), S::opened, 1002, 1, 1, 21)}));
    const ChatMessageEntity gone = stored(QStringLiteral("k-one"));
    EXPECT_EQ(gone.status, ChatMessageStatus::deleted);
    EXPECT_EQ(gone.readRecipientCount, 1);

    // The write refused: nothing of the chunk stays, the message's update included.
    await(DatabaseService::userDatabase()->database()->execute(
        QStringLiteral("CREATE TRIGGER refuse_log BEFORE INSERT ON chat_message_log BEGIN SELECT "
                       "RAISE(ABORT, 'refused'); END"),
        {}));
    // Kept in a variable so that the very same receipts can be handed over a second time.
    const std::vector<SipNotification> late = {
        receipt(QStringLiteral("k-other"), S::messageStatus, 1002, 1, 1, 30)};
    EXPECT_ANY_THROW(await(engine.handleNotificationsBatch(late)));
    EXPECT_EQ(stored(QStringLiteral("k-other")), otherBefore);
    await(
        DatabaseService::userDatabase()->database()->execute(QStringLiteral("DROP TRIGGER refuse_log"), {}));
    // The permit is free again, and the same chunk applies when the catch-up brings it again.
    await(engine.handleNotificationsBatch(late));
    EXPECT_EQ(stored(QStringLiteral("k-other")).status, ChatMessageStatus::delivered);
    EXPECT_EQ(rowsFor(QStringLiteral("k-other"), MessageStatus::delivered), 1);
}

} // namespace
} // namespace orvo
