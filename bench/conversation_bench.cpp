// The open conversation on a production-sized encrypted user database: 100,000 messages
// in one conversation with Bob and 200 other conversations (ORVO_BENCH_CONVERSATION_MESSAGES
// scales the big one; ORVO_BENCH_SMOKE=1 runs the smoke's sizes). Alice's chat engine runs in this process
// against the stand-in over TLS; Bob's engine is the tests' peer process. Each case runs beside a bare
// QListView of the same rows read from the same database:
// - open to first painted page: from making the room and its body to the first paint of
//   the list viewport with rows in it;
// - scrolling back through 10,000 messages (ORVO_BENCH_CONVERSATION_SCROLL) with paging,
//   a scroll step every 16 ms: the interface thread's turns measured as the gaps between
//   the firings of a 1 ms precise timer (max_turn_ms, p99_turn_ms); here the bare list takes
//   the conversation's viewport and mean row height and pages as the room does, so both
//   scroll the same distance in the same steps and wait alike at the top (frames_at_top);
// - a message of Bob's engine through the stand-in, from the moment Alice's engine stored
//   it (its message broadcast) to the paint that shows its row (p95), alone and while 500
//   messages (ORVO_BENCH_CONVERSATION_ARRIVALS) arrive in the other conversations.
#include "auth/in_app_lockout_cubit.h"
#include "auth/security_settings_cubit.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "database/store/user_store_manager.h"
#include "domain/sounds/sound_manager.h"
#include "engine/chat_manager.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/conversation/chat_room_cubit.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "features/conversation/widgets/conversation_selection_bar.h"
#include "features/startup/settings_sound_cubit.h"
#include "features/startup/user_settings_cubit.h"
#include "foundation/i18n/translations.h"
#include "foundation/log/app_log.h"
#include "foundation/platform/short_sound_player.h"
#include "foundation/platform/window_focus_service.h"
#include "messaging/log/sip_log.h"
#include "support/database_test_support.h"
#include "support/engine_peer_process.h"
#include "support/engine_test_support.h"
#include "support/local_service.h"
#include "support/pump.h"
#include "support/silent_sound_player.h"
#include "support/smoke.h"
#include "support/test_support.h"
#include "ui/theme/app_theme.h"

#include <QCoro/QCoroTimer>

#include <QApplication>
#include <QElapsedTimer>
#include <QListView>
#include <QPaintEvent>
#include <QScrollBar>
#include <QSslConfiguration>
#include <QStringListModel>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <sys/resource.h>

namespace {

using namespace orvo;
using namespace std::chrono_literals;

constexpr std::int64_t kMe = 1001;
constexpr std::int64_t kBob = 1002;
constexpr int kOthers = 200;
constexpr int kPageRows = 100;
const QString kBig = QStringLiteral("big");
const QSize kWindow(480, 800);

using bench::envNumber;
int bigMessages() {
    return envNumber("ORVO_BENCH_CONVERSATION_MESSAGES", bench::fullOrSmoke(100000, 600));
}
int scrollMessages() {
    return envNumber("ORVO_BENCH_CONVERSATION_SCROLL", bench::fullOrSmoke(10000, 150));
}
int arrivals() {
    return envNumber("ORVO_BENCH_CONVERSATION_ARRIVALS", bench::fullOrSmoke(500, 10));
}
int peerSamples() {
    return envNumber("ORVO_BENCH_CONVERSATION_SAMPLES", bench::fullOrSmoke(40, 3));
}

QString otherUuid(int i) {
    return QStringLiteral("other-%1").arg(i);
}

class ManualFocus : public WindowFocusService {
public:
    ManualFocus()
        : WindowFocusService(Manual{}, true) {}
};

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const std::size_t at = std::min(values.size() - 1, std::size_t(p * double(values.size() - 1) + 0.5));
    return values[at];
}

double maxOf(const std::vector<double>& values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

// Calls `afterPaint` once each paint of the widget has been drawn.
class PaintProbe : public QObject {
public:
    PaintProbe(QWidget* widget, std::function<void()> afterPaint)
        : m_widget(widget)
        , m_afterPaint(std::move(afterPaint)) {
        widget->installEventFilter(this);
    }
    ~PaintProbe() override {
        if (m_widget) {
            m_widget->removeEventFilter(this);
        }
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched != m_widget || event->type() != QEvent::Paint || m_inside) {
            return false;
        }
        // Draw first (QObject::event is public), then report: the paint is part of the figure.
        m_inside = true;
        static_cast<QObject*>(m_widget)->event(event);
        m_inside = false;
        m_afterPaint();
        return true;
    }

private:
    QPointer<QWidget> m_widget;
    std::function<void()> m_afterPaint;
    bool m_inside = false;
};

// What the interface thread handled since the last firing of the turn meter's timer, kept
// while ORVO_BENCH_TRACE_TURNS is set: the outermost events of a millisecond or more.
struct TurnTrace {
    struct Event {
        QByteArray what;
        int type = 0;
        double wallMs = 0;
        double cpuMs = 0;
        // Times the thread waited (voluntary switches) or was preempted meanwhile.
        long waits = 0;
        long preemptions = 0;
        // How deep in other events it was handled (0: the turn's own).
        int level = 0;
    };
    std::vector<Event> events;
    double handledMs = 0;
};

TurnTrace*& turnTrace() {
    static TurnTrace* trace = nullptr;
    return trace;
}

// The interface thread's voluntary and involuntary context switches so far.
std::pair<long, long> threadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return {usage.ru_nvcsw, usage.ru_nivcsw};
}

double threadCpuMs() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// The turn length over which a turn's events are printed (ORVO_BENCH_TRACE_TURNS=<ms>, 16 when
// set without a number).
int traceThresholdMs() {
    return envNumber("ORVO_BENCH_TRACE_TURNS", 16);
}

// The interface thread's turns: the gaps between the firings of a 1 ms precise timer.
class TurnMeter {
public:
    TurnMeter() {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(1);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            const qint64 now = m_clock.nsecsElapsed();
            const double gap = double(now - m_last) / 1e6;
            m_gaps.push_back(gap);
            m_last = now;
            if (TurnTrace* trace = turnTrace()) {
                if (gap - 1.0 > traceThresholdMs()) {
                    fprintf(stderr, "long turn: %.1f ms at %.0f ms, %.1f ms of it in events:\n", gap - 1.0,
                            double(now) / 1e6, trace->handledMs);
                    for (const TurnTrace::Event& e : trace->events) {
                        fprintf(stderr,
                                "  %*s%.1f ms (%.1f ms CPU, %ld waits, %ld preemptions), type %d, %s\n",
                                2 * e.level, "", e.wallMs, e.cpuMs, e.waits, e.preemptions, e.type,
                                e.what.constData());
                    }
                }
                trace->events.clear();
                trace->handledMs = 0;
            }
        });
    }
    void start() {
        m_gaps.clear();
        m_clock.start();
        m_last = 0;
        m_timer.start();
    }
    void stop() { m_timer.stop(); }
    const std::vector<double>& gaps() const { return m_gaps; }

private:
    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_last = 0;
    std::vector<double> m_gaps;
};

struct World {
    test::ScratchDatabases databases{kMe};
    std::unique_ptr<test::LocalService> service;
    std::unique_ptr<test::EnginePeerProcess> bob;
    AppUserEntity user;
    SettingsSoundCubit sounds;
    UserSettingsCubit userSettings;
    ManualFocus focus;
    SecuritySettingsCubit securitySettings;
    std::unique_ptr<InAppLockoutCubit> lockout;

    World() {
        UserStoreManager::setSignedInUserId(kMe);
        AppLog::initialize();
        SipLog::initialize();
        QCoro::waitFor(ConnectivityService::initialize(
            std::make_shared<ManualConnectivityReader>(ConnectivityResult::ethernet)));
        service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                         Json{{"first_id", kMe}, {"individuals", 3}});
        const QString hash = QCoro::waitFor(test::signInAccount(service->baseUrl(), test::alice()));
        SoundManager::setPlayer(std::make_unique<test::SilentSoundPlayer>());
        AppTheme::loadFonts();
        Translations::setInstance(std::make_shared<Translations>(Translations::bundled()));
        lockout = std::make_unique<InAppLockoutCubit>(securitySettings);
        lockout->activate();
        user.orvoId = kMe;
        user.firstName = QStringLiteral("Alice");
        populate();
        ChatEngineDependencies dependencies;
        dependencies.contacts = std::make_shared<test::EngineContacts>();
        dependencies.keys = std::make_shared<test::EngineKeys>();
        dependencies.environment = test::engineEnvironment();
        QCoro::waitFor(ChatManager::initialize(test::engineSettings(test::alice(), hash, service->sipsPort()),
                                               dependencies));
        if (!test::waitUntil([] { return ChatManager::isConnected(); }, 30s)) {
            throw std::runtime_error("alice's engine did not connect");
        }
    }

    ~World() {
        bob.reset();
        QCoro::waitFor(ChatManager::destroy());
        test::drainEvents();
        lockout.reset();
        Translations::setInstance(nullptr);
        CryptoUtil::reset();
        Networking::destroy();
        service.reset();
    }

    void populate() {
        QCoro::waitFor(ContactsRepository::upsertIndividual(test::person(kMe, QStringLiteral("Alice"))));
        QCoro::waitFor(ContactsRepository::upsertIndividual(test::person(kBob, QStringLiteral("Bob"))));
        // Everything stored lies in the past, so what Bob sends now is the newest row.
        const qint64 origin = QDateTime::currentMSecsSinceEpoch() - 400LL * 24 * 3600 * 1000;
        auto conversation = [&](const QString& uuid, const QString& subject) {
            ConversationEntity c = ConversationEntity::initial();
            c.uuid = uuid;
            c.subject = subject;
            c.contactOrvoId = kBob;
            c.contactType = OrvoContactType::user;
            c.lastUpdatedAt = test::atMs(origin);
            QCoro::waitFor(ChatRepository::insertConversation(c));
        };
        conversation(kBig, QStringLiteral("Ward 4"));
        for (int i = 0; i < kOthers; ++i) {
            conversation(otherUuid(i), QStringLiteral("Ward %1").arg(i + 10));
        }
        const char* const texts[] = {
            "Morning round done, nothing new.",
            "Bed 12 needs a review before the evening round; labs are back and the potassium is low, please "
            "check the drip rate and call the family after six.",
            "ok",
            "Can you cover the 3 pm handover? I am stuck in theatre until at least four, maybe later if the "
            "second case runs over. The notes are on the ward computer."};
        const int count = bigMessages();
        std::vector<ChatMessageEntity> batch;
        auto flush = [&] {
            QCoro::waitFor(ChatRepository::upsertChatMessagesList(std::move(batch)));
            batch.clear();
        };
        for (int i = 0; i < count; ++i) {
            const std::int64_t sender = i % 3 == 0 ? kMe : kBob;
            ChatMessageEntity m =
                test::chatMessage(QStringLiteral("b%1").arg(i), kBig, sender,
                                  test::atMs(origin + i * 60000LL), ChatMessageStatus::read);
            m.text = QString::fromLatin1(texts[i % 4]);
            m.readAt = m.createdAt;
            batch.push_back(std::move(m));
            if (batch.size() == 5000) {
                flush();
            }
        }
        for (int c = 0; c < kOthers; ++c) {
            for (int i = 0; i < 5; ++i) {
                ChatMessageEntity m =
                    test::chatMessage(QStringLiteral("o%1-%2").arg(c).arg(i), otherUuid(c), kBob,
                                      test::atMs(origin + i * 60000LL), ChatMessageStatus::read);
                m.text = QString::fromLatin1(texts[i % 4]);
                m.readAt = m.createdAt;
                batch.push_back(std::move(m));
            }
        }
        flush();
    }

    void ensureBob() {
        if (!bob) {
            bob = std::make_unique<test::EnginePeerProcess>(*service, QStringLiteral("bob"));
            if (!bob->ready()) {
                throw std::runtime_error("bob's engine did not start");
            }
        }
    }

    ConversationEntity big() const { return *QCoro::waitFor(ChatRepository::getConversationByUuid(kBig)); }
};

std::unique_ptr<World>& worldInstance() {
    static std::unique_ptr<World> instance;
    return instance;
}

World& world() {
    if (!worldInstance()) {
        worldInstance() = std::make_unique<World>();
    }
    return *worldInstance();
}

using bench::pumpUntil;

// The conversation's body in a shown window.
struct OpenRoom {
    std::unique_ptr<ChatRoomCubit> room;
    std::unique_ptr<QWidget> window;
    ConversationContent* content = nullptr;
    std::optional<QCoro::Task<>> loading;

    explicit OpenRoom(World& w) {
        room = std::make_unique<ChatRoomCubit>([] {}, w.big(), false, w.user, w.sounds, w.userSettings);
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        content = new ConversationContent(*room, w.userSettings, w.focus, *w.lockout);
        layout->addWidget(content);
        window->resize(kWindow);
        window->show();
        loading.emplace(room->load());
    }
    ~OpenRoom() {
        if (loading) {
            QCoro::waitFor(std::move(*loading));
        }
        pumpUntil([&] { return content->readsInFlight() == 0; });
        window.reset();
        QCoro::waitFor(room->close());
        test::drainEvents();
    }
    bool settled() const {
        return room->state().status == StateStatus::success && !room->state().isDataRequested &&
               !content->model()->isUpdating();
    }
    ConversationListView* list() const { return content->listView(); }
};

// The bare peer: the newest rows of the conversation in the room's order, a page at a time.
QCoro::Task<QStringList> readPage(int offset) {
    const SqlRows rows = co_await DatabaseService::userDatabase()->database()->rawQuery(
        QStringLiteral(
            "SELECT text FROM chat_messages WHERE conversation_uuid = ? ORDER BY server_received_at DESC "
            "NULLS FIRST, id DESC LIMIT ? OFFSET ?"),
        {SqlValue(kBig), SqlValue(std::int64_t(kPageRows)), SqlValue(std::int64_t(offset))});
    QStringList texts;
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        texts.append(it->text(QStringLiteral("text")));
    }
    co_return texts;
}

// The bare rows' height where the bare list stands in for the conversation's: every row as
// tall as the conversation's rows are on average, so both lists scroll the same distance over
// the same rows.
class FixedRowHeight : public QStyledItemDelegate {
public:
    FixedRowHeight(int height, QObject* parent)
        : QStyledItemDelegate(parent)
        , m_height(height) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return QSize(option.rect.width(), m_height);
    }

private:
    int m_height;
};

struct BareList {
    QStringListModel model;
    QListView view;
    int loaded = 0;
    bool loading = false;
    // The oldest row read so far, where the next page read as the room reads it starts.
    std::optional<ChatMessageKey> oldest;
    // Asks for the next page as the room does when its scroll value comes near the top.
    std::function<void()> nearTop;

    BareList() {
        view.setModel(&model);
        view.setUniformItemSizes(true);
        view.setWordWrap(true);
        view.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        view.resize(kWindow);
        view.show();
    }
    // Prepends the next older page, keeping the rows in view where they were.
    QCoro::Task<> loadOlder() {
        loading = true;
        const QStringList older = co_await readPage(loaded);
        prepend(older);
        loading = false;
    }
    // The same, the page asked for and read through the store as the room reads its older
    // pages: the rows older than the oldest one shown, a page at a time.
    QCoro::Task<> loadOlderAsRoom() {
        loading = true;
        // The room asks for an older page this long after the scroll came near the top.
        co_await QCoro::sleepFor(ChatRoomCubit::kFetchDebounce);
        ChatMessagesQuery query;
        query.byConversationUuid = kBig;
        query.olderThan = oldest;
        query.limit = kPageRows;
        const std::vector<ChatMessageItem> rows = co_await ChatRepository::chatMessages(query);
        QStringList older;
        older.reserve(qsizetype(rows.size()));
        for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
            older.append(messageOf(*it).text);
        }
        if (!rows.empty()) {
            oldest = ChatMessageKey::of(messageOf(rows.back()));
        }
        // The room's request ends when its page is published, before the rows go in.
        loading = false;
        const int before = view.verticalScrollBar()->value();
        prepend(older);
        // The room's list passes its old scroll value while the page goes in, before it keeps
        // its rows in place: near the top, that asks for the next page at once.
        if (before <= 2 * kWindow.height() && nearTop) {
            nearTop();
        }
    }
    void prepend(const QStringList& older) {
        const int before = view.verticalScrollBar()->value();
        const int oldMax = view.verticalScrollBar()->maximum();
        model.insertRows(0, int(older.size()));
        for (int i = 0; i < older.size(); ++i) {
            model.setData(model.index(i), older[i]);
        }
        loaded += int(older.size());
        view.doItemsLayout();
        view.verticalScrollBar()->setValue(before + view.verticalScrollBar()->maximum() - oldMax);
    }
};

// ---- open to first painted page

void BM_OpenToFirstPaint(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bool painted = false;
        OpenRoom open(w);
        PaintProbe probe(open.list()->viewport(), [&] {
            if (!painted && open.content->body() == ConversationContent::Body::list &&
                open.content->model()->rowCount() > 0) {
                painted = true;
            }
        });
        pumpUntil([&] { return painted; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        pumpUntil([&] { return open.settled(); });
    }
}
BENCHMARK(BM_OpenToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_BareOpenToFirstPaint(benchmark::State& state) {
    world();
    for (auto _ : state) {
        QElapsedTimer timer;
        timer.start();
        bool painted = false;
        BareList bare;
        PaintProbe probe(bare.view.viewport(), [&] {
            if (bare.model.rowCount() > 0) {
                painted = true;
            }
        });
        QCoro::Task<> loading = bare.loadOlder();
        pumpUntil([&] { return painted; });
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        QCoro::waitFor(std::move(loading));
    }
}
BENCHMARK(BM_BareOpenToFirstPaint)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

// ---- scrolling back with paging

// Scrolls `view` up by half a viewport every 16 ms until `target` messages lie below its
// top row, measuring the turns meanwhile.
void scrollBack(benchmark::State& state, QAbstractItemView* view, const std::function<int()>& rowCount) {
    const int target = scrollMessages();
    QScrollBar* bar = view->verticalScrollBar();
    bar->setValue(bar->maximum());
    TurnMeter meter;
    QTimer frame;
    frame.setTimerType(Qt::PreciseTimer);
    frame.setInterval(16);
    std::int64_t frames = 0;
    // Frames that found the list at its top, waiting for the next page.
    std::int64_t framesAtTop = 0;
    QObject::connect(&frame, &QTimer::timeout, [&] {
        if (bar->value() == bar->minimum()) {
            ++framesAtTop;
        }
        bar->setValue(bar->value() - view->viewport()->height() / 2);
        ++frames;
    });
    auto below = [&] {
        const QModelIndex top = view->indexAt(QPoint(4, 4));
        return top.isValid() ? rowCount() - top.row() : 0;
    };
    QElapsedTimer clock;
    clock.start();
    meter.start();
    frame.start();
    pumpUntil([&] { return below() >= target; }, std::chrono::minutes(10));
    frame.stop();
    meter.stop();
    state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    // A gap of the 1 ms timer is one turn plus the timer's own millisecond.
    std::vector<double> turns;
    turns.reserve(meter.gaps().size());
    for (double gap : meter.gaps()) {
        turns.push_back(std::max(0.0, gap - 1.0));
    }
    state.counters["max_turn_ms"] = maxOf(turns);
    state.counters["p99_turn_ms"] = percentile(turns, 0.99);
    state.counters["frames"] = double(frames);
    state.counters["frames_at_top"] = double(framesAtTop);
    state.counters["viewport_height"] = double(view->viewport()->height());
    state.counters["rows"] = double(rowCount());
}

void BM_ScrollBackWithPaging(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        OpenRoom open(w);
        pumpUntil([&] { return open.settled() && open.list()->verticalScrollBar()->maximum() > 0; });
        state.ResumeTiming();
        // The body asks for older pages itself as the top comes near.
        scrollBack(state, open.list(), [&] { return open.content->model()->rowCount(); });
    }
}
BENCHMARK(BM_ScrollBackWithPaging)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// The same under the failed-messages strip, which floats frosted over the list's top as the
// screen places it.
void BM_ScrollBackWithPagingUnderStrip(benchmark::State& state) {
    World& w = world();
    for (auto _ : state) {
        state.PauseTiming();
        OpenRoom open(w);
        auto* strip = new FailedMessagesPopup([] {}, open.content);
        strip->floatOverParent([list = open.list()](int cover) { list->setTopCover(cover); });
        strip->setCount(3);
        pumpUntil([&] { return open.settled() && open.list()->verticalScrollBar()->maximum() > 0; });
        state.ResumeTiming();
        scrollBack(state, open.list(), [&] { return open.content->model()->rowCount(); });
        state.counters["cover"] = double(open.list()->topCover());
    }
}
BENCHMARK(BM_ScrollBackWithPagingUnderStrip)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// What the bare peer of the scroll takes from the conversation: its list's size and how tall
// its rows are on average (over the opened room's first page, laid out at that size). Measured
// in a room of its own, so neither case's figures depend on which ran first.
struct ConversationShape {
    QSize listSize;
    QSize viewportSize;
    int rowHeight = 0;
};

const ConversationShape& conversationShape(World& w) {
    static std::optional<ConversationShape> shape;
    if (!shape) {
        OpenRoom open(w);
        pumpUntil([&] { return open.settled() && open.list()->verticalScrollBar()->maximum() > 0; });
        ConversationListView* list = open.list();
        list->layoutNow();
        const int rows = open.content->model()->rowCount();
        const QRect first = list->visualRect(open.content->model()->index(0));
        const QRect last = list->visualRect(open.content->model()->index(rows - 1));
        shape = ConversationShape{list->size(), list->viewport()->size(),
                                  int(std::lround(double(last.bottom() + 1 - first.top()) / rows))};
    }
    return *shape;
}

// The bare list doing what the conversation does: the same viewport, rows of the conversation's
// mean height (so the same distance and steps over the same rows), each page read through the
// store as the room reads its older pages.
void BM_BareScrollBackWithPaging(benchmark::State& state) {
    World& w = world();
    const ConversationShape& shape = conversationShape(w);
    for (auto _ : state) {
        BareList bare;
        bare.view.setFrameShape(QFrame::NoFrame);
        bare.view.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        bare.view.setItemDelegate(new FixedRowHeight(shape.rowHeight, &bare.view));
        bare.view.resize(shape.listSize);
        QCoro::waitFor(bare.loadOlderAsRoom());
        pumpUntil([&] { return bare.view.verticalScrollBar()->maximum() > 0; });
        // The conversation's viewport loses the insets and the scroll bar's width to its size.
        bare.view.resize(bare.view.size() + shape.viewportSize - bare.view.viewport()->size());
        test::drainEvents();
        // As the conversation asks for its next page: whenever the scroll value changes to two
        // window heights or less from the top while no page is asked for.
        std::vector<QCoro::Task<>> pages;
        bare.nearTop = [&] {
            if (!bare.loading && bare.loaded < bigMessages()) {
                pages.push_back(bare.loadOlderAsRoom());
            }
        };
        QObject::connect(bare.view.verticalScrollBar(), &QScrollBar::valueChanged, &bare.view,
                         [&](int value) {
                             if (value <= 2 * kWindow.height()) {
                                 bare.nearTop();
                             }
                         });
        scrollBack(state, &bare.view, [&] { return bare.model.rowCount(); });
        state.counters["row_height"] = double(shape.rowHeight);
        for (auto& page : pages) {
            QCoro::waitFor(std::move(page));
        }
    }
}
BENCHMARK(BM_BareScrollBackWithPaging)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(1);

// ---- a peer's message, stored to painted

// Bob's engine sends `samples` messages into the big conversation one at a time (the next
// once the last is painted), optionally while `arrivals()` messages go into the others.
// `showRows` makes the view show the newest rows after a store, `shows(uuid)` tells whether
// the view as laid out now shows that message (after a paint: whether that paint showed it).
void storedToPainted(benchmark::State& state, bool busy, QWidget* viewport,
                     const std::function<void()>& afterStore,
                     const std::function<bool(const QString&)>& shows,
                     const std::function<std::string(const QString&)>& describe = {}) {
    World& w = world();
    w.ensureBob();
    const int samples = peerSamples();
    std::map<QString, qint64> storedAt;
    std::vector<double> latencies;
    std::vector<double> fromReceipt;
    QString waiting;
    QElapsedTimer clock;
    clock.start();
    const qint64 wallOrigin = QDateTime::currentMSecsSinceEpoch() - clock.elapsed();
    int storedElsewhere = 0;
    int shownBeforeNotice = 0;
    std::map<QString, qint64> receivedAt;
    Subscription stored = ChatManager::messageStream().listen([&](const ChatMessageEntity& m) {
        if (m.conversationUuid != kBig) {
            ++storedElsewhere;
            return;
        }
        storedAt[m.uuid] = clock.nsecsElapsed();
        receivedAt[m.uuid] = m.deviceReceivedAt.toMSecsSinceEpoch() - wallOrigin;
        waiting = m.uuid;
        afterStore();
        // The row reaches the view and this notice reaches here by separate queued
        // deliveries: the view may already have painted it, and no paint would follow.
        // One more is asked for, so such a sample counts up to the next paint.
        if (shows(waiting)) {
            ++shownBeforeNotice;
            viewport->update();
        }
    });
    PaintProbe probe(viewport, [&] {
        if (!waiting.isEmpty() && shows(waiting)) {
            const qint64 now = clock.nsecsElapsed();
            latencies.push_back(double(now - storedAt[waiting]) / 1e6);
            fromReceipt.push_back(double(now) / 1e6 - double(receivedAt[waiting]));
            waiting.clear();
        }
    });
    for (auto _ : state) {
        latencies.clear();
        fromReceipt.clear();
        storedElsewhere = 0;
        shownBeforeNotice = 0;
        if (busy) {
            // Spread over the other conversations, all queued at once.
            const int total = arrivals();
            for (int c = 0; c < kOthers && c < total; ++c) {
                const int share =
                    total / std::min(kOthers, total) + (c < total % std::min(kOthers, total) ? 1 : 0);
                w.bob->send(QStringLiteral("send-texts %1 %2 %3").arg(kMe).arg(otherUuid(c)).arg(share));
            }
        }
        for (int i = 0; i < samples; ++i) {
            const std::size_t before = latencies.size();
            w.bob->send(QStringLiteral("send-texts %1 %2 1").arg(kMe).arg(kBig));
            try {
                // Well inside the smoke's time-out, so a message that never shows is named.
                pumpUntil([&] { return latencies.size() > before; }, std::chrono::seconds(90),
                          "a peer message painted");
            } catch (const std::exception&) {
                if (describe) {
                    fprintf(stderr, "waiting for %s: %s\n", qPrintable(waiting), describe(waiting).c_str());
                }
                throw;
            }
        }
        state.counters["stored_elsewhere_meanwhile"] = double(storedElsewhere);
        if (busy) {
            pumpUntil([&] { return storedElsewhere >= arrivals(); }, std::chrono::minutes(5),
                      "the arrivals elsewhere stored");
        }
    }
    state.counters["p50_ms"] = percentile(latencies, 0.5);
    state.counters["p95_ms"] = percentile(latencies, 0.95);
    state.counters["max_ms"] = maxOf(latencies);
    state.counters["received_to_painted_p95_ms"] = percentile(fromReceipt, 0.95);
    state.counters["samples"] = double(latencies.size());
    state.counters["shown_before_notice"] = double(shownBeforeNotice);
}

void runRoomStoredToPainted(benchmark::State& state, bool busy) {
    World& w = world();
    // What the bare list's case received nobody read: opened with unread messages the room
    // would rightly stand at the oldest of them and not follow the arrivals below.
    QCoro::waitFor(DatabaseService::userDatabase()->database()->rawUpdate(
        QStringLiteral(
            "UPDATE chat_messages SET read_at = device_received_at WHERE conversation_uuid = ? AND "
            "read_at IS NULL"),
        {SqlValue(kBig)}));
    OpenRoom open(w);
    pumpUntil([&] { return open.settled(); });
    ConversationListView* list = open.list();
    storedToPainted(
        state, busy, list->viewport(), [] {},
        [&](const QString& uuid) {
            const int row = open.content->model()->rowOf(uuid);
            return row >= 0 &&
                   list->visualRect(open.content->model()->index(row)).intersects(list->viewport()->rect());
        },
        [&](const QString& uuid) {
            const ChatRoomState& s = open.room->state();
            const int row = open.content->model()->rowOf(uuid);
            return QStringLiteral("row %1 of %2, rect top %3, scroll %4 of %5, follow %6, updating %7, "
                                  "room rows %8, requested %9, pages %10, scroll target %11, body %12")
                .arg(row)
                .arg(open.content->model()->rowCount())
                .arg(row >= 0 ? list->visualRect(open.content->model()->index(row)).top() : -1)
                .arg(list->verticalScrollBar()->value())
                .arg(list->verticalScrollBar()->maximum())
                .arg(list->followNewest())
                .arg(open.content->model()->isUpdating())
                .arg(s.messages.size())
                .arg(s.isDataRequested)
                .arg(s.pagesLoaded)
                .arg(s.scrollToMessage ? s.scrollToMessage->uuid : QStringLiteral("none"))
                .arg(int(open.content->body()))
                .toStdString();
        });
}

void runBareStoredToPainted(benchmark::State& state, bool busy) {
    world();
    BareList bare;
    QCoro::waitFor(bare.loadOlder());
    std::optional<QCoro::Task<>> reading;
    QString newest;
    storedToPainted(
        state, busy, bare.view.viewport(),
        [&] {
            // The same rows again, newest at the bottom.
            reading.emplace([](BareList& list, QString& last) -> QCoro::Task<> {
                const QStringList page = co_await readPage(0);
                list.model.setStringList(page);
                list.view.scrollToBottom();
                last = page.isEmpty() ? QString() : page.back();
            }(bare, newest));
        },
        [&](const QString&) {
            // The bare rows carry only texts: the row shown is the one just read.
            return !newest.isEmpty() && bare.model.rowCount() > 0 && (newest.clear(), true);
        });
    if (reading) {
        QCoro::waitFor(std::move(*reading));
    }
}

void BM_PeerMessageStoredToPainted(benchmark::State& state) {
    runRoomStoredToPainted(state, false);
}
BENCHMARK(BM_PeerMessageStoredToPainted)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_BarePeerMessageStoredToPainted(benchmark::State& state) {
    runBareStoredToPainted(state, false);
}
BENCHMARK(BM_BarePeerMessageStoredToPainted)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_PeerMessageStoredToPaintedDuringArrivals(benchmark::State& state) {
    runRoomStoredToPainted(state, true);
}
BENCHMARK(BM_PeerMessageStoredToPaintedDuringArrivals)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

void BM_BarePeerMessageStoredToPaintedDuringArrivals(benchmark::State& state) {
    runBareStoredToPainted(state, true);
}
BENCHMARK(BM_BarePeerMessageStoredToPaintedDuringArrivals)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

// With ORVO_BENCH_TRACE_TURNS set, every event handled for longer than 16 ms is printed
// (receiver class and name, event type), and so is every measured turn longer than the
// threshold with the events of a millisecond or more it was made of, and those nested in them
// a few levels down (indented): where a long turn comes from.
class TracingApplication : public QApplication {
public:
    using QApplication::QApplication;
    bool notify(QObject* receiver, QEvent* event) override {
        if (!m_trace) {
            return QApplication::notify(receiver, event);
        }
        QElapsedTimer timer;
        timer.start();
        const double cpuStart = threadCpuMs();
        const auto [waitsBefore, preemptionsBefore] = threadSwitches();
        const int type = event->type();
        QByteArray what =
            QByteArray(receiver->metaObject()->className()) + " " + receiver->objectName().toUtf8();
        for (QObject* up = receiver->parent(); up; up = up->parent()) {
            what += QByteArray(" < ") + up->metaObject()->className();
        }
        static thread_local int depth = 0;
        // Where this event goes in the turn's list: before the events nested in it.
        TurnTrace* const trace = QThread::currentThread() == thread() ? turnTrace() : nullptr;
        const std::size_t at = trace ? trace->events.size() : 0;
        const int level = depth;
        ++depth;
        const bool result = QApplication::notify(receiver, event);
        --depth;
        const double wallMs = double(timer.nsecsElapsed()) / 1e6;
        // The thread's own CPU time tells the event's work from time the thread was not running.
        const double cpuMs = threadCpuMs() - cpuStart;
        if (wallMs > 16) {
            const auto [waits, preemptions] = threadSwitches();
            fprintf(stderr, "long event: %.1f ms (%.1f ms CPU, %ld waits, %ld preemptions), type %d, %s\n",
                    wallMs, cpuMs, waits - waitsBefore, preemptions - preemptionsBefore, type,
                    what.constData());
        }
        if (trace) {
            if (level == 0) {
                trace->handledMs += wallMs;
            }
            // The events nested in it, a few levels down, tell which part of it took the time.
            if (wallMs >= 1 && level <= kTracedLevels && at <= trace->events.size()) {
                const auto [waits, preemptions] = threadSwitches();
                trace->events.insert(trace->events.begin() + std::ptrdiff_t(at),
                                     TurnTrace::Event{std::move(what), type, wallMs, cpuMs,
                                                      waits - waitsBefore, preemptions - preemptionsBefore,
                                                      level});
            }
        }
        return result;
    }

private:
    static constexpr int kTracedLevels = 3;
    bool m_trace = qEnvironmentVariableIsSet("ORVO_BENCH_TRACE_TURNS");
};

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    TracingApplication app(argc, argv);
    TurnTrace trace;
    if (qEnvironmentVariableIsSet("ORVO_BENCH_TRACE_TURNS")) {
        turnTrace() = &trace;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The engines and the databases go while the application (and its TLS backend) still exists.
    worldInstance().reset();
    return 0;
}
