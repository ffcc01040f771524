#include "relay/handshake_pool.h"

#include <algorithm>

// One client address: its lanes with a job to run, oldest first.
struct HandshakePool::Address {
  std::deque<std::shared_ptr<Lane>> ready;
  bool in_turn = false;  // in turns_
};

struct HandshakePool::Lane {
  std::shared_ptr<Address> address;
  std::deque<std::unique_ptr<Job>> jobs;
  bool queued = false;   // in its address's ready queue
  bool running = false;  // a thread runs one of its jobs
};

HandshakePool::HandshakePool(int threads) {
  const int n = threads > 0 ? threads : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  threads_.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    threads_.emplace_back([this] { run(); });
  }
}

HandshakePool::~HandshakePool() { stop(); }

HandshakePool::Executor HandshakePool::lane(const std::string& address) {
  auto lane = std::make_shared<Lane>();
  std::lock_guard<std::mutex> lock(mutex_);
  std::weak_ptr<Address>& known = addresses_[address];
  lane->address = known.lock();
  if (!lane->address) {
    lane->address = std::make_shared<Address>();
    known = lane->address;
  }
  // Addresses whose lanes are all gone are forgotten now and then.
  if (++lanes_made_ % 1024 == 0) {
    for (auto it = addresses_.begin(); it != addresses_.end();) {
      it = it->second.expired() ? addresses_.erase(it) : std::next(it);
    }
  }
  return Executor(this, std::move(lane));
}

void HandshakePool::post(const std::shared_ptr<Lane>& lane, std::unique_ptr<Job> job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_) {
      lane->jobs.push_back(std::move(job));
      if (!lane->running && !lane->queued) {
        lane->queued = true;
        Address& a = *lane->address;
        a.ready.push_back(lane);
        if (!a.in_turn) {
          a.in_turn = true;
          turns_.push_back(lane->address);
        }
        wake_.notify_one();
      }
    }
  }
  // Dropped (stopping): destroyed here, outside the lock, since what it
  // holds may end a connection.
  job.reset();
}

void HandshakePool::run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stopping_ || !turns_.empty(); });
    if (stopping_) {
      return;
    }
    // The address whose turn it is runs one job of its oldest ready lane,
    // then goes to the back of the line if it has more.
    std::shared_ptr<Address> address = std::move(turns_.front());
    turns_.pop_front();
    std::shared_ptr<Lane> lane = std::move(address->ready.front());
    address->ready.pop_front();
    if (address->ready.empty()) {
      address->in_turn = false;
    } else {
      turns_.push_back(address);
    }
    lane->queued = false;
    lane->running = true;
    std::unique_ptr<Job> job = std::move(lane->jobs.front());
    lane->jobs.pop_front();
    lock.unlock();
    job->run();
    job.reset();
    lock.lock();
    lane->running = false;
    if (!lane->jobs.empty() && !stopping_) {
      lane->queued = true;
      address->ready.push_back(lane);
      if (!address->in_turn) {
        address->in_turn = true;
        turns_.push_back(address);
      }
      wake_.notify_one();
    }
    // The last references to a lane and its jobs go outside the lock.
    lock.unlock();
    lane.reset();
    address.reset();
    lock.lock();
  }
}

void HandshakePool::stop() {
  std::deque<std::shared_ptr<Address>> left;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_ && threads_.empty()) {
      return;
    }
    stopping_ = true;
    wake_.notify_all();
  }
  for (std::thread& t : threads_) {
    if (t.joinable()) {
      t.join();
    }
  }
  threads_.clear();
  // Jobs never run: their lanes let go of them here.
  std::vector<std::unique_ptr<Job>> dropped;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    left.swap(turns_);
    for (const auto& a : left) {
      for (const auto& l : a->ready) {
        for (auto& j : l->jobs) {
          dropped.push_back(std::move(j));
        }
        l->jobs.clear();
      }
      a->ready.clear();
    }
  }
  dropped.clear();
  left.clear();
}
