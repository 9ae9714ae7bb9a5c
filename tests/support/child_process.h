#pragma once

// Processes a test starts end with the test: a test process that crashes or is
// killed by a time-out must not leave a stand-in or a client running.

#include <QProcess>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace orvo::test {

// Before `start`: the child is killed when the test process dies, and leads a
// process group of its own, so `killGroup` also ends what it started.
inline void endWithTest(QProcess& process) {
    process.setChildProcessModifier([] {
        // Only async-signal-safe calls between fork and exec.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        ::setpgid(0, 0);
    });
}

// Kills the child's whole process group (the child and what it started).
inline void killGroup(const QProcess& process) {
    if (const qint64 pid = process.processId(); pid > 0) {
        ::kill(-pid_t(pid), SIGKILL);
    }
}

} // namespace orvo::test
