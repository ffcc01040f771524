#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A fixed number of threads that run submitted jobs in order of arrival.
//
// Threads: submit() may be called from any thread. Each worker thread calls
// the setup function once when it starts and keeps what it returns until
// the thread ends, so that per-thread resources (a database connection)
// are made, used and released on their own thread. finish() runs every job
// already submitted, then joins the threads; later submissions are dropped.
class WorkerPool {
 public:
  using Setup = std::function<std::shared_ptr<void>()>;

  WorkerPool(int threads, Setup setup);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once finish() has begun (the job is dropped).
  bool submit(std::function<void()> job);
  void finish();

 private:
  void run();

  Setup setup_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
};
