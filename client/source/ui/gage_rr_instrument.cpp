// The study dialog's instrument: the instrument row of the measuring
// screen, the connection test, one automatic read at a time into the value
// field, and the release of the driver.
#include "ui/gage_rr_window.h"

#include "drivers/driver_manager.h"
#include "base/spc_error.h"
#include "instrument/instrument_session.h"
#include "ui/busy_cursor.h"
#include "ui/gage_rr_styles.h"
#include "ui/message_box.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The id used when the combo box yields none, so a change of instrument does not leave an empty id
// behind.
const QString kManualId = QStringLiteral("INST_MANUAL");

}  // namespace

void GageRRWindow::_build_instrument_row(QGridLayout* grid) {
  grid->addWidget(_lbl(QStringLiteral("계측기 :"), true, 11), 0, 0);
  cmb_instrument_ = new QComboBox;
  cmb_instrument_->setObjectName(QStringLiteral("cmb_instrument"));
  cmb_instrument_->setStyleSheet(gage_rr_style::kCombo);
  int current = -1;
  for (const InstrumentEntry& e : _instruments) {
    const QString name = e.name();
    // An entry without a name is listed under its id. The id is also the item's data, which
    // _on_instrument_change reads back.
    cmb_instrument_->addItem(name.isEmpty() ? e.instrument_id() : name, e.instrument_id());
    // The check on current keeps the first match should an id occur twice.
    if (e.instrument_id() == _cur_instrument_id && current < 0) {
      current = cmb_instrument_->count() - 1;
    }
  }
  if (current >= 0) {
    cmb_instrument_->setCurrentIndex(current);
  }
  // Connected only now, so that building the row changes nothing.
  connect(cmb_instrument_, &QComboBox::currentIndexChanged, this, &GageRRWindow::_on_instrument_change);
  grid->addWidget(cmb_instrument_, 0, 1);
  auto* test = new QPushButton(QStringLiteral("연결 테스트"));
  test->setStyleSheet(gage_rr_style::kGhost);
  connect(test, &QPushButton::clicked, this, &GageRRWindow::_on_connect_test);
  grid->addWidget(test, 0, 2);
  lbl_connection_ = new QLabel;
  lbl_connection_->setObjectName(QStringLiteral("lbl_connection"));
  grid->addWidget(lbl_connection_, 0, 3);
}

// The cases are tested in order of precedence: manual mode wins over a failure, and a failure over
// a present driver. The caller passes failed because the session is only asked whether it has a
// driver. The hint is empty except when connected, so leaving that state also clears it.
void GageRRWindow::_update_instrument_state(bool failed) {
  // The labels may not be built yet; there is nothing to update then.
  if (lbl_connection_ == nullptr || lbl_auto_hint_ == nullptr) {
    return;
  }
  QString text;
  QString look;
  QString hint;
  if (driver_manager::is_manual(_cur_instrument_id)) {
    text = QStringLiteral("(수동입력 모드)");
    look = QStringLiteral("color:#888;");
  } else if (failed) {
    text = QStringLiteral("❌ 연결 실패");
    look = QStringLiteral("color:#c62828;");
  } else if (_session->driver()) {
    text = QStringLiteral("✅ 연결됨 (AUTO 모드)");
    look = QStringLiteral("color:#2e7d32;font-weight:bold;");
    hint = QStringLiteral("💡 AUTO 모드: 장비에서 값 수신 시 입력란에 자동 표시됩니다. 값 확인 후 [등록] 또는 "
                          "Enter 키를 누르세요.");
  } else {
    text = QStringLiteral("(연결 안 됨)");
    look = QStringLiteral("color:#e65100;");
  }
  lbl_connection_->setText(text);
  lbl_connection_->setStyleSheet(look);
  lbl_auto_hint_->setText(hint);
}

void GageRRWindow::_on_instrument_change(int index) {
  // The old driver is let go before the id changes, so the new id is not paired with a running
  // read of the previous instrument.
  _disconnect_driver();
  // With no selection the index is -1, itemData is invalid and the id comes out empty, which
  // selects manual mode.
  const QString id = cmb_instrument_ != nullptr ? cmb_instrument_->itemData(index).toString() : QString();
  _cur_instrument_id = id.isEmpty() ? kManualId : id;
  _update_instrument_state();
}

void GageRRWindow::_on_connect_test() {
  if (driver_manager::is_manual(_cur_instrument_id)) {
    message_box::information(this, QStringLiteral("수동입력 모드"),
                             QStringLiteral("현재 계측기는 수동입력 모드입니다. 연결 테스트가 불필요합니다."));
    return;
  }
  _disconnect_driver();  // a second test reconnects instead of opening the device twice
  try {
    // Lives only inside the try block, so it is destroyed before the handler opens its message
    // box.
    BusyCursor busy;
    if (_session->connection_test(_cur_instrument_id) == InstrumentSession::Connection::NoDriver) {
      // A missing driver is turned into an exception so that it ends in the same message and
      // failed state as a connection error.
      throw SpcError(QStringLiteral("드라이버 인스턴스 생성 실패"));
    }
  } catch (const std::exception& e) {
    _update_instrument_state(true);
    message_box::critical(this, QStringLiteral("연결 실패"),
                          QStringLiteral("계측기 연결 실패:\n%1").arg(error_text(e)));
    return;
  }
  _update_instrument_state();
  _start_auto_read();
}

void GageRRWindow::_wire_session() {
  // Each signal carries the number of its run. If run 5 was stopped and run 6 started, a late
  // value from 5 does not match and is ignored. The test for 0 matters because _auto_run is 0 when
  // no read is wanted, and would otherwise match a signal with run 0.
  connect(_session, &InstrumentSession::value, this, [this](quint64 run, double v) {
    if (run != 0 && run == _auto_run) {
      _on_auto_value(v);
    }
  });
  connect(_session, &InstrumentSession::failed, this, [this](quint64 run, const QString& m) {
    if (run != 0 && run == _auto_run) {
      _on_auto_failed(m);
    }
  });
}

void GageRRWindow::_start_auto_read() {
  if (!_session->driver()) {
    return;
  }
  // Must come before the new number is stored, since stopping sets _auto_run to 0.
  _stop_auto_read();
  _auto_run = _session->start_single_read();
}

void GageRRWindow::_stop_auto_read() {
  // Whatever the read delivers from now on is dropped.
  _auto_run = 0;
  // Called after the number is cleared, so a signal raised while the session stops no longer
  // matches.
  _session->stop();
}

// Replaces whatever the field holds but does not register it: the operator confirms the value. No
// further read is started here.
void GageRRWindow::_on_auto_value(double value) {
  if (inp_value_ == nullptr) {
    return;
  }
  const QString text = gage_rr::six_digits(value);
  inp_value_->setText(text);
  inp_value_->setFocus();
  if (_waiting()) {
    return;  // the status line keeps saying what the dialog waits for
  }
  _set_status(QStringLiteral("📥 AUTO 수신: %1").arg(text), QStringLiteral("#0277bd"));
}

// Unlike a received value, a failure is written even while the dialog is waiting. The value field
// keeps its text.
void GageRRWindow::_on_auto_failed(const QString& message) {
  _set_status(QStringLiteral("AUTO 수신 실패: %1").arg(message), QStringLiteral("#c62828"));
}

void GageRRWindow::_disconnect_driver() {
  // The read is stopped before the driver is released, so no read of this dialog is still wanted
  // when the driver goes.
  _stop_auto_read();
  _session->release();
}
