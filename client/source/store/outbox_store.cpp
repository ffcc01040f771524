#include "store/outbox_store.h"

#include "base/log.h"
#include "store/data_logic.h"
#include "store/db_connection.h"
#include "store/relay_actions.h"
#include "store/relay_client.h"
#include "store/request_ledger.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr char kTimeFormat[] = "yyyy-MM-dd HH:mm:ss";

// A failure that says nothing about the sample: the server or the relay
// could not serve it now (its database away, a balancer's error). The
// sample waits for the next forward.
bool passing(const std::exception& e) {
  if (const auto* db = dynamic_cast<const DbError*>(&e)) {
    // Only a data or integrity failure is the sample's own (SQLSTATE 22, 23).
    return !db->sqlstate().startsWith(QLatin1String("22")) && !db->is_integrity_violation();
  }
  if (dynamic_cast<const relay_client::RelayRefused*>(&e) != nullptr) {
    // The relay's own failures are named so by its answer.
    const QString text = error_text(e);
    return text.startsWith(QStringLiteral("중계 서버의 데이터베이스 오류")) ||
           text.startsWith(QStringLiteral("중계 서버 내부 오류"));
  }
  return error_text(e).startsWith(QStringLiteral("HTTP 오류"));
}

TodayRecord as_today(const OutboxEntry& e) {
  TodayRecord r;
  r.lot_no = e.lot_no;
  r.meas_dt = e.measured_at.left(16);
  for (int i = 0; i < 5 && i < e.values.size(); ++i) {
    r.vals[static_cast<size_t>(i)] = data_logic::entry_value(e.values.at(i));
  }
  r.rep_val = e.rep_val;
  r.queued = true;
  return r;
}

}  // namespace

OutboxStore::OutboxStore(std::unique_ptr<DataStore> inner, std::unique_ptr<Outbox> outbox)
    : inner_(std::move(inner)), outbox_(std::move(outbox)) {
  // Saves are split by the store the window calls: this one.
  set_all_group_char_names(inner_->all_group_char_names());
}

bool OutboxStore::unreachable(const std::exception& e) {
  if (dynamic_cast<const relay_client::ExchangeError*>(&e) != nullptr) {
    return true;
  }
  if (dynamic_cast<const relay_client::RelayRefused*>(&e) != nullptr) {
    // The relay answers but cannot reach its database.
    return error_text(e) == QString::fromUtf8(relay_actions::DB_UNREACHABLE_TEXT);
  }
  const auto* db = dynamic_cast<const DbError*>(&e);
  return db != nullptr && db->is_connection_failure();
}

bool OutboxStore::route_away(const std::exception& e) {
  if (!unreachable(e)) {
    return false;
  }
  // A connection found broken is let go: the next call starts on a new one.
  if (dynamic_cast<const DbError*>(&e) != nullptr) {
    inner_->after_failure();
  }
  return true;
}

int OutboxStore::forward() {
  int stored = 0;
  for (const OutboxEntry& e : outbox_->queued()) {
    try {
      const double rep = inner_->save_measurement(e.char_id, e.prd_grp_1, e.worker_id, e.values, e.lot_no, e.memo,
                                                  std::nullopt, e.request_id, e.measured_at)
                             .first;
      outbox_->remove(e.seq);
      forwarded_.append({e.request_id, e.char_id, rep, inner_->last_verdict()});
      ++stored;
    } catch (const std::exception& ex) {
      if (dynamic_cast<const DbError*>(&ex) != nullptr) {
        inner_->after_failure();
      }
      if (unreachable(ex) || passing(ex)) {
        qCDebug(lc_db) << "outbox not forwarded now:" << error_text(ex);
        return stored;
      }
      // Refused for good: kept aside with the reason, never dropped.
      outbox_->refuse(e.seq, error_text(ex));
    }
  }
  return stored;
}

std::pair<double, QString> OutboxStore::save_measurement(int char_id, const QString& prd_grp_1,
                                                         const QString& worker_id, const QVariantList& values,
                                                         const QString& lot_no, const QString& memo,
                                                         const std::optional<QString>& prod,
                                                         const QString& request_id,
                                                         const QString& measured_at) {
  kept_ = false;
  // Refused here, before anything is kept, as the route would refuse it.
  data_logic::check_sample_texts(prd_grp_1, worker_id, lot_no, memo, prod);
  const double rep = data_logic::checked_rep_val(values);
  const QString id = request_id.isEmpty() ? request_ledger::new_id() : request_id;
  const QString at = measured_at.isEmpty() ? QDateTime::currentDateTime().toString(QLatin1String(kTimeFormat))
                                           : measured_at;
  const auto keep = [&] {
    OutboxEntry e;
    e.request_id = id;
    e.char_id = char_id;
    e.prd_grp_1 = prd_grp_1;
    e.worker_id = worker_id;
    e.values = values;
    e.lot_no = lot_no;
    e.memo = memo;
    e.measured_at = at;
    e.rep_val = rep;
    outbox_->add(e);
    kept_ = true;
    return std::pair<double, QString>{rep, lot_no};
  };
  // Samples measured earlier go first; this one waits behind them while
  // they cannot be stored. A product number belongs to the reference
  // save, which is never kept, so a sample with one is not kept either.
  if (!prod && outbox_->queued_count() > 0) {
    forward();
    if (outbox_->queued_count() > 0) {
      return keep();
    }
  }
  try {
    return inner_->save_measurement(char_id, prd_grp_1, worker_id, values, lot_no, memo, prod, id,
                                    measured_at);
  } catch (const std::exception& e) {
    if (prod || !route_away(e)) {
      throw;
    }
    qCDebug(lc_db) << "route not reached, sample kept at the station:" << error_text(e);
    return keep();
  }
}

namespace {

[[noreturn]] void refuse_offline_remeasure(const QString& why) {
  throw SpcError(QStringLiteral("서버에 연결할 수 없어 저장된 측정값을 바꿀 수 없습니다. 재측정은 연결이 "
                                "복구된 뒤 다시 하세요.\n(%1)")
                     .arg(why));
}

}  // namespace

void OutboxStore::delete_cycle_record(int char_id, const QString& prd_grp_1, int cycle_index,
                                      std::optional<qint64> replaced_by_group_id, const QString& request_id) {
  try {
    inner_->delete_cycle_record(char_id, prd_grp_1, cycle_index, replaced_by_group_id, request_id);
  } catch (const std::exception& e) {
    if (!unreachable(e)) {
      throw;
    }
    refuse_offline_remeasure(error_text(e));
  }
}

std::pair<double, QString> OutboxStore::save_replacing(int char_id, const QString& prd_grp_1,
                                                       const QString& worker_id, const QVariantList& values,
                                                       const QString& lot_no, const QString& memo,
                                                       qint64 replaced_group_id, const QString& request_id) {
  kept_ = false;
  // Samples measured earlier go first; while they cannot be stored, this
  // one cannot be either (a re-measure is never kept).
  if (outbox_->queued_count() > 0) {
    forward();
    if (outbox_->queued_count() > 0) {
      refuse_offline_remeasure(QStringLiteral("미전송 측정값 %1건이 먼저 전송되어야 합니다.")
                                   .arg(outbox_->queued_count()));
    }
  }
  try {
    return inner_->save_replacing(char_id, prd_grp_1, worker_id, values, lot_no, memo, replaced_group_id, request_id);
  } catch (const std::exception& e) {
    if (!route_away(e)) {
      throw;
    }
    refuse_offline_remeasure(error_text(e));
  }
}

QList<TodayRecord> OutboxStore::kept_today(int char_id) const {
  const QString today = QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd"));
  QList<TodayRecord> out;
  for (const OutboxEntry& e : outbox_->queued()) {
    if (e.char_id == char_id && e.measured_at.startsWith(today)) {
      out.prepend(as_today(e));
    }
  }
  return out;
}

QList<StoredSample> OutboxStore::load_recent_samples(int char_id, int limit) {
  data_logic::check_recent_limit(limit);
  QList<StoredSample> kept;
  for (const OutboxEntry& e : outbox_->queued()) {
    if (e.char_id != char_id) {
      continue;
    }
    StoredSample s;
    s.group_id = -e.seq;
    s.measure_dt = e.measured_at;
    for (int i = 0; i < 10 && i < e.values.size(); ++i) {
      s.vals[static_cast<size_t>(i)] = data_logic::entry_value(e.values.at(i));
    }
    s.rep_val = e.rep_val;
    kept.append(s);
  }
  QList<StoredSample> window;
  try {
    window = inner_->load_recent_samples(char_id, limit);
    last_window_.insert(char_id, window);
  } catch (const std::exception& e) {
    if (!route_away(e)) {
      throw;
    }
    window = last_window_.value(char_id);
    if (window.isEmpty() && kept.isEmpty()) {
      throw;
    }
  }
  window.append(kept);
  return window.mid(std::max<qsizetype>(0, window.size() - limit));
}

ControlPlan OutboxStore::load_control_plan(int char_id) {
  try {
    ControlPlan plan = inner_->load_control_plan(char_id);
    last_plan_.insert(char_id, plan);
    return plan;
  } catch (const std::exception& e) {
    if (!route_away(e)) {
      throw;
    }
    return last_plan_.value(char_id);
  }
}

QList<TodayRecord> OutboxStore::load_today_records(int char_id) {
  QList<TodayRecord> kept = kept_today(char_id);
  const QList<TodayRecord> stored = inner_->load_today_records(char_id);
  kept.append(stored.mid(0, std::max<qsizetype>(0, 10 - kept.size())));
  return kept;
}

QList<TodayRecord> OutboxStore::load_today_cycles(int char_id) {
  QList<TodayRecord> cycles = inner_->load_today_cycles(char_id);
  QList<TodayRecord> kept = kept_today(char_id);
  std::reverse(kept.begin(), kept.end());  // oldest first, after the stored ones
  cycles.append(kept);
  return cycles.mid(0, 5);
}
