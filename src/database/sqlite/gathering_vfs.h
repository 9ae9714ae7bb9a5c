#pragma once

#include <memory>

struct sqlite3_file;

namespace orvo {

// The name of a VFS over the platform's default one that differs only in how a WAL
// file is written. SQLite writes each frame of a commit as two calls (its header, then
// its page); here a transaction's frames are gathered and reach the operating system as
// one write when the commit frame has been written, before SQLite syncs the file or
// publishes the frames to readers. Any other use of the file (a read, its size, a
// truncate, a sync, a file control, a close) first writes what is gathered, and a
// failed write is reported to the call that caused it. The bytes and their order on
// disk, and what is durable after each sync, are exactly what SQLite wrote.
const char* gatheringVfsName();

// A WAL file's own descriptor for syncs made on another thread than the connection's:
// it shares nothing with the file SQLite uses, so it may sync while the connection
// writes its next commit. A sync makes durable every byte handed to the operating
// system before it began (the file's, whichever descriptor wrote it); the first also
// syncs the file's directory, as the platform's file does for a file it opens.
class WalSyncHandle {
public:
    explicit WalSyncHandle(int descriptor, const char* path);
    ~WalSyncHandle();
    WalSyncHandle(const WalSyncHandle&) = delete;
    WalSyncHandle& operator=(const WalSyncHandle&) = delete;

    // SQLITE_OK, or SQLITE_IOERR_FSYNC. Syncs on one handle run one at a time.
    int sync();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// The sync handle of a WAL file this VFS opened (`wal` from SQLITE_FCNTL_JOURNAL_POINTER,
// on the connection's thread); none for any other file, or when its descriptor could not
// be opened.
std::shared_ptr<WalSyncHandle> walSyncHandleOf(sqlite3_file* wal);

// For benchmarks: each sync of a WAL file through SQLite's own file (the ones a
// checkpoint or a commit at synchronous FULL makes on the worker) is held this much
// longer, as on a busy disk; 0 for none.
void setWalSyncDelayForTesting(int milliseconds);

} // namespace orvo
