#pragma once

#include <boost/asio/execution.hpp>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

// Threads that run the CPU-heavy part of the relay's connections, their TLS
// handshakes, beside the I/O thread, sized from the cores and fair between
// client addresses.
//
// Each connection gets a lane: the jobs of one lane run one at a time and in
// the order they came (a strand). A lane with a job to run waits in the
// queue of its client address, and the threads serve the addresses in
// turn, one job per turn: an address with hundreds of handshakes under way
// delays the handshake of an address with one by at most one job of each
// address, however many it has queued. So whoever holds the most waits the
// longest.
//
// A lane is an Asio executor: the completion handlers of a connection's
// handshake are bound to it (net::bind_executor), so that they run on these
// threads while the socket stays registered with the I/O thread's
// io_context, which only waits for it and passes the completions on.
//
// Threads: lane() and the executors may be used from any thread. stop() (the
// destructor too) ends the threads; jobs not run by then are destroyed
// without running, and jobs handed over later are dropped.
class HandshakePool {
 public:
  // A job of any callable type, movable only (Asio's handlers are).
  struct Job {
    virtual ~Job() = default;
    virtual void run() = 0;
  };
  template <typename F>
  struct JobOf final : Job {
    explicit JobOf(F&& f) : f_(std::move(f)) {}
    void run() override { f_(); }
    F f_;
  };
  struct Lane;

  // The executor of one lane. Copies share the lane.
  class Executor {
   public:
    Executor(HandshakePool* pool, std::shared_ptr<Lane> lane) noexcept : pool_(pool), lane_(std::move(lane)) {}

    // Queues f on the lane; never runs it inline.
    template <typename F>
    void execute(F f) const {
      pool_->post(lane_, std::make_unique<JobOf<F>>(std::move(f)));
    }
    static constexpr boost::asio::execution::blocking_t query(boost::asio::execution::blocking_t) noexcept {
      return boost::asio::execution::blocking.never;
    }
    Executor require(boost::asio::execution::blocking_t::never_t) const noexcept { return *this; }

    friend bool operator==(const Executor& a, const Executor& b) noexcept { return a.lane_ == b.lane_; }
    friend bool operator!=(const Executor& a, const Executor& b) noexcept { return a.lane_ != b.lane_; }

   private:
    HandshakePool* pool_;
    std::shared_ptr<Lane> lane_;
  };

  // threads 0: one per core.
  explicit HandshakePool(int threads);
  ~HandshakePool();
  HandshakePool(const HandshakePool&) = delete;
  HandshakePool& operator=(const HandshakePool&) = delete;

  // A new lane, queued with the other lanes of address.
  Executor lane(const std::string& address);
  void stop();
  int threads() const { return static_cast<int>(threads_.size()); }

 private:
  struct Address;
  void post(const std::shared_ptr<Lane>& lane, std::unique_ptr<Job> job);
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  // Addresses with a lane ready to run, in the order they are served.
  std::deque<std::shared_ptr<Address>> turns_;
  std::unordered_map<std::string, std::weak_ptr<Address>> addresses_;
  std::size_t lanes_made_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};
