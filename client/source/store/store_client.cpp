#include "store/store_client.h"

#include "base/log.h"

#include <atomic>

// Owns the store on the worker thread; runs posted work with it.
class StoreClient::Worker : public QObject {
 public:
  Worker(Factory make_store, StudyFactory make_studies)
      : make_store_(std::move(make_store)), make_studies_(std::move(make_studies)) {}

  void run(const std::function<void(DataStore&, StudyStore&)>& work) {
    if (stopping_) {
      return;
    }
    if (!store_) {
      store_ = make_store_();
      studies_ = make_studies_();
    }
    work(*store_, *studies_);
  }

  // Called from the owner's thread: calls not yet begun are skipped.
  void stop() { stopping_ = true; }

 private:
  std::atomic<bool> stopping_{false};
  Factory make_store_;
  StudyFactory make_studies_;
  std::unique_ptr<DataStore> store_;
  std::unique_ptr<StudyStore> studies_;
};

StoreClient::StoreClient(Factory make_store, StudyFactory make_studies, bool via_relay,
                         QObject* parent)
    : QObject(parent),
      worker_(new Worker(std::move(make_store), std::move(make_studies))),
      via_relay_(via_relay) {
  thread_.setObjectName(QStringLiteral("spc-store"));
  worker_->moveToThread(&thread_);
  // The worker, and with it the store and its connections, is destroyed on
  // its own thread as the thread ends.
  connect(&thread_, &QThread::finished, worker_, &QObject::deleteLater);
  thread_.start();
}

StoreClient::~StoreClient() {
  // Calls not begun are dropped with the thread's event queue; the running
  // one ends within its route's time-out.
  worker_->stop();
  thread_.quit();
  thread_.wait();
}

void StoreClient::post(std::function<void(DataStore&, StudyStore&)> work) {
  Worker* worker = worker_;
  QMetaObject::invokeMethod(
      worker, [worker, work = std::move(work)] { worker->run(work); }, Qt::QueuedConnection);
}

StoreClient::Ticket StoreClient::begin() {
  ++pending_;
  return ++last_ticket_;
}

void StoreClient::end(Ticket ticket, const QString* failure) {
  --pending_;
  if (failure != nullptr) {
    qCDebug(lc_db) << "store call" << ticket << "failed:" << *failure;
    emit failed(ticket, *failure);
  } else {
    emit finished(ticket);
  }
}

void StoreClient::set_actor(const QString& user_id) {
  post([user_id](DataStore& store, StudyStore&) { store.set_actor(user_id); });
}
