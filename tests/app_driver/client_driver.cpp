// A whole client (start-up steps, composition root, main window, the user's chat
// engine) in its own process, driven by the end-to-end tests and benchmarks through
// its screens. It talks JSON lines on stdout ("ready", "signed-in", "sent", "dump",
// "seeded", "memory", "media", "state", "failed") and reads commands on stdin:
//   sign-in <identifier> <password>   types both into the sign-in screens
//   sign-in-remember <identifier> <password>  the same, pressing "Remember password" first
//   password-screen <identifier>      types the identifier and reports the password screen
//                                     ("password-screen": remember ticked, password pre-filled)
//   send <orvo id> <text>             sends a message to that user through the engine
//   dump                              every stored message of the user database
//   contact <orvo id>                 whether the user's directory holds that individual, and
//                                     the name the client shows for it ("contact")
//   seed <count>                      writes that many messages into the user database
//   memory                            the process's resident size
//   media <orvo id>                   every received attachment prepared for use, with
//                                     the digests of its encrypted and plain copies
//   state <orvo id>                   the session as the window shows it ("state": auth
//                                     status, engine, device id, the user's database file
//                                     and media folder and whether they exist)
//   chats                             the chat tab's rows as it shows them ("chats")
//   open-chat <uuid>                  presses that conversation's row through the window;
//                                     "opened" once the conversation shows beside the list
//   type <text>                       presses into the composer and types through the window
//   key [shift+]Return                presses the key in the window ("keyed", with the time)
//   watch <text>                      "shown" when a message with the text first shows in the
//                                     open conversation, "status" for each status line the
//                                     user's own message with that text shows (with the time)
//   window                            "window": the display and the main window's X id
//   active                            "active": whether the main window is the active one and
//                                     whether the application is
//   grab <path> <light|dark>          saves the window's picture in that brightness
//   tab <calls|chat|contacts|files|onCall>  presses that rail destination through the window ("tab")
//   segment <staff|patients>          presses that segment of the chat tab through the window at its
//                                     drawn place ("segment": selected, the class and object name of
//                                     the widget the window found there, whether the staff list
//                                     shows its All / Starred switch, and for patients the
//                                     inbox's rows once the workspace has loaded them)
//   notifications                     the Notify calls the session bus's notification service
//                                     received and how many it was asked to close
//                                     ("notifications"); with ORVO_DRIVER_NOTIFICATION_DAEMON
//                                     set, the driver starts python-dbusmock's daemon on its bus
//   split                             the chat tab's list pane width and whether the user's stored
//                                     settings have loaded ("split")
//   drag-split <dx>                   drags the chat tab's pane divider by dx pixels through the
//                                     window ("split", with the width after the drag)
//   video-call                        presses the open conversation's video call button ("calling",
//                                     with the top route once the call screen shows and the
//                                     object name of what that route shows)
//   end-call                          presses the ringing call screen's end button ("ended", with
//                                     the top route once the call screen has gone)
//   press-failing-view                presses a control drawn over the window whose handler builds a
//                                     view that throws, as a screen opening a broken view would
//                                     ("pressed": the top route once the press was handled)
//   press <control>                   presses a control of "where" at its centre through the window
//                                     ("pressed": the top route and the class of what it shows)
//   quit                              quits as the window's Quit does (exit code 0)
// With ORVO_DRIVER_FAILING_TAB set to a rail destination's name, building that tab throws; with
// ORVO_DRIVER_FAILING_VIEW set to a route's name, every building of that route's view throws;
// ORVO_DRIVER_AUDIO_SOURCE replaces the calls' microphone (a GStreamer source description).
// and the window commands of the block below ("where", "look", "window").
// Secrets live in the desktop's secret service of the process's session bus; sleep and wake come
// from logind on the system bus (DBUS_SYSTEM_BUS_ADDRESS), SIGTERM quits as "quit" does.
#include "app/app_scope.h"
#include "app/app_steps.h"
#include "app/app_window.h"
#include "app/desktop_events.h"
#include "app/orvo_application.h"
#include "app/top_level_screens.h"
#include "auth/auth_bloc.h"
#include "database/app/user_media_directory.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/repositories/media_files_repository.h"
#include "database/service/database_service.h"
#include "database/sqlite/database_executor.h"
#include "domain/device/device_info_service.h"
#include "domain/json/json.h"
#include "engine/chat_manager.h"
#include "engine/contacts/contact_resolver.h"
#include "engine/media/media_file_manager.h"
#include "features/app_services/navigator_utils.h"
#include "features/calls/video_call_screens.h"
#include "features/calls/video_call_views.h"
#include "features/chat_list/chats_screen.h"
#include "features/contacts/contacts_list_model.h"
#include "features/contacts/contacts_list_screen.h"
#include "features/contacts/individual_details.h"
#include "features/contacts/on_call_screens.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/message_status_presentation.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/composer_text_bar.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/widgets/ombrix_conversations_model.h"
#include "features/security/sign_in_password_screen.h"
#include "features/security/sign_in_username_screen.h"
#include "features/shell/adaptive_layout.h"
#include "features/shell/app_home.h"
#include "features/shell/home.h"
#include "features/shell/lazy_indexed_stack.h"
#include "features/shell/logout_process_handler.h"
#include "features/shell/shell_widgets.h"
#include "features/startup/app_failure.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/async/detached.h"
#include "foundation/crypto/openssl_support.h"
#include "foundation/env/app_env.h"
#include "foundation/log/app_log.h"
#include "platform/gst_video_room.h"
#include "support/test_support.h"
#include "ui/dialogs/alert_dialog.h"
#include "ui/input/orvo_text_field.h"
#include "ui/input/regular_text_input.h"
#include "ui/navigation/navigator.h"
#include "ui/status/app_bar_status.h"
#include "ui/theme/app_theme.h"
#include "ui/widgets/kit_buttons.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCryptographicHash>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QLabel>
#include <QListView>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSslConfiguration>
#include <QTest>
#include <QTimer>
#include <QToolTip>
#include <QUuid>
#include <QWindow>

#include <chrono>
#include <exception>
#include <iostream>
#include <map>
#include <stdexcept>

#include <string>
#include <unistd.h>

using namespace orvo;

namespace {

void emitLine(const Json& line) {
    std::cout << line.dump() << std::endl;
}

void fail(const std::string& reason) {
    emitLine(Json{{"event", "failed"}, {"reason", reason}});
}

using test::await;
using test::waitUntil;

template <typename T> T* topScreen(AppWindow& window) {
    const Route* top = window.navigator().top();
    if (top != nullptr) {
        if (auto* screen = qobject_cast<T*>(top->content())) {
            return screen;
        }
    }
    return window.findChild<T*>();
}

void typeInto(QWidget* field, const QString& text) {
    field->setFocus();
    QTest::keyClicks(field, text);
    QCoreApplication::processEvents();
    QTest::keyClick(field, Qt::Key_Return);
}

SignInPasswordScreen* openPasswordScreen(AppWindow& window, const QString& identifier) {
    SignInUsernameScreen* first = nullptr;
    if (!waitUntil([&] { return (first = topScreen<SignInUsernameScreen>(window)) != nullptr; },
                   std::chrono::seconds(20))) {
        fail("no sign-in screen");
        return nullptr;
    }
    typeInto(first->identifierInput()->field(), identifier);
    SignInPasswordScreen* second = nullptr;
    if (!waitUntil(
            [&] {
                second = topScreen<SignInPasswordScreen>(window);
                return second != nullptr && second->isReady();
            },
            std::chrono::seconds(20))) {
        fail("no password screen");
        return nullptr;
    }
    return second;
}

void signIn(AppWindow& window, const QString& identifier, const QString& password, bool remember = false) {
    SignInPasswordScreen* second = openPasswordScreen(window, identifier);
    if (second == nullptr) {
        return;
    }
    if (remember && !second->rememberBox()->isChecked()) {
        QWidget* box = second->rememberBox();
        QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {},
                          box->mapTo(&window, box->rect().center()));
        if (!second->rememberBox()->isChecked()) {
            fail("remember password did not tick");
            return;
        }
    }
    typeInto(second->passwordInput()->field(), password);
    if (!waitUntil([&] { return scopeOf(window) != nullptr && scopeOf(window)->home() != nullptr; },
                   std::chrono::seconds(30))) {
        fail("no main window");
        return;
    }
    if (!waitUntil([] { return ChatManager::hasCurrent() && ChatManager::isConnected(); },
                   std::chrono::seconds(30))) {
        fail("the chat engine did not register");
        return;
    }
    emitLine(Json{{"event", "signed-in"}, {"user", DatabaseService::userDatabaseOrvoId().value_or(0)}});
}

void send(qint64 to, const QString& text) {
    // As choosing the person in the contacts would: the individual is stored first.
    ContactResolver contacts;
    if (!await(contacts.getContact(to, OrvoContactType::user, true))) {
        fail("unknown contact");
        return;
    }
    ConversationEntity conversation = ConversationEntity::initial();
    conversation.uuid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    conversation.subject = QStringLiteral("Driver conversation");
    conversation.contactOrvoId = to;
    conversation.contactType = OrvoContactType::user;
    conversation = await(ChatRepository::insertConversation(conversation));
    ChatManager& engine = ChatManager::instance();
    const ChatMessageEntity created =
        await(engine.createMessage(conversation, text, ContactsNameOrder::firstNameLastName));
    await(engine.sendMessage(conversation, created));
    const bool sent = waitUntil(
        [&] {
            const auto stored = await(ChatRepository::getMessageByUuid(created.uuid));
            // Sent, or already delivered or read by the time it is looked at.
            return stored && (stored->status == ChatMessageStatus::sent ||
                              stored->status == ChatMessageStatus::delivered ||
                              stored->status == ChatMessageStatus::read);
        },
        std::chrono::seconds(30));
    if (!sent) {
        fail("the message was not sent");
        return;
    }
    const auto stored = await(ChatRepository::getMessageByUuid(created.uuid));
    emitLine(Json{{"event", "sent"},
                  {"uuid", created.uuid.toStdString()},
                  {"status", toName(stored->status).toStdString()}});
}

void dump() {
    QList<ChatMessageStatus> all;
    for (int i = 0; i <= static_cast<int>(ChatMessageStatus::notAContact); ++i) {
        all.append(static_cast<ChatMessageStatus>(i));
    }
    const std::vector<ChatMessageEntity> messages = await(ChatRepository::getAllMessagesByStatuses(all));
    Json list = Json::array();
    for (const ChatMessageEntity& m : messages) {
        list.push_back(Json{{"uuid", m.uuid.toStdString()},
                            {"text", m.text.toStdString()},
                            {"sender", m.senderOrvoId},
                            {"status", toName(m.status).toStdString()}});
    }
    emitLine(Json{{"event", "dump"}, {"messages", list}});
}

// The user's stored directory entry for one individual, by the name the client gives it.
void contact(qint64 orvoId) {
    const std::optional<IndividualEntity> found = await(ContactsRepository::getIndividual(orvoId));
    emitLine(Json{{"event", "contact"},
                  {"found", found.has_value()},
                  {"name", found ? found->formattedName().toStdString() : std::string()}});
}

// A production-sized history: 500 conversations with other users, every fifth
// message unread, written in slices so the statements are never all held at once.
void seed(int count, qint64 me) {
    constexpr int kConversations = 500;
    constexpr std::size_t kSlice = 10000;
    // Relative to now and well inside any retention period, so the history is what the
    // client keeps and shows, not one its retention pass hides at sign-in.
    const qint64 baseMs = QDateTime::currentMSecsSinceEpoch() - 2 * 3'600'000 - qint64(count) * 1000;
    auto db = DatabaseService::userDatabase()->database();
    std::vector<Statement> pending;
    const auto flush = [&] { (void)await(db->batch(std::exchange(pending, {}))); };
    const auto conversationUuid = [](int i) {
        return QStringLiteral("d0a8f1e2-0000-4000-8000-%1").arg(i, 12, 10, QLatin1Char('0'));
    };
    const QString individual = QStringLiteral(
        "INSERT INTO individuals (type, first_name, last_name, email, presence_status, "
        "shared_group_orvo_ids, "
        "shared_role_orvo_ids, orvo_id, contact_type, contact_activity_status, is_starred, last_updated_at) "
        "VALUES ('individual', ?1, ?2, ?3, 1, '[]', '[]', ?4, 0, 0, 0, ?5)");
    for (int i = 0; i < kConversations; ++i) {
        pending.push_back(
            {individual,
             {QStringLiteral("First%1").arg(i), QStringLiteral("Last%1").arg(i),
              QStringLiteral("user%1@example.org").arg(i), static_cast<long long>(5000 + i), baseMs}});
    }
    const QString conversation = QStringLiteral(
        "INSERT INTO conversations (uuid, subject, contact_orvo_id, contact_type, status, type, "
        "last_updated_at, is_muted, is_starred, is_hidden_by_retention) VALUES (?1, ?2, ?3, 0, 0, 0, ?4, 0, "
        "0, 0)");
    for (int i = 0; i < kConversations; ++i) {
        pending.push_back({conversation,
                           {conversationUuid(i), QStringLiteral("Subject %1").arg(i),
                            static_cast<long long>(5000 + i), static_cast<long long>(baseMs + i * 1000)}});
    }
    const QString message =
        QStringLiteral("INSERT INTO chat_messages (uuid, conversation_uuid, created_at, server_received_at, "
                       "device_received_at, read_at, sender_orvo_id, text, is_ack_required, priority, type, "
                       "is_starred, status) "
                       "VALUES (?1, ?2, ?3, ?3, ?3, ?4, ?5, ?6, 0, 1, 1, 0, ?7)");
    for (int i = 0; i < count; ++i) {
        const int conv = i % kConversations;
        const bool unread = i % 5 == 0;
        const bool mine = !unread && i % 3 == 0;
        const qint64 at = baseMs + i;
        pending.push_back(
            {message,
             {QStringLiteral("6e1d0c9b-8a7f-4e6d-9c5b-%1").arg(i, 12, 10, QLatin1Char('0')),
              conversationUuid(conv), static_cast<long long>(at),
              unread ? SqlValue() : SqlValue(static_cast<long long>(at + 5)),
              static_cast<long long>(mine ? me : 5000 + conv),
              QStringLiteral("message %1 about the ward round and the patient in bed %2").arg(i).arg(i % 97),
              static_cast<int>(mine ? ChatMessageStatus::read : ChatMessageStatus::received)}});
        if (pending.size() >= kSlice) {
            flush();
        }
    }
    pending.push_back({QStringLiteral("UPDATE conversations SET last_message_to_display_id = (SELECT MAX(id) "
                                      "FROM chat_messages m WHERE m.conversation_uuid = conversations.uuid)"),
                       {}});
    flush();
    emitLine(Json{{"event", "seeded"}, {"count", count}});
}

qint64 statusKb(const QByteArray& status, const char* key) {
    for (const QByteArray& line : status.split('\n')) {
        if (line.startsWith(key)) {
            return line.mid(static_cast<int>(qstrlen(key))).trimmed().split(' ').value(0).toLongLong();
        }
    }
    return -1;
}

// The stored message count, so a figure names the database it was taken over.
std::int64_t storedMessages() {
    std::optional<std::int64_t> count;
    Subscription subscription =
        ChatRepository::streamAllMessagesCount().listen([&](const std::int64_t& value) { count = value; });
    waitUntil([&] { return count.has_value(); }, std::chrono::seconds(30));
    return count.value_or(-1);
}

void memory() {
    const std::int64_t messages = storedMessages();
    QFile file(QStringLiteral("/proc/self/status"));
    file.open(QIODevice::ReadOnly);
    const QByteArray status = file.readAll();
    emitLine(Json{{"event", "memory"},
                  {"rss_kb", statusKb(status, "VmRSS:")},
                  {"hwm_kb", statusKb(status, "VmHWM:")},
                  {"messages", messages}});
}

QString md5Of(const QString& path) {
    QFile file(path);
    QCryptographicHash md5(QCryptographicHash::Md5);
    if (file.open(QIODevice::ReadOnly)) {
        md5.addData(&file);
    }
    return QString::fromLatin1(md5.result().toHex());
}

// Through the engine's own media store, as opening the attachment in a conversation does.
void media(qint64 user) {
    QList<ChatMessageStatus> all;
    for (int i = 0; i <= static_cast<int>(ChatMessageStatus::notAContact); ++i) {
        all.append(static_cast<ChatMessageStatus>(i));
    }
    MediaFileManager store(AppEnv::supportDir() + QLatin1Char('/') + QString::number(user));
    Json files = Json::array();
    for (const ChatMessageEntity& m : await(ChatRepository::getAllMessagesByStatuses(all))) {
        if (!m.mediaFileId) {
            continue;
        }
        Json entry{{"message", m.uuid.toStdString()}, {"sender", m.senderOrvoId}};
        const std::optional<MediaFileEntity> file = await(store.getPreparedMediaFileById(*m.mediaFileId));
        // The row as the store keeps it once the file was opened.
        const std::optional<MediaFileEntity> stored = await(MediaFilesRepository::findById(*m.mediaFileId));
        if (stored) {
            entry["stored_encrypted"] = stored->encryptedFilePath.value_or(QString()).toStdString();
            entry["thumbnail"] = stored->thumbnail.value_or(QString()).size();
        }
        if (file) {
            const QString decrypted = file->decryptedFilePath.value_or(QString());
            const QString encrypted = file->encryptedFilePath.value_or(QString());
            entry["decrypted"] = decrypted.toStdString();
            entry["encrypted"] = encrypted.toStdString();
            entry["plain_md5"] = md5Of(decrypted).toStdString();
            entry["encrypted_md5"] = md5Of(encrypted).toStdString();
            entry["folder"] = QFileInfo(store.userDirectoryPath()).canonicalFilePath().toStdString();
            entry["decrypted_canonical"] = QFileInfo(decrypted).canonicalFilePath().toStdString();
            entry["encrypted_canonical"] = QFileInfo(encrypted).canonicalFilePath().toStdString();
        }
        files.push_back(entry);
    }
    emitLine(Json{{"event", "media"}, {"files", files}});
}

void state(AppWindow& window, qint64 user) {
    AuthBloc* auth = scopeOf(window) != nullptr ? scopeOf(window)->authBloc() : nullptr;
    const QString database = DatabaseService::getUserDatabasePath(user);
    const QString media = UserMediaDirectory::path(user);
    emitLine(Json{{"event", "state"},
                  {"auth", auth != nullptr ? static_cast<int>(auth->state().status) : -1},
                  {"authorized", auth != nullptr && auth->state().status == AuthStateStatus::authorized},
                  {"wiped", auth != nullptr && auth->state().status == AuthStateStatus::wipedData},
                  {"engine", ChatManager::hasCurrent()},
                  {"sign_in_screen", topScreen<SignInUsernameScreen>(window) != nullptr},
                  {"device", DeviceInfoService::deviceInfo().deviceId.toStdString()},
                  {"database", database.toStdString()},
                  {"database_exists", QFileInfo::exists(database)},
                  {"media", media.toStdString()},
                  {"media_exists", QFileInfo::exists(media)}});
}

// ---- Window commands: where the controls are drawn on the screen and what the window
// shows, for tests that press, type and point through the display server (xdotool)
// rather than through Qt. Nothing here sends input to the window.
//   where <control>   {"event":"where","found":bool,"x","y": the control's centre in
//                     screen coordinates,"width","height"}; controls: identifier,
//                     password, privacy (the sign-in frame's link), cloud, avatar,
//                     rail:<tab> (chat, more, ...), drawer:<entry> (its object name,
//                     logout included), beside-drawer, dialog:<n> (the top dialog's
//                     n-th button), logout-ok
//   look              {"event":"look", the top route, the sign-in screen, the main
//                     window, the drawer, the logout card, the tooltip, the cloud, the
//                     addresses handed to the browser, and the selected tab's screen
//                     ("tab") with the rows of its list ("tab_rows"), the window's
//                     minimum and frame sizes and its screen's room ("screen_room")}
//   window            {"event":"window","id": the X window to activate}
//   shot <name> <width> <height>   the window at that size in the light and the dark
//                     theme, as <name>_<width>x<height>_<light|dark>.png in the folder
//                     ORVO_SCREENSHOT_DIR names; then the size it had

// Addresses the client asked the desktop to open, caught where the browser would take them.
class BrowserCatcher : public QObject {
    Q_OBJECT
public:
    QStringList opened;
public Q_SLOTS:
    void open(const QUrl& url) { opened << url.toString(); }
};

Home* shownHome(AppWindow& window) {
    for (Home* home : window.findChildren<Home*>()) {
        if (home->isVisible()) {
            return home;
        }
    }
    return nullptr;
}

AlertDialog* topDialog(AppWindow& window) {
    const Route* top = window.navigator().top();
    return top != nullptr ? qobject_cast<AlertDialog*>(top->content()) : nullptr;
}

ConnectionButton* shownCloud(AppWindow& window) {
    Home* home = shownHome(window);
    QWidget* tab = home != nullptr ? home->tabs()->currentWidget() : nullptr;
    return tab != nullptr ? tab->findChild<ConnectionButton*>() : nullptr;
}

LogoutProcessHandler* logoutCard(AppWindow& window) {
    AppHome* root = window.findChild<AppHome*>();
    return root != nullptr ? root->logoutView() : nullptr;
}

// The control's visible area in screen coordinates; empty when it is not shown.
QRect onScreen(QWidget* control) {
    if (control == nullptr || !control->isVisible()) {
        return {};
    }
    return QRect(control->mapToGlobal(QPoint(0, 0)), control->size());
}

QRect controlArea(AppWindow& window, const QString& name) {
    Home* home = shownHome(window);
    if (name == QLatin1String("identifier")) {
        auto* screen = topScreen<SignInUsernameScreen>(window);
        return onScreen(screen != nullptr ? screen->identifierInput()->field() : nullptr);
    }
    if (name == QLatin1String("password")) {
        auto* screen = topScreen<SignInPasswordScreen>(window);
        return onScreen(screen != nullptr && screen->isReady() ? screen->passwordInput()->field() : nullptr);
    }
    if (name == QLatin1String("privacy")) {
        const Route* top = window.navigator().top();
        QWidget* page = top != nullptr ? top->content() : nullptr;
        return onScreen(page != nullptr ? page->findChild<QLabel*>(QStringLiteral("privacyPolicy"))
                                        : nullptr);
    }
    if (name == QLatin1String("cloud")) {
        return onScreen(shownCloud(window));
    }
    if (name == QLatin1String("logout-ok")) {
        LogoutProcessHandler* card = logoutCard(window);
        return onScreen(card != nullptr && card->isVisible() ? card->okButton() : nullptr);
    }
    if (name == QLatin1String("subject-start")) {
        const Route* top = window.navigator().top();
        QWidget* page = top != nullptr && top->nameOrEmpty() == QLatin1String("ConversationSubjectDialog")
                            ? top->content()
                            : nullptr;
        return onScreen(page != nullptr ? page->findChild<PrimaryColoredButton*>() : nullptr);
    }
    if (name.startsWith(QLatin1String("failure:"))) {
        // A button of the failure page on top, once it shows the failure.
        const Route* top = window.navigator().top();
        auto* page = top != nullptr ? qobject_cast<AppFailure*>(top->content()) : nullptr;
        return onScreen(page != nullptr && page->showsFailure() ? page->findChild<QWidget*>(name.mid(8))
                                                                : nullptr);
    }
    if (name.startsWith(QLatin1String("dialog:"))) {
        AlertDialog* dialog = topDialog(window);
        const int index = name.mid(7).toInt();
        return dialog != nullptr && index >= 0 && index < dialog->buttons().size()
                   ? onScreen(dialog->buttons().at(index))
                   : QRect();
    }
    if (home == nullptr) {
        return {};
    }
    if (name == QLatin1String("avatar")) {
        return onScreen(home->rail()->avatar());
    }
    if (name.startsWith(QLatin1String("rail:"))) {
        for (AppMenuPrimary item : home->rail()->destinations()) {
            if (toName(item) == name.mid(5)) {
                return onScreen(home->rail()->button(item));
            }
        }
        return {};
    }
    if (name.startsWith(QLatin1String("drawer:"))) {
        return home->isDrawerOpen() ? onScreen(home->drawer()->findChild<QWidget*>(name.mid(7))) : QRect();
    }
    if (name.startsWith(QLatin1String("contact:"))) {
        // A row of the contacts tab by the id it shows.
        auto* tab = home->tabs()->currentWidget();
        ContactsList* contacts = tab != nullptr ? tab->findChild<ContactsList*>() : nullptr;
        if (contacts == nullptr) {
            return {};
        }
        QListView* view = contacts->list()->listView();
        const qint64 id = name.mid(8).toLongLong();
        for (int row = 0; row < view->model()->rowCount(); ++row) {
            const QModelIndex index = view->model()->index(row, 0);
            if (!index.data(ContactsListModel::HeaderRole).toBool() &&
                index.data(ContactsListModel::OrvoIdRole).toLongLong() == id) {
                const QRect rect = view->visualRect(index);
                return QRect(view->viewport()->mapToGlobal(rect.topLeft()), rect.size());
            }
        }
        return {};
    }
    if (name == QLatin1String("details-start")) {
        auto* details = home->findChild<IndividualDetails*>();
        return onScreen(details != nullptr ? details->startButton() : nullptr);
    }
    if (name == QLatin1String("beside-drawer")) {
        // The middle of what the open drawer leaves uncovered.
        const int width = home->width() - AppDrawer::kWidth;
        return home->isDrawerOpen() && width > 0
                   ? QRect(home->mapToGlobal(QPoint(AppDrawer::kWidth, 0)), QSize(width, home->height()))
                   : QRect();
    }
    return {};
}

void where(AppWindow& window, const QString& name) {
    const QRect area = controlArea(window, name);
    // What a press at the centre reaches: a control drawn under another one is found out.
    QWidget* under = area.isEmpty() ? nullptr : QApplication::widgetAt(area.center());
    emitLine(Json{{"event", "where"},
                  {"control", name.toStdString()},
                  {"under", under != nullptr ? std::string(under->metaObject()->className()) : std::string()},
                  {"found", !area.isEmpty()},
                  {"x", area.center().x()},
                  {"y", area.center().y()},
                  {"width", area.width()},
                  {"height", area.height()}});
}

ConversationScreen* openScreen(AppWindow& window);

// The screen the selected tab shows, by its class, and the rows of its first list.
std::pair<std::string, int> shownTab(Home* home) {
    QWidget* tab = home != nullptr ? home->tabs()->currentWidget() : nullptr;
    if (tab == nullptr) {
        return {std::string(), 0};
    }
    std::string screen = "placeholder";
    if (qobject_cast<AppFailure*>(tab) != nullptr || tab->findChild<AppFailure*>() != nullptr) {
        screen = "AppFailure";
    } else if (tab->findChild<ContactsList*>() != nullptr) {
        screen = "ContactsList";
    } else if (tab->findChild<OnCallGroups*>() != nullptr) {
        screen = "OnCallGroups";
    } else if (tab->findChild<ChatsScreen*>() != nullptr) {
        screen = "ChatsScreen";
    }
    const auto* list = tab->findChild<QListView*>();
    return {screen, list != nullptr && list->model() != nullptr ? list->model()->rowCount() : 0};
}

// The texts of the toasts floating over the window, top first.
Json toastTexts(AppWindow& window) {
    Json texts = Json::array();
    for (const RoutePtr& route : window.navigator().routes()) {
        if (route->kind != RouteKind::toast || route->content() == nullptr) {
            continue;
        }
        QStringList lines;
        for (const QLabel* label : route->content()->findChildren<QLabel*>()) {
            lines << label->text();
        }
        texts.push_back(lines.join(QLatin1Char('\n')).toStdString());
    }
    return texts;
}

std::string drawerVersion(Home* home) {
    const auto* label =
        home != nullptr ? home->drawer()->findChild<QLabel*>(QStringLiteral("AppVersion")) : nullptr;
    return label != nullptr ? label->text().toStdString() : std::string();
}

void look(AppWindow& window, const BrowserCatcher& browser) {
    const Route* top = window.navigator().top();
    Home* home = shownHome(window);
    LogoutProcessHandler* card = logoutCard(window);
    const std::optional<LogoutCard> shown =
        card != nullptr && card->isVisible() ? card->card() : std::optional<LogoutCard>();
    ConnectionButton* cloud = shownCloud(window);
    AlertDialog* dialog = topDialog(window);
    const std::pair<std::string, int> tab = shownTab(home);
    auto* details = home != nullptr ? home->findChild<IndividualDetails*>() : nullptr;
    Json opened = Json::array();
    for (const QString& url : browser.opened) {
        opened.push_back(url.toStdString());
    }
    // Each drawer entry's screen, and whether one is registered under its route.
    Json entries = Json::object();
    if (home != nullptr) {
        for (QPushButton* entry : home->drawer()->findChildren<QPushButton*>()) {
            // An entry the organisation's switches leave out is hidden, not drawn; the
            // header's online button changes the presence in place and is no entry.
            if (entry->isHidden() || entry == home->drawer()->onlineButton()) {
                continue;
            }
            const std::optional<DrawerScreen> screen = Home::entryScreen(entry->objectName(), false);
            entries[entry->objectName().toStdString()] =
                Json{{"route", screen ? drawerRoute(*screen).name().toStdString() : std::string()},
                     {"registered", screen && drawerRoute(*screen).isBound()}};
        }
    }
    emitLine(Json{{"event", "look"},
                  {"top", top != nullptr ? top->nameOrEmpty().toStdString() : std::string()},
                  {"depth", window.navigator().depth()},
                  {"dialog", dialog != nullptr && dialog->titleLabel() != nullptr
                                 ? dialog->titleLabel()->text().toStdString()
                                 : std::string()},
                  {"sign_in_screen", topScreen<SignInUsernameScreen>(window) != nullptr &&
                                         topScreen<SignInUsernameScreen>(window)->isVisible()},
                  {"home", home != nullptr},
                  {"drawer", home != nullptr && home->isDrawerOpen()},
                  {"logout", !shown ? "none" : (shown->isError ? "error" : "progress")},
                  {"logout_title", shown ? shown->title.toStdString() : std::string()},
                  {"logout_text", shown ? shown->text.toStdString() : std::string()},
                  {"tooltip", QToolTip::isVisible() ? QToolTip::text().toStdString() : std::string()},
                  {"cloud", cloud != nullptr ? toName(cloud->status()).toStdString() : std::string()},
                  {"cloud_color", cloud != nullptr ? cloud->color().name().toStdString() : std::string()},
                  {"browser", opened},
                  {"entries", entries},
                  {"tab", tab.first},
                  {"tab_rows", tab.second},
                  {"details", details != nullptr ? details->cubit().state().contact.orvoId : qint64{0}},
                  {"conversation", openScreen(window) != nullptr && openScreen(window)->isVisible()},
                  {"toasts", toastTexts(window)},
                  {"version", drawerVersion(home)},
                  {"window_minimum", {window.minimumWidth(), window.minimumHeight()}},
                  {"window_frame", {window.frameGeometry().width(), window.frameGeometry().height()}},
                  {"screen_room",
                   {window.screen() != nullptr ? window.screen()->availableGeometry().width() : 0,
                    window.screen() != nullptr ? window.screen()->availableGeometry().height() : 0}}});
}
void shot(AppWindow& window, const QString& name, int width, int height) {
    const QString folder = qEnvironmentVariable("ORVO_SCREENSHOT_DIR");
    if (folder.isEmpty() || width <= 0 || height <= 0) {
        fail("no screenshot folder or size");
        return;
    }
    QDir().mkpath(folder);
    const QSize before = window.size();
    const Brightness brightness = AppTheme::instance().brightness();
    window.resize(width, height);
    Json files = Json::array();
    for (const Brightness look : {Brightness::light, Brightness::dark}) {
        AppTheme::instance().setBrightness(look);
        waitUntil([&] { return window.size() == QSize(width, height); }, std::chrono::seconds(5));
        test::drainEvents();
        const QString file = QDir(folder).filePath(
            QStringLiteral("%1_%2x%3_%4.png")
                .arg(name)
                .arg(width)
                .arg(height)
                .arg(look == Brightness::dark ? QStringLiteral("dark") : QStringLiteral("light")));
        if (!window.grab().toImage().save(file)) {
            fail("the screenshot was not written");
            return;
        }
        files.push_back(file.toStdString());
    }
    AppTheme::instance().setBrightness(brightness);
    window.resize(before);
    waitUntil([&] { return window.size() == before; }, std::chrono::seconds(5));
    test::drainEvents();
    emitLine(Json{{"event", "shot"}, {"files", files}});
}
// ---- end of the window commands.
qint64 nowMs() {
    return QDateTime::currentMSecsSinceEpoch();
}

// A press through the window at `point` of `widget`, as a person makes it.
void pressAt(AppWindow& window, QWidget* widget, QPoint point) {
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, widget->mapTo(&window, point));
    QCoreApplication::processEvents();
}

// python-dbusmock's notification daemon on the driver's own session bus, before the
// window's notifier first asks for the service.
std::unique_ptr<QProcess> startNotificationDaemon() {
    auto daemon = std::make_unique<QProcess>();
    daemon->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    daemon->start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                   QStringLiteral("notification_daemon")});
    const bool up = waitUntil(
        [&] {
            return QDBusConnection::sessionBus()
                .interface()
                ->isServiceRegistered(QStringLiteral("org.freedesktop.Notifications"))
                .value();
        },
        std::chrono::seconds(15));
    if (!up) {
        fail("the notification daemon did not start");
    }
    return daemon;
}

void notifications() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    get << QStringLiteral("Notify");
    const QDBusMessage reply = QDBusConnection::sessionBus().call(get, QDBus::Block, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        fail("the notification daemon did not answer");
        return;
    }
    Json calls = Json::array();
    const QDBusArgument list = reply.arguments().at(0).value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        list.beginStructure();
        qulonglong time = 0;
        QVariantList arguments;
        list >> time >> arguments;
        list.endStructure();
        if (arguments.size() == 8) {
            const QVariantMap hints = qdbus_cast<QVariantMap>(arguments[6]);
            calls.push_back(
                Json{{"summary", arguments[3].toString().toStdString()},
                     {"body", arguments[4].toString().toStdString()},
                     {"actions", qdbus_cast<QStringList>(arguments[5]).size()},
                     {"category", hints.value(QStringLiteral("category")).toString().toStdString()},
                     {"suppress_sound", hints.value(QStringLiteral("suppress-sound")).toBool()}});
        }
    }
    list.endArray();
    QDBusMessage getClosed = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("GetMethodCalls"));
    getClosed << QStringLiteral("CloseNotification");
    const QDBusMessage closedReply = QDBusConnection::sessionBus().call(getClosed, QDBus::Block, 5000);
    int closed = 0;
    if (closedReply.type() == QDBusMessage::ReplyMessage && !closedReply.arguments().isEmpty()) {
        const QDBusArgument closes = closedReply.arguments().at(0).value<QDBusArgument>();
        closes.beginArray();
        while (!closes.atEnd()) {
            closes.beginStructure();
            qulonglong time = 0;
            QVariantList arguments;
            closes >> time >> arguments;
            closes.endStructure();
            ++closed;
        }
        closes.endArray();
    }
    emitLine(Json{{"event", "notifications"}, {"calls", calls}, {"closed", closed}});
}

void pressTab(AppWindow& window, const QString& name) {
    static const std::map<QString, AppMenuPrimary> tabs{
        {QStringLiteral("calls"), AppMenuPrimary::calls},
        {QStringLiteral("chat"), AppMenuPrimary::chat},
        {QStringLiteral("contacts"), AppMenuPrimary::contacts},
        {QStringLiteral("files"), AppMenuPrimary::files},
        {QStringLiteral("onCall"), AppMenuPrimary::onCall}};
    Home* home = scopeOf(window) != nullptr ? scopeOf(window)->home() : nullptr;
    const auto tab = tabs.find(name);
    QPushButton* button = home != nullptr && tab != tabs.end() ? home->rail()->button(tab->second) : nullptr;
    if (button == nullptr || !button->isVisible()) {
        fail("no such rail destination");
        return;
    }
    pressAt(window, button, button->rect().center());
    const bool selected = waitUntil([&] { return home->tabs()->index() == Home::tabIndex(tab->second); },
                                    std::chrono::seconds(5));
    emitLine(Json{{"event", "tab"}, {"selected", selected}});
}

void pressSegment(AppWindow& window, const QString& name) {
    Home* home = scopeOf(window) != nullptr ? scopeOf(window)->home() : nullptr;
    auto* switcher = home != nullptr ? dynamic_cast<OmbrixChatsSwitcher*>(
                                           home->findChild<QWidget*>(QStringLiteral("OmbrixChatsSwitcher")))
                                     : nullptr;
    const auto segment = name == QLatin1String("patients") ? OmbrixChatsSwitcher::Segment::secondary
                                                           : OmbrixChatsSwitcher::Segment::primary;
    if (switcher == nullptr ||
        !waitUntil(
            [&] { return switcher->isWorkspaceEnabled() && switcher->segmentButton(segment)->isVisible(); },
            std::chrono::seconds(20))) {
        fail("no workspace segments");
        return;
    }
    QPushButton* button = switcher->segmentButton(segment);
    const QPoint at = button->mapTo(&window, button->rect().center());
    QWidget* under = window.childAt(at);
    pressAt(window, button, button->rect().center());
    const bool selected = waitUntil([&] { return switcher->segment() == segment; }, std::chrono::seconds(5));
    int rows = -1;
    if (selected && segment == OmbrixChatsSwitcher::Segment::secondary) {
        waitUntil([&] { return switcher->inbox() != nullptr && switcher->inbox()->model()->rowCount() > 0; },
                  std::chrono::seconds(20));
        rows = switcher->inbox() != nullptr ? switcher->inbox()->model()->rowCount() : -1;
    }
    auto* staff = window.findChild<ChatsScreen*>();
    emitLine(Json{{"event", "segment"},
                  {"selected", selected},
                  {"starred_switch", staff != nullptr && staff->starredButton()->isVisibleTo(staff)},
                  {"under", under != nullptr ? (QString::fromLatin1(under->metaObject()->className()) +
                                                QLatin1Char('#') + under->objectName())
                                                   .toStdString()
                                             : std::string()},
                  {"rows", rows}});
}

void split(AppWindow& window, int dx) {
    ChatsScreen* screen = window.findChild<ChatsScreen*>();
    AdaptiveLayout* layout = screen != nullptr ? screen->adaptiveLayout() : nullptr;
    if (layout == nullptr || !layout->isVisible()) {
        fail("no chat tab");
        return;
    }
    if (dx != 0) {
        auto* handle = layout->findChild<QWidget*>(QStringLiteral("adaptiveLayoutHandle"));
        if (handle == nullptr || !handle->isVisible()) {
            fail("no pane divider");
            return;
        }
        const QPoint from = handle->mapTo(&window, handle->rect().center());
        QWindow* shown = window.windowHandle();
        QTest::mousePress(shown, Qt::LeftButton, {}, from);
        // A drag goes in steps, as a hand moves.
        for (int step = 1; step <= 10; ++step) {
            QTest::mouseMove(shown, from + QPoint(dx * step / 10, 0));
            QCoreApplication::processEvents();
        }
        QTest::mouseRelease(shown, Qt::LeftButton, {}, from + QPoint(dx, 0));
        QCoreApplication::processEvents();
    }
    UserSettingsCubit* settings = scopeOf(window)->userSettings();
    emitLine(Json{{"event", "split"},
                  {"width", layout->leadingWidth()},
                  {"loaded", settings != nullptr && settings->status() == UserSettingsStatus::refreshed}});
}

// The top route that covers the window: a toast floats over it and covers nothing, so a
// person still sees and presses what lies beneath.
const Route* coveringTop(AppWindow& window) {
    return window.navigator().coveringTop().get();
}

void videoCall(AppWindow& window) {
    ConversationScreen* screen = openScreen(window);
    auto* button =
        screen != nullptr ? screen->findChild<QWidget*>(QStringLiteral("videoCallButton")) : nullptr;
    if (button == nullptr || !button->isVisible()) {
        fail("no video call button");
        return;
    }
    pressAt(window, button, button->rect().center());
    waitUntil(
        [&] {
            return coveringTop(window) != nullptr &&
                   coveringTop(window)->nameOrEmpty() == QLatin1String("OutgoingCall");
        },
        std::chrono::seconds(10));
    const Route* top = coveringTop(window);
    emitLine(Json{{"event", "calling"},
                  {"top", top != nullptr ? top->nameOrEmpty().toStdString() : std::string()},
                  {"content", top != nullptr && top->content() != nullptr
                                  ? top->content()->objectName().toStdString()
                                  : std::string()}});
}

void endCall(AppWindow& window) {
    const Route* top = coveringTop(window);
    auto* screen = top != nullptr ? qobject_cast<VideoCallOutgoing*>(top->content()) : nullptr;
    if (screen == nullptr || !screen->endCallButton()->isVisible()) {
        fail("no call screen");
        return;
    }
    pressAt(window, screen->endCallButton(), screen->endCallButton()->rect().center());
    waitUntil(
        [&] {
            return coveringTop(window) != nullptr &&
                   coveringTop(window)->nameOrEmpty() != QLatin1String("OutgoingCall");
        },
        std::chrono::seconds(10));
    top = coveringTop(window);
    emitLine(
        Json{{"event", "ended"}, {"top", top != nullptr ? top->nameOrEmpty().toStdString() : std::string()}});
}

// Presses a control that "where" finds, at its centre through the window.
void pressControl(AppWindow& window, const QString& name) {
    const QRect area = controlArea(window, name);
    if (area.isEmpty()) {
        fail("no such control on screen");
        return;
    }
    const int depth = window.navigator().depth();
    QTest::mouseClick(window.windowHandle(), Qt::LeftButton, {}, window.mapFromGlobal(area.center()));
    waitUntil([&] { return window.navigator().depth() != depth; }, std::chrono::seconds(5));
    const Route* top = window.navigator().top();
    QWidget* shown = top != nullptr ? top->content() : nullptr;
    emitLine(
        Json{{"event", "pressed"},
             {"top", top != nullptr ? top->nameOrEmpty().toStdString() : std::string()},
             {"class", shown != nullptr ? std::string(shown->metaObject()->className()) : std::string()}});
}

// A control over the window whose press builds a view that throws before anything is pushed.
void pressFailingView(AppWindow& window) {
    auto* button = new QPushButton(QStringLiteral("Broken view"), &window);
    button->setGeometry(window.width() / 2 - 60, window.height() / 2 - 20, 120, 40);
    button->show();
    button->raise();
    QObject::connect(button, &QPushButton::clicked, &window, [&window] {
        const auto build = []() -> QWidget* { throw std::out_of_range("a view that cannot be built"); };
        window.navigator().push(RouteSettings{QStringLiteral("BrokenView"), std::nullopt}, build());
    });
    test::drainEvents();
    pressAt(window, button, button->rect().center());
    delete button;
    waitUntil(
        [&] {
            return window.navigator().top() != nullptr &&
                   window.navigator().top()->nameOrEmpty() == AppFailure::kName;
        },
        std::chrono::seconds(5));
    const Route* top = window.navigator().top();
    emitLine(Json{{"event", "pressed"},
                  {"top", top != nullptr ? top->nameOrEmpty().toStdString() : std::string()}});
}

void chats(AppWindow& window) {
    ChatsScreen* screen = window.findChild<ChatsScreen*>();
    if (screen == nullptr) {
        fail("no chat tab");
        return;
    }
    Json rows = Json::array();
    ChatsListModel* model = screen->model();
    // The conversations only, never the trailing loading row.
    for (int row = 0; row < model->conversationCount(); ++row) {
        const QModelIndex index = model->index(row);
        rows.push_back(Json{{"uuid", index.data(ChatsListModel::UuidRole).toString().toStdString()},
                            {"name", index.data(ChatsListModel::NameRole).toString().toStdString()},
                            {"unread", index.data(ChatsListModel::UnreadRole).toLongLong()}});
    }
    emitLine(Json{{"event", "chats"}, {"rows", rows}});
}

ConversationScreen* openScreen(AppWindow& window) {
    ChatsScreen* screen = window.findChild<ChatsScreen*>();
    auto* provider =
        screen != nullptr ? qobject_cast<ConversationProvider*>(screen->conversationPane()) : nullptr;
    return provider != nullptr ? provider->screen() : nullptr;
}

void openChat(AppWindow& window, const QString& uuid) {
    ChatsScreen* screen = window.findChild<ChatsScreen*>();
    if (screen == nullptr) {
        fail("no chat tab");
        return;
    }
    const int row = screen->model()->rowOf(uuid);
    if (row < 0) {
        fail("no such conversation in the list");
        return;
    }
    QListView* list = screen->list();
    const QModelIndex index = screen->model()->index(row);
    list->scrollTo(index);
    pressAt(window, list->viewport(), list->visualRect(index).center());
    const bool shown = waitUntil(
        [&] {
            auto* provider = qobject_cast<ConversationProvider*>(screen->conversationPane());
            return provider != nullptr && provider->uuid() == uuid && provider->screen() != nullptr &&
                   provider->screen()->content()->body() != ConversationContent::Body::progress;
        },
        std::chrono::seconds(20));
    if (!shown) {
        fail("the conversation did not open");
        return;
    }
    emitLine(Json{{"event", "opened"}, {"uuid", uuid.toStdString()}});
}

void typeText(AppWindow& window, const QString& text) {
    ConversationScreen* screen = openScreen(window);
    if (screen == nullptr) {
        fail("no open conversation");
        return;
    }
    OrvoTextField* field = screen->bottomBar()->textBar()->field();
    pressAt(window, field, field->rect().center());
    for (const QChar c : text) {
        QTest::keyClick(window.windowHandle(), c.toLatin1());
    }
    QCoreApplication::processEvents();
    QWidget* focused = QApplication::focusWidget();
    emitLine(
        Json{{"event", "typed"},
             {"text", field->toPlainText().toStdString()},
             {"focus", focused != nullptr ? focused->objectName().toStdString() : std::string()},
             {"under",
              window.childAt(field->mapTo(&window, field->rect().center())) != nullptr
                  ? window.childAt(field->mapTo(&window, field->rect().center()))->objectName().toStdString()
                  : std::string()}});
}

void pressKey(AppWindow& window, const QString& name) {
    const Qt::KeyboardModifiers modifiers =
        name.startsWith(QLatin1String("shift+")) ? Qt::ShiftModifier : Qt::NoModifier;
    const qint64 at = nowMs();
    QTest::keyClick(window.windowHandle(), Qt::Key_Return, modifiers);
    emitLine(Json{{"event", "keyed"}, {"at_ms", at}});
}

// Follows what the open conversation's list shows, row by row as it is applied.
class Watcher : public QObject {
public:
    Watcher(AppWindow& window, QString text)
        : m_window(window)
        , m_text(std::move(text)) {
        auto* timer = new QTimer(this);
        // The conversation pane may be built again: the model is looked up each time.
        connect(timer, &QTimer::timeout, this, [this] { attach(); });
        timer->start(50);
        attach();
    }

private:
    void attach() {
        ConversationScreen* screen = openScreen(m_window);
        ConversationMessageModel* model = screen != nullptr ? screen->content()->model() : nullptr;
        if (model != m_model) {
            m_model = model;
            if (model != nullptr) {
                connect(model, &ConversationMessageModel::applied, this, [this] { check(); });
            }
        }
        check();
    }
    void check() {
        if (m_model == nullptr) {
            return;
        }
        for (const MessageRow& row : m_model->rows()) {
            const ChatMessageEntity& message = row.message();
            if (message.text != m_text) {
                continue;
            }
            if (!m_shown) {
                m_shown = true;
                emitLine(Json{{"event", "shown"}, {"at_ms", nowMs()}, {"own", row.isOwn}});
            }
            if (!row.isOwn) {
                continue;
            }
            const std::vector<MessageStatusRow> rows = messageStatusRows(message);
            const QString label = rows.empty() ? QString() : rows.front().text;
            if (label != m_lastLabel) {
                m_lastLabel = label;
                emitLine(Json{{"event", "status"},
                              {"label", label.toStdString()},
                              {"status", toName(message.status).toStdString()},
                              {"at_ms", nowMs()}});
            }
        }
    }

    AppWindow& m_window;
    QString m_text;
    QPointer<ConversationMessageModel> m_model;
    bool m_shown = false;
    QString m_lastLabel;
};

void windowIds(AppWindow& window) {
    emitLine(Json{{"event", "window"},
                  {"id", static_cast<qint64>(window.winId())},
                  {"display", qEnvironmentVariable("DISPLAY").toStdString()},
                  {"platform", QGuiApplication::platformName().toStdString()},
                  {"main", static_cast<qulonglong>(window.winId())}});
}

void active(AppWindow& window) {
    emitLine(Json{{"event", "active"},
                  {"active", window.isActiveWindow()},
                  {"application", QGuiApplication::applicationState() == Qt::ApplicationActive}});
}

void grab(AppWindow& window, const QString& path, const QString& brightness) {
    AppTheme::instance().setBrightness(brightness == QLatin1String("dark") ? Brightness::dark
                                                                           : Brightness::light);
    // Views repaint from the theme in force.
    for (QWidget* widget : window.findChildren<QWidget*>()) {
        widget->update();
    }
    QTest::qWait(300);
    const bool saved = window.grab().toImage().save(path);
    emitLine(Json{{"event", "grabbed"}, {"saved", saved}, {"path", path.toStdString()}});
}

} // namespace

int main(int argc, char** argv) {
    orvo::openssl::keepStateUntilExit();
    // The client's own application object, with its guard of the event dispatch.
    OrvoApplication app(argc, argv);
    // The client's log records also on stderr, for a test that wants to see why.
    if (qEnvironmentVariableIsSet("ORVO_DRIVER_LOG")) {
        AppLog::setRecordSinkForTesting(
            [](AppLogLevel, const QString& record) { std::cerr << record.toStdString() << std::endl; });
    }
    // The interface fonts, as the client's entry point loads them.
    AppTheme::loadFonts();
    QCommandLineParser parser;
    parser.addOption(QCommandLineOption(QStringLiteral("host"), QString(), QStringLiteral("host:port")));
    parser.addOption(QCommandLineOption(QStringLiteral("ca"), QString(), QStringLiteral("file")));
    parser.process(app);

    // As the client's ORVO_EXTRA_CA_FILE: adds the stand-in's CA, checking stays on.
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.addCaCertificates(parser.value(QStringLiteral("ca")));
    QSslConfiguration::setDefaultConfiguration(tls);

    const QString host = parser.value(QStringLiteral("host"));
    std::unique_ptr<QProcess> notificationDaemon;
    if (qEnvironmentVariableIsSet("ORVO_DRIVER_NOTIFICATION_DAEMON")) {
        notificationDaemon = startNotificationDaemon();
    }
    AppWindow::Options options;
    options.steps = &defaultStartupSteps;
    const QString failingTab = qEnvironmentVariable("ORVO_DRIVER_FAILING_TAB");
    const QString failingView = qEnvironmentVariable("ORVO_DRIVER_FAILING_VIEW");
    options.root = appScopeRoot([host, failingTab, failingView] {
        AppScope::Holders holders = AppScope::clientHolders(host);
        // A host's microphone as the test wants it (one that cannot be opened, say).
        if (const QString source = qEnvironmentVariable("ORVO_DRIVER_AUDIO_SOURCE"); !source.isEmpty()) {
            holders.videoRoomSetup = [setup = holders.videoRoomSetup, source](GstVideoRoomOptions& room) {
                if (setup) {
                    setup(room);
                }
                room.audioSource = source;
            };
        }
        if (!failingView.isEmpty() || !failingTab.isEmpty()) {
            // The main tabs are built in place as "tab <index>".
            QString tabView;
            for (const AppMenuPrimary item :
                 {AppMenuPrimary::calls, AppMenuPrimary::chat, AppMenuPrimary::contacts,
                  AppMenuPrimary::files, AppMenuPrimary::onCall}) {
                if (!failingTab.isEmpty() && toName(item) == failingTab) {
                    tabView = QStringLiteral("tab ") + QString::number(Home::tabIndex(item));
                }
            }
            holders.viewBuilder = [failingView, tabView](const QString& route,
                                                         const ViewBuilder& build) -> QWidget* {
                if (!failingView.isEmpty() && route == failingView) {
                    throw std::out_of_range("the route's view cannot be built");
                }
                if (!tabView.isEmpty() && route == tabView) {
                    throw std::out_of_range("the tab's view cannot be built");
                }
                return build();
            };
        }
        return holders;
    });
    options.exit = [](int code) { QCoreApplication::exit(code); };
    AppWindow window(std::move(options));
    // The host's sleep, wake and termination, as the client's entry point wires them.
    AppDesktopEvents desktopEvents(window);
    window.showAtFirstSize();
    window.start();
    // A profile whose user stayed signed in at the last quit starts at the home.
    const auto signedIn = [&] { return scopeOf(window) != nullptr && scopeOf(window)->home() != nullptr; };
    if (!waitUntil([&] { return topScreen<SignInUsernameScreen>(window) != nullptr || signedIn(); },
                   std::chrono::seconds(30))) {
        fail("the start-up did not reach the sign-in screen");
        return 1;
    }
    BrowserCatcher browser;
    QDesktopServices::setUrlHandler(QStringLiteral("https"), &browser, "open");
    emitLine(
        Json{{"event", "ready"}, {"signed_in", signedIn()}, {"pid", QCoreApplication::applicationPid()}});

    std::vector<std::unique_ptr<Watcher>> watchers;
    QSocketNotifier input(0, QSocketNotifier::Read);
    // Read straight from the descriptor: lines that arrive together must not wait in a
    // stream buffer the notifier cannot see.
    std::string pending;
    bool ended = false;
    std::function<void(const std::string&)> handleLine;
    handleLine = [&](const std::string& line) {
        if (line == "quit") {
            ended = true;
            runDetached(window.quitApplication(), QStringLiteral("Quitting failed"));
            return;
        }
        const QStringList words = QString::fromStdString(line).split(QLatin1Char(' '));
        const QString command = words.value(0);
        try {
            if (command == QLatin1String("sign-in") && words.size() == 3) {
                signIn(window, words[1], words[2]);
            } else if (command == QLatin1String("sign-in-remember") && words.size() == 3) {
                signIn(window, words[1], words[2], true);
            } else if (command == QLatin1String("password-screen") && words.size() == 2) {
                if (SignInPasswordScreen* screen = openPasswordScreen(window, words[1])) {
                    emitLine(Json{{"event", "password-screen"},
                                  {"remember", screen->rememberBox()->isChecked()},
                                  {"prefilled", screen->isPrefilled()}});
                }
            } else if (command == QLatin1String("send") && words.size() >= 3) {
                send(words[1].toLongLong(), words.mid(2).join(QLatin1Char(' ')));
            } else if (command == QLatin1String("dump")) {
                dump();
            } else if (command == QLatin1String("contact") && words.size() == 2) {
                contact(words[1].toLongLong());
            } else if (command == QLatin1String("seed") && words.size() == 2) {
                seed(words[1].toInt(), DatabaseService::userDatabaseOrvoId().value_or(0));
            } else if (command == QLatin1String("memory")) {
                memory();
            } else if (command == QLatin1String("media") && words.size() == 2) {
                media(words[1].toLongLong());
            } else if (command == QLatin1String("state") && words.size() == 2) {
                state(window, words[1].toLongLong());
            } else if (command == QLatin1String("where") && words.size() == 2) {
                where(window, words[1]);
            } else if (command == QLatin1String("look")) {
                look(window, browser);
            } else if (command == QLatin1String("shot") && words.size() == 4) {
                shot(window, words[1], words[2].toInt(), words[3].toInt());
            } else if (command == QLatin1String("split")) {
                split(window, 0);
            } else if (command == QLatin1String("drag-split") && words.size() == 2) {
                split(window, words[1].toInt());
            } else if (command == QLatin1String("video-call")) {
                videoCall(window);
            } else if (command == QLatin1String("end-call")) {
                endCall(window);
            } else if (command == QLatin1String("press") && words.size() == 2) {
                pressControl(window, words[1]);
            } else if (command == QLatin1String("press-failing-view")) {
                pressFailingView(window);
            } else if (command == QLatin1String("chats")) {
                chats(window);
            } else if (command == QLatin1String("tab") && words.size() == 2) {
                pressTab(window, words[1]);
            } else if (command == QLatin1String("segment") && words.size() == 2) {
                pressSegment(window, words[1]);
            } else if (command == QLatin1String("notifications")) {
                notifications();
            } else if (command == QLatin1String("open-chat") && words.size() == 2) {
                openChat(window, words[1]);
            } else if (command == QLatin1String("type") && words.size() >= 2) {
                typeText(window, words.mid(1).join(QLatin1Char(' ')));
            } else if (command == QLatin1String("key") && words.size() == 2) {
                pressKey(window, words[1]);
            } else if (command == QLatin1String("watch") && words.size() >= 2) {
                watchers.push_back(std::make_unique<Watcher>(window, words.mid(1).join(QLatin1Char(' '))));
            } else if (command == QLatin1String("window")) {
                windowIds(window);
            } else if (command == QLatin1String("active")) {
                active(window);
            } else if (command == QLatin1String("grab") && words.size() == 3) {
                grab(window, words[1], words[2]);
            } else {
                fail("unknown command");
            }
        } catch (const std::exception& e) {
            fail(e.what());
        } catch (...) {
            fail("the command failed");
        }
    };
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[4096];
        const ssize_t got = ::read(0, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            if (!ended) {
                ended = true;
                runDetached(window.quitApplication(), QStringLiteral("Quitting failed"));
            }
            return;
        }
        pending.append(buffer, static_cast<std::size_t>(got));
        input.setEnabled(false);
        for (std::size_t end = pending.find('\n'); end != std::string::npos && !ended;
             end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            handleLine(line);
        }
        input.setEnabled(!ended);
    });
    const int code = QApplication::exec();
    if (notificationDaemon) {
        notificationDaemon->kill();
        notificationDaemon->waitForFinished(5000);
    }
    QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    return code;
}

// The window commands' browser catcher.
#include "client_driver.moc"
