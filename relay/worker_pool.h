#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class KeptConnection;

// A fixed number of threads that run submitted jobs in order of arrival.
// A job goes to the worker that became idle last: under a light load the
// same thread, with its connection and the database backend behind it still
// warm, answers request after request, instead of the one that waited
// longest.
//
// Threads: submit() may be called from any thread. Each worker thread calls
// the setup function once when it starts and keeps what it returns (its
// database connection, or null) until the thread ends, so that it is made,
// used and released on its own thread; every job the thread runs is handed
// it. finish() runs every job already submitted, then joins the threads;
// later submissions are dropped.
class WorkerPool {
 public:
  using Setup = std::function<std::shared_ptr<KeptConnection>()>;
  using Job = std::function<void(KeptConnection* worker)>;

  WorkerPool(int threads, Setup setup);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // False once finish() has begun (the job is dropped).
  bool submit(Job job);
  // Runs the jobs submitted so far and joins the threads; false, with the
  // threads left running detached, when they are not done within limit.
  bool finish(std::chrono::milliseconds limit = std::chrono::milliseconds::max());

 private:
  // A worker thread's own wake-up: called by submit() or finish().
  struct Slot {
    std::condition_variable wake;
    bool called = false;
  };

  void run(Slot& me);

  Setup setup_;
  std::mutex mutex_;
  std::deque<Job> jobs_;
  std::vector<std::unique_ptr<Slot>> slots_;  // one per thread
  std::vector<Slot*> idle_slots_;             // the workers waiting, the last idle last
  int running_ = 0;
  std::condition_variable idle_;
  bool finishing_ = false;
  std::vector<std::thread> threads_;
};
