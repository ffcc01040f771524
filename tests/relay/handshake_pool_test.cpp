// The handshake pool: an address with one job waits behind at most one job
// of an address with a hundred queued, a lane runs its jobs one at a time
// and in order, Asio's completions bound to a lane run there, and a pool
// that stops drops what it has not run.
#include "relay/handshake_pool.h"

#include <boost/asio.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

namespace net = boost::asio;

namespace {

TEST(HandshakePool, AnAddressWithOneJobWaitsBehindAtMostOneOfACrowdsHundred) {
  HandshakePool pool(1);
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> order;
  // The one thread is busy while the queue fills.
  net::post(pool.lane("crowd"), [&] {
    std::unique_lock<std::mutex> lock(mutex);
    cv.wait(lock, [&] { return open; });
  });
  std::promise<void> all_done;
  std::atomic<int> left{101};
  const auto job = [&](const std::string& who) {
    return [&, who] {
      {
        std::lock_guard<std::mutex> lock(mutex);
        order.push_back(who);
      }
      if (--left == 0) {
        all_done.set_value();
      }
    };
  };
  for (int i = 0; i < 100; ++i) {
    net::post(pool.lane("crowd"), job("crowd"));
  }
  net::post(pool.lane("station"), job("station"));
  {
    std::lock_guard<std::mutex> lock(mutex);
    open = true;
  }
  cv.notify_all();
  ASSERT_EQ(all_done.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const auto at = std::find(order.begin(), order.end(), "station") - order.begin();
  EXPECT_LE(at, 1) << "jobs of the crowd run before the station's";
}

TEST(HandshakePool, ALaneRunsItsJobsOneAtATimeInOrder) {
  HandshakePool pool(4);
  constexpr int kLanes = 8;
  constexpr int kJobs = 300;
  struct Seen {
    int next = 0;            // touched by the lane's jobs only
    std::atomic<int> inside{0};
    std::atomic<int> out_of_order{0};
    std::atomic<int> at_once{0};
  };
  std::vector<Seen> seen(kLanes);
  std::atomic<int> left{kLanes * kJobs};
  std::promise<void> done;
  std::vector<HandshakePool::Executor> lanes;
  for (int l = 0; l < kLanes; ++l) {
    lanes.push_back(pool.lane(l % 2 == 0 ? "a" : "b"));
  }
  for (int j = 0; j < kJobs; ++j) {
    for (int l = 0; l < kLanes; ++l) {
      net::post(lanes[l], [&, l, j] {
        Seen& s = seen[l];
        if (s.inside.fetch_add(1) != 0) {
          ++s.at_once;
        }
        if (s.next++ != j) {
          ++s.out_of_order;
        }
        std::this_thread::yield();
        --s.inside;
        if (--left == 0) {
          done.set_value();
        }
      });
    }
  }
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
  for (int l = 0; l < kLanes; ++l) {
    EXPECT_EQ(seen[l].next, kJobs) << l;
    EXPECT_EQ(seen[l].out_of_order.load(), 0) << l;
    EXPECT_EQ(seen[l].at_once.load(), 0) << l;
  }
}

// What the relay does with a handshake: the operation waits on the I/O
// thread's context, its completion runs on the lane.
TEST(HandshakePool, CompletionsBoundToALaneRunOnThePool) {
  HandshakePool pool(2);
  net::io_context io;
  auto guard = net::make_work_guard(io);
  std::thread io_thread([&] { io.run(); });
  std::promise<std::thread::id> ran_on;
  net::steady_timer timer(io, std::chrono::milliseconds(10));
  const HandshakePool::Executor lane = pool.lane("127.0.0.1");
  net::post(lane, [&] {
    timer.async_wait(net::bind_executor(lane, [&](const boost::system::error_code&) {
      ran_on.set_value(std::this_thread::get_id());
    }));
  });
  auto f = ran_on.get_future();
  ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  const std::thread::id id = f.get();
  EXPECT_NE(id, io_thread.get_id());
  EXPECT_NE(id, std::this_thread::get_id());
  guard.reset();
  io_thread.join();
}

TEST(HandshakePool, AStoppedPoolDropsWhatItHasNotRun) {
  auto held = std::make_shared<int>(0);
  HandshakePool pool(1);
  std::promise<void> started;
  std::promise<void> release;
  auto released = release.get_future().share();
  net::post(pool.lane("a"), [&started, released] {
    started.set_value();
    released.wait();
  });
  started.get_future().wait();
  std::atomic<int> ran{0};
  for (int i = 0; i < 10; ++i) {
    net::post(pool.lane("a"), [held, &ran] { ++ran; });
  }
  EXPECT_EQ(held.use_count(), 11);
  std::thread stopper([&] { pool.stop(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // stop() has begun: it waits for the thread
  release.set_value();
  stopper.join();
  EXPECT_EQ(ran.load(), 0);
  EXPECT_EQ(held.use_count(), 1) << "the jobs not run are gone";
  net::post(pool.lane("a"), [held, &ran] { ++ran; });
  EXPECT_EQ(held.use_count(), 1) << "and later ones are dropped";
}

}  // namespace
