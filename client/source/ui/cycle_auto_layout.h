#pragma once

#include "store/records.h"
#include "ui/input_layout.h"
#include "ui/ticket.h"

#include <QList>
#include <QPointer>

#include <array>
#include <functional>
#include <optional>

class InputHost;
class InstrumentSession;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;

// The automatic cycle grid: five rows (1차 to 5차), each collecting a sample
// of five values from the connected instrument on its button. Filled from
// today's stored samples when built and redrawn from storage 200 ms after
// every save. A stored cycle measured again is replaced by the new sample.
//
// The store answers later: a save runs as a chain of requests (the save,
// reading the new sample back, finding and deleting the sample it
// replaces, then the verdict and the history), each made from the previous
// one's answer. While it is out the row's button is disabled and the alert
// line says "저장 중…"; another row's collection waits for it.
//
// The grid's collections are runs of the window's instrument session; the
// grid owns its delayed redraw. end_run() ends both.
class AutoCycleLayout : public InputLayout {
  Q_OBJECT

 public:
  // What a row's button does.
  enum class Action { Start, Cancel };

  struct CycleRow {
    QPushButton* btn = nullptr;
    std::array<QLabel*, 5> val_labels{};
    QLabel* rep_label = nullptr;
    QLabel* status_label = nullptr;
    QList<double> collected;  // the values of the current or last collection, or of the stored sample
    bool saved = false;       // the row shows (or replaced) a stored sample of today
    // The stored sample the row shows (restored, or saved from this row);
    // its group_id is what a re-measurement of the row replaces.
    std::optional<TodayRecord> stored;
    Action action = Action::Start;
  };

  // The time limit of one collection of five values.
  static constexpr int kCollectTimeoutSec = 60;
  // The pause after each value for instruments that measure on demand.
  static constexpr int kIntervalMs = 800;
  // How long a cancel waits for the reader.
  static constexpr int kCancelWaitMs = 1000;
  // The delay of the redraw from storage after a save.
  static constexpr int kRedrawDelayMs = 200;

  AutoCycleLayout(InputHost* host, QWidget* parent = nullptr);
  ~AutoCycleLayout() override;

  void end_run() override;
  QLabel* alert_label() const override { return lbl_alert; }

  const QList<CycleRow>& cycle_rows() const { return _cycle_rows; }
  int active_cycle() const { return _active_cycle; }
  // Shortens the collection's time limit (the instrument tests use this to
  // reach the time-out without waiting a minute).
  void set_collect_timeout_sec(int seconds) { timeout_sec_ = seconds; }

 private:
  void _restore_today_cycles();
  void _trigger_cycle(int row);
  void _cancel_cycle(int row);
  void _save_cycle(int row);
  void _on_cycle_value(double val);
  void _on_cycle_fail(const QString& msg);
  void _on_button(int row);
  void _set_idle_button(int row);
  void _set_cancel_button(int row, const QString& text);
  // True while the session runs this grid's collection.
  bool _collecting() const;
  void _release_reader(int wait_ms);
  // Ends a running collection (values received so far are not saved; the
  // operator is told) and leaves the grid usable.
  void _stop_collection();
  void _reset_values(int row, const char* phase);
  // Draws a stored sample into a row in the restored look.
  void _show_stored(int row, const TodayRecord& rec);
  // Reads the sample just saved from a row back as the day's newest into
  // the row's stored sample (null when the newest stored sample is not the
  // one saved — another client saved meanwhile — or cannot be read), then
  // runs then.
  void _read_back_saved(int row, const QList<double>& values, double rep, std::function<void()> then);
  // Deletes the stored sample the row showed before its re-measurement
  // (after the new sample was saved), then runs then; a failure is told in
  // a box first.
  void _delete_replaced(int row, const std::optional<TodayRecord>& replaced, std::function<void()> then);
  // The row shows its stored sample; the verdict and the history follow.
  void _finish_save(int row, double rep);
  void _show_today_cycles(const QList<TodayRecord>& records);
  QString _cycle_label(int row) const { return QStringLiteral("%1차").arg(row + 1); }

  InputHost* host_;
  // The window's session; guarded, as the window may take it down first.
  QPointer<InstrumentSession> session_;
  CharRecord char_;
  QList<CycleRow> _cycle_rows;
  int _active_cycle = -1;
  // The session run of the current collection (0: none) and its row;
  // signals of an earlier run are dropped.
  quint64 collection_run_ = 0;
  int collection_row_ = -1;
  QTimer* redraw_timer_ = nullptr;
  int timeout_sec_ = kCollectTimeoutSec;
  bool ended_ = false;
  bool saving_ = false;  // a save is under way (it may wait in a message box)
  RequestTicket restore_;  // the newest load of today's samples

  QLineEdit* inp_lot = nullptr;
  QLineEdit* inp_memo = nullptr;
  QLabel* lbl_alert = nullptr;
  QPushButton* btn_reload = nullptr;  // shown when today's samples could not be read
  // Today's samples have been read once: until then no cycle can start.
  bool loaded_ = false;
};
