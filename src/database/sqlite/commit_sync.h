#pragma once

#include <functional>

namespace orvo {

// Called from inside a job of SqliteDatabase::runGrouped, on its worker: the job's
// writes need not reach the disk before its caller resumes. They are in the WAL file
// and the operating system's cache by then, so a killed process loses nothing of them;
// they reach the disk with the next synced commit (a second at the latest, and at the
// close), so only a power loss before that can lose them. The group's commit skips its
// sync when every job in it said so. For writes that a synced write of the same piece
// of work follows as a rule (a send's "sending" mark) or has preceded (its delivery
// receipt). Anywhere else it does nothing.
void commitWithNextSync();

// For tests: sees the result code of each sync of the log file that a grouped commit
// makes or that pays what such commits owe (after the delay, or at the close), on the
// thread that syncs the connection's log file (or its worker), and returns the code to
// act on (another than SQLITE_OK stands for a failed sync). Empty to stop.
using OwedSyncProbe = std::function<int(int resultCode)>;
void setOwedSyncProbeForTesting(OwedSyncProbe probe);

} // namespace orvo
