// A thread_local object's destructor at the end of its thread runs on the
// object's own storage: looked up again from the destructor, the thread's
// object is still the one being destroyed (under MinGW-w64's emulated TLS
// the storage was released before, and the lookup made a new object,
// unless thread_exit_order.cpp is linked).
#include <gtest/gtest.h>

#include <QThread>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_destroyed{0};
std::atomic<int> g_on_released_storage{0};

struct Probe {
  int touched = 0;
  ~Probe();
};

thread_local Probe t_probe;

Probe::~Probe() {
  // On released storage the lookup makes a new object, whose destructor
  // would look up again: a few lookups show the fault.
  if (++g_destroyed > 4) {
    return;
  }
  if (&t_probe != this) {
    ++g_on_released_storage;
  }
}

void touch() { t_probe.touched = 1; }

TEST(ThreadExitOrder, ThreadLocalDestructorsRunOnTheirOwnStorage) {
  g_destroyed = 0;
  g_on_released_storage = 0;
  std::thread(touch).join();
  QThread* qt = QThread::create(touch);
  qt->start();
  ASSERT_TRUE(qt->wait(10000));
  delete qt;
  EXPECT_GE(g_destroyed.load(), 2) << "each thread destroys its object";
  EXPECT_EQ(g_on_released_storage.load(), 0) << "destructors ran after the thread's storage was released";
}

}  // namespace
