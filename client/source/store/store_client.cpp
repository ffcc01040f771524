#include "store/store_client.h"

#include "base/log.h"
#include "store/outbox_store.h"

#include <QTimer>

#include <atomic>

// Owns the store on the worker thread; runs posted work with it, and
// forwards the outbox while it holds samples.
class StoreClient::Worker : public QObject {
 public:
  Worker(StoreClient* client, Factory make_store, StudyFactory make_studies, QString outbox_path)
      : client_(client),
        make_store_(std::move(make_store)),
        make_studies_(std::move(make_studies)),
        outbox_path_(std::move(outbox_path)) {}

  void run(const std::function<void(DataStore&, StudyStore&)>& work) {
    if (stopping_) {
      return;
    }
    if (!store_) {
      make_stores();
      forward();  // what an earlier run kept, whoever logs in now
    }
    work(*store_, *studies_);
    report();
  }

  // Called from the owner's thread: calls not yet begun are skipped.
  void stop() { stopping_ = true; }

 private:
  void make_stores() {
    std::unique_ptr<DataStore> inner = make_store_();
    studies_ = make_studies_();
    if (outbox_path_.isEmpty()) {
      store_ = std::move(inner);
      return;
    }
    try {
      auto kept = std::make_unique<OutboxStore>(std::move(inner), std::make_unique<Outbox>(outbox_path_));
      outbox_ = kept.get();
      store_ = std::move(kept);
    } catch (const SpcError& e) {
      // Without its file the station still works, only not through an outage.
      qCWarning(lc_db) << "outbox not available:" << e.message();
      store_ = std::move(inner);
    }
  }

  void forward() {
    if (outbox_ == nullptr || stopping_) {
      return;
    }
    try {
      if (outbox_->outbox().queued_count() > 0) {
        outbox_->forward();
      }
    } catch (const SpcError& e) {
      qCWarning(lc_db) << "outbox not forwarded:" << e.message();
    }
    report();
  }

  // Tells the client the outbox's counts, and keeps forwarding while
  // samples wait.
  void report() {
    if (outbox_ == nullptr) {
      return;
    }
    int queued = 0;
    int refused = 0;
    try {
      queued = outbox_->outbox().queued_count();
      refused = outbox_->outbox().refused_count();
    } catch (const SpcError& e) {
      qCWarning(lc_db) << "outbox not read:" << e.message();
      return;
    }
    StoreClient* client = client_;
    QList<ForwardedSample> forwarded = outbox_->take_forwarded();
    QMetaObject::invokeMethod(
        client,
        [client, queued, refused, forwarded = std::move(forwarded)] {
          if (!forwarded.isEmpty()) {
            emit client->samples_forwarded(forwarded);
          }
          client->set_outbox_counts(queued, refused);
        },
        Qt::QueuedConnection);
    if (queued > 0) {
      if (!timer_) {
        timer_ = std::make_unique<QTimer>();
        timer_->setSingleShot(true);
        QObject::connect(timer_.get(), &QTimer::timeout, this, [this] { forward(); });
      }
      if (!timer_->isActive()) {
        timer_->start(FORWARD_INTERVAL_MS);
      }
    }
  }

  std::atomic<bool> stopping_{false};
  StoreClient* client_;  // outlives the worker (its destructor waits)
  Factory make_store_;
  StudyFactory make_studies_;
  QString outbox_path_;
  std::unique_ptr<DataStore> store_;
  OutboxStore* outbox_ = nullptr;  // store_ itself, when it keeps an outbox
  std::unique_ptr<StudyStore> studies_;
  std::unique_ptr<QTimer> timer_;  // made on the worker thread
};

StoreClient::StoreClient(Factory make_store, StudyFactory make_studies, bool via_relay, QString outbox_path,
                         QObject* parent)
    : QObject(parent),
      worker_(new Worker(this, std::move(make_store), std::move(make_studies), std::move(outbox_path))),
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

void StoreClient::set_outbox_counts(int queued, int refused) {
  if (queued == outbox_queued_ && refused == outbox_refused_ && outbox_reported_) {
    return;
  }
  outbox_reported_ = true;
  outbox_queued_ = queued;
  outbox_refused_ = refused;
  emit outbox_changed(queued, refused);
}

void StoreClient::set_actor(const QString& user_id) {
  post([user_id](DataStore& store, StudyStore&) { store.set_actor(user_id); });
}
