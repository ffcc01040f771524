#pragma once

#include "drivers/base_driver.h"
#include "ui/input_layout.h"

#include <QList>
#include <QPointer>

#include <memory>

class MainWindow;
class QButtonGroup;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QThread;
class QTimer;

// One value per sample read from the connected instrument and saved as it
// arrives: either one read at Start and one per interval of minutes, or
// continuously ("측정마다 즉시"). The layout owns its run: the two timers
// and every reader it started. end_run() (also on destruction) stops them,
// and from then on no value or failure of that run is saved or shown.
class N1AutoLayout : public InputLayout {
  Q_OBJECT

 public:
  N1AutoLayout(MainWindow* window, QWidget* parent = nullptr);
  ~N1AutoLayout() override;

  void end_run() override;
  QLabel* alert_label() const override { return lbl_alert; }

  // Milliseconds in one minute of the interval spin box. Tests lower it to
  // run intervals in a fraction of a second; the countdown is unaffected.
  static int ms_per_minute;

  void _start_n1_auto();
  void _stop_n1_auto();

 private:
  void _build_n1_auto_input();
  void _do_single_read_and_save();
  void _update_countdown();
  void _on_n1_auto_value(double val);
  void _on_auto_error(const QString& msg);
  void _on_read_failed(const QString& msg);
  // The window let go of the driver the run reads from.
  void _on_driver_released();
  // Starts a reader of this run, remembered as the window's reader too.
  void _track_reader(QThread* reader);
  // True while `reader` belongs to the running run.
  bool _is_current(const QObject* reader) const;
  // Stops the timers and lets go of every reader; the current one gets the
  // bounded wait, older single readers are cut off at once.
  void _halt();

  MainWindow* window_;
  bool running_ = false;
  std::shared_ptr<BaseDriver> run_driver_;  // the driver the run reads from
  QList<QPointer<QThread>> readers_;        // this run's readers, newest last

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
