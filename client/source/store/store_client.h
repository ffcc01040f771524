#pragma once

#include "base/spc_error.h"
#include "store/data_store.h"
#include "store/db_connection.h"
#include "store/study_store.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QThread>

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

// Runs the calls of one data store on a worker thread of its own, one after
// another in the order they were asked for, so that no window waits on a
// database or a relay.
//
// Each call returns a ticket. Its result (or the failure's text) comes back
// on the caller's thread, through the receiver's event loop: the done or
// fail function runs there unless the receiver is gone, and the signal
// finished or failed carries the ticket. A window that no longer wants an
// answer (a history for a characteristic no longer selected) compares the
// ticket with the one it keeps and drops it.
//
// A job takes either the data store (DataStore&) or the Gage R&R requests
// (StudyStore&). Both are made on the worker thread by their factories, at
// their first call, and live and die there: their connections never cross
// threads. After a database error the data store lets go of its kept
// connection (DataStore::after_failure).
//
// Threads: the client itself is made, used and destroyed on one thread (the
// UI thread); only the jobs run on the worker. Destroying the client drops
// calls not yet begun and waits for the running one, which the route's
// time-outs bound.
class StoreClient : public QObject {
  Q_OBJECT

 public:
  using Ticket = quint64;
  using Factory = std::function<std::unique_ptr<DataStore>()>;
  using StudyFactory = std::function<std::unique_ptr<StudyStore>()>;

  // outbox_path: the station's outbox file (Outbox); when given, the data
  // store keeps sample saves there while the route cannot be reached
  // (OutboxStore) and the worker forwards them: at its first call, and every
  // FORWARD_INTERVAL_MS while samples wait.
  StoreClient(Factory make_store, StudyFactory make_studies, bool via_relay,
              QString outbox_path = QString(), QObject* parent = nullptr);

  static constexpr int FORWARD_INTERVAL_MS = 10000;
  ~StoreClient() override;

  StoreClient(const StoreClient&) = delete;
  StoreClient& operator=(const StoreClient&) = delete;

  // True for the relay route (the windows name their route).
  bool via_relay() const { return via_relay_; }

  // Runs job(store) on the worker, store being the DataStore or the
  // StudyStore as job takes it. done(result) — or done() for a job
  // without result — and fail(text) run on this thread, through receiver,
  // unless receiver is gone by then. Returns the call's ticket.
  template <typename Job, typename Done>
  Ticket call(QObject* receiver, Job job, Done done,
              std::function<void(const QString&)> fail = {});

  // Names the actor of later changes (in order with the calls).
  void set_actor(const QString& user_id);

  // Calls asked for and not yet answered.
  int pending() const { return pending_; }

  // The outbox as last reported by the worker: samples waiting, and samples
  // refused for good.
  int outbox_queued() const { return outbox_queued_; }
  int outbox_refused() const { return outbox_refused_; }

 signals:
  void finished(quint64 ticket);
  void failed(quint64 ticket, const QString& message);
  // Kept samples the worker forwarded and the route stored, in order.
  void samples_forwarded(const QList<ForwardedSample>& samples);
  // The outbox's counts changed (or were read for the first time).
  void outbox_changed(int queued, int refused);

 private:
  // Queues work to run on the worker with the stores.
  void post(std::function<void(DataStore&, StudyStore&)> work);
  Ticket begin();
  void end(Ticket ticket, const QString* failure);
  void set_outbox_counts(int queued, int refused);

  class Worker;
  QThread thread_;
  Worker* worker_ = nullptr;  // lives on thread_
  bool via_relay_ = false;
  Ticket last_ticket_ = 0;
  int pending_ = 0;
  int outbox_queued_ = 0;
  int outbox_refused_ = 0;
  bool outbox_reported_ = false;
};

template <typename Job, typename Done>
StoreClient::Ticket StoreClient::call(QObject* receiver, Job job, Done done,
                                      std::function<void(const QString&)> fail) {
  constexpr bool kData = std::is_invocable_v<Job, DataStore&>;
  using Store = std::conditional_t<kData, DataStore, StudyStore>;
  using Result = std::invoke_result_t<Job, Store&>;
  const Ticket ticket = begin();
  // The client outlives every job it runs (its destructor waits for the
  // worker), so the job may post back to it; an answer posted to a client
  // or a receiver that is gone is dropped by the event loop or here.
  StoreClient* self = this;
  QPointer<QObject> to(receiver);
  post([self, to, ticket, job = std::move(job), done = std::move(done),
        fail = std::move(fail)](DataStore& data, StudyStore& studies) mutable {
    auto answer = [self, to, ticket](std::function<void()> deliver, std::optional<QString> failure) {
      QMetaObject::invokeMethod(
          self,
          [self, to, ticket, deliver = std::move(deliver), failure]() {
            if (to) {
              deliver();
            }
            self->end(ticket, failure ? &*failure : nullptr);
          },
          Qt::QueuedConnection);
    };
    Store* store = nullptr;
    if constexpr (kData) {
      store = &data;
    } else {
      store = &studies;
    }
    try {
      if constexpr (std::is_void_v<Result>) {
        job(*store);
        answer([done = std::move(done)]() mutable { done(); }, std::nullopt);
      } else {
        auto result = std::make_shared<Result>(job(*store));
        answer([done = std::move(done), result]() mutable { done(std::move(*result)); }, std::nullopt);
      }
    } catch (const std::exception& e) {
      if (dynamic_cast<const DbError*>(&e) != nullptr) {
        data.after_failure();
      }
      const QString text = error_text(e);
      answer([fail, text] {
        if (fail) {
          fail(text);
        }
      }, text);
    }
  });
  return ticket;
}
