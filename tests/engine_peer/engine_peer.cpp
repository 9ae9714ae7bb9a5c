// A second (or third) signed-in chat engine for the end-to-end tests, in its own
// process so that it has its own user database, key pair and REST client. It
// prints one JSON line per event on stdout ("ready", "message", "dump", "media")
// and reads commands from stdin: "dump" (every stored message), "media" (the
// attachment of every stored message prepared for use: downloaded and decrypted
// when needed), "send-picture <orvo id> <path>" (a message with that file to that
// user, answered "sent" with its uuid and status once the server took it),
// "send-texts <orvo id> <conversation uuid> <count>" (that many texts in that
// conversation, made when missing, each answered "queued" with its uuid once the engine
// took it), "quit". With --support-dir its
// databases and secrets stay in that folder, so a process killed there can be started again on the same data.
#include "database/repositories/chat_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "engine/media/media_file_manager.h"
#include "foundation/async/detached.h"
#include "foundation/crypto/openssl_support.h"
#include "foundation/env/app_env.h"
#include "foundation/platform/secure_storage.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_test_support.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <QUuid>

#include <iostream>

#include <unistd.h>

using namespace orvo;

namespace {

// std::endl flushes as well as ending the line, so a parent process reading the pipe sees the
// event at once instead of when a buffer fills. dump() without an indent adds no line breaks and
// escapes those inside strings, so one event stays one line.
void emitLine(const Json& line) {
    std::cout << line.dump() << std::endl;
}

// The shape shared by the dump list and the live "message" event, which adds its own "event" key
// afterwards. A missing row id or media id is written as 0, so a reader must take 0 as "none".
Json messageJson(const ChatMessageEntity& m) {
    return Json{{"uuid", m.uuid.toStdString()},
                {"conversation", m.conversationUuid.toStdString()},
                {"text", m.text.toStdString()},
                {"sender", m.senderOrvoId},
                {"status", toName(m.status).toStdString()},
                {"created_ms", m.createdAt.toMSecsSinceEpoch()},
                {"id", m.id.value_or(0)},
                {"media", m.mediaFileId.value_or(0)}};
}

QCoro::Task<> dump() {
    QList<ChatMessageStatus> all;
    // Collects every status by counting up from 0, which needs the enum's values to run without
    // gaps and notAContact to stay the last one. A status placed after it would drop out of the
    // dump, and media() below counts the same way.
    for (int i = 0; i <= static_cast<int>(ChatMessageStatus::notAContact); ++i) {
        all.append(static_cast<ChatMessageStatus>(i));
    }
    const std::vector<ChatMessageEntity> messages = co_await ChatRepository::getAllMessagesByStatuses(all);
    Json list = Json::array();
    Json conversations = Json::object();
    for (const ChatMessageEntity& m : messages) {
        list.push_back(messageJson(m));
        // A conversation is looked up once, at the first message that names it. When no row is
        // found a JSON null is stored, which also counts as contained, so the lookup is not
        // repeated for its later messages.
        if (!conversations.contains(m.conversationUuid.toStdString())) {
            const auto conversation = co_await ChatRepository::getConversationByUuid(m.conversationUuid);
            conversations[m.conversationUuid.toStdString()] =
                conversation ? Json{{"subject", conversation->subject.value_or(QString()).toStdString()},
                                    {"contact", conversation->contactOrvoId}}
                             : Json();
        }
    }
    // Printed after the last lookup, so that messages and their conversations arrive together in
    // one line. Messages stored while the lookups ran are not in it.
    emitLine(Json{{"event", "dump"}, {"messages", list}, {"conversations", conversations}});
}

// Goes through the messages one by one and builds an entry for each that has an attachment. A
// failure is written into its entry and the loop goes on, so the final line has one entry per
// attachment whatever happened to it.
QCoro::Task<> media(qint64 userId) {
    QList<ChatMessageStatus> all;
    for (int i = 0; i <= static_cast<int>(ChatMessageStatus::notAContact); ++i) {
        all.append(static_cast<ChatMessageStatus>(i));
    }
    // The user's folder is named after the numeric id: for user 7 it is the support directory
    // followed by "/7". The store lives in the coroutine's frame and so outlasts the awaits in the
    // loop.
    MediaFileManager store(AppEnv::supportDir() + QLatin1Char('/') + QString::number(userId));
    Json files = Json::array();
    for (const ChatMessageEntity& m : co_await ChatRepository::getAllMessagesByStatuses(all)) {
        if (!m.mediaFileId) {
            continue;
        }
        // These two keys are there in every entry. When the store answers with no file and throws
        // nothing, they are all the entry has: neither an "error" nor the details.
        Json entry{{"message", m.uuid.toStdString()}, {"id", *m.mediaFileId}};
        try {
            const std::optional<MediaFileEntity> file =
                co_await store.getPreparedMediaFileById(*m.mediaFileId);
            if (file) {
                QFile plain(file->decryptedFilePath.value_or(QString()));
                QCryptographicHash md5(QCryptographicHash::Md5);
                // A file that does not open feeds nothing to the hash, so plain_md5 is then the
                // digest of no data. Read it together with plain_size and "decrypted".
                if (plain.open(QIODevice::ReadOnly)) {
                    md5.addData(&plain);
                }
                entry["name"] = file->fileName.toStdString();
                entry["mime"] = file->mime.toStdString();
                entry["decrypted"] = file->decryptedFilePath.value_or(QString()).toStdString();
                entry["encrypted"] = file->encryptedFilePath.value_or(QString()).toStdString();
                entry["plain_md5"] = QString::fromLatin1(md5.result().toHex()).toStdString();
                entry["plain_size"] = plain.size();
                // The thumbnails are reported by the length of their strings only, 0 when absent,
                // which is enough to tell that they were made and keeps the line short.
                entry["thumbnail"] = file->thumbnail.value_or(QString()).size();
                entry["thumbnail_high"] = file->thumbnailHigh.value_or(QString()).size();
                entry["folder"] = store.userDirectoryPath().toStdString();
            }
        } catch (const Exception& failure) {
            // What the awaited call threw comes out here. The handlers go from the project's own
            // exception to any thrown value, so an attachment that cannot be prepared costs only
            // its own entry.
            entry["error"] = failure.toString().toStdString();
        } catch (const std::exception& failure) {
            entry["error"] = failure.what();
        } catch (...) {
            entry["error"] = "preparing failed";
        }
        files.push_back(entry);
    }
    emitLine(Json{{"event", "media"}, {"files", files}});
}

// Makes a conversation, stores a message with the file, hands it to the engine and then polls the
// database until the message's status shows that it went out. The path is taken by value because
// the coroutine goes on after the caller's word list is gone.
QCoro::Task<> sendPicture(qint64 to, QString path) {
    ConversationEntity conversation = ConversationEntity::initial();
    // A fresh uuid for each call: two pictures to the same user land in two conversations, unlike
    // sendTexts, where the command names the conversation.
    conversation.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    conversation.subject = QStringLiteral("Pictures");
    conversation.contactOrvoId = to;
    conversation.contactType = OrvoContactType::user;
    // The entity the insert gives back replaces the one built by hand, so the message is created
    // and sent with the stored form.
    conversation = co_await ChatRepository::insertConversation(conversation);
    ChatManager& engine = ChatManager::instance();
    const ChatMessageEntity created = co_await engine.createMessage(
        conversation, QString(), ContactsNameOrder::firstNameLastName, std::nullopt, std::nullopt,
        ChatMessagePayloadType::none, std::nullopt,
        ChatMessageAttachmentParams{path, QFileInfo(path).fileName(), std::nullopt});
    co_await engine.sendMessage(conversation, created);
    // 600 rounds with a pause of 100 ms make about 60 seconds, plus the time of the lookups,
    // before the picture is reported as failed.
    for (int i = 0; i < 600; ++i) {
        const std::optional<ChatMessageEntity> stored =
            co_await ChatRepository::getMessageByUuid(created.uuid);
        // The later statuses count too: a quick receiver can take the message to delivered or read
        // between two polls, and waiting for "sent" alone would then miss it.
        if (stored &&
            (stored->status == ChatMessageStatus::sent || stored->status == ChatMessageStatus::delivered ||
             stored->status == ChatMessageStatus::read)) {
            emitLine(Json{{"event", "sent"},
                          {"uuid", created.uuid.toStdString()},
                          {"status", toName(stored->status).toStdString()}});
            co_return;
        }
        // Awaiting the pause gives control back to the event loop, which can serve sockets and
        // further commands in between. A blocking sleep would hold them up.
        co_await QCoro::sleepFor(std::chrono::milliseconds(100));
    }
    emitLine(Json{{"event", "failed"}, {"reason", "the picture was not sent"}});
}

QCoro::Task<> sendTexts(qint64 to, QString uuid, int count) {
    std::optional<ConversationEntity> conversation = co_await ChatRepository::getConversationByUuid(uuid);
    // The receiver's id is used only when the conversation has to be made. For a uuid already
    // stored, the contact kept with it stands.
    if (!conversation) {
        ConversationEntity made = ConversationEntity::initial();
        made.uuid = uuid;
        made.contactOrvoId = to;
        made.contactType = OrvoContactType::user;
        conversation = co_await ChatRepository::insertConversation(made);
    }
    ChatManager& engine = ChatManager::instance();
    // Each text is created and handed over before the next one starts, so the "queued" lines come
    // in the order of the numbers: a count of 3 gives beds 0, 1 and 2. A count that is no number
    // parses as 0 and sends nothing.
    for (int i = 0; i < count; ++i) {
        const ChatMessageEntity created = co_await engine.createMessage(
            *conversation,
            QStringLiteral("Bed %1 is ready for the evening round, please check the drip.").arg(i),
            ContactsNameOrder::firstNameLastName);
        co_await engine.sendMessage(*conversation, created);
        emitLine(Json{{"event", "queued"}, {"uuid", created.uuid.toStdString()}});
    }
}

// Reads the group's PEM files. PEM is plain ASCII, so decoding as Latin-1 keeps every character as
// it is.
QString readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return QString::fromLatin1(file.readAll());
}

// The secure store of a kept folder: one JSON file, written whole (and synced) on
// every change, so what a killed process stored is there for the next one.
class FileSecureStorage : public SecureStorage {
public:
    // Loads what an earlier process saved. Parsing runs with exceptions off, so a broken file
    // gives a discarded value, which is no object, and the store starts out empty as it does
    // without a file. The file is opened through m_path because path has been moved from.
    explicit FileSecureStorage(QString path)
        : m_path(std::move(path)) {
        QFile file(m_path);
        if (file.open(QIODevice::ReadOnly)) {
            const Json stored = Json::parse(file.readAll().toStdString(), nullptr, false);
            if (stored.is_object()) {
                for (const auto& [key, value] : stored.items()) {
                    // Values have to be strings, as save() writes them; get throws on another JSON
                    // type.
                    m_entries[QString::fromStdString(key)] = QString::fromStdString(value.get<std::string>());
                }
            }
        }
    }
    // The lookups answer from the map alone. The file is read once, in the constructor, so a
    // change another process makes to it later is not seen.
    orvo::Task<bool> containsKey(QString key) override { co_return m_entries.count(key) > 0; }
    orvo::Task<std::optional<QString>> read(QString key) override {
        const auto it = m_entries.find(key);
        co_return it == m_entries.end() ? std::nullopt : std::optional(it->second);
    }
    orvo::Task<> write(QString key, QString value) override {
        // The map changes first because save() writes the whole map. The file has been written by
        // the time the task ends, so a caller that awaited it may be killed afterwards.
        m_entries[key] = value;
        save();
        co_return;
    }
    orvo::Task<> remove(QString key) override {
        m_entries.erase(key);
        save();
        co_return;
    }
    orvo::Task<std::map<QString, QString>> readAll() override { co_return m_entries; }

private:
    void save() const {
        Json all = Json::object();
        for (const auto& [key, value] : m_entries) {
            all[key.toStdString()] = value.toStdString();
        }
        QSaveFile file(m_path);
        if (file.open(QIODevice::WriteOnly)) {
            file.write(QByteArray::fromStdString(all.dump()));
            // QSaveFile writes to a temporary file and puts it in place only on commit. A process
            // killed before this line leaves the former file whole; without the commit the new
            // content would be thrown away.
            file.commit();
        }
    }

    QString m_path;
    std::map<QString, QString> m_entries;
};

} // namespace

int main(int argc, char** argv) {
    orvo::openssl::keepStateUntilExit();
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    for (const char* name : {"base-url", "port", "sips-port", "ca", "fingerprint", "account", "group",
                             "group-public", "group-private", "support-dir"}) {
        parser.addOption(QCommandLineOption(QString::fromLatin1(name), QString(), QStringLiteral("value")));
    }
    parser.addOption(QCommandLineOption(QStringLiteral("auto-read")));
    // Ends the process itself on an unknown option or a missing value, so the code below sees only
    // options declared above.
    parser.process(app);

    const QString which = parser.value(QStringLiteral("account"));
    // Any other name, or none, signs in as alice.
    const test::EngineAccount account = which == QLatin1String("bob")    ? test::bob()
                                        : which == QLatin1String("rita") ? test::rita()
                                                                         : test::alice();
    const bool autoRead = parser.isSet(QStringLiteral("auto-read"));
    // Left empty when a support directory is given. closeDatabases below tells the two cases apart
    // by this.
    std::optional<test::ScratchDatabases> scratch;
    const QString supportDir = parser.value(QStringLiteral("support-dir"));
    if (supportDir.isEmpty()) {
        scratch.emplace(account.id);
    } else {
        QDir().mkpath(supportDir);
        AppEnv::setSupportDirForTesting(supportDir);
        const QString secrets = supportDir + QStringLiteral("/secrets.json");
        // Has to be asked before a secret can be written: the file first appears with the first
        // save, so its absence marks a fresh folder.
        const bool firstRun = !QFile::exists(secrets);
        UserStoreManager::resetForTesting();
        // Set before the database calls, so that whatever they store goes into the kept folder.
        UserStoreManager::setStorage(std::make_shared<FileSecureStorage>(secrets));
        test::await(DatabaseService::ensureInitialized(firstRun));
        test::await(DatabaseService::startOpeningUserDatabase(
            account.id, []() -> QCoro::Task<std::optional<bool>> { co_return false; }));
    }
    // The databases opened here are closed before main returns, as the scratch ones are.
    const auto closeDatabases = [&scratch] {
        // Called on both ways out below, the failed connection and the normal end.
        if (!scratch) {
            test::closeDatabases();
        }
    };
    UserStoreManager::setSignedInUserId(account.id);
    SipLog::initialize();
    test::await(ConnectivityService::initialize(
        std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
    // Comes before the sign-in, the first step here that is given the server's address.
    test::trustService(parser.value(QStringLiteral("ca")), parser.value(QStringLiteral("fingerprint")),
                       parser.value(QStringLiteral("port")).toInt());
    const QString xHash = test::await(test::signInAccount(parser.value(QStringLiteral("base-url")), account));

    auto keys = std::make_shared<test::EngineKeys>();
    auto contacts = std::make_shared<test::EngineContacts>();
    if (parser.isSet(QStringLiteral("group"))) {
        const qint64 group = parser.value(QStringLiteral("group")).toLongLong();
        const QString publicPem = readAll(parser.value(QStringLiteral("group-public")));
        // The pair comes from files, so peers started with the same files hold the same group key.
        // The type entry below marks the id as a group rather than a user.
        keys->fixed[group] =
            ContactKeyPairEntity{std::nullopt, group, readAll(parser.value(QStringLiteral("group-private"))),
                                 publicPem, CryptoUtil::generateMd5(publicPem)};
        contacts->types[group] = OrvoContactType::messagingGroup;
    }
    ChatManagerSettings settings =
        test::engineSettings(account, xHash, parser.value(QStringLiteral("sips-port")).toInt());
    ChatEngineDependencies dependencies;
    dependencies.contacts = contacts;
    dependencies.keys = keys;
    dependencies.environment = test::engineEnvironment();
    test::await(ChatManager::initialize(settings, dependencies));
    // Without a connection within 15 seconds the peer prints "failed" instead of "ready" and ends
    // with code 1, so a parent should wait for either line.
    if (!test::waitUntil([] { return ChatManager::isConnected(); }, std::chrono::seconds(15))) {
        emitLine(Json{{"event", "failed"}});
        closeDatabases();
        return 1;
    }

    // Subscribed before "ready" is printed, so a test that sends once it has seen "ready" finds
    // the listener in place.
    Subscription messages = ChatManager::messageStream().listen([autoRead](const ChatMessageEntity& message) {
        Json line = messageJson(message);
        line["event"] = "message";
        emitLine(line);
        // hasCurrent is asked first so that instance() is used only while there is an engine,
        // which "quit" takes away.
        if (autoRead && ChatManager::hasCurrent()) {
            runDetached(ChatManager::instance().readMessages({message}), QStringLiteral("Reading failed"));
        }
    });
    emitLine(Json{{"event", "ready"}, {"user", account.id}});

    QSocketNotifier input(0, QSocketNotifier::Read);
    // Commands are read straight from the descriptor: one read may carry several lines,
    // and a buffered stream would keep the later ones from the notifier.
    QByteArray pending;
    // Commands run detached, so a slow one does not hold up the next and answers can overlap: a
    // "dump" sent right after "send-texts" may be printed between its "queued" lines. An unknown
    // command is ignored.
    const auto handle = [&](const std::string& command) {
        if (command == "quit") {
            // Also stops the line loop below, so commands that came in the same read after "quit"
            // are dropped.
            input.setEnabled(false);
            runDetached(
                []() -> QCoro::Task<> {
                    // The engine is taken down while the event loop still runs; only then does
                    // exit let app.exec return. The lambda captures nothing, so its coroutine does
                    // not depend on the temporary closure.
                    co_await ChatManager::destroy();
                    QCoreApplication::exit(0);
                }(),
                QStringLiteral("Quitting failed"));
            return;
        }
        if (command == "dump") {
            runDetached(dump(), QStringLiteral("Dump failed"));
        }
        if (command == "media") {
            runDetached(media(account.id), QStringLiteral("Media failed"));
        }
        // Split at every space, so a path containing one gives too many words and the command is
        // not taken.
        const QStringList words = QString::fromStdString(command).split(QLatin1Char(' '));
        if (words.size() == 3 && words[0] == QLatin1String("send-picture")) {
            runDetached(sendPicture(words[1].toLongLong(), words[2]),
                        QStringLiteral("Sending a picture failed"));
        }
        if (words.size() == 4 && words[0] == QLatin1String("send-texts")) {
            runDetached(sendTexts(words[1].toLongLong(), words[2], words[3].toInt()),
                        QStringLiteral("Sending texts failed"));
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        // End of input or a read error counts as "quit", so the peer ends with the parent that
        // held the pipe. Disabling the notifier there matters too, as a closed pipe would stay
        // readable and fire again and again.
        if (got <= 0) {
            handle("quit");
            return;
        }
        pending.append(buffer, qsizetype(got));
        // Takes out complete lines and leaves the rest for the next read. With "dump\nme" pending,
        // "dump" is handled and "me" stays until "dia\n" completes it.
        for (qsizetype end = pending.indexOf('\n'); end >= 0 && input.isEnabled();
             end = pending.indexOf('\n')) {
            const std::string command = pending.left(end).toStdString();
            pending.remove(0, end + 1);
            handle(command);
        }
    });
    const int code = app.exec();
    // The listener goes first, so no message is handled once the databases are closed.
    messages.cancel();
    closeDatabases();
    CryptoUtil::reset();
    Networking::destroy();
    return code;
}
