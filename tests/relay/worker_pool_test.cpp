// The relay's worker threads: a light load stays on one warm thread, a crowd
// gets every thread, and finish() runs all that was submitted.
#include "relay/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <set>
#include <thread>

namespace {

using namespace std::chrono_literals;

// Requests one at a time, with a pause between them as a station sends
// them, are answered by the thread that was idle last (the threads used to
// take turns, each with a connection gone cold).
TEST(WorkerPool, OneRequestAtATimeStaysOnTheThreadIdleLast) {
  WorkerPool pool(4, nullptr);
  std::this_thread::sleep_for(50ms);  // every thread waiting
  std::set<std::thread::id> used;
  for (int i = 0; i < 12; ++i) {
    std::promise<std::thread::id> ran;
    ASSERT_TRUE(pool.submit([&](KeptConnection*) { ran.set_value(std::this_thread::get_id()); }));
    used.insert(ran.get_future().get());
    std::this_thread::sleep_for(20ms);  // the thread is back among the waiting
  }
  EXPECT_LE(used.size(), 2u) << "turns were taken among the threads";
}

// As many jobs that wait for one another as there are threads all run at
// once: no job waits while a thread is idle.
TEST(WorkerPool, ACrowdGetsEveryThread) {
  constexpr int kThreads = 4;
  WorkerPool pool(kThreads, nullptr);
  std::mutex m;
  std::condition_variable cv;
  int started = 0;
  std::atomic<int> met{0};
  for (int i = 0; i < kThreads; ++i) {
    ASSERT_TRUE(pool.submit([&](KeptConnection*) {
      std::unique_lock<std::mutex> lock(m);
      ++started;
      cv.notify_all();
      if (cv.wait_for(lock, 10s, [&] { return started == kThreads; })) {
        ++met;
      }
    }));
  }
  std::atomic<int> quick{0};
  for (int i = 0; i < 500; ++i) {
    ASSERT_TRUE(pool.submit([&](KeptConnection*) { ++quick; }));
  }
  EXPECT_TRUE(pool.finish(30s));
  EXPECT_EQ(met.load(), kThreads) << "a job waited while a thread was idle";
  EXPECT_EQ(quick.load(), 500);
  EXPECT_FALSE(pool.submit([](KeptConnection*) {})) << "dropped once finishing";
}

}  // namespace
