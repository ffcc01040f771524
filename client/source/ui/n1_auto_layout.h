#pragma once

#include "ui/input_layout.h"

#include <QList>
#include <QPointer>

class InputHost;
class InstrumentSession;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QTimer;

// One value per sample read from the connected instrument and saved as it
// arrives: either one read at Start and one per interval of minutes, or
// continuously ("측정마다 즉시"). The layout owns its timers; its reads are
// runs of the window's instrument session. end_run() (also on destruction)
// stops both, and from then on no value or failure of that run is saved or
// shown. A timed read that is still under way when the next interval comes
// is not doubled: that interval's read is the one under way.
//
// Saves go out one at a time in the order the values came; a value that
// arrives while a save is out waits for it (the alert line says "저장 중…"),
// and values not yet sent when the run ends are dropped.
class N1AutoLayout : public InputLayout {
  Q_OBJECT

 public:
  N1AutoLayout(InputHost* host, QWidget* parent = nullptr);
  ~N1AutoLayout() override;

  void end_run() override;
  QLabel* alert_label() const override { return lbl_alert; }

  // Milliseconds in one minute of the interval spin box. Tests lower it to
  // run intervals in a fraction of a second; the countdown is unaffected.
  static int ms_per_minute;

 private:
  void _start_n1_auto();
  void _stop_n1_auto();
  void _build_n1_auto_input();
  void _do_single_read_and_save();
  void _update_countdown();
  void _on_n1_auto_value(double val);
  void _save_next();
  void _on_auto_error(const QString& msg);
  void _on_read_failed(const QString& msg);
  // The session let go of the driver the run reads from.
  void _on_driver_released();
  // True while `session_run` is the read this layout's run waits for.
  bool _is_current(quint64 session_run) const;
  // Stops the timers and the session's read of this run (one bounded wait).
  void _halt();

  InputHost* host_;
  // The window's session; guarded, as the window may take it down first.
  QPointer<InstrumentSession> session_;
  bool running_ = false;
  bool continuous_ = false;  // the run reads continuously ("측정마다 즉시")
  quint64 read_run_ = 0;     // the session run of the read under way, 0 when none
  bool saving_ = false;      // a save is out
  QList<double> waiting_;    // values that came while it was out, oldest first

  // Run state
  int _auto_count = 0;
  QTimer* _interval_timer = nullptr;
  QTimer* _countdown_timer = nullptr;
  int _next_save_sec = 0;
  // The next-save label shows a failed timed read, which stays in view until
  // the next read instead of giving way to the countdown.
  bool _failure_shown = false;

  QLineEdit* inp_lot = nullptr;
  QLineEdit* inp_memo = nullptr;
  QButtonGroup* _interval_group = nullptr;
  QRadioButton* rb_immediate = nullptr;
  QRadioButton* rb_interval = nullptr;
  QSpinBox* spn_interval = nullptr;
  QPushButton* btn_start = nullptr;
  QPushButton* btn_stop = nullptr;
  QLabel* lbl_count = nullptr;
  QLabel* lbl_next_save = nullptr;
  QLabel* lbl_alert = nullptr;
};
