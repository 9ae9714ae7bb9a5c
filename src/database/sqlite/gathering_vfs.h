#pragma once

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

} // namespace orvo
