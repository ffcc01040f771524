/*
 * Runs a five-row measuring grid: a row's button starts a run of the instrument session, readings
 * fill the row one by one, and the finished or partly filled row goes to the store. Control moves
 * through signals and callbacks, so a few shared fields hold it together: _active_cycle reserves
 * the grid for one row, collection_run_ tells this grid's session signals from others, and saving_
 * keeps a second save out. No row can start until the first load of today's samples has been
 * answered. After a save the verdict is drawn at once, the history is refreshed, and a short timer
 * redraws the rows from storage.
 */
#include "ui/cycle_auto_layout.h"

#include "store/sample_verdict.h"

#include "stats/rep_val.h"
#include "store/data_store.h"
#include "store/request_ledger.h"
#include "store/store_client.h"
#include "drivers/driver_manager.h"
#include "base/log.h"
#include "base/spc_error.h"
#include "instrument/instrument_session.h"
#include "ui/busy_cursor.h"
#include "ui/cycle_grid_kit.h"
#include "ui/figures.h"
#include "ui/input_host.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <memory>
#include <utility>

namespace {

// CycleRow holds exactly five value labels, and the texts "%1/5 수신" and "오늘 5차 측정" spell the
// counts out, so these constants cannot be changed on their own.
constexpr int kRows = 5;
constexpr int kValues = 5;
constexpr int kCellHeight = 34;

// The phases of a value cell (its property cell, style sheet): idle,
// collecting (its row waits for readings), received, restored (stored
// earlier), ok or bad (saved in this run, by the sample's verdict).
void set_cell(QLabel* l, const char* phase) { style::set_state(l, "cell", QString::fromLatin1(phase)); }

const QString kPartialNote = QStringLiteral("(3개 이하: 단순 평균 적용)");

}  // namespace

// The host must already have a current characteristic, since cur_char() is dereferenced here.
// char_ is a copy, so the grid goes on judging and saving against the characteristic it was built
// for even if the host's selection moves on.
AutoCycleLayout::AutoCycleLayout(InputHost* host, QWidget* parent)
    : InputLayout(InputLayoutKind::N5Auto, parent),
      host_(host),
      session_(&host->session()),
      char_(*host->cur_char()),
      restore_(host->store(), this) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(8);

  lay->addLayout(cycle_ui::title_row(kind(), char_.char_name, this));
  lay->addWidget(style::make_separator(this));

  auto* fields = new QHBoxLayout();
  fields->setSpacing(10);
  cycle_ui::add_lot_and_memo(fields, &inp_lot, &inp_memo, this);
  lay->addLayout(fields);

  auto* grid = new QGridLayout();
  grid->setSpacing(5);
  // Columns 1 to 6 (five values and the representative value) share the spare width equally; the
  // button column 0 and the status column 7 get no stretch.
  for (int col = 1; col <= 6; ++col) {
    grid->setColumnStretch(col, 1);
  }
  cycle_ui::add_header(grid,
                       {QStringLiteral("차수"), QStringLiteral("VAL 1"), QStringLiteral("VAL 2"),
                        QStringLiteral("VAL 3"), QStringLiteral("VAL 4"), QStringLiteral("VAL 5"),
                        cycle_ui::rep_header(char_.unit), QStringLiteral("상태")},
                       this);
  for (int i = 0; i < kRows; ++i) {
    // Row 0 of the layout holds the header, so the one-based number serves as both the layout row
    // and the number the operator sees, while _cycle_rows and the handlers use the zero-based i.
    const int n = i + 1;
    CycleRow r;
    r.btn = new QPushButton(QStringLiteral("%1차 측정").arg(n), this);
    r.btn->setObjectName(QStringLiteral("btn_cycle_%1").arg(n));
    r.btn->setFixedSize(72, kCellHeight);
    r.btn->setCursor(Qt::PointingHandCursor);
    style::set_look(r.btn, "primary");
    r.btn->setEnabled(false);  // until today's samples are in
    connect(r.btn, &QPushButton::clicked, this, [this, i] { _on_button(i); });
    grid->addWidget(r.btn, n, 0);
    for (int k = 0; k < kValues; ++k) {
      auto* v = new QLabel(QStringLiteral("-"), this);
      v->setObjectName(QStringLiteral("lbl_cycle_val_%1_%2").arg(n).arg(k + 1));
      v->setFixedHeight(kCellHeight);
      v->setAlignment(Qt::AlignCenter);
      v->setFont(style::font(10));
      set_cell(v, "idle");
      r.val_labels[static_cast<size_t>(k)] = v;
      grid->addWidget(v, n, k + 1);
    }
    r.rep_label = style::label(QStringLiteral("-"), true, 10, QStringLiteral("#0073b7"), this);
    r.rep_label->setObjectName(QStringLiteral("lbl_cycle_rep_%1").arg(n));
    r.rep_label->setFixedHeight(kCellHeight);
    r.rep_label->setAlignment(Qt::AlignCenter);
    style::set_state(r.rep_label, "part", QStringLiteral("rep"));
    grid->addWidget(r.rep_label, n, 6);
    r.status_label = style::label(QString(), false, 12, QStringLiteral("#333"), this);
    r.status_label->setObjectName(QStringLiteral("lbl_cycle_status_%1").arg(n));
    r.status_label->setFixedHeight(kCellHeight);
    r.status_label->setAlignment(Qt::AlignCenter);
    grid->addWidget(r.status_label, n, 7);
    _cycle_rows.append(r);
  }
  lay->addLayout(grid);

  lbl_alert = style::label(QString(), false, 11, QStringLiteral("#333"), this);
  lbl_alert->setObjectName(QStringLiteral("lbl_alert"));
  lbl_alert->setAlignment(Qt::AlignCenter);
  lay->addWidget(lbl_alert);
  btn_reload = cycle_ui::reload_button(this);
  connect(btn_reload, &QPushButton::clicked, this, &AutoCycleLayout::_restore_today_cycles);
  lay->addWidget(btn_reload, 0, Qt::AlignCenter);
  lay->addStretch();

  redraw_timer_ = new QTimer(this);
  redraw_timer_->setSingleShot(true);
  redraw_timer_->setInterval(kRedrawDelayMs);
  connect(redraw_timer_, &QTimer::timeout, this, &AutoCycleLayout::_restore_today_cycles);
  // The window let go of the instrument (another instrument, a new
  // connection test): a collection reading from it ends here.
  connect(session_, &InstrumentSession::released, this, &AutoCycleLayout::_stop_collection);
  // Run 0 stands for no collection, so it is ruled out separately: comparing alone would let a
  // signal with run 0 match an idle grid.
  connect(session_, &InstrumentSession::value, this, [this](quint64 run, double v) {
    if (run != 0 && run == collection_run_) {
      _on_cycle_value(v);
    }
  });
  connect(session_, &InstrumentSession::values, this, [this](quint64 run, const QList<double>&) {
    if (run == 0 || run != collection_run_) {
      return;  // a collection cancelled meanwhile
    }
    // Cleared before saving, so that _collecting() is false from here on and a late signal of this
    // run can no longer add values or report a failure while the row is being saved.
    collection_run_ = 0;
    _save_cycle(collection_row_);
  });
  connect(session_, &InstrumentSession::failed, this, [this](quint64 run, const QString& msg) {
    if (run != 0 && run == collection_run_) {
      collection_run_ = 0;
      _on_cycle_fail(msg);
    }
  });

  _restore_today_cycles();
}

AutoCycleLayout::~AutoCycleLayout() {
  // Without a word to the operator: the window is gone or going.
  // The window may be half destroyed here: only the session is touched,
  // through its guarded pointer.
  ended_ = true;
  _release_reader(kCancelWaitMs);
}

void AutoCycleLayout::end_run() {
  if (ended_) {
    return;
  }
  ended_ = true;
  // A redraw still waiting from the last save must not fire after the run has ended.
  redraw_timer_->stop();
  _stop_collection();
}

// Serves both end_run() and the session's released signal. The row and its values are looked at
// after the reader has been let go, and a row that is already being saved is left to the save
// chain, which clears _active_cycle and saving_ itself.
void AutoCycleLayout::_stop_collection() {
  const int row = _active_cycle;
  if (_collecting()) {
    const BusyCursor busy;
    _release_reader(kCancelWaitMs);
  }
  collection_run_ = 0;
  if (row < 0 || saving_) {
    return;  // nothing collecting, or a save under way finishes by itself
  }
  const auto k = _cycle_rows.at(row).collected.size();
  // The row is made idle before the box opens, so the grid is consistent while the box is up, and
  // no member is touched after it closes.
  _set_idle_button(row);
  _active_cycle = -1;
  if (k > 0) {
    // Values of a collection the operator did not finish are never saved
    // behind the operator's back.
    message_box::information(
        host_->dialog_parent(), QStringLiteral("측정 중단"),
        QStringLiteral("%1 측정이 중단되었습니다.\n수신된 %2개 값은 저장되지 않았습니다.")
            .arg(_cycle_label(row))
            .arg(k));
  }
}

// ----------------------------------------------------------------- restore

void AutoCycleLayout::_restore_today_cycles() {
  // The rows belong to char_. Once the host shows another characteristic or none, a delayed redraw
  // or a reload click has nothing to do here.
  if (ended_ || !host_->cur_char() || host_->cur_char()->char_id != char_.char_id) {
    return;
  }
  btn_reload->hide();
  restore_.ask(
      [id = char_.char_id](DataStore& s) { return s.load_today_cycles(id); },
      [this](QList<TodayRecord> records) {
        if (!ended_) {
          // Only the first successful load opens the buttons. It also wipes the failure text that
          // an earlier unsuccessful attempt may have left on the alert line.
          if (!loaded_) {
            loaded_ = true;
            lbl_alert->clear();
            style::set_state(lbl_alert, style::VERDICT, QString());
            for (int i = 0; i < kRows; ++i) {
              if (i != _active_cycle) {
                _cycle_rows[i].btn->setEnabled(true);
              }
            }
          }
          _show_today_cycles(records);
        }
      },
      [this](const QString& error) {
        if (loaded_) {
          // A reload after a save: the rows already show what is stored.
          qCDebug(lc_ui) << "today's cycles not reloaded:" << error;
          return;
        }
        // Not an empty day: what is stored is unknown, so no cycle starts.
        lbl_alert->setText(cycle_ui::load_failed_text(error));
        style::set_state(lbl_alert, style::VERDICT, QString::fromLatin1(cycle_ui::FAILURE));
        lbl_alert->setWordWrap(true);
        btn_reload->show();
      });
}

// Stored samples are placed by position: records.at(0) goes to the first row, and records after
// the fifth are not shown. With two records, rows 0 and 1 are filled, the button at index 2 gets
// the "next" look, and the alert line says that 2 are complete and the 3rd is due. With no
// records, the first button is marked and the alert line stays as it is.
void AutoCycleLayout::_show_today_cycles(const QList<TodayRecord>& records) {
  const int k = std::min(static_cast<int>(records.size()), kRows);
  for (int i = 0; i < k; ++i) {
    if (i == _active_cycle) {
      continue;  // a collection started meanwhile keeps its row
    }
    _show_stored(i, records.at(i));
  }
  // An active row is skipped because its button is then the cancel button, whose look must stay.
  if (k < kRows && k != _active_cycle) {
    // The first button after the stored cycles: the one to press next.
    style::set_look(_cycle_rows[k].btn, "next");
  }
  if (k == kRows) {
    cycle_ui::show_progress(lbl_alert,
                            QStringLiteral("✅ 오늘 5차 측정이 모두 완료되었습니다. 재측정 시 버튼을 클릭하세요."),
                            cycle_ui::ALL_DONE);
  } else if (k > 0) {
    cycle_ui::show_progress(lbl_alert,
                            QStringLiteral("📋 오늘 %1차까지 완료. %2차 측정을 진행하세요.").arg(k).arg(k + 1),
                            cycle_ui::PROGRESS);
  }
}

// Fills a row from a record and makes its button offer a re-measurement. Values missing from the
// record are skipped: their labels keep what they showed, and collected gets only the values
// present, so a sample of three leaves three entries. Without a representative value, its label
// and the status stay unchanged.
void AutoCycleLayout::_show_stored(int row, const TodayRecord& rec) {
  CycleRow& r = _cycle_rows[row];
  r.collected.clear();
  for (int v = 0; v < kValues; ++v) {
    const std::optional<double>& value = rec.vals[static_cast<size_t>(v)];
    if (value) {
      QLabel* l = r.val_labels[static_cast<size_t>(v)];
      l->setText(figures::reading(*value));
      set_cell(l, "restored");
      cycle_ui::mark_beyond(l, sample_verdict::value_beyond(*value, char_));
      r.collected.append(*value);
    }
  }
  if (rec.rep_val) {
    const bool out = sample_verdict::out_of_spec(rec, char_);
    r.rep_label->setText(figures::column(*rec.rep_val));
    cycle_ui::show_rep_stored(r.rep_label, out, false);
    r.status_label->setText(out ? QStringLiteral("❌") : QStringLiteral("✅"));
  }
  r.btn->setText(QStringLiteral("%1차 재측정").arg(row + 1));
  r.btn->setEnabled(true);
  r.saved = true;
  // When _cancel_cycle redraws a row, rec refers to the contents of this very optional. Resetting
  // r.stored earlier in this method would destroy the record while it is being read.
  r.stored = rec;
}

// ------------------------------------------------------------- collecting

void AutoCycleLayout::_on_button(int row) {
  if (_cycle_rows.at(row).action == Action::Cancel) {
    _cancel_cycle(row);
  } else {
    _trigger_cycle(row);
  }
}

// Reserves the grid for this row and starts a session run. Only the collected values and the
// labels are wiped; saved and stored stay, because a cancel redraws the old sample from them and a
// save needs them to know what to replace.
void AutoCycleLayout::_trigger_cycle(int row) {
  if (ended_) {
    return;
  }
  if (!session_ || !session_->driver()) {
    message_box::warning(host_->dialog_parent(), QStringLiteral("연결 필요"),
                         QStringLiteral("먼저 연결 테스트를 실행하세요."));
    return;
  }
  // _active_cycle stays set through a save as well, until the alert check has answered. Another
  // row therefore cannot start during a collection, an open question about partial values, or a
  // save.
  if (_active_cycle >= 0) {
    message_box::warning(host_->dialog_parent(), QStringLiteral("측정 중"),
                         QStringLiteral("%1 측정이 진행 중입니다.").arg(_cycle_label(_active_cycle)));
    return;
  }
  _active_cycle = row;
  CycleRow& r = _cycle_rows[row];
  r.collected.clear();
  _reset_values(row, "collecting");
  r.status_label->setText(QStringLiteral("⏳"));

  QString mode = QStringLiteral("passive");
  try {
    mode = driver_manager::get_collect_mode(host_->selected_instrument_id());
  } catch (const std::exception& e) {
    // An unreadable registry: read without pauses, as for the instruments that send by themselves.
    qCDebug(lc_ui) << "collection mode unknown, passive:" << error_text(e);
  }
  // The row is remembered beside the run number because the session's completion signal carries
  // only the run and the values; the handler passes this row to _save_cycle.
  collection_row_ = row;
  collection_run_ = session_->start_collection(kValues, mode, kIntervalMs, timeout_sec_);
  _set_cancel_button(row, QStringLiteral("취소"));
}

// Appends one reading and redraws the row as it grows. On the third reading k is 3, the label at
// index 2 is filled and the button reads "3/5 수신", while its action remains Cancel. Readings
// beyond the fifth are dropped, since there is no label for them.
void AutoCycleLayout::_on_cycle_value(double val) {
  if (_active_cycle < 0) {
    return;
  }
  CycleRow& r = _cycle_rows[_active_cycle];
  if (r.collected.size() >= kValues) {
    return;
  }
  r.collected.append(val);
  const auto k = r.collected.size();
  QLabel* l = r.val_labels[static_cast<size_t>(k - 1)];
  l->setText(figures::reading(val));
  set_cell(l, "received");
  r.btn->setText(QStringLiteral("%1/5 수신").arg(k));
  QVariantList values;
  for (double v : r.collected) {
    values << v;
  }
  // This is a preview over the values so far. _finish_save later overwrites it with the value the
  // save returned.
  if (const std::optional<double> rep = data_logic::calc_rep_val(values)) {
    r.rep_label->setText(figures::column(*rep));
  }
}

// Ends a run that failed. With no values the row goes back to idle and the reason is shown; with
// at least one, the operator decides whether the partial sample is saved. During that question
// _active_cycle still names the row, which keeps the other rows from starting.
void AutoCycleLayout::_on_cycle_fail(const QString& msg) {
  if (_active_cycle < 0) {
    return;
  }
  const int row = _active_cycle;
  _release_reader(kCancelWaitMs);
  CycleRow& r = _cycle_rows[row];
  const auto k = r.collected.size();
  if (k == 0) {
    _set_idle_button(row);
    r.status_label->setText(QStringLiteral("❌"));
    _active_cycle = -1;
    message_box::warning(host_->dialog_parent(), QStringLiteral("수신 실패"),
                         QStringLiteral("값을 수신하지 못했습니다.\n%1").arg(msg));
    return;
  }
  const QPointer<AutoCycleLayout> self(this);
  const bool save = message_box::question(
      host_->dialog_parent(), QStringLiteral("수신 부족"),
      QStringLiteral("%1개만 수신되었습니다. 저장하시겠습니까?\n%2").arg(k).arg(kPartialNote));
  // The layout can be destroyed or ended while the box is open, so members may be used again only
  // after this check. The row is then looked up afresh instead of through r.
  if (self.isNull() || ended_) {
    return;
  }
  if (save) {
    _save_cycle(row);
    return;
  }
  _set_idle_button(row);
  _cycle_rows[row].status_label->clear();
  _active_cycle = -1;
}

// The reader is stopped before the values are counted, so the number in the question is the number
// that would be saved. Declining, or having no values, clears the row and brings back its stored
// sample if there is one.
void AutoCycleLayout::_cancel_cycle(int row) {
  if (_collecting()) {
    const BusyCursor busy;
    _release_reader(kCancelWaitMs);
  }
  collection_run_ = 0;  // whatever the reader still sends is dropped
  const auto k = _cycle_rows.at(row).collected.size();
  if (k > 0) {
    const QPointer<AutoCycleLayout> self(this);
    const bool save = message_box::question(
        host_->dialog_parent(), QStringLiteral("측정 취소"),
        QStringLiteral("%1개 수신 후 취소되었습니다. 저장하시겠습니까?\n%2").arg(k).arg(kPartialNote));
    if (self.isNull() || ended_) {
      return;
    }
    if (save) {
      _active_cycle = row;
      _save_cycle(row);
      return;
    }
  }
  CycleRow& r = _cycle_rows[row];
  _reset_values(row, "idle");
  r.status_label->clear();
  // This must come before _show_stored: the idle button reads "차 측정", and the redraw of a stored
  // sample then changes it to "차 재측정". Likewise collected is emptied first and refilled from the
  // record.
  _set_idle_button(row);
  r.collected.clear();
  if (r.saved && r.stored) {
    _show_stored(row, *r.stored);  // a cancelled re-measurement leaves the stored sample in place
  }
  _active_cycle = -1;
  lbl_alert->setText(QStringLiteral("↩ %1 측정이 취소되었습니다.").arg(_cycle_label(row)));
  style::set_state(lbl_alert, style::VERDICT, QStringLiteral("cancelled"));
}

// ----------------------------------------------------------------- saving

// A re-measure of a row whose stored sample is known is one transaction
// where the route offers it (the new sample and the deletion of the one the
// row showed). Otherwise the new sample is stored before the one it
// replaces is deleted, so a failed save or delete never loses a sample. The
// replaced sample is the one
// the row showed, found by its GROUP_ID at its position after the save: rows
// pressed out of order show samples at other positions than their own, and
// the new sample, the day's newest, is never the one deleted.
namespace {

// A row's sample as the store answered its save.
TodayRecord stored_sample(qint64 group_id, const QList<double>& collected, double rep) {
  TodayRecord stored;
  stored.group_id = group_id;
  // A partial sample fills only the leading places: three collected values set vals[0] to vals[2]
  // and leave the last two unset.
  for (int v = 0; v < kValues && v < collected.size(); ++v) {
    stored.vals[static_cast<size_t>(v)] = collected.at(v);
  }
  stored.rep_val = rep;
  return stored;
}

}  // namespace

// Starts the save chain for what the row has collected, full or partial. Everything the later
// steps need is copied into the callbacks, because the row's stored sample is overwritten on the
// way. saving_ and _active_cycle stay set across the whole chain and are released either in failed
// or at the end of _finish_save.
void AutoCycleLayout::_save_cycle(int row) {
  if (ended_ || saving_) {
    return;
  }
  _active_cycle = row;
  saving_ = true;
  const bool replaces = _cycle_rows.at(row).saved;
  const std::optional<TodayRecord> replaced = _cycle_rows.at(row).stored;
  const QList<double> collected = _cycle_rows.at(row).collected;
  QVariantList values;
  for (double v : collected) {
    values << v;
  }
  // Nothing to cancel any more: the row waits for the store.
  _cycle_rows[row].btn->setEnabled(false);
  // Kept so that a failed save can put the alert line back, text and look together, in place of
  // the saving notice.
  const std::pair<QString, QString> before{lbl_alert->text(), style::state(lbl_alert, style::VERDICT)};
  lbl_alert->setText(QStringLiteral("저장 중…"));
  style::set_state(lbl_alert, style::VERDICT, QString::fromLatin1(cycle_ui::PROGRESS));
  // saving_ and _active_cycle are released only after the box is closed, so no other row can start
  // and no second save can run while the operator reads the message.
  const auto failed = [this, row, before](const QString& message) {
    lbl_alert->setText(before.first);
    style::set_state(lbl_alert, style::VERDICT, before.second);
    const QPointer<AutoCycleLayout> self(this);
    message_box::critical(host_->dialog_parent(), QStringLiteral("저장 실패"), message);
    if (self.isNull()) {
      return;
    }
    _set_idle_button(row);
    _cycle_rows[row].status_label->setText(QStringLiteral("❌"));
    saving_ = false;
    _active_cycle = -1;
  };
  // The single transaction needs the group id of the replaced sample. A row marked as saved whose
  // sample could not be identified takes the longer path below, where _delete_replaced tells the
  // operator.
  if (replaces && replaced && replaced->group_id && host_->replaces_in_one_transaction()) {
    // The new sample and the replaced one's deletion in one transaction:
    // both happen, or neither.
    host_->save_replacing(
        this, char_, values, inp_lot->text().trimmed(), inp_memo->text().trimmed(), *replaced->group_id,
        [this, row, collected](double rep, qint64 group_id) {
          _cycle_rows[row].stored = stored_sample(group_id, collected, rep);
          _finish_save(row, rep);
        },
        failed);
    return;
  }
  host_->save(
      this, char_, values, inp_lot->text().trimmed(), inp_memo->text().trimmed(),
      [this, row, replaces, replaced, collected](double rep) {
        // A first measurement has nothing to delete, so a known group id is enough to finish. A
        // replacement goes on to the read-back.
        if (!replaces && host_->last_saved_group_id()) {
          // The store said which sample it stored: the row knows it without
          // reading today's samples back.
          _cycle_rows[row].stored = stored_sample(*host_->last_saved_group_id(), collected, rep);
          _finish_save(row, rep);
          return;
        }
        _read_back_saved(row, collected, rep, [this, row, replaces, replaced, rep] {
          if (!replaces) {
            _finish_save(row, rep);
            return;
          }
          // Runs after the read-back because it takes the new sample's id from the row's stored
          // record. The old sample comes from the captured copy, which the read-back did not
          // touch.
          _delete_replaced(row, replaced, [this, row, rep] { _finish_save(row, rep); });
        });
      },
      failed);
}

// Draws the verdict of a saved sample and hands over to the alert check. The button is enabled
// again before that check answers, but _active_cycle is still set, so a press in between only
// brings up the warning that a measurement is in progress.
void AutoCycleLayout::_finish_save(int row, double rep) {
  CycleRow& r = _cycle_rows[row];
  const QList<std::optional<double>> values(r.collected.begin(), r.collected.end());
  const bool out = sample_verdict::out_of_spec(rep, values, char_);
  for (int v = 0; v < kValues; ++v) {
    QLabel* l = r.val_labels[static_cast<size_t>(v)];
    set_cell(l, out ? "bad" : "ok");
    // After a partial save there are fewer values than labels. The size check comes first so that
    // the unused cells are unmarked without reading past the list.
    cycle_ui::mark_beyond(l, v < r.collected.size() && sample_verdict::value_beyond(r.collected.at(v), char_));
  }
  r.rep_label->setText(figures::column(rep));
  cycle_ui::show_rep_stored(r.rep_label, out, true);
  r.status_label->setText(out ? QStringLiteral("❌") : QStringLiteral("✅"));
  r.saved = true;
  r.btn->setText(QStringLiteral("%1차 재측정").arg(row + 1));
  style::set_look(r.btn, "primary");
  r.btn->setEnabled(true);
  r.action = Action::Start;

  const QPointer<AutoCycleLayout> self(this);
  host_->check_alert(rep, char_, [self](bool chart_current) {
    if (self.isNull()) {
      return;
    }
    self->host_->refresh_history(chart_current);
    if (!self->ended_) {
      // The timer fires through the event loop, normally after _active_cycle has been cleared
      // below, so the redraw includes the row just saved. Starting it again while it is pending
      // restarts the delay.
      self->redraw_timer_->start();
    }
    self->saving_ = false;
    self->_active_cycle = -1;
  });
}

// Looks only at the newest record and accepts it when the representative value and all five places
// match exactly. For a sample of three values, places 0 to 2 must be equal and places 3 and 4 must
// be empty. A mismatch, an empty list or a read error leaves the row without a stored sample, but
// then still runs, so the chain never stalls here.
void AutoCycleLayout::_read_back_saved(int row, const QList<double>& values, double rep,
                                       std::function<void()> then) {
  auto take = [this, row, values, rep, then](const QList<TodayRecord>& newest_first) {
    std::optional<TodayRecord> found;
    if (!newest_first.isEmpty()) {
      const TodayRecord& rec = newest_first.first();
      bool same = rec.group_id.has_value() && rec.rep_val == rep;
      for (int v = 0; same && v < kValues; ++v) {
        const std::optional<double> expected =
            v < values.size() ? std::optional<double>(values.at(v)) : std::nullopt;
        same = rec.vals[static_cast<size_t>(v)] == expected;
      }
      if (same) {
        found = rec;
      }
    }
    _cycle_rows[row].stored = found;
    then();
  };
  host_->store().call(
      this, [id = char_.char_id](DataStore& s) { return s.load_today_records(id); },
      [take](QList<TodayRecord> newest_first) { take(newest_first); },
      [take](const QString& error) {
        qCDebug(lc_ui) << "saved sample not read back:" << error;
        take({});
      });
}

// Works by position: the old sample's group id is turned into its current index, and the deletion
// is asked for by that index. Each outcome leads on to then unless the layout is gone, because the
// new sample is stored already and the save has to be finished.
void AutoCycleLayout::_delete_replaced(int row, const std::optional<TodayRecord>& replaced,
                                       std::function<void()> then) {
  // A failure is told in a box; the new sample stays stored either way.
  auto refused = [this, row, then](const QString& error) {
    const QPointer<AutoCycleLayout> self(this);
    message_box::warning(
        host_->dialog_parent(), QStringLiteral("삭제 실패"),
        QStringLiteral("기존 데이터 삭제 중 오류가 발생했습니다.\n%1\n\n새 측정값은 저장되었으며, "
                       "기존 %2 데이터도 그대로 남아 있습니다.")
            .arg(error, _cycle_label(row)));
    if (!self.isNull()) {
      then();
    }
  };
  if (!replaced || !replaced->group_id) {
    // Answered through the event loop like the store's answers.
    QMetaObject::invokeMethod(
        this, [refused] { refused(QStringLiteral("이 행에 표시된 기존 데이터를 식별할 수 없습니다.")); },
        Qt::QueuedConnection);
    return;
  }
  const int id = char_.char_id;
  // The product group is read now and captured, so a change of selection before the index arrives
  // does not alter the deletion request.
  const QString group = host_->selected_prd_grp();
  host_->store().call(
      this, [id, gid = *replaced->group_id](DataStore& s) { return s.find_cycle_index(id, gid); },
      [this, row, id, group, then, refused](std::optional<int> index) {
        if (!index) {
          then();  // gone already (deleted elsewhere), or out of the deletion's reach
          return;
        }
        // By now this is the sample that replaced the old one, as set by the read-back. Its id is
        // passed along with the deletion and is empty when the new sample could not be identified.
        const std::optional<TodayRecord>& by_rec = _cycle_rows.at(row).stored;
        const std::optional<qint64> by = by_rec ? by_rec->group_id : std::nullopt;
        host_->store().call(
            this,
            [id, group, index = *index, by, request = request_ledger::new_id()](DataStore& s) {
              s.delete_cycle_record(id, group, index, by, request);
            },
            [then] { then(); }, refused);
      },
      refused);
}

// ---------------------------------------------------------------- helpers

void AutoCycleLayout::_set_idle_button(int row) {
  CycleRow& r = _cycle_rows[row];
  r.btn->setText(QStringLiteral("%1차 측정").arg(row + 1));
  style::set_look(r.btn, "primary");
  r.btn->setEnabled(true);
  r.action = Action::Start;
}

void AutoCycleLayout::_set_cancel_button(int row, const QString& text) {
  CycleRow& r = _cycle_rows[row];
  r.btn->setText(text);
  style::set_look(r.btn, "danger");
  r.btn->setEnabled(true);
  r.action = Action::Cancel;
}

// Touches only the labels. Callers empty collected themselves; _cancel_cycle does so after this
// call, _trigger_cycle before it.
void AutoCycleLayout::_reset_values(int row, const char* phase) {
  CycleRow& r = _cycle_rows[row];
  for (QLabel* l : r.val_labels) {
    l->setText(QStringLiteral("-"));
    set_cell(l, phase);
    cycle_ui::mark_beyond(l, false);
  }
  r.rep_label->setText(QStringLiteral("-"));
}

// The session is shared with the window, so a non-zero run number is not enough: the session must
// still exist and its current run must be this grid's.
bool AutoCycleLayout::_collecting() const {
  return collection_run_ != 0 && session_ && session_->current_run() == collection_run_;
}

// Ends this grid's collection in the session, waiting for its reader at most
// wait_ms.
void AutoCycleLayout::_release_reader(int wait_ms) {
  // A run that is not this grid's is never stopped from here; the run number is forgotten in
  // either case.
  if (_collecting()) {
    session_->stop(wait_ms);
  }
  collection_run_ = 0;
}
