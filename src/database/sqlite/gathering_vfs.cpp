#include "database/sqlite/gathering_vfs.h"

#include <sqlite3.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace orvo {
namespace {

constexpr const char* kName = "orvo-gathering";
// The WAL file format's frame header; its second big-endian word is the database size
// after the commit in a commit frame, and zero in any other frame.
constexpr int kFrameHeaderSize = 24;
// A transaction that writes more than this goes out in several writes: the platform's
// file writes less than 128 KiB per call (it masks larger sizes).
constexpr std::size_t kMaxGathered = std::size_t(120) << 10;

std::atomic<int> g_syncDelayMs = 0;

sqlite3_vfs* base(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

// A WAL file: the platform's file, and the contiguous bytes written to it and not yet
// handed to it, starting at `start`. SQLite uses a file from one thread at a time.
struct GatheringFile {
    sqlite3_file file; // first: the part SQLite sees
    sqlite3_file* real = nullptr;
    sqlite3_int64 start = 0;
    std::vector<char> bytes;
    // The last write was the header of a commit frame: its page ends the transaction.
    bool commitHeaderLast = false;
    std::shared_ptr<WalSyncHandle> syncHandle;

    int flush() {
        if (bytes.empty()) {
            return SQLITE_OK;
        }
        const int rc = real->pMethods->xWrite(real, bytes.data(), int(bytes.size()), start);
        start += sqlite3_int64(bytes.size());
        bytes.clear();
        return rc;
    }
};

GatheringFile* gathering(sqlite3_file* file) {
    return reinterpret_cast<GatheringFile*>(file);
}

sqlite3_file* realOf(sqlite3_file* file) {
    return gathering(file)->real;
}

int xClose(sqlite3_file* file) {
    GatheringFile* self = gathering(file);
    const int flushed = self->flush();
    sqlite3_file* real = self->real;
    const int closed = real->pMethods ? real->pMethods->xClose(real) : SQLITE_OK;
    self->~GatheringFile();
    return flushed != SQLITE_OK ? flushed : closed;
}

int xRead(sqlite3_file* file, void* buffer, int amount, sqlite3_int64 offset) {
    if (const int rc = gathering(file)->flush(); rc != SQLITE_OK) {
        return rc;
    }
    return realOf(file)->pMethods->xRead(realOf(file), buffer, amount, offset);
}

int xWrite(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
    GatheringFile* self = gathering(file);
    const auto* from = static_cast<const char*>(data);
    if (!self->bytes.empty()) {
        const bool follows = offset == self->start + sqlite3_int64(self->bytes.size());
        if (!follows) {
            // An earlier frame rewritten, or the file's header: what came before goes first.
            self->commitHeaderLast = false;
        }
        if (!follows || self->bytes.size() + std::size_t(amount) > kMaxGathered) {
            if (const int rc = self->flush(); rc != SQLITE_OK) {
                return rc;
            }
        }
    }
    if (self->bytes.empty()) {
        self->start = offset;
    }
    self->bytes.insert(self->bytes.end(), from, from + amount);
    if (amount == kFrameHeaderSize) {
        self->commitHeaderLast = from[4] != 0 || from[5] != 0 || from[6] != 0 || from[7] != 0;
        return SQLITE_OK;
    }
    if (std::exchange(self->commitHeaderLast, false)) {
        // The commit frame is complete: the transaction goes to the operating system now,
        // before SQLite syncs it or makes its frames visible, and a failure fails the commit.
        return self->flush();
    }
    return SQLITE_OK;
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size) {
    if (const int rc = gathering(file)->flush(); rc != SQLITE_OK) {
        return rc;
    }
    return realOf(file)->pMethods->xTruncate(realOf(file), size);
}

int xSync(sqlite3_file* file, int flags) {
    if (const int rc = gathering(file)->flush(); rc != SQLITE_OK) {
        return rc;
    }
    const int rc = realOf(file)->pMethods->xSync(realOf(file), flags);
    if (const int delay = g_syncDelayMs.load(std::memory_order_relaxed); delay > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    }
    return rc;
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size) {
    if (const int rc = gathering(file)->flush(); rc != SQLITE_OK) {
        return rc;
    }
    return realOf(file)->pMethods->xFileSize(realOf(file), size);
}

int xLock(sqlite3_file* file, int level) {
    return realOf(file)->pMethods->xLock(realOf(file), level);
}

int xUnlock(sqlite3_file* file, int level) {
    return realOf(file)->pMethods->xUnlock(realOf(file), level);
}

int xCheckReservedLock(sqlite3_file* file, int* reserved) {
    return realOf(file)->pMethods->xCheckReservedLock(realOf(file), reserved);
}

int xFileControl(sqlite3_file* file, int op, void* argument) {
    if (const int rc = gathering(file)->flush(); rc != SQLITE_OK) {
        return rc;
    }
    return realOf(file)->pMethods->xFileControl(realOf(file), op, argument);
}

int xSectorSize(sqlite3_file* file) {
    return realOf(file)->pMethods->xSectorSize(realOf(file));
}

int xDeviceCharacteristics(sqlite3_file* file) {
    return realOf(file)->pMethods->xDeviceCharacteristics(realOf(file));
}

int xShmMap(sqlite3_file* file, int region, int size, int extend, void volatile** memory) {
    return realOf(file)->pMethods->xShmMap(realOf(file), region, size, extend, memory);
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags) {
    return realOf(file)->pMethods->xShmLock(realOf(file), offset, n, flags);
}

void xShmBarrier(sqlite3_file* file) {
    realOf(file)->pMethods->xShmBarrier(realOf(file));
}

int xShmUnmap(sqlite3_file* file, int deleteFlag) {
    return realOf(file)->pMethods->xShmUnmap(realOf(file), deleteFlag);
}

int xFetch(sqlite3_file* file, sqlite3_int64 offset, int amount, void** pointer) {
    if (const int rc = gathering(file)->flush(); rc != SQLITE_OK) {
        return rc;
    }
    if (realOf(file)->pMethods->iVersion < 3) {
        *pointer = nullptr; // no memory map: SQLite reads instead
        return SQLITE_OK;
    }
    return realOf(file)->pMethods->xFetch(realOf(file), offset, amount, pointer);
}

int xUnfetch(sqlite3_file* file, sqlite3_int64 offset, void* pointer) {
    if (realOf(file)->pMethods->iVersion < 3) {
        return SQLITE_OK;
    }
    return realOf(file)->pMethods->xUnfetch(realOf(file), offset, pointer);
}

const sqlite3_io_methods kWalMethods = {
    3,
    xClose,
    xRead,
    xWrite,
    xTruncate,
    xSync,
    xFileSize,
    xLock,
    xUnlock,
    xCheckReservedLock,
    xFileControl,
    xSectorSize,
    xDeviceCharacteristics,
    xShmMap,
    xShmLock,
    xShmBarrier,
    xShmUnmap,
    xFetch,
    xUnfetch,
};

// The platform's file sits right after the gathering part, suitably aligned.
constexpr int kRealOffset = int((sizeof(GatheringFile) + 15) / 16 * 16);

int xOpen(sqlite3_vfs* vfs, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
    if (!(flags & SQLITE_OPEN_WAL)) {
        // Every other file is the platform's own, in the same memory.
        return base(vfs)->xOpen(base(vfs), name, file, flags, outFlags);
    }
    auto* self = new (file) GatheringFile;
    self->file.pMethods = nullptr;
    self->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + kRealOffset);
    self->real->pMethods = nullptr;
    const int rc = base(vfs)->xOpen(base(vfs), name, self->real, flags, outFlags);
    if (rc != SQLITE_OK || !self->real->pMethods) {
        // SQLite calls no method of a file whose open failed.
        self->~GatheringFile();
        file->pMethods = nullptr;
        return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
    }
    self->file.pMethods = &kWalMethods;
    // Without a descriptor of its own the file is synced on the connection's thread. SQLite
    // takes no lock on a WAL file (its locks are on the database and the shared-memory
    // file), so closing this descriptor later releases none of the process's locks.
    if (const int descriptor = ::open(name, O_RDONLY | O_CLOEXEC); descriptor >= 0) {
        try {
            self->syncHandle = std::make_shared<WalSyncHandle>(descriptor, name);
        } catch (const std::bad_alloc&) {
            ::close(descriptor);
        }
    }
    return SQLITE_OK;
}

int xDelete(sqlite3_vfs* vfs, const char* name, int syncDirectory) {
    return base(vfs)->xDelete(base(vfs), name, syncDirectory);
}

int xAccess(sqlite3_vfs* vfs, const char* name, int flags, int* result) {
    return base(vfs)->xAccess(base(vfs), name, flags, result);
}

int xFullPathname(sqlite3_vfs* vfs, const char* name, int size, char* out) {
    return base(vfs)->xFullPathname(base(vfs), name, size, out);
}

void* xDlOpen(sqlite3_vfs* vfs, const char* name) {
    return base(vfs)->xDlOpen(base(vfs), name);
}

void xDlError(sqlite3_vfs* vfs, int size, char* message) {
    base(vfs)->xDlError(base(vfs), size, message);
}

void (*xDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return base(vfs)->xDlSym(base(vfs), handle, symbol);
}

void xDlClose(sqlite3_vfs* vfs, void* handle) {
    base(vfs)->xDlClose(base(vfs), handle);
}

int xRandomness(sqlite3_vfs* vfs, int size, char* out) {
    return base(vfs)->xRandomness(base(vfs), size, out);
}

int xSleep(sqlite3_vfs* vfs, int microseconds) {
    return base(vfs)->xSleep(base(vfs), microseconds);
}

int xCurrentTime(sqlite3_vfs* vfs, double* now) {
    return base(vfs)->xCurrentTime(base(vfs), now);
}

int xGetLastError(sqlite3_vfs* vfs, int size, char* message) {
    return base(vfs)->xGetLastError(base(vfs), size, message);
}

int xCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* now) {
    return base(vfs)->xCurrentTimeInt64(base(vfs), now);
}

sqlite3_vfs* registered() {
    static sqlite3_vfs vfs = [] {
        sqlite3_initialize();
        sqlite3_vfs* platform = sqlite3_vfs_find(nullptr);
        sqlite3_vfs made{};
        made.iVersion = 2;
        made.szOsFile = kRealOffset + platform->szOsFile;
        made.mxPathname = platform->mxPathname;
        made.zName = kName;
        made.pAppData = platform;
        made.xOpen = xOpen;
        made.xDelete = xDelete;
        made.xAccess = xAccess;
        made.xFullPathname = xFullPathname;
        made.xDlOpen = xDlOpen;
        made.xDlError = xDlError;
        made.xDlSym = xDlSym;
        made.xDlClose = xDlClose;
        made.xRandomness = xRandomness;
        made.xSleep = xSleep;
        made.xCurrentTime = xCurrentTime;
        made.xGetLastError = xGetLastError;
        made.xCurrentTimeInt64 = xCurrentTimeInt64;
        return made;
    }();
    static const bool once = [] { return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK; }();
    (void)once;
    return &vfs;
}

int fsyncRetried(int descriptor) {
    int rc;
    do {
        rc = ::fsync(descriptor);
    } while (rc != 0 && errno == EINTR);
    return rc;
}

} // namespace

const char* gatheringVfsName() {
    return registered()->zName;
}

struct WalSyncHandle::State {
    int descriptor = -1;
    std::string directory;
    std::mutex mutex;
    bool directorySynced = false;
};

WalSyncHandle::WalSyncHandle(int descriptor, const char* path)
    : m_state(std::make_unique<State>()) {
    m_state->descriptor = descriptor;
    const std::string file(path ? path : "");
    const std::size_t slash = file.rfind('/');
    m_state->directory = slash == std::string::npos ? std::string(".")
                         : slash == 0               ? std::string("/")
                                                    : file.substr(0, slash);
}

WalSyncHandle::~WalSyncHandle() {
    ::close(m_state->descriptor);
}

int WalSyncHandle::sync() {
    std::lock_guard lock(m_state->mutex);
    if (fsyncRetried(m_state->descriptor) != 0) {
        return SQLITE_IOERR_FSYNC;
    }
    if (!m_state->directorySynced) {
        // The file's name must survive a power loss as well as its bytes; a directory
        // that cannot be opened is left as the platform's file leaves it.
        if (const int directory = ::open(m_state->directory.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY);
            directory >= 0) {
            fsyncRetried(directory);
            ::close(directory);
        }
        m_state->directorySynced = true;
    }
    return SQLITE_OK;
}

std::shared_ptr<WalSyncHandle> walSyncHandleOf(sqlite3_file* wal) {
    if (!wal || wal->pMethods != &kWalMethods) {
        return nullptr;
    }
    return gathering(wal)->syncHandle;
}

void setWalSyncDelayForTesting(int milliseconds) {
    g_syncDelayMs = milliseconds;
}

} // namespace orvo
