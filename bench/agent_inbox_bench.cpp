// The agent workspace at size, each case beside a reference doing the same:
// - first paint of the me tab with 5,000 conversations (model filled, rows laid out and
//   painted) beside a bare QListView over a QStringListModel of 5,000 rows;
// - 500 pushes (a status change moving a conversation to the top, a new message changing
//   its preview) from the model's update to the repainted row, beside one row moved in the
//   bare model and repainted; the p50 and p99 of each are reported as counters (ms).
//   ORVO_BENCH_INBOX_CONVERSATIONS and ORVO_BENCH_INBOX_PUSHES scale these two; the socket
//   and the inbox holder are not part of them: this is the list's own cost.
// - BM_SocketMessageToPaintedBubble: the inbox with a room of 2,000 messages open beside it,
//   signed in to the stand-in over TLS; 200 new_message pushes, 100 ms apart, each from its
//   send stamp (CLOCK_MONOTONIC, taken right before the stand-in is asked to send it) to the
//   room's delegate painting that bubble, beside the npm phoenix client joined to the same
//   channel receiving it; p50 and p99 of each, and on our side the p50 of the push reaching
//   the socket's listeners and of the room's rows changing (a room of 200 and 20 pushes
//   under ORVO_BENCH_SMOKE). It paints wherever QT_QPA_PLATFORM points: offscreen, or an
//   X server (xvfb-run) for the figures.
// - BM_RoomFlood: the same open room (200 messages) while the stand-in pushes 3,000
//   new_message frames at 500 a second (300 under ORVO_BENCH_SMOKE), the JS client joined to
//   the same channel. Counters: longest_turn_ms (the longest gap of a 1 ms precise timer on the
//   interface thread from the first push until the last bubble is in the room's rows; the
//   target is 50 ms), longest_turn_cpu_ms (the interface thread's CPU time within that gap: far
//   less than the gap is a wait for a core, not our work), most_turn_cpu_ms (the most CPU time
//   of any gap), p99_turn_ms, load (the host's one-minute load average), rss_growth_mb
//   (resident size then, less before; the target is under 50 MB), ours_done_ms and js_done_ms
//   (first push to the last one in our rows / at the JS client), js_received (what reached the
//   JS client) and js_rss_growth_mb (the Node process's own growth over the same flood).
#include "api/networking/networking.h"
#include "api/networking/server_hosts.h"
#include "app/window_input.h"
#include "database/store/user_store_manager.h"
#include "domain/sounds/sound_manager.h"
#include "engine/media/media_file_manager.h"
#include "features/audio/voice_player.h"
#include "features/ombrix/ombrix_chats_list.h"
#include "features/ombrix/ombrix_chats_switcher.h"
#include "features/ombrix/ombrix_manager.h"
#include "features/ombrix/room/ombrix_conversation_provider.h"
#include "features/ombrix/room/ombrix_room_stores.h"
#include "features/ombrix/widgets/ombrix_conversations_model.h"
#include "foundation/errors/argument_error.h"
#include "foundation/i18n/translations.h"
#include "foundation/state/retire.h"
#include "support/database_test_support.h"
#include "support/latency.h"
#include "support/load_average.h"
#include "support/local_service.h"
#include "support/phoenix_peer_process.h"
#include "support/silent_sound_player.h"
#include "support/smoke.h"
#include "support/test_support.h"
#include "ui/navigation/navigator.h"
#include "ui/theme/app_theme.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QListView>
#include <QLoggingCategory>
#include <QPointer>
#include <QPushButton>
#include <QStackedWidget>
#include <QStringListModel>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace orvo;
using bench::loadAverage;
using bench::percentile;

int envOr(const char* name, int fallback) {
    const int value = qEnvironmentVariableIntValue(name);
    return value > 0 ? value : fallback;
}

int conversationCount() {
    return envOr("ORVO_BENCH_INBOX_CONVERSATIONS", 5000);
}

int pushCount() {
    return envOr("ORVO_BENCH_INBOX_PUSHES", 500);
}

VcConversation conversationAt(int i) {
    VcConversation c;
    c.set_id(quint32(10000 + i));
    c.set_status(::orvo_protobuf::chat::OPEN);
    auto* patient = c.add_participants();
    patient->set_id(quint32(700000 + i));
    patient->set_type(::orvo_protobuf::PATIENT);
    patient->set_first_name("Patient");
    patient->set_last_name(QStringLiteral("N%1").arg(i).toStdString());
    c.mutable_patient()->set_id(quint32(700000 + i));
    c.mutable_patient()->set_first_name("Patient");
    c.mutable_patient()->set_last_name(QStringLiteral("N%1").arg(i).toStdString());
    auto* last = c.mutable_last_message();
    last->set_id(quint32(500000 + i));
    last->set_text("I have a question about my prescription and the next visit");
    last->set_created_at(QDateTime::fromMSecsSinceEpoch(1767600000000LL - i * 60000LL, Qt::UTC)
                             .toString(Qt::ISODateWithMs)
                             .toStdString());
    return c;
}

VcConversationList inbox(int count) {
    VcConversationList rows;
    rows.reserve(count);
    for (int i = 0; i < count; ++i) {
        rows.push_back(conversationAt(i));
    }
    return rows;
}

std::unique_ptr<QListView> shownView() {
    auto view = std::make_unique<QListView>();
    view->resize(420, 760);
    // As the inbox's own list: its rows are of one height.
    view->setUniformItemSizes(true);
    view->show();
    QApplication::processEvents();
    return view;
}

void BM_InboxFirstPaint(benchmark::State& state) {
    const VcConversationList rows = inbox(conversationCount());
    for (auto _ : state) {
        auto view = shownView();
        auto* model = new OmbrixConversationsModel(view.get());
        view->setItemDelegate(new OmbrixConversationDelegate(view.get()));
        view->setModel(model);
        model->setConversations(rows);
        view->viewport()->repaint();
        benchmark::DoNotOptimize(model->rowCount());
    }
    state.counters["rows"] = double(rows.size());
}
BENCHMARK(BM_InboxFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareListFirstPaint(benchmark::State& state) {
    QStringList rows;
    for (int i = 0; i < conversationCount(); ++i) {
        rows << QStringLiteral("Patient N%1\nI have a question about my prescription").arg(i);
    }
    for (auto _ : state) {
        auto view = shownView();
        auto* model = new QStringListModel(view.get());
        view->setModel(model);
        model->setStringList(rows);
        view->viewport()->repaint();
        benchmark::DoNotOptimize(model->rowCount());
    }
}
BENCHMARK(BM_BareListFirstPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_InboxPushToRepaintedRow(benchmark::State& state) {
    VcConversationList rows = inbox(conversationCount());
    auto view = shownView();
    auto* model = new OmbrixConversationsModel(view.get());
    view->setItemDelegate(new OmbrixConversationDelegate(view.get()));
    view->setModel(model);
    model->setConversations(rows);
    view->viewport()->repaint();
    std::vector<double> latencies;
    std::vector<double> holder;
    int push = 0;
    for (auto _ : state) {
        latencies.clear();
        holder.clear();
        for (int i = 0; i < pushCount(); ++i, ++push) {
            // The holder's edit of its list (a detaching copy of the shared rows, as the
            // holder's own edit makes) is timed apart: the figure is the list's own cost.
            QElapsedTimer holderTimer;
            holderTimer.start();
            // Alternately a new message on a row far down (it moves to the top) and a status change.
            const qsizetype from = (push * 37) % rows.size();
            VcConversation changed = rows[from];
            if (push % 2 == 0) {
                changed.mutable_last_message()->set_text(
                    QStringLiteral("new message %1").arg(push).toStdString());
                rows.removeAt(from);
                rows.prepend(changed);
            } else {
                changed.set_status(::orvo_protobuf::chat::ESCALATED);
                rows[from] = changed;
            }
            holder.push_back(double(holderTimer.nsecsElapsed()) / 1e6);
            QElapsedTimer timer;
            timer.start();
            model->setConversations(rows);
            view->viewport()->repaint();
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
    state.counters["holder_edit_p50_ms"] = percentile(holder, 0.5);
}
BENCHMARK(BM_InboxPushToRepaintedRow)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_BareListRowMoved(benchmark::State& state) {
    QStringList rows;
    for (int i = 0; i < conversationCount(); ++i) {
        rows << QStringLiteral("Patient N%1\nI have a question about my prescription").arg(i);
    }
    auto view = shownView();
    auto* model = new QStringListModel(rows, view.get());
    view->setModel(model);
    view->viewport()->repaint();
    std::vector<double> latencies;
    int push = 0;
    for (auto _ : state) {
        latencies.clear();
        for (int i = 0; i < pushCount(); ++i, ++push) {
            QElapsedTimer timer;
            timer.start();
            const int from = (push * 37) % model->rowCount();
            if (from > 0) {
                model->moveRows({}, from, 1, {}, 0);
            }
            model->setData(model->index(0), QStringLiteral("new message %1").arg(push));
            view->viewport()->repaint();
            latencies.push_back(double(timer.nsecsElapsed()) / 1e6);
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p99_ms"] = percentile(latencies, 0.99);
}
BENCHMARK(BM_BareListRowMoved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The room under socket pushes.

// The room's own delegate, noting when it first paints the bubble of the awaited message.
class StampingDelegate : public OmbrixMessageDelegate {
public:
    StampingDelegate(const OmbrixMessageDelegate& room, QObject* parent)
        : OmbrixMessageDelegate(parent) {
        onFaqShown = room.onFaqShown;
        onThumbnailNeeded = room.onThumbnailNeeded;
        voiceFor = room.voiceFor;
    }
    void watchFor(quint32 messageId) {
        m_awaited = messageId;
        m_paintedAt = 0;
    }
    qint64 paintedAt() const { return m_paintedAt; }
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        OmbrixMessageDelegate::paint(painter, option, index);
        if (m_paintedAt == 0 && index.data(OmbrixMessagesModel::MessageIdRole).toUInt() == m_awaited) {
            m_paintedAt = bench::monotonicNs();
        }
    }

private:
    quint32 m_awaited = 0;
    mutable qint64 m_paintedAt = 0;
};

constexpr int kRoom = 11;
constexpr int kAliceChatUser = 2001;

Json person(int id, int chatUserId, const char* type, const char* first, const char* last) {
    return Json{
        {"id", id}, {"chatUserId", chatUserId}, {"type", type}, {"firstName", first}, {"lastName", last}};
}

const Json kPatient = person(711, 3011, "PATIENT", "Pat", "Doe");
const Json kAlice = person(501, kAliceChatUser, "USER", "Alice", "Archer");

// The patient's message `i` of the room, a minute after the one before.
Json patientMessage(int i) {
    static const QDateTime start = QDateTime::fromMSecsSinceEpoch(1767600000000LL, Qt::UTC);
    return Json{{"id", 100000 + i},
                {"conversationId", kRoom},
                {"chatWidgetId", 1},
                {"messageType", "TEXT"},
                {"text", QStringLiteral("Message %1: I have a question about my lab results from last week "
                                        "and whether I should book a follow-up visit.")
                             .arg(i)
                             .toStdString()},
                {"createdAt", start.addSecs(60LL * i).toString(Qt::ISODateWithMs).toStdString()},
                {"sender", kPatient}};
}

// Alice signed in to the workspace against a stand-in over TLS, with the patient inbox shown
// and conversation 11's room of `messages` messages open beside it, every page loaded and
// its newest message in view; what is built as the composition root builds it.
class OpenRoom {
public:
    explicit OpenRoom(int messages) {
        m_secrets = test::useInMemorySecrets();
        UserStoreManager::setSignedInUserId(1001);
        SoundManager::setPlayer(std::make_unique<test::SilentSoundPlayer>());
        ServerHosts hosts = ServerHosts::current();
        hosts.developmentHost = service.host();
        ServerHosts::setForTesting(hosts);
        Networking::acceptCertificate(service.fingerprint(), QStringLiteral("127.0.0.1"), service.port());
        AppTheme::loadFonts();
        Translations::setInstance(std::make_shared<Translations>(Translations::bundled()));
        Json seeded = Json::array();
        for (int i = 0; i < messages; ++i) {
            seeded.push_back(patientMessage(i));
        }
        Json conversation{{"id", kRoom},
                          {"status", "OPEN"},
                          {"assignee", kAlice},
                          {"participants", Json::array({kPatient, kAlice})},
                          {"chatWidgetId", 1},
                          {"userId", 501},
                          {"patient", {{"id", 711}, {"firstName", "Pat"}, {"lastName", "Doe"}}},
                          {"lastMessage", seeded.back()}};
        service.control(
            QStringLiteral("POST"), QStringLiteral("/__test/vc/seed"),
            Json{{"chat_widgets",
                  Json::array({Json{
                      {"id", 1}, {"name", Json::array({Json{{"locale", "en-US"}, {"value", "Clinic"}}})}}})},
                 {"conversations", Json::array({conversation})},
                 {"messages", {{std::to_string(kRoom), seeded}}}});
        m_holders = OmbrixHolders::create();
        m_user.email = QStringLiteral("alice@orvo.test");
        m_user.password = QStringLiteral("alice-Password-1");
        auto* pages = new QStackedWidget(&window);
        window.resize(1000, 700);
        pages->resize(window.size());
        m_navigator = std::make_unique<Navigator>(&window, pages);
        m_switcher = new OmbrixChatsSwitcher(new QLabel(QStringLiteral("Staff conversations")), *m_holders,
                                             [this] { return std::optional(m_user); });
        m_switcher->setRoomFactory([this](const VcConversation& opened, std::function<void()> close) {
            OmbrixRoomDependencies dependencies;
            dependencies.auth = m_holders->auth.get();
            dependencies.inbox = m_holders->inbox.get();
            dependencies.quickMessages = m_holders->quickMessages.get();
            dependencies.navigator = m_navigator.get();
            dependencies.displayNameOrder = [] { return ContactsNameOrder::firstNameLastName; };
            dependencies.soundPreferences = [] { return SoundPreferencesEntity::initial(); };
            dependencies.prepareMediaFile = [](MediaFileEntity file) -> QCoro::Task<MediaFileEntity> {
                co_return file;
            };
            dependencies.createMediaFile = [](QString, MediaFileType) -> QCoro::Task<MediaFileEntity> {
                throw StateError(QStringLiteral("The benchmark attaches nothing"));
            };
            dependencies.pickFile = []() -> QCoro::Task<std::optional<QString>> { co_return std::nullopt; };
            dependencies.pickStoredFile = [](Navigator&) -> QCoro::Task<std::optional<MediaFileEntity>> {
                co_return std::nullopt;
            };
            dependencies.gallery.pickFile = [](Navigator&, QString,
                                               QStringList) -> QCoro::Task<std::optional<QString>> {
                co_return std::nullopt;
            };
            dependencies.gallery.cameraRollBlocked = [] { return false; };
            dependencies.gallery.requestPermission = []() -> QCoro::Task<PhotoPermissionStatus> {
                co_return PhotoPermissionStatus::granted;
            };
            connectOmbrixRoomStores(dependencies, m_media);
            dependencies.voicePlayer = &m_voicePlayer;
            dependencies.recorderHooks = [] { return AudioRecorderViewHooks{}; };
            dependencies.emrUploadAvailable = []() -> QCoro::Task<bool> { co_return false; };
            dependencies.uploadToEmr = [](Navigator&, QList<QByteArray>, quint32) -> QCoro::Task<> {
                co_return;
            };
            return new OmbrixConversationProvider(opened, dependencies, std::move(close));
        });
        m_navigator->push(RouteSettings{QStringLiteral("Home"), std::nullopt}, m_switcher);
        window.show();
        if (!QTest::qWaitForWindowExposed(&window)) {
            throw StateError(QStringLiteral("The window was never shown"));
        }
        open(messages);
    }
    ~OpenRoom() {
        // The open room stores its unsent text before the store goes.
        if (const QPointer<QWidget> opened = m_switcher->openedRoom()) {
            m_switcher->clearOpenedConversation();
            (void)test::waitUntil(
                [&] {
                    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                    return opened.isNull() && holdersRetiring() == 0;
                },
                std::chrono::seconds(10));
        }
        window.hide();
        m_navigator.reset();
        test::drainEvents();
        test::await(m_holders->close());
        test::drainEvents();
        m_holders.reset();
        OmbrixManager::resetForTesting();
        ServerHosts::setForTesting(std::nullopt);
        Networking::forgetAcceptedCertificatesForTesting();
        Translations::setInstance(nullptr);
        test::forgetInMemorySecrets();
    }
    OpenRoom(const OpenRoom&) = delete;
    OpenRoom& operator=(const OpenRoom&) = delete;

    OmbrixChatRoom& room() const { return *m_provider->screen(); }
    const ::orvo_protobuf::auth::Session& session() const { return *m_holders->auth->state().session; }

    test::LocalService service{test::LocalService::Settings{.caSigned = true}};
    QWidget window;

private:
    // Opens the room from its inbox row by a click, then loads its older pages.
    void open(int messages) {
        using namespace std::chrono_literals;
        test::clickAt(m_switcher->segmentButton(OmbrixChatsSwitcher::Segment::secondary));
        const auto inboxRow = [this] {
            return m_switcher->inbox() != nullptr ? m_switcher->inbox()->model()->rowOf(kRoom) : -1;
        };
        if (!test::waitUntil([&] { return inboxRow() >= 0; }, 20s)) {
            throw StateError(QStringLiteral("The inbox never listed the room"));
        }
        QListView* inbox = m_switcher->inbox()->listView();
        test::clickAt(inbox->viewport(),
                      inbox->visualRect(m_switcher->inbox()->model()->index(inboxRow())).center());
        if (!test::waitUntil(
                [&] {
                    m_provider = static_cast<OmbrixConversationProvider*>(m_switcher->openedRoom());
                    return m_provider != nullptr && m_provider->room().state().status == StateStatus::success;
                },
                20s)) {
            throw StateError(QStringLiteral("The room never loaded"));
        }
        OmbrixChatRoomCubit& holder = m_provider->room();
        while (holder.state().pagination.page < holder.state().pagination.maxPages) {
            test::await(holder.loadMessages());
        }
        OmbrixMessagesModel& model = *room().messagesModel();
        QListView* list = room().messageList();
        if (!test::waitUntil([&] { return model.rowOfMessage(quint32(100000)) >= 0; }, 20s) ||
            model.rowOfMessage(quint32(100000 + messages - 1)) < 0) {
            throw StateError(QStringLiteral("The room's pages never all loaded"));
        }
        // Where the agent reads: at the newest message, so each new bubble comes into view.
        list->scrollToBottom();
        test::drainEvents();
    }

    std::shared_ptr<InMemorySecureStorage> m_secrets;
    test::ScratchSupportDir m_support;
    std::shared_ptr<MediaFileManager> m_media =
        std::make_shared<MediaFileManager>(m_support.file(QStringLiteral("1001")));
    VoicePlayer m_voicePlayer{QStringLiteral("null")};
    AppUserEntity m_user;
    std::unique_ptr<OmbrixHolders> m_holders;
    std::unique_ptr<Navigator> m_navigator;
    OmbrixChatsSwitcher* m_switcher = nullptr;
    OmbrixConversationProvider* m_provider = nullptr;
};

void BM_SocketMessageToPaintedBubble(benchmark::State& state) {
    using namespace std::chrono_literals;
    const int roomSize = bench::fullOrSmoke(2000, 200);
    const int pushes = bench::fullOrSmoke(200, 20);
    if (!test::PhoenixPeerProcess::installed()) {
        state.SkipWithError("the Phoenix peer is missing: run scripts/setup");
        return;
    }
    OpenRoom world(roomSize);
    QListView* list = world.room().messageList();
    auto* stamping = new StampingDelegate(*static_cast<OmbrixMessageDelegate*>(list->itemDelegate()), list);
    list->setItemDelegate(stamping);
    const QString topic = QStringLiteral("ChatUserChannel:%1").arg(world.session().user().chat_user_id());
    test::PhoenixPeerProcess theirs(
        QStringLiteral(ORVO_SOURCE_DIR "/tests/support/phoenix_peer.js"),
        QStringLiteral("wss://") + world.service.host() + QStringLiteral("/socket"),
        QString::fromStdString(world.session().ws_token()), topic, world.service.caCertificatePath());
    if (!theirs.waitFor([&] { return theirs.count("joined") == 1; }, 20s)) {
        state.SkipWithError("the JS client did not join");
        return;
    }
    // Where the time goes on our side: the push reaching the workspace socket's listeners,
    // and the room's rows changing, before the bubble is painted.
    qint64 heardAt = 0;
    qint64 rowsAt = 0;
    Subscription heard =
        OmbrixManager::chatNotifications().listen([&](const vc::StreamItem<vc::ChatNotification>&) {
            heardAt = heardAt ? heardAt : bench::monotonicNs();
        });
    const auto rowsChanged = [&] { rowsAt = rowsAt ? rowsAt : bench::monotonicNs(); };
    QAbstractItemModel* rows = world.room().messagesModel();
    QObject::connect(rows, &QAbstractItemModel::modelReset, rows, rowsChanged);
    QObject::connect(rows, &QAbstractItemModel::rowsInserted, rows, rowsChanged);
    std::map<qint64, qint64> stamps;
    std::vector<double> paintedMs;
    std::vector<double> heardMs;
    std::vector<double> rowsMs;
    const auto messageId = [](const Json& payload) {
        return qint64(payload["newMessage"]["data"].value("id", 0));
    };
    for (auto _ : state) {
        for (int i = 0; i < pushes; ++i) {
            // One at a time, after a pause: each push is timed alone, not behind the work the one
            // before left (its read mark, the inbox row) nor a held TCP acknowledgement.
            theirs.waitFor([] { return false; }, 100ms);
            const int id = 100000 + roomSize + i;
            stamping->watchFor(quint32(id));
            heardAt = 0;
            rowsAt = 0;
            const qint64 stamp = bench::monotonicNs();
            stamps[id] = stamp;
            world.service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/push"),
                                  Json{{"topic", topic.toStdString()},
                                       {"event", "new_message"},
                                       {"payload",
                                        {{"recipientIds", Json::array({kAliceChatUser})},
                                         {"chime", false},
                                         {"newMessage", {{"data", patientMessage(roomSize + i)}}}}}});
            if (!theirs.waitFor(
                    [&] {
                        return stamping->paintedAt() != 0 &&
                               theirs.arrivals("new_message", messageId).count(id) == 1;
                    },
                    20s)) {
                state.SkipWithError("a pushed message was never painted or never reached the JS client");
                return;
            }
            paintedMs.push_back(double(stamping->paintedAt() - stamp) / 1e6);
            heardMs.push_back(double(heardAt - stamp) / 1e6);
            rowsMs.push_back(double(rowsAt - stamp) / 1e6);
        }
    }
    std::vector<double> theirsMs;
    for (const auto& [id, at] : theirs.arrivals("new_message", messageId)) {
        theirsMs.push_back(double(at - stamps.at(id)) / 1e6);
    }
    state.counters["room_messages"] = double(roomSize);
    state.counters["ours_p50_ms"] = bench::percentile(paintedMs, 0.50);
    state.counters["ours_p99_ms"] = bench::percentile(paintedMs, 0.99);
    state.counters["js_p50_ms"] = bench::percentile(theirsMs, 0.50);
    state.counters["js_p99_ms"] = bench::percentile(theirsMs, 0.99);
    state.counters["p99_over_js_ms"] = state.counters["ours_p99_ms"] - state.counters["js_p99_ms"];
    state.counters["ours_heard_p50_ms"] = bench::percentile(heardMs, 0.50);
    state.counters["ours_rows_p50_ms"] = bench::percentile(rowsMs, 0.50);
}
BENCHMARK(BM_SocketMessageToPaintedBubble)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

double residentMbOf(const QString& statusPath) {
    QFile status(statusPath);
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:")) {
            return line.mid(6).trimmed().split(' ').front().toDouble() / 1024.0;
        }
    }
    return 0;
}

qint64 threadCpuNs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + now.tv_nsec;
}

void BM_RoomFlood(benchmark::State& state) {
    using namespace std::chrono_literals;
    const int roomSize = 200;
    const int pushes = bench::fullOrSmoke(3000, 300);
    if (!test::PhoenixPeerProcess::installed()) {
        state.SkipWithError("the Phoenix peer is missing: run scripts/setup");
        return;
    }
    OpenRoom world(roomSize);
    const QString topic = QStringLiteral("ChatUserChannel:%1").arg(world.session().user().chat_user_id());
    test::PhoenixPeerProcess theirs(
        QStringLiteral(ORVO_SOURCE_DIR "/tests/support/phoenix_peer.js"),
        QStringLiteral("wss://") + world.service.host() + QStringLiteral("/socket"),
        QString::fromStdString(world.session().ws_token()), topic, world.service.caCertificatePath());
    if (!theirs.waitFor([&] { return theirs.count("joined") == 1; }, 20s)) {
        state.SkipWithError("the JS client did not join");
        return;
    }
    Json payloads = Json::array();
    for (int i = 0; i < pushes; ++i) {
        payloads.push_back(Json{{"recipientIds", Json::array({kAliceChatUser})},
                                {"chime", false},
                                {"newMessage", {{"data", patientMessage(roomSize + i)}}}});
    }
    const Json flood{{"topic", topic.toStdString()},
                     {"event", "new_message"},
                     {"payloads", std::move(payloads)},
                     {"per_second", 500}};
    OmbrixMessagesModel& rows = *world.room().messagesModel();
    const quint32 last = quint32(100000 + roomSize + pushes - 1);
    const QString jsStatus = QStringLiteral("/proc/%1/status").arg(theirs.processId());
    test::drainEvents();
    for (auto _ : state) {
        const double oursBefore = residentMbOf(QStringLiteral("/proc/self/status"));
        const double theirsBefore = residentMbOf(jsStatus);
        // The interface thread's turns: the longest gap between a precise 1 ms timer's firings.
        // Beside each gap, the interface thread's own CPU time in it: a long gap with little CPU
        // is the thread waiting for a core on a loaded machine, not work of ours.
        QElapsedTimer sinceTick;
        qint64 longestNs = 0;
        qint64 longestCpuNs = 0;
        qint64 mostCpuNs = 0;
        qint64 cpuAtTick = threadCpuNs();
        std::vector<qint64> gapsNs;
        gapsNs.reserve(1 << 16);
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 gap = sinceTick.nsecsElapsed();
            const qint64 cpuNow = threadCpuNs();
            const qint64 cpu = cpuNow - cpuAtTick;
            if (gap > longestNs) {
                longestNs = gap;
                longestCpuNs = cpu;
            }
            mostCpuNs = std::max(mostCpuNs, cpu);
            gapsNs.push_back(gap);
            cpuAtTick = cpuNow;
            sinceTick.restart();
        });
        const qint64 start = bench::monotonicNs();
        const Json scheduled =
            world.service.control(QStringLiteral("POST"), QStringLiteral("/__test/vc/flood"), flood);
        if (scheduled.value("scheduled", 0) != pushes) {
            state.SkipWithError("the stand-in did not take the flood");
            return;
        }
        sinceTick.start();
        cpuAtTick = threadCpuNs();
        ticker.start();
        qint64 oursDone = 0;
        const bool done = theirs.waitFor(
            [&] {
                if (oursDone == 0 && rows.rowOfMessage(last) >= 0) {
                    oursDone = bench::monotonicNs();
                }
                // The JS client may lose frames to a rejoin under load: it is given 10 s more.
                return oursDone != 0 && (theirs.count("message") >= pushes ||
                                         bench::monotonicNs() - oursDone > 10'000'000'000LL);
            },
            120s);
        ticker.stop();
        if (!done) {
            const std::string why =
                QStringLiteral("the flood never all arrived: %1 rows, %2 at the JS client")
                    .arg(rows.rowCount())
                    .arg(theirs.count("message"))
                    .toStdString();
            state.SkipWithError(why.c_str());
            return;
        }
        qint64 theirsDone = 0;
        for (const Json& event : theirs.events()) {
            if (event.value("event", "") == "message") {
                theirsDone = std::max(theirsDone, qint64(std::stoll(event.value("at_ns", std::string("0")))));
            }
        }
        state.counters["longest_turn_ms"] = double(longestNs) / 1e6;
        state.counters["longest_turn_cpu_ms"] = double(longestCpuNs) / 1e6;
        state.counters["most_turn_cpu_ms"] = double(mostCpuNs) / 1e6;
        if (!gapsNs.empty()) {
            std::sort(gapsNs.begin(), gapsNs.end());
            state.counters["p99_turn_ms"] = double(gapsNs[gapsNs.size() * 99 / 100]) / 1e6;
        }
        state.counters["load"] = loadAverage();
        state.counters["rss_growth_mb"] = residentMbOf(QStringLiteral("/proc/self/status")) - oursBefore;
        state.counters["js_rss_growth_mb"] = residentMbOf(jsStatus) - theirsBefore;
        state.counters["ours_done_ms"] = double(oursDone - start) / 1e6;
        state.counters["js_done_ms"] = double(theirsDone - start) / 1e6;
        state.counters["pushes"] = double(pushes);
        state.counters["js_received"] = double(theirs.count("message"));
    }
}
BENCHMARK(BM_RoomFlood)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    // The service client's request trace would flood the output while the room pages in.
    QLoggingCategory::setFilterRules(QStringLiteral("orvo.vc.trace=false"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
