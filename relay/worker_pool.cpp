#include "relay/worker_pool.h"

#include "store/kept_connection.h"

#include <algorithm>

WorkerPool::WorkerPool(int threads, Setup setup) : setup_(std::move(setup)) {
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    slots_.push_back(std::make_unique<Slot>());
  }
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this, slot = slots_[static_cast<size_t>(i)].get()] { run(*slot); });
  }
}

WorkerPool::~WorkerPool() { finish(); }

bool WorkerPool::submit(Job job) {
  Slot* called = nullptr;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) {
      return false;
    }
    jobs_.push_back(std::move(job));
    if (!idle_slots_.empty()) {
      called = idle_slots_.back();
      idle_slots_.pop_back();
      called->called = true;
    }
  }
  // With no worker waiting, every one is busy or already called, and each
  // looks at the queue before it waits again.
  if (called) {
    called->wake.notify_one();
  }
  return true;
}

bool WorkerPool::finish(std::chrono::milliseconds limit) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finishing_ = true;
    for (const auto& slot : slots_) {
      slot->wake.notify_one();
    }
    const auto done = [this] { return jobs_.empty() && running_ == 0; };
    if (limit == std::chrono::milliseconds::max()) {
      idle_.wait(lock, done);
    } else if (!idle_.wait_for(lock, limit, done)) {
      // A job hangs (a database that does not answer): its thread is left
      // to the end of the process.
      for (std::thread& t : threads_) {
        if (t.joinable()) {
          t.detach();
        }
      }
      return false;
    }
  }
  for (std::thread& t : threads_) {
    if (t.joinable()) {
      t.join();
    }
  }
  return true;
}

void WorkerPool::run(Slot& me) {
  // Released at the end of this function, on this thread.
  const std::shared_ptr<KeptConnection> worker = setup_ ? setup_() : nullptr;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      while (jobs_.empty() && !finishing_) {
        me.called = false;
        idle_slots_.push_back(&me);
        me.wake.wait(lock, [&] { return me.called || finishing_; });
        // Woken by finish(): no longer waiting.
        idle_slots_.erase(std::remove(idle_slots_.begin(), idle_slots_.end(), &me), idle_slots_.end());
      }
      if (jobs_.empty()) {
        return;  // finishing and nothing left
      }
      job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
    }
    job(worker.get());
    {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    idle_.notify_all();
  }
}
