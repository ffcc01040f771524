/*
 * Turns samples from the instrument session into saved records, one value each. Start chooses
 * timed or continuous reading and keeps the session's run number in read_run_; the session's
 * signals carry that number back, and values and failures are taken only while it matches. An
 * accepted value joins waiting_, from which _save_next() hands one at a time to the host, and the
 * host's answer sends the next. A run ends through _halt(), which clears the queue, the timers and
 * the run number together.
 */
#include "ui/n1_auto_layout.h"

#include "base/log.h"
#include "base/spc_error.h"
#include "instrument/instrument_session.h"
#include "ui/input_host.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <utility>

// Read when a timed run starts, so a change does not reach a timer already set up.
int N1AutoLayout::ms_per_minute = 60 * 1000;

namespace {

QLabel* plain(const QString& text, QWidget* parent) {
  return style::label(text, false, 10, QStringLiteral("#333"), parent);
}

}  // namespace

N1AutoLayout::N1AutoLayout(InputHost* host, QWidget* parent)
    : InputLayout(InputLayoutKind::N1Auto, parent), host_(host), session_(&host->session()) {
  _build_n1_auto_input();
  // A new connection test, another instrument, logout or close takes the
  // driver away: a run reading from it ends there.
  connect(session_, &InstrumentSession::released, this, &N1AutoLayout::_on_driver_released);
  // A value that arrives after _halt() no longer matches, as read_run_ is 0 by then.
  connect(session_, &InstrumentSession::value, this, [this](quint64 run, double v) {
    if (_is_current(run)) {
      _on_n1_auto_value(v);
    }
  });
  connect(session_, &InstrumentSession::failed, this, [this](quint64 run, const QString& m) {
    if (!_is_current(run)) {
      return;
    }
    // Cleared before either branch: a timed run then starts a new read at the next interval, and
    // the end of a continuous run finds no read left to stop.
    read_run_ = 0;
    if (continuous_) {
      _on_auto_error(m);
    } else {
      _on_read_failed(m);
    }
  });
  connect(session_, &InstrumentSession::finished, this, [this](quint64 run) {
    // An older run that finishes late must not clear the number of a newer one.
    if (run == read_run_) {
      read_run_ = 0;
    }
  });
}

// The child widgets still exist here, as the base class deletes them after this body;
// _stop_n1_auto() needs the buttons and the label.
N1AutoLayout::~N1AutoLayout() { end_run(); }

void N1AutoLayout::_build_n1_auto_input() {
  const CharRecord& c = *host_->cur_char();
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(10);

  auto* title = style::label(QStringLiteral("AUTO 입력  [n=1]  —  %1").arg(c.char_name), true, 11,
                            QStringLiteral("#0073b7"), this);
  title->setObjectName(QStringLiteral("lbl_layout_title"));
  lay->addWidget(title);
  lay->addWidget(style::make_separator(this));

  auto* fields = new QHBoxLayout();
  fields->setSpacing(10);
  inp_lot = style::make_input(QStringLiteral("미입력 시 자동생성"), this);
  inp_lot->setObjectName(QStringLiteral("inp_lot"));
  inp_memo = style::make_input(QString(), this);
  inp_memo->setObjectName(QStringLiteral("inp_memo"));
  fields->addWidget(plain(QStringLiteral("LOT_NO"), this));
  fields->addWidget(inp_lot, 2);
  fields->addWidget(plain(QStringLiteral("비  고"), this));
  fields->addWidget(inp_memo, 3);
  lay->addLayout(fields);

  auto* interval = new QHBoxLayout();
  interval->setSpacing(10);
  interval->addWidget(style::label(QStringLiteral("저장 인터벌"), true, 10, QStringLiteral("#333"), this));
  rb_immediate = new QRadioButton(QStringLiteral("측정마다 즉시"), this);
  rb_immediate->setObjectName(QStringLiteral("rb_immediate"));
  rb_interval = new QRadioButton(QStringLiteral("인터벌 지정:"), this);
  rb_interval->setObjectName(QStringLiteral("rb_interval"));
  for (QRadioButton* rb : {rb_immediate, rb_interval}) {
    style::set_look(rb, "input");
    interval->addWidget(rb);
  }
  _interval_group = new QButtonGroup(this);
  _interval_group->addButton(rb_immediate);
  _interval_group->addButton(rb_interval);
  rb_interval->setChecked(true);
  spn_interval = new QSpinBox(this);
  spn_interval->setObjectName(QStringLiteral("spn_interval"));
  spn_interval->setRange(1, 120);
  spn_interval->setValue(30);
  spn_interval->setSuffix(QStringLiteral(" 분"));
  spn_interval->setFixedSize(80, 28);
  style::set_look(spn_interval, "input");
  interval->addWidget(spn_interval);
  interval->addStretch();
  // Connected after setChecked(true), so the initial state sends no signal; a new spin box is
  // enabled, which already fits the checked button.
  connect(rb_interval, &QRadioButton::toggled, spn_interval, &QSpinBox::setEnabled);
  lay->addLayout(interval);

  auto* run = new QHBoxLayout();
  btn_start = new QPushButton(QStringLiteral("▶  측정 시작"), this);
  btn_start->setObjectName(QStringLiteral("btn_auto_start"));
  btn_start->setFixedSize(130, 42);
  style::set_look(btn_start, "success");
  btn_stop = new QPushButton(QStringLiteral("■  정지"), this);
  btn_stop->setObjectName(QStringLiteral("btn_auto_stop"));
  btn_stop->setFixedSize(90, 42);
  style::set_look(btn_stop, "danger");
  btn_stop->setEnabled(false);
  for (QPushButton* b : {btn_start, btn_stop}) {
    b->setCursor(Qt::PointingHandCursor);
  }
  lbl_count = style::label(QStringLiteral("저장 횟수: 0"), false, 11, QStringLiteral("#0073b7"), this);
  lbl_count->setObjectName(QStringLiteral("lbl_auto_count"));
  lbl_next_save = style::label(QString(), false, 10, QStringLiteral("#888"), this);
  lbl_next_save->setObjectName(QStringLiteral("lbl_next_save"));
  run->addWidget(btn_start);
  run->addWidget(btn_stop);
  run->addSpacing(16);
  run->addWidget(lbl_count);
  run->addSpacing(16);
  run->addWidget(lbl_next_save);
  run->addStretch();
  lay->addLayout(run);

  lbl_alert = style::label(QString(), false, 11, QStringLiteral("#333"), this);
  lbl_alert->setObjectName(QStringLiteral("lbl_alert"));
  lbl_alert->setAlignment(Qt::AlignCenter);
  lay->addWidget(lbl_alert);
  lay->addStretch();

  connect(btn_start, &QPushButton::clicked, this, &N1AutoLayout::_start_n1_auto);
  connect(btn_stop, &QPushButton::clicked, this, &N1AutoLayout::_stop_n1_auto);
}

void N1AutoLayout::_start_n1_auto() {
  if (running_) {
    return;
  }
  if (!session_ || !session_->driver()) {
    message_box::warning(this, QStringLiteral("연결 필요"),
                         QStringLiteral("먼저 연결 테스트를 실행하세요."));
    return;
  }
  // Set before the first read, because _do_single_read_and_save() and _is_current() both refuse
  // while it is false.
  running_ = true;
  continuous_ = !rb_interval->isChecked();
  btn_start->setEnabled(false);
  btn_stop->setEnabled(true);
  _auto_count = 0;  // the count label keeps its text until the next save

  if (!continuous_) {
    const int minutes = spn_interval->value();
    _next_save_sec = minutes * 60;
    _do_single_read_and_save();
    // The first read can end the run through _on_driver_released(); timers made after that would
    // tick for a run that is over.
    if (!running_) {
      return;
    }
    _interval_timer = new QTimer(this);
    // 30 minutes give 30 * 60000 = 1800000 ms; the spin box's limit of 120 gives 7200000, which
    // still fits an int.
    _interval_timer->setInterval(minutes * ms_per_minute);
    connect(_interval_timer, &QTimer::timeout, this, &N1AutoLayout::_do_single_read_and_save);
    _interval_timer->start();
    _countdown_timer = new QTimer(this);
    _countdown_timer->setInterval(1000);
    connect(_countdown_timer, &QTimer::timeout, this, &N1AutoLayout::_update_countdown);
    _countdown_timer->start();
    return;
  }

  lbl_next_save->setText(QStringLiteral("측정마다 즉시 저장 중..."));
  read_run_ = session_->start_continuous_read();
}

void N1AutoLayout::_do_single_read_and_save() {
  if (!running_) {
    return;
  }
  if (!session_ || !session_->driver()) {
    // Ends the run the same way as the released signal does, so the buttons and the label change
    // with it.
    _on_driver_released();
    return;
  }
  if (read_run_ != 0 && session_->current_run() == read_run_) {
    // The read of the last interval still waits for the instrument; a second
    // reader on the same device would only race it.
    qCDebug(lc_ui) << "timed read still under way; this interval reads nothing new";
  } else {
    read_run_ = session_->start_single_read();
  }
  _next_save_sec = spn_interval->value() * 60;
  _failure_shown = false;  // the countdown shows again from the next tick
}

// 0 stands for no read, so a session run of 0 is refused even while read_run_ is 0 itself.
bool N1AutoLayout::_is_current(quint64 session_run) const {
  return running_ && session_run != 0 && session_run == read_run_;
}

// Counts on while a failure is shown and only leaves the label alone then. The interval has its
// own timer, so the count can reach 0 before the next read sets it again, and it stays at 0 until
// then. A count of 126 drops to 125 and shows as 02:05.
void N1AutoLayout::_update_countdown() {
  _next_save_sec = std::max(0, _next_save_sec - 1);
  if (_failure_shown) {
    return;
  }
  lbl_next_save->setText(QStringLiteral("다음 저장까지: %1:%2")
                             .arg(_next_save_sec / 60, 2, 10, QLatin1Char('0'))
                             .arg(_next_save_sec % 60, 2, 10, QLatin1Char('0')));
}

// The timed run goes on after a failure and reads again at the next interval, whereas
// _on_auto_error() ends a continuous run.
void N1AutoLayout::_on_read_failed(const QString& msg) {
  lbl_next_save->setText(QStringLiteral("수신 실패: %1").arg(msg));
  _failure_shown = true;
}

// Goes through the queue even when no save is out, so a new value cannot overtake one that waits.
void N1AutoLayout::_on_n1_auto_value(double val) {
  waiting_.append(val);
  _save_next();
}

// Values are saved one at a time in the order they came; while a save is out
// the next ones wait (the reader keeps running).
void N1AutoLayout::_save_next() {
  if (saving_ || waiting_.isEmpty()) {
    return;
  }
  const double val = waiting_.takeFirst();
  // A copy, so that the verdict is checked against the characteristic the value was saved for,
  // even if the host has moved on to another.
  const CharRecord c = *host_->cur_char();
  // Set before the call, so that an answer given inside save() would find it true and could clear
  // it.
  saving_ = true;
  lbl_alert->setText(QStringLiteral("저장 중…"));
  style::set_state(lbl_alert, style::VERDICT, QStringLiteral("saving"));
  const QPointer<N1AutoLayout> self(this);
  host_->save(
      this, c, {val}, inp_lot->text().trimmed(), inp_memo->text().trimmed(),
      [this, self, c](double rep_val) {
        // _halt() leaves saving_ alone, as a save already sent is not withdrawn. Its answer clears
        // the flag here, and values of a run started meanwhile queue behind it.
        saving_ = false;
        ++_auto_count;
        lbl_count->setText(QStringLiteral("저장 횟수: %1").arg(_auto_count));
        // The next value goes out first; its verdict follows this one's.
        _save_next();
        // The warning box of a value outside its limits runs its own
        // event loop (further values are saved meanwhile); the layout may
        // be gone when it returns.
        host_->check_alert(rep_val, c, [self](bool chart_current) {
          if (self) {
            self->host_->refresh_history(chart_current);
          }
        });
      },
      [this](const QString& message) {
        // The failed value left waiting_ before the save and is not put back; the run continues
        // with the next one.
        saving_ = false;
        lbl_alert->setText(QStringLiteral("저장 오류: %1").arg(message));
        style::set_state(lbl_alert, style::VERDICT, QStringLiteral("error"));
        _save_next();
      });
}

// The run ends before the box opens, since the box waits in its own event loop, where further
// values would otherwise still be taken in.
void N1AutoLayout::_on_auto_error(const QString& msg) {
  _stop_n1_auto();
  message_box::critical(this, QStringLiteral("장비 오류"), msg);
}

void N1AutoLayout::_on_driver_released() {
  if (!running_) {
    return;
  }
  _stop_n1_auto();
  // Must follow _stop_n1_auto(), which clears this label.
  lbl_next_save->setText(QStringLiteral("수신 실패: 먼저 연결 테스트를 실행하세요."));
}

void N1AutoLayout::_halt() {
  running_ = false;
  waiting_.clear();  // values of the ended run not yet sent are not saved
  delete _interval_timer;
  _interval_timer = nullptr;
  delete _countdown_timer;
  _countdown_timer = nullptr;
  // read_run_ is zeroed before stop(), so a signal raised during the stop no longer matches. The
  // current_run() check keeps this layout from stopping a read that it did not start.
  const quint64 run = std::exchange(read_run_, 0);
  if (run != 0 && session_ && session_->current_run() == run) {
    session_->stop();
  }
}

void N1AutoLayout::_stop_n1_auto() {
  _halt();
  btn_start->setEnabled(true);
  btn_stop->setEnabled(false);
  lbl_next_save->clear();
}

// A second call, such as the destructor's after an explicit one, finds both conditions clear and
// does nothing.
void N1AutoLayout::end_run() {
  if (running_ || read_run_ != 0) {
    _stop_n1_auto();
  }
}
