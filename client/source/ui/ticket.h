#pragma once

#include "store/store_client.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <utility>

// The newest store request of one purpose (a panel's history, a dialog's
// list): ask() sends a call through the store client; its answer or failure
// runs only while it is still the newest of this purpose and the receiver is
// there. A later ask() or a drop() makes the one out stale: its answer is
// dropped when it comes.
//
//   RequestTicket history_{client, this};
//   history_.ask([id](DataStore& s) { return s.load_today(id); },
//                [this](QList<TodayRecord> rows) { fill(rows); },
//                [this](const QString& error) { show_failure(error); });
//
// UI thread only. A copy shares the purpose with its original.
class RequestTicket {
 public:
  RequestTicket(StoreClient& client, QObject* receiver)
      : client_(&client), receiver_(receiver), state_(std::make_shared<State>()) {}

  // Sends job (it takes DataStore& or StudyStore&, StoreClient::call);
  // done(result) or done() and fail(text) run on the UI thread while this is
  // the newest request. The one out before is dropped.
  template <typename Job, typename Done>
  void ask(Job job, Done done, std::function<void(const QString&)> fail = {}) {
    ask(std::move(job), std::move(done), std::move(fail), {});
  }

  // As above; then settled() runs once the request is answered, done or
  // failed, also when the answer is stale and dropped (not once the
  // receiver is gone).
  template <typename Job, typename Done>
  void ask(Job job, Done done, std::function<void(const QString&)> fail, std::function<void()> settled) {
    const quint64 mine = ++state_->newest;
    state_->out = true;
    std::shared_ptr<State> state = state_;
    const auto current = [state, mine] {
      if (state->newest != mine) {
        return false;
      }
      state->out = false;
      return true;
    };
    client_->call(
        receiver_, std::move(job),
        [current, done = std::move(done), settled](auto&&... result) mutable {
          if (current()) {
            done(std::forward<decltype(result)>(result)...);
          }
          if (settled) {
            settled();
          }
        },
        [current, fail = std::move(fail), settled](const QString& error) {
          if (current() && fail) {
            fail(error);
          }
          if (settled) {
            settled();
          }
        });
  }

  // Drops the answer of the request out, if any.
  void drop() {
    ++state_->newest;
    state_->out = false;
  }

  // A request is out and not yet answered.
  bool waiting() const { return state_->out; }

  StoreClient& client() const { return *client_; }

 private:
  struct State {
    quint64 newest = 0;
    bool out = false;
  };
  StoreClient* client_;
  QObject* receiver_;
  std::shared_ptr<State> state_;
};
