/*
 * Reports deletes and moves below one folder through Linux inotify, which watches single folders,
 * so a tree needs one kernel watch per folder. The constructor opens the inotify instance, walks
 * the tree and then ties the descriptor to the Qt event loop; from there readEvents drains the
 * kernel's queue and handle turns a record into a listener call or a change to the watches.
 * m_paths links the steps, since an event carries just a watch descriptor and a bare name. The
 * listener may destroy the watch, so no member is touched after it returns until readEvents has
 * checked that the watch still exists.
 */
#include "foundation/platform/folder_watch.h"

#include "foundation/log/app_log.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QPointer>
#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <cstring>
#include <sys/inotify.h>
#include <unistd.h>

namespace orvo {

namespace {

// IN_CREATE and IN_MOVED_TO serve to extend the watch to new folders; the listener hears nothing
// of them. IN_ONLYDIR makes the kernel refuse a path that is no longer a folder by the time it is
// added.
constexpr uint32_t kFolderMask =
    IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_CREATE | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class InotifyFolderWatch : public FolderWatch {
public:
    InotifyFolderWatch(const QString& folder, Listener listener)
        : m_listener(std::move(listener)) {
        const QFileInfo info(folder);
        if (!info.isDir()) {
            throw FolderWatchError("The folder to watch does not exist");
        }
        // readEvents reads until the queue is empty, so a blocking descriptor would hang the
        // interface thread there.
        m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (m_fd < 0) {
            throw FolderWatchError(std::string("inotify_init1 failed: ") + std::strerror(errno));
        }
        // Reported paths are built on this one, so it must not depend on the working directory;
        // cleaning turns "/a//b/../c/" into "/a/c", to which handle appends "/name".
        m_root = QDir::cleanPath(info.absoluteFilePath());
        // A constructor that throws gets no destructor call, so the descriptor is closed by hand
        // on this path.
        if (!addTree(m_root)) {
            ::close(m_fd);
            throw FolderWatchError("The folder could not be watched");
        }
        // Events that arrive during the walk wait in the kernel's queue and are read once the
        // event loop runs.
        m_notifier = std::make_unique<QSocketNotifier>(m_fd, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, m_notifier.get(),
                         [this] { readEvents(); });
    }

    ~InotifyFolderWatch() override {
        // The notifier goes first: it must not poll a closed descriptor, whose number the system
        // may hand out again.
        m_notifier.reset();
        ::close(m_fd); // drops every kernel watch of this instance
    }

    int folderCount() const override { return int(m_paths.size()); }

private:
    // Watches `folder` and every folder below it; false when `folder` itself failed.
    bool addTree(const QString& folder) {
        // `folder` is watched before its children are listed, so a subfolder made in between is
        // still announced by an event; meeting it twice does no harm.
        if (!addOne(folder)) {
            return false;
        }
        // Links are left out, so a link to a parent folder cannot send the walk round in circles.
        QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::NoSymLinks,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            // A subfolder that fails, for instance because it has just vanished, loses its own
            // coverage without ending the walk.
            addOne(it.next());
        }
        return true;
    }

    bool addOne(const QString& folder) {
        // With 4096 folders held the next call is refused, even for a folder already in the map.
        // Places freed by deletes and moves can be used again.
        if (m_paths.size() >= InotifyFolderWatcher::kMaxFolders) {
            if (!m_overBudgetLogged) {
                m_overBudgetLogged = true;
                AppLog::warn(QStringLiteral("Folder watch: too many folders, the rest is not watched"));
            }
            return false;
        }
        const QByteArray encoded = QFile::encodeName(folder);
        // IN_MASK_CREATE is not used: re-adding a folder answers its existing descriptor.
        const int wd = ::inotify_add_watch(m_fd, encoded.constData(), kFolderMask | IN_DONT_FOLLOW);
        if (wd < 0) {
            return false;
        }
        m_paths.insert(wd, folder);
        return true;
    }

    // Forgets the watches of `folder` and below after it moved away; the kernel keeps
    // following the moved folder under its new name, which is no longer ours.
    void dropTree(const QString& folder) {
        // The slash keeps siblings apart: dropping "/a/b" takes "/a/b/c" along but leaves "/a/bc".
        const QString prefix = folder + QLatin1Char('/');
        for (auto it = m_paths.begin(); it != m_paths.end();) {
            if (it.value() == folder || it.value().startsWith(prefix)) {
                ::inotify_rm_watch(m_fd, it.key());
                it = m_paths.erase(it);
            } else {
                ++it;
            }
        }
    }

    void readEvents() {
        // Room for many events; the kernel never splits one across reads.
        alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
        // Gone with the watch, which a listener may end from `handle`.
        const QPointer<QSocketNotifier> alive(m_notifier.get());
        for (;;) {
            const ssize_t length = ::read(m_fd, buffer.data(), buffer.size());
            if (length <= 0) {
                return; // EAGAIN: drained
            }
            ssize_t offset = 0;
            while (offset + ssize_t(sizeof(inotify_event)) <= length) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
                // A record is a fixed header and `len` bytes of padded name, so the step varies: a
                // 16-byte header with a 16-byte name field moves the offset by 32.
                const ssize_t size = ssize_t(sizeof(inotify_event)) + event->len;
                if (offset + size > length) {
                    return;
                }
                offset += size;
                handle(*event);
                if (!alive) {
                    return; // the listener ended this watch
                }
            }
        }
    }

    void handle(const inotify_event& event) {
        if ((event.mask & IN_Q_OVERFLOW) != 0) {
            AppLog::warn(QStringLiteral("Folder watch: the kernel dropped events"));
            return;
        }
        // The kernel's last record for a watch, sent after its folder is deleted or the watch is
        // removed. After dropTree the entry is already gone and the removal does nothing.
        if ((event.mask & IN_IGNORED) != 0) {
            m_paths.remove(event.wd);
            return;
        }
        const auto folder = m_paths.constFind(event.wd);
        // The descriptor can be unknown because events queued before dropTree still arrive after
        // it.
        if (folder == m_paths.constEnd() || event.len == 0) {
            return; // the folder's own events: its parent reports them by name
        }
        const QString path = folder.value() + QLatin1Char('/') + QFile::decodeName(event.name);
        const bool isDirectory = (event.mask & IN_ISDIR) != 0;
        if ((event.mask & (IN_CREATE | IN_MOVED_TO)) != 0) {
            // The whole tree is walked, since a folder moved in brings its subfolders, and a new
            // one may have gained some before its watch was set.
            if (isDirectory) {
                addTree(path);
            }
            return;
        }
        FolderWatchEvent out;
        out.path = path;
        out.isDirectory = isDirectory;
        if ((event.mask & IN_DELETE) != 0) {
            out.kind = FolderWatchEvent::Kind::deleted;
        } else if ((event.mask & IN_MOVED_FROM) != 0) {
            out.kind = FolderWatchEvent::Kind::moved;
            // Erasing entries invalidates `folder`, so just the copied `path` may be used from
            // here on. A rename within the tree follows as IN_MOVED_TO, which watches the folder
            // again under its new path.
            if (isDirectory) {
                dropTree(path);
            }
        } else {
            return;
        }
        // Copied: the listener may destroy this watch.
        const Listener listener = m_listener;
        listener(out);
    }

    Listener m_listener;
    int m_fd = -1;
    QString m_root;
    QHash<int, QString> m_paths;
    bool m_overBudgetLogged = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
};

} // namespace

std::unique_ptr<FolderWatch> InotifyFolderWatcher::watch(const QString& folder,
                                                         FolderWatch::Listener listener) {
    return std::make_unique<InotifyFolderWatch>(folder, std::move(listener));
}

} // namespace orvo
