/*
 * Plays a serial instrument on a pseudo-terminal: the test writes and reads the controlling side
 * while a driver opens the other by path.
 */
#include "support/pty_pair.h"

#include <gtest/gtest.h>

#include <pty.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

PtyPair::PtyPair() {
  char name[256] = {};
  termios raw{};
  // Raw mode passes bytes unchanged, without echo or line-end translation.
  cfmakeraw(&raw);
  if (::openpty(&controller_, &terminal_, name, &raw, nullptr) != 0) {
    ADD_FAILURE() << "openpty failed, errno " << errno;
    return;
  }
  path_ = QString::fromLocal8Bit(name);
}

PtyPair::~PtyPair() { hang_up(); }

void PtyPair::send(const QByteArray& bytes) {
  qsizetype done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes, so the loop goes on from done.
    const ssize_t n = ::write(controller_, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    ASSERT_GT(n, 0) << "write to the pseudo-terminal failed, errno " << errno;
    done += n;
  }
}

QByteArray PtyPair::receive(int wait_ms) {
  QByteArray out;
  int remaining = wait_ms;
  while (remaining > 0) {
    pollfd p{controller_, POLLIN, 0};
    // The first byte may take the whole remaining time; after it, 100 ms of silence ends the
    // reply.
    const int step = out.isEmpty() ? remaining : std::min(remaining, 100);
    const int r = ::poll(&p, 1, step);
    if (r <= 0) {
      if (!out.isEmpty()) {
        break;
      }
      remaining -= step;
      continue;
    }
    char buf[512];
    const ssize_t n = ::read(controller_, buf, sizeof buf);
    if (n <= 0) {
      break;
    }
    out.append(buf, n);
  }
  return out;
}

// Resetting to -1 makes a second call harmless, as when the destructor follows an explicit
// hang-up.
void PtyPair::hang_up() {
  if (terminal_ >= 0) {
    ::close(terminal_);
    terminal_ = -1;
  }
  if (controller_ >= 0) {
    ::close(controller_);
    controller_ = -1;
  }
}
