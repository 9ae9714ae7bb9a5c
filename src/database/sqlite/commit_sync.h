#pragma once

namespace orvo {

// Called from inside a job of SqliteDatabase::runGrouped, on its worker: the job's
// writes need not reach the disk before its caller resumes. They are in the WAL file
// and the operating system's cache by then, so a killed process loses nothing of them;
// they reach the disk with the next synced commit (a second at the latest), so only a
// power loss before that can lose them. The group's commit skips its sync when every
// job in it said so. For writes that a synced write of the same piece of work follows
// as a rule. Anywhere else it does nothing.
void commitWithNextSync();

} // namespace orvo
