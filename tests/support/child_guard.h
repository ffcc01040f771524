#pragma once

#include <QProcess>

#include <csignal>

#include <sys/prctl.h>
#include <unistd.h>

// A program a test starts (a relay, haproxy, a browser, a simulator) ends
// with the test program: the child asks the kernel for SIGKILL when its
// parent goes, so a test killed by its time-out leaves nothing running.
// The parent is the thread that starts the process: start it from a thread
// that lives as long as the child is needed.
inline void end_with_parent(QProcess& process) {
  const pid_t parent = ::getpid();
  process.setChildProcessModifier([parent] {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != parent) {
      ::_exit(127);  // the parent went before the signal was asked for
    }
  });
}
