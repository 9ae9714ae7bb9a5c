/*
 * Checks the inotify folder watch by running it side by side with the inotifywait tool on the same
 * tree. Each scenario changes the tree, sync() then waits until both watchers have reported a
 * marker file, and ours() and peers() turn the two logs into the same form for comparison with one
 * expected list. As both watchers must match that list, a wrong expectation shows up as well as a
 * wrong watcher. Two further tests cover a missing folder and a listener that ends its own watch.
 */
#include "foundation/platform/folder_watch.h"

#include "support/child_process.h"
#include "support/test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace orvo {
namespace {

using Kind = FolderWatchEvent::Kind;

// Creates the file if it is missing and otherwise appends, so existing content survives. A failed
// open records a fatal failure but returns only from this helper, not from the calling test.
void folderWatchWriteFile(const QString& path, const QByteArray& bytes = "x") {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Append));
    file.write(bytes);
}

// What a scenario expects, relative to the watched folder.
struct Expected {
    Kind kind;
    QString path;
    bool isDirectory;
};

class FolderWatchTest;

// One change to the tree and the exact events it must cause, in order. The name becomes part of
// the test's name, so it may hold only letters, digits and underscores.
struct Scenario {
    const char* name;
    // Acts on the tree; `sync` returns once both watchers have caught up.
    std::function<void(const QString& root, const QString& outside, const std::function<void()>& sync)> act;
    std::vector<Expected> expected;
};

class FolderWatchTest : public ::testing::TestWithParam<Scenario> {
protected:
    // Builds the tree before either watcher starts, so that its creation causes no events. The
    // tool goes first and our watch second, and the test body runs once both are in place.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        m_root = m_dir.path() + QStringLiteral("/media_files");
        m_outside = m_dir.path() + QStringLiteral("/elsewhere");
        ASSERT_TRUE(QDir().mkpath(m_root + QStringLiteral("/decrypted/a")));
        ASSERT_TRUE(QDir().mkpath(m_outside));
        folderWatchWriteFile(m_root + QStringLiteral("/decrypted/x.pdf"));
        folderWatchWriteFile(m_root + QStringLiteral("/decrypted/a/f.txt"));

        // The independent peer: inotify-tools' own recursive watch.
        test::endWithTest(m_peer);
        QObject::connect(&m_peer, &QProcess::readyReadStandardOutput, [this] {
            // Output can arrive in pieces; an incomplete line stays buffered until the rest of it
            // comes.
            while (m_peer.canReadLine()) {
                m_peerLines.push_back(QString::fromUtf8(m_peer.readLine()).trimmed());
            }
        });
        // The tool keeps running after the first event, watches recursively, and reports just
        // deletions and departures. A line has the event flags, a bar, and the full path.
        m_peer.start(QStringLiteral("inotifywait"),
                     {QStringLiteral("-m"), QStringLiteral("-r"), QStringLiteral("-e"),
                      QStringLiteral("delete,moved_from"), QStringLiteral("--format"),
                      QStringLiteral("%e|%w%f"), m_root});
        ASSERT_TRUE(m_peer.waitForStarted());
        QByteArray err;
        // The tool announces on its error output that its watches are in place. Changes made
        // before that could go unseen, and the comparison would then fail at random.
        ASSERT_TRUE(test::waitUntil([&] {
            err += m_peer.readAllStandardError();
            return err.contains("Watches established.");
        })) << err.constData();

        m_watch =
            InotifyFolderWatcher().watch(m_root, [this](const FolderWatchEvent& e) { m_seen.push_back(e); });
        // Three folders exist at this point: the root, "decrypted" and "decrypted/a".
        ASSERT_EQ(m_watch->folderCount(), 3);
    }

    void TearDown() override {
        // The listener writes into this fixture, so the watch ends before anything else is taken
        // down.
        m_watch.reset();
        test::killGroup(m_peer);
        // Waits for the killed process, so that the QProcess is not destroyed while it still runs.
        m_peer.waitForFinished();
    }

    // Deletes a fresh marker file and waits until both watchers report it, so every
    // earlier event has been handled by both.
    void sync() {
        // The number makes each marker unique. Both logs keep growing through the test, so a
        // reused name would match the earlier marker and return at once.
        const QString marker = m_root + QStringLiteral("/sync-") + QString::number(++m_syncs);
        folderWatchWriteFile(marker);
        ASSERT_TRUE(QFile::remove(marker));
        // The exact line the tool prints for a deleted file; a folder would carry a further flag.
        const QString peerLine = QStringLiteral("DELETE|") + marker;
        ASSERT_TRUE(test::waitUntil([&] {
            const bool ours = std::any_of(m_seen.begin(), m_seen.end(),
                                          [&](const FolderWatchEvent& e) { return e.path == marker; });
            return ours && m_peerLines.contains(peerLine);
        }));
    }

    // Events other than the markers, relative to the root.
    std::vector<Expected> ours() const {
        std::vector<Expected> out;
        for (const auto& e : m_seen) {
            const QString rel = QDir(m_root).relativeFilePath(e.path);
            // Markers are placed directly in the root, so their relative path starts with "sync-".
            // Scenarios must not use such names themselves, or their events would be dropped here.
            if (!rel.startsWith(QStringLiteral("sync-"))) {
                out.push_back({e.kind, rel, e.isDirectory});
            }
        }
        return out;
    }
    // Parses the tool's lines into the same form as ours(). For example
    // "DELETE,ISDIR|<root>/decrypted/a" splits at the bar, and becomes a deleted event for
    // "decrypted/a" with isDirectory set.
    std::vector<Expected> peers() const {
        std::vector<Expected> out;
        for (const auto& line : m_peerLines) {
            const auto parts = line.split(QLatin1Char('|'));
            const QString rel = QDir(m_root).relativeFilePath(parts.value(1));
            if (rel.startsWith(QStringLiteral("sync-"))) {
                continue;
            }
            const QStringList flags = parts.value(0).split(QLatin1Char(','));
            // Only two event types were requested, so whatever is not a deletion is a move away.
            out.push_back({flags.contains(QStringLiteral("DELETE")) ? Kind::deleted : Kind::moved, rel,
                           flags.contains(QStringLiteral("ISDIR"))});
        }
        return out;
    }

    QTemporaryDir m_dir;
    QString m_root;
    QString m_outside;
    QProcess m_peer;
    QStringList m_peerLines;
    std::unique_ptr<FolderWatch> m_watch;
    std::vector<FolderWatchEvent> m_seen;
    int m_syncs = 0;
};

// Lets the vectors be compared element by element, so a missing, extra or reordered event fails
// the test.
bool operator==(const Expected& a, const Expected& b) {
    return a.kind == b.kind && a.path == b.path && a.isDirectory == b.isDirectory;
}

// GoogleTest finds this overload by argument type and uses it to print readable lists when a
// comparison fails.
void PrintTo(const Expected& e, std::ostream* os) {
    *os << (e.kind == Kind::deleted ? "deleted " : "moved ") << e.path.toStdString()
        << (e.isDirectory ? " (folder)" : "");
}

TEST_P(FolderWatchTest, ReportsWhatTheIndependentWatcherSees) {
    const Scenario& scenario = GetParam();
    scenario.act(m_root, m_outside, [this] { sync(); });
    // Without this last wait the lists could be compared before the scenario's events had arrived,
    // and an unwanted late event would go unnoticed.
    sync();
    EXPECT_EQ(ours(), scenario.expected);
    EXPECT_EQ(peers(), scenario.expected);
}

const QString kDec = QStringLiteral("decrypted");

INSTANTIATE_TEST_SUITE_P(
    Removals, FolderWatchTest,
    ::testing::Values(Scenario{"RemovedFile",
                               [](const QString& root, const QString&, const auto&) {
                                   // Deletes from another process, so the watch cannot rely on
                                   // changes made by its own program.
                                   ASSERT_EQ(QProcess::execute(QStringLiteral("rm"),
                                                               {root + QStringLiteral("/decrypted/x.pdf")}),
                                             0);
                               },
                               {{Kind::deleted, QStringLiteral("decrypted/x.pdf"), false}}},
                      Scenario{"RemovedFileInANestedFolder",
                               [](const QString& root, const QString&, const auto&) {
                                   ASSERT_TRUE(QFile::remove(root + QStringLiteral("/decrypted/a/f.txt")));
                               },
                               {{Kind::deleted, QStringLiteral("decrypted/a/f.txt"), false}}},
                      Scenario{"RenamedWithinTheTreeIsAMoveFromTheOldPath",
                               [](const QString& root, const QString&, const auto&) {
                                   // Only the departure from the old path is expected; the arrival
                                   // at "a/y.pdf" causes no event of its own, although that folder
                                   // is watched too.
                                   ASSERT_TRUE(QFile::rename(root + QStringLiteral("/decrypted/x.pdf"),
                                                             root + QStringLiteral("/decrypted/a/y.pdf")));
                               },
                               {{Kind::moved, QStringLiteral("decrypted/x.pdf"), false}}},
                      Scenario{"MovedOutOfTheTree",
                               [](const QString& root, const QString& outside, const auto&) {
                                   ASSERT_TRUE(QFile::rename(root + QStringLiteral("/decrypted/x.pdf"),
                                                             outside + QStringLiteral("/x.pdf")));
                               },
                               {{Kind::moved, QStringLiteral("decrypted/x.pdf"), false}}},
                      Scenario{"RemovedFolderWithItsFiles",
                               [](const QString& root, const QString&, const auto&) {
                                   // A folder can be removed only once it is empty, which fixes
                                   // the order: the file's event comes before the folder's.
                                   ASSERT_TRUE(
                                       QDir(root + QStringLiteral("/decrypted/a")).removeRecursively());
                               },
                               {{Kind::deleted, QStringLiteral("decrypted/a/f.txt"), false},
                                {Kind::deleted, QStringLiteral("decrypted/a"), true}}},
                      // Once a folder has left the tree, what happens inside it is not ours.
                      Scenario{"MovedAwayFolderIsNoLongerWatched",
                               [](const QString& root, const QString& outside, const auto& sync) {
                                   ASSERT_TRUE(QDir().rename(root + QStringLiteral("/decrypted/a"),
                                                             outside + QStringLiteral("/a")));
                                   // Both watchers must have handled the move before the file is
                                   // deleted; otherwise they might still be watching the folder at
                                   // its new place.
                                   sync();
                                   ASSERT_TRUE(QFile::remove(outside + QStringLiteral("/a/f.txt")));
                               },
                               {{Kind::moved, QStringLiteral("decrypted/a"), true}}},
                      Scenario{"NewSubfolderIsWatched",
                               [](const QString& root, const QString&, const auto& sync) {
                                   ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/decrypted/n/m")));
                                   // Gives both watchers time to add watches for the new folders.
                                   // A file created and deleted before that could be missed.
                                   sync();
                                   folderWatchWriteFile(root + QStringLiteral("/decrypted/n/m/f.bin"));
                                   ASSERT_TRUE(QFile::remove(root + QStringLiteral("/decrypted/n/m/f.bin")));
                               },
                               {{Kind::deleted, QStringLiteral("decrypted/n/m/f.bin"), false}}},
                      Scenario{"CreationsAndChangesAreNotReported",
                               [](const QString& root, const QString&, const auto&) {
                                   // Covers a new file, an append to an existing one and a new
                                   // folder; none of them removes anything, so both lists stay
                                   // empty.
                                   folderWatchWriteFile(root + QStringLiteral("/decrypted/new.txt"));
                                   folderWatchWriteFile(root + QStringLiteral("/decrypted/x.pdf"), "more");
                                   ASSERT_TRUE(QDir().mkpath(root + QStringLiteral("/decrypted/b")));
                               },
                               {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(FolderWatch, AMissingFolderFailsLoudly) {
    QTemporaryDir dir;
    // The error must come from watch() itself, not later through the listener.
    EXPECT_THROW(InotifyFolderWatcher().watch(dir.path() + QStringLiteral("/none"), [](const auto&) {}),
                 FolderWatchError);
}

TEST(FolderWatch, AListenerMayEndItsOwnWatch) {
    QTemporaryDir dir;
    for (const char* name : {"a", "b", "c"}) {
        folderWatchWriteFile(dir.path() + QLatin1Char('/') + QLatin1String(name));
    }
    // Declared before the call because the listener captures it by reference and resets it later.
    std::unique_ptr<FolderWatch> watch;
    int calls = 0;
    watch = InotifyFolderWatcher().watch(dir.path(), [&](const FolderWatchEvent&) {
        ++calls;
        // Destroys the watch while its own listener is still running, so the events that follow
        // must be dropped and the destroyed object left alone.
        watch.reset();
    });
    // Three deletes in one read: only the first reaches the listener.
    for (const char* name : {"a", "b", "c"}) {
        // The event loop does not run between these deletions, so all three are waiting when the
        // watch next reads.
        ASSERT_TRUE(QFile::remove(dir.path() + QLatin1Char('/') + QLatin1String(name)));
    }
    ASSERT_TRUE(test::waitUntil([&] { return watch == nullptr; }));
    // Gives any leftover events a chance to be delivered; without this the count of 1 could simply
    // mean that the others had not come yet.
    test::drainEvents();
    EXPECT_EQ(calls, 1);
}

} // namespace
} // namespace orvo
