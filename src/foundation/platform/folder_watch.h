#pragma once

#include <QHash>
#include <QString>

#include <functional>
#include <memory>
#include <stdexcept>

class QSocketNotifier;

namespace orvo {

// One removal seen below a watched folder: a file or folder deleted, or moved away
// (renamed within the tree counts as moved; `path` is where it was).
struct FolderWatchEvent {
    enum class Kind { deleted, moved };
    Kind kind = Kind::deleted;
    QString path;
    bool isDirectory = false;

    bool operator==(const FolderWatchEvent&) const = default;
};

// A recursive watch of one folder that reports deletes and moves of files and
// folders anywhere below it; folders created or moved in later are watched too.
// Creations and content changes are not reported. Events arrive on the interface
// thread, in the order the kernel gives them; the watch ends when destroyed.
class FolderWatch {
public:
    using Listener = std::function<void(const FolderWatchEvent&)>;
    virtual ~FolderWatch() = default;
    // How many folders are watched now (the root included).
    virtual int folderCount() const = 0;
};

// Makes watches; the composition root holds the platform's, tests may swap it.
class FolderWatcher {
public:
    virtual ~FolderWatcher() = default;
    // Throws FolderWatchError when the folder cannot be watched.
    virtual std::unique_ptr<FolderWatch> watch(const QString& folder, FolderWatch::Listener listener) = 0;
};

class FolderWatchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Linux: one inotify instance per watch, one kernel watch per folder.
class InotifyFolderWatcher : public FolderWatcher {
public:
    // More folders than this below one root are left unwatched (logged once): the
    // kernel's per-user budget of watches is shared with every other program.
    static constexpr int kMaxFolders = 4096;

    std::unique_ptr<FolderWatch> watch(const QString& folder, FolderWatch::Listener listener) override;
};

} // namespace orvo
