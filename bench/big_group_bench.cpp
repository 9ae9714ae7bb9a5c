// The first open of a 10,000-member messaging group as a person meets it: the signed-in client
// (the real start-up, composition root and chat engine) over the stand-in, the group's row pressed
// in the chat list through the window, until the conversation shows its first page painted beside
// the list with the composer and the header names the group and its member count. None of the
// group's members is stored yet, so the open resolves them from the stand-in.
// Beside it, in the same run and the same way: a group of 11 members opened first (none stored),
// and the large group opened again once its members are stored. Each iteration deletes the
// members' stored rows, then opens the small group, the large one, the small one and the large
// one again; the figures are the medians and p95s of each open and their ratios.
// ORVO_BENCH_GROUP_MEMBERS sets the large group's size (10,000; 500 in the smoke),
// ORVO_BENCH_GROUP_OPENS the iterations (7; 1 in the smoke).
#include "app/window_input.h"
#include "database/repositories/chat_repository.h"
#include "database/repositories/contacts_repository.h"
#include "database/service/database_service.h"
#include "features/chat_list/chat_fixtures.h"
#include "features/chat_list/chats_screen.h"
#include "features/chat_list/widgets/chats_list_view.h"
#include "features/conversation/conversation_screen.h"
#include "features/conversation/widgets/composer_bottom_bar.h"
#include "features/conversation/widgets/conversation_app_bar.h"
#include "features/conversation/widgets/conversation_content.h"
#include "features/conversation/widgets/conversation_list_view.h"
#include "features/conversation/widgets/conversation_message_model.h"
#include "foundation/crypto/openssl_support.h"
#include "support/app_window_fixture.h"
#include "support/latency.h"
#include "support/pump.h"
#include "support/smoke.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <stdexcept>

namespace {

using namespace orvo;
using namespace std::chrono_literals;

constexpr std::int64_t kMe = 1001;
constexpr std::int64_t kBigGroup = 960001;
constexpr std::int64_t kSmallGroup = 960002;
constexpr int kSmallOthers = 10;
constexpr int kMessagesEach = 300;
const QString kBigUuid = QStringLiteral("b16b16b16b16b16b16b16b16b16b0001");
const QString kSmallUuid = QStringLiteral("b16b16b16b16b16b16b16b16b16b0002");

using bench::envNumber;
int bigMembers() {
    return envNumber("ORVO_BENCH_GROUP_MEMBERS", bench::fullOrSmoke(10000, 500));
}
int opens() {
    return envNumber("ORVO_BENCH_GROUP_OPENS", bench::fullOrSmoke(7, 1));
}

// The big group is the user and the ids after; the small one the user and the ids after those.
std::int64_t firstOther() {
    return kMe + 1;
}
std::int64_t firstSmallOther() {
    return kMe + bigMembers();
}

using bench::pumpUntil;

void settle(std::chrono::milliseconds quiet) {
    QElapsedTimer clock;
    clock.start();
    pumpUntil([&] { return clock.elapsed() >= quiet.count(); }, quiet + 1s, [] { return "a quiet moment"; });
}

// Stamps the end of each paint of an open conversation's message list: the paint is drawn
// first, then the time is taken.
class ListPaintStamp : public QObject {
public:
    ListPaintStamp() { qApp->installEventFilter(this); }
    ~ListPaintStamp() override { qApp->removeEventFilter(this); }

    void arm(ConversationListView* list) {
        m_viewport = list != nullptr ? list->viewport() : nullptr;
        m_paintedNs = 0;
    }
    bool armed() const { return m_viewport != nullptr; }
    qint64 paintedNs() const { return m_paintedNs; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (m_inside || m_viewport == nullptr || watched != m_viewport || event->type() != QEvent::Paint) {
            return false;
        }
        m_inside = true;
        QCoreApplication::sendEvent(watched, event);
        m_inside = false;
        m_paintedNs = bench::monotonicNs();
        return true;
    }

private:
    QPointer<QWidget> m_viewport;
    qint64 m_paintedNs = 0;
    bool m_inside = false;
};

class Session : public test::AppWindowTest {
public:
    void TestBody() override {}

    std::unique_ptr<test::LocalService> service;
    ListPaintStamp stamp;

    Session() {
        SetUp();
        recordLog();
        service = std::make_unique<test::LocalService>(test::LocalService::Settings{.caSigned = true});
        test::trustService(service->caCertificatePath(), service->fingerprint(), service->port());
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                         Json{{"first_id", kMe}, {"individuals", 3}});
        startWindow(*service, Holders::client, QSize(1200, 800));
        if (!signIn(test::alice())) {
            throw std::runtime_error("the sign-in did not reach the home");
        }
        // The sign-in's contact syncs (a second follows the app config) are over, and stay so.
        const auto syncsOver = [this] {
            qsizetype started = -1;
            qsizetype done = -1;
            for (qsizetype i = 0; i < m_log.size(); ++i) {
                if (m_log[i].contains(QStringLiteral("-> Syncing All Contacts ("))) {
                    started = i;
                } else if (m_log[i].contains(QStringLiteral("-> Syncing All Contacts done"))) {
                    done = i;
                }
            }
            return started >= 0 && done > started;
        };
        for (int quiet = 0; quiet < 2;) {
            pumpUntil(syncsOver, 60s, [] { return "the sign-in's contact syncs"; });
            settle(1500ms);
            quiet = syncsOver() ? quiet + 1 : 0;
        }
        // The directory grows once the sign-in's sync is over: the members are the server's, not
        // the user's stored contacts.
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/seed"),
                         Json{{"first_id", kMe}, {"individuals", bigMembers() + kSmallOthers}});
        addGroup(kBigGroup, QStringLiteral("Everyone"), bigIds());
        addGroup(kSmallGroup, QStringLiteral("Ward team"), smallIds());
        storeConversation(kBigUuid, kBigGroup, QStringLiteral("Everyone"), bigIds(), 0);
        storeConversation(kSmallUuid, kSmallGroup, QStringLiteral("Ward team"), smallIds(), 1);
        pumpUntil(
            [&] {
                return chats() != nullptr && chats()->model()->rowOf(kSmallUuid) >= 0 &&
                       chats()->model()->rowOf(kBigUuid) >= 0;
            },
            30s, [] { return "both groups in the chat list"; });
    }
    ~Session() override {
        // ORVO_BENCH_GROUP_LOG=<file> keeps the run's log records, to see where an open's time goes.
        if (const QString path = qEnvironmentVariable("ORVO_BENCH_GROUP_LOG"); !path.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly)) {
                file.write(m_log.join(QLatin1Char('\n')).toUtf8());
            }
        }
        TearDown();
        service.reset();
    }

    static std::vector<std::int64_t> bigIds() {
        std::vector<std::int64_t> ids{kMe};
        for (int i = 0; i < bigMembers() - 1; ++i) {
            ids.push_back(firstOther() + i);
        }
        return ids;
    }
    static std::vector<std::int64_t> smallIds() {
        std::vector<std::int64_t> ids{kMe};
        for (int i = 0; i < kSmallOthers; ++i) {
            ids.push_back(firstSmallOther() + i);
        }
        return ids;
    }

    void addGroup(std::int64_t id, const QString& name, const std::vector<std::int64_t>& ids) {
        service->control(QStringLiteral("POST"), QStringLiteral("/__test/contacts/group"),
                         Json{{"orvo_id", id},
                              {"kind", "multiparty"},
                              {"name", name.toStdString()},
                              {"members", ids},
                              {"joined", true}});
    }

    // The group as the engine stores it from its notification, its conversation and a few
    // hundred messages from its members.
    static void storeConversation(const QString& uuid, std::int64_t group, const QString& name,
                                  const std::vector<std::int64_t>& members, int salt) {
        MessagingGroupEntity row;
        row.orvoId = group;
        row.contactType = OrvoContactType::messagingGroup;
        row.name = name;
        row.members = members;
        row.membersCount = static_cast<std::int64_t>(members.size());
        row.isMember = true;
        row.activityStatus = ContactActivityStatus::active;
        row.lastUpdatedAt = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
        test::await(ContactsRepository::upsertMessagingGroup(row));
        ConversationEntity conversation = ConversationEntity::initial();
        conversation.uuid = uuid;
        conversation.subject = name;
        conversation.contactOrvoId = group;
        conversation.contactType = OrvoContactType::messagingGroup;
        conversation.lastUpdatedAt = test::recent(salt);
        test::await(ChatRepository::insertConversation(conversation));
        std::vector<ChatMessageEntity> messages;
        for (int i = 0; i < kMessagesEach; ++i) {
            const std::int64_t sender = members[std::size_t(i * 7) % members.size()];
            ChatMessageEntity m = test::chatMessage(uuid + QStringLiteral("-%1").arg(i), uuid, sender,
                                                    test::recent(i - kMessagesEach), ChatMessageStatus::read);
            m.text = QStringLiteral("Handover note %1: bed %2 reviewed, nothing new.").arg(i).arg(i % 30);
            m.readAt = m.createdAt;
            messages.push_back(std::move(m));
        }
        ChatMessageEntity last = std::move(messages.back());
        messages.pop_back();
        test::await(ChatRepository::upsertChatMessagesList(std::move(messages)));
        test::showLast(test::await(ChatRepository::insertChatMessage(std::move(last))));
    }

    ChatsScreen* chats() const { return m_window->findChild<ChatsScreen*>(); }

    ConversationScreen* shown(const QString& uuid) const {
        ChatsScreen* screen = chats();
        auto* provider =
            screen != nullptr ? qobject_cast<ConversationProvider*>(screen->conversationPane()) : nullptr;
        return provider != nullptr && provider->uuid() == uuid ? provider->screen() : nullptr;
    }

    // The conversation is usable: its first page in the list, the composer, and the header with
    // the group's name and member count.
    static bool usable(ConversationScreen* screen) {
        if (screen == nullptr) {
            return false;
        }
        ConversationContent* content = screen->content();
        return content->body() == ConversationContent::Body::list && content->model()->rowCount() > 0 &&
               screen->bottomBar()->isVisible() && !screen->appBar()->title()->text().isEmpty() &&
               screen->appBar()->subtitle()->isVisible() && !screen->appBar()->subtitle()->text().isEmpty();
    }

    static std::string describe(ConversationScreen* screen) {
        if (screen == nullptr) {
            return "the conversation to show (not shown)";
        }
        ConversationContent* content = screen->content();
        return "the conversation to show (body " + std::to_string(int(content->body())) + ", rows " +
               std::to_string(content->model()->rowCount()) + ", composer " +
               std::to_string(screen->bottomBar()->isVisible()) + ", title '" +
               screen->appBar()->title()->text().toStdString() + "', subtitle '" +
               screen->appBar()->subtitle()->text().toStdString() + "')";
    }

    // Presses the conversation's row in the chat list; the milliseconds from the press to the
    // first paint of its list once it is usable.
    double open(const QString& uuid) {
        ChatsScreen* screen = chats();
        QListView* list = screen->list();
        const QModelIndex index = screen->model()->index(screen->model()->rowOf(uuid));
        list->scrollTo(index);
        const QPoint at = list->viewport()->mapTo(m_window.get(), list->visualRect(index).center());
        stamp.arm(nullptr);
        const qint64 pressed = bench::monotonicNs();
        AppLog::info(QStringLiteral("Bench: the row is pressed"));
        QTest::mouseClick(m_window->windowHandle(), Qt::LeftButton, {}, at);
        ConversationScreen* opened = nullptr;
        pumpUntil(
            [&] {
                opened = shown(uuid);
                if (!usable(opened)) {
                    return false;
                }
                if (!stamp.armed()) {
                    // Armed once usable: the next paint is the one that shows it.
                    stamp.arm(opened->content()->listView());
                    opened->content()->listView()->viewport()->update();
                }
                if (stamp.paintedNs() != 0) {
                    AppLog::info(QStringLiteral("Bench: the usable conversation is painted"));
                }
                return stamp.paintedNs() != 0;
            },
            60s,
            [&] {
                QStringList lines;
                for (const QString& record : m_log) {
                    const qsizetype at = record.indexOf(QStringLiteral("\n-> "));
                    const QString text = at < 0 ? record : record.mid(at + 4);
                    if (text.contains(QRegularExpression(QStringLiteral("rror|ail|embers|chat room")))) {
                        lines << text.left(400);
                    }
                }
                return describe(shown(uuid)) + "\n" + lines.join(QLatin1Char('\n')).right(4000).toStdString();
            });
        return double(stamp.paintedNs() - pressed) / 1e6;
    }

    void forgetMembers() {
        test::await(DatabaseService::userDatabase()->database()->execute(
            QStringLiteral("DELETE FROM individuals WHERE orvo_id > ?"), {SqlValue(kMe)}));
    }
    std::size_t storedMembers() {
        return test::await(ContactsRepository::findAllIndividualsWithOrvoId(bigIds())).size();
    }
};

void BM_BigGroupFirstOpen(benchmark::State& state) {
    auto session = std::make_unique<Session>();
    std::vector<double> bigFirst;
    std::vector<double> bigStored;
    std::vector<double> smallFirst;
    for (auto _ : state) {
        session->forgetMembers();
        settle(300ms);
        smallFirst.push_back(session->open(kSmallUuid));
        settle(300ms);
        const double first = session->open(kBigUuid);
        bigFirst.push_back(first);
        state.SetIterationTime(first / 1e3);
        // The members stored behind the open, then the same group again from the store.
        pumpUntil([&] { return session->storedMembers() >= std::size_t(bigMembers() - 1); }, 60s,
                  [] { return "the members to be stored"; });
        settle(300ms);
        session->open(kSmallUuid);
        settle(300ms);
        bigStored.push_back(session->open(kBigUuid));
        settle(300ms);
    }
    const double bigMedian = bench::percentile(bigFirst, 0.5);
    const double smallMedian = bench::percentile(smallFirst, 0.5);
    const double storedMedian = bench::percentile(bigStored, 0.5);
    state.counters["members"] = bigMembers();
    state.counters["big_first_median_ms"] = bigMedian;
    state.counters["big_first_p95_ms"] = bench::percentile(bigFirst, 0.95);
    state.counters["small_first_median_ms"] = smallMedian;
    state.counters["small_first_p95_ms"] = bench::percentile(smallFirst, 0.95);
    state.counters["big_stored_median_ms"] = storedMedian;
    state.counters["big_stored_p95_ms"] = bench::percentile(bigStored, 0.95);
    state.counters["big_vs_small"] = smallMedian > 0 ? bigMedian / smallMedian : 0;
    state.counters["first_vs_stored"] = storedMedian > 0 ? bigMedian / storedMedian : 0;
    session.reset();
}
BENCHMARK(BM_BigGroupFirstOpen)->Iterations(opens())->UseManualTime()->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    openssl::keepStateUntilExit();
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
