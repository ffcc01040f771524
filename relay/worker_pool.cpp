#include "relay/worker_pool.h"

#include "store/kept_connection.h"

WorkerPool::WorkerPool(int threads, Setup setup) : setup_(std::move(setup)) {
  threads_.reserve(static_cast<size_t>(threads));
  for (int i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { run(); });
  }
}

WorkerPool::~WorkerPool() { finish(); }

bool WorkerPool::submit(Job job) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (finishing_) {
      return false;
    }
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
  return true;
}

bool WorkerPool::finish(std::chrono::milliseconds limit) {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    finishing_ = true;
    wake_.notify_all();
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

void WorkerPool::run() {
  // Released at the end of this function, on this thread.
  const std::shared_ptr<KeptConnection> worker = setup_ ? setup_() : nullptr;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return finishing_ || !jobs_.empty(); });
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
