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

void WorkerPool::finish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    finishing_ = true;
  }
  wake_.notify_all();
  for (std::thread& t : threads_) {
    if (t.joinable()) {
      t.join();
    }
  }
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
    }
    job(worker.get());
  }
}
