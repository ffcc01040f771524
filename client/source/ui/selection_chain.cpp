/*
 * Guides the operator from product group through type to characteristic, and beside that through
 * instrument and collection mode. Each step of the first three clears the ones after it; only the
 * product group asks the store, and the type and characteristic lists are then filtered from
 * _chars in memory. Choosing a characteristic or instrument works out again whether AUTO may be
 * used, and the driver held by the shared instrument session decides the hint shown with it. State
 * is updated before a signal is emitted, so listeners can read current() and is_auto_mode() at
 * once.
 */
#include "ui/selection_chain.h"

#include "base/log.h"
#include "base/spc_error.h"
#include "drivers/driver_manager.h"
#include "instrument/instrument_session.h"
#include "store/data_logic.h"
#include "store/data_store.h"
#include "store/store_client.h"
#include "ui/busy_cursor.h"
#include "ui/figures.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>

#include <algorithm>
#include <exception>
#include <utility>

// Evaluated during static initialisation, so auto_supported_keys() cannot count on globals of
// other source files being ready.
const QStringList SelectionChain::AUTO_SUPPORTED_DRIVERS = driver_manager::auto_supported_keys();

namespace {

// Only what the user sees. The code recognises an unmade choice by the item data: an empty string
// for product group and type, -1 for the characteristic.
const QString kPlaceholder = QStringLiteral("-- 선택 --");
const QString kInfoHint = QStringLiteral("특성을 선택하면 규격 정보가 표시됩니다.");

}  // namespace

SelectionChain::SelectionChain(const RunContext& run, InstrumentSession& session, QWidget* parent)
    : QGroupBox(QStringLiteral("측정 설정"), parent), session_(session), chars_request_(run.client, this) {
  // Needed before the instrument combo is filled below; _cur_driver_key() and
  // _force_manual_for_weight_ref() later search the same list.
  instruments_ = driver_manager::load_instruments();

  setFont(style::font(10, true));
  setObjectName(QStringLiteral("step_panel"));
  style::set_look(this, "panel");
  auto* grid = new QGridLayout(this);
  grid->setContentsMargins(14, 18, 14, 14);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(5, 2);

  auto make_combo = [this](const char* name) {
    auto* c = new QComboBox(this);
    c->setObjectName(QString::fromLatin1(name));
    c->setFixedHeight(32);
    c->setFont(style::font(10));
    style::set_look(c, "input");
    return c;
  };
  auto step_label = [this](const QString& text) { return style::label(text, true, 10, QStringLiteral("#333"), this); };

  const auth_manager::Session& user = run.session;
  cmb_prd = make_combo("cmb_prd");
  cmb_prd->addItem(kPlaceholder, QString());
  // An administrator's groups are the master's, added when the store lists
  // them.
  if (!user.is_admin) {
    _add_product_groups(user.prd_grp_1);
  }
  cmb_type = make_combo("cmb_type");
  cmb_type->addItem(kPlaceholder, QString());
  cmb_char = make_combo("cmb_char");
  cmb_char->addItem(kPlaceholder, -1);
  cmb_char->setMinimumWidth(200);

  grid->addWidget(step_label(QStringLiteral("① 제품군")), 0, 0);
  grid->addWidget(cmb_prd, 0, 1);
  grid->addWidget(step_label(QStringLiteral("② 특성분류")), 0, 2);
  grid->addWidget(cmb_type, 0, 3);
  grid->addWidget(step_label(QStringLiteral("③ 특성명")), 0, 4);
  grid->addWidget(cmb_char, 0, 5);

  cmb_inst = make_combo("cmb_inst");
  // This combo has no placeholder, so the first instrument is current from the start. No handler
  // has run for it yet: AUTO stays disabled and the note empty until an instrument or a
  // characteristic is chosen.
  for (const InstrumentEntry& e : instruments_) {
    cmb_inst->addItem(e.name(), e.instrument_id());
  }
  btn_conn_test = new QPushButton(QStringLiteral("연결 테스트"), this);
  btn_conn_test->setObjectName(QStringLiteral("btn_conn_test"));
  btn_conn_test->setFixedSize(80, 32);
  btn_conn_test->setFont(style::font(10));
  style::set_look(btn_conn_test, "primary");
  lbl_conn_status = new QLabel(QStringLiteral("●"), this);
  lbl_conn_status->setObjectName(QStringLiteral("lbl_conn_status"));
  lbl_conn_status->setFixedWidth(20);
  lbl_conn_status->setAlignment(Qt::AlignCenter);
  _set_conn_status(ConnStatus::Untested);

  auto* inst_row = new QHBoxLayout();
  inst_row->setSpacing(8);
  inst_row->addWidget(cmb_inst, 1);
  inst_row->addWidget(btn_conn_test);
  inst_row->addWidget(lbl_conn_status);
  grid->addWidget(step_label(QStringLiteral("④ 계측장비")), 1, 0);
  grid->addLayout(inst_row, 1, 1, 1, 3);

  rb_auto = new QRadioButton(QStringLiteral("AUTO"), this);
  rb_auto->setObjectName(QStringLiteral("rb_auto"));
  rb_manual = new QRadioButton(QStringLiteral("MANUAL"), this);
  rb_manual->setObjectName(QStringLiteral("rb_manual"));
  for (QRadioButton* rb : {rb_auto, rb_manual}) {
    rb->setFont(style::font(10));
    style::set_look(rb, "input");
  }
  mode_group_ = new QButtonGroup(this);
  // The ids matter: _on_mode_changed() takes 0 for AUTO and anything else for manual.
  mode_group_->addButton(rb_auto, 0);
  mode_group_->addButton(rb_manual, 1);
  rb_manual->setChecked(true);
  rb_auto->setEnabled(false);
  lbl_mode_note = style::label(QString(), false, 9, QStringLiteral("#888"), this);
  lbl_mode_note->setObjectName(QStringLiteral("lbl_mode_note"));

  auto* mode_row = new QHBoxLayout();
  mode_row->setSpacing(10);
  mode_row->addWidget(rb_auto);
  mode_row->addWidget(rb_manual);
  mode_row->addWidget(lbl_mode_note);
  mode_row->addStretch();
  grid->addWidget(step_label(QStringLiteral("⑤ 수집모드")), 1, 4);
  grid->addLayout(mode_row, 1, 5);

  lbl_char_info = new QLabel(this);
  lbl_char_info->setObjectName(QStringLiteral("lbl_char_info"));
  lbl_char_info->setFont(style::font(10));
  grid->addWidget(lbl_char_info, 2, 0, 1, 6);
  _update_char_info();

  if (user.is_admin) {
    // The groups may arrive after the signals are connected. They are appended behind the
    // placeholder, so the current index does not move and no handler runs. On failure the combo
    // keeps just the placeholder and the error goes to the log.
    run.client.call(
        this, [](DataStore& s) { return s.load_product_groups(); },
        [this](const QStringList& groups) { _add_product_groups(groups); },
        [](const QString& error) { qCWarning(lc_ui) << "product groups not listed:" << error; });
  }

  // Connected only now, so that filling the combos ran none of them.
  connect(cmb_prd, qOverload<int>(&QComboBox::currentIndexChanged), this, &SelectionChain::_on_prd_changed);
  connect(cmb_type, qOverload<int>(&QComboBox::currentIndexChanged), this, &SelectionChain::_on_type_changed);
  connect(cmb_char, qOverload<int>(&QComboBox::currentIndexChanged), this, &SelectionChain::_on_char_changed);
  connect(cmb_inst, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &SelectionChain::_on_inst_changed);
  connect(mode_group_, &QButtonGroup::idClicked, this, &SelectionChain::_on_mode_changed);
  connect(btn_conn_test, &QPushButton::clicked, this, &SelectionChain::_do_connection_test);
}

// ------------------------------------------------------------------ choices

void SelectionChain::_add_product_groups(const QStringList& groups) {
  for (const QString& g : groups) {
    cmb_prd->addItem(g, g);
  }
}

QString SelectionChain::product_group() const { return cmb_prd->currentData().toString(); }

QString SelectionChain::instrument_id() const { return cmb_inst->currentData().toString(); }

const std::shared_ptr<BaseDriver>& SelectionChain::driver() const { return session_.driver(); }

void SelectionChain::_on_prd_changed() {
  const QString group = product_group();
  {
    // Clearing and refilling moves the current index, which would run _on_type_changed() and
    // _on_char_changed() and send extra signals from a half-cleared state. The blockers end with
    // this scope, before selection_reset is emitted.
    const QSignalBlocker block_type(cmb_type);
    const QSignalBlocker block_char(cmb_char);
    cmb_type->clear();
    cmb_type->addItem(kPlaceholder, QString());
    cmb_char->clear();
    cmb_char->addItem(kPlaceholder, -1);
  }
  // Emptied before the signal, so a listener finds no current characteristic and no list of the
  // former group.
  _chars.clear();
  _cur_char.reset();
  emit selection_reset();
  _update_char_info();
  chars_request_.drop();  // an answer for the group chosen before is dropped
  // A dropped request can no longer enable the combo through its callback, so it is done here.
  // Without this, going back to the placeholder during a load would leave the combo disabled.
  cmb_type->setEnabled(true);
  if (group.isEmpty()) {
    return;
  }

  // The types follow when the characteristics are in; until then the type
  // combo waits (disabled).
  cmb_type->setEnabled(false);
  chars_request_.ask(
      [group](DataStore& s) { return s.load_char_master(group); },
      [this](QList<CharRecord> chars) {
        cmb_type->setEnabled(true);
        _chars = std::move(chars);
        _fill_types();
      },
      [this](const QString& error) {
        // Enabled again on failure as well, though it then holds just the placeholder.
        cmb_type->setEnabled(true);
        _chars.clear();
        message_box::critical(window(), QStringLiteral("DB 오류"), error);
      });
}

void SelectionChain::_fill_types() {
  // Collects each type once and sorts by code, not by the text shown: characteristics of types B,
  // A, B give the entries A, B. The entries are appended, so the combo must hold only its
  // placeholder, as _on_prd_changed() leaves it.
  QStringList types;
  for (const CharRecord& c : _chars) {
    if (!types.contains(c.char_type)) {
      types.append(c.char_type);
    }
  }
  std::sort(types.begin(), types.end());
  const QSignalBlocker block_type(cmb_type);
  for (const QString& code : types) {
    cmb_type->addItem(char_type_text(code), code);
  }
}

// Rebuilds the characteristic list from _chars without asking the store. The choice is reset and
// announced even when the placeholder was picked; in that case the list stays empty.
void SelectionChain::_on_type_changed() {
  const QString code = cmb_type->currentData().toString();
  {
    const QSignalBlocker block_char(cmb_char);
    cmb_char->clear();
    cmb_char->addItem(kPlaceholder, -1);
  }
  _cur_char.reset();
  emit selection_reset();
  _update_char_info();
  if (code.isEmpty()) {
    return;
  }
  // A second blocker, because the first one ended before the signal. The new items go behind the
  // placeholder, so the choice stays at -1 until the user makes one.
  const QSignalBlocker block_char(cmb_char);
  for (const CharRecord& c : _chars) {
    if (c.char_type == code) {
      cmb_char->addItem(c.char_name, c.char_id);
    }
  }
}

void SelectionChain::_on_char_changed() {
  bool ok = false;
  const int char_id = cmb_char->currentData().toInt(&ok);
  // ok is false when the combo has no current item; -1 is the placeholder. Both mean that nothing
  // is chosen, and listeners are told so.
  if (!ok || char_id == -1) {
    _cur_char.reset();
    _update_char_info();
    emit characteristic_changed();
    return;
  }
  const auto it =
      std::find_if(_chars.cbegin(), _chars.cend(), [char_id](const CharRecord& c) { return c.char_id == char_id; });
  if (it == _chars.cend()) {
    return;
  }
  _cur_char = *it;
  _update_char_info();
  // The order counts. This call sets AUTO by the instrument alone and so lifts a manual mode
  // forced by the characteristic before; the weight rule must come after it, or AUTO would be
  // enabled again. The signal goes last, and a mode changed here is not announced by mode_changed.
  _apply_mode_setting();
  if (_cur_char->use_weight_ref) {
    _force_manual_for_weight_ref();
  }
  emit characteristic_changed();
}

void SelectionChain::_on_inst_changed() {
  // Remembered first, because _apply_mode_setting() may already set _is_auto_mode to false. Going
  // from AUTO to a manual-only instrument therefore still emits mode_changed, while going to
  // another AUTO-capable one keeps AUTO and asks for a new connection test.
  const bool auto_chosen = _is_auto_mode;
  _disconnect_driver();
  _set_conn_status(ConnStatus::Untested);
  _apply_mode_setting();
  if (auto_chosen && !rb_auto->isEnabled()) {
    rb_manual->setChecked(true);
    _is_auto_mode = false;
    emit mode_changed();
  }
}

void SelectionChain::_on_mode_changed(int id) {
  // Runs on user clicks, not on setChecked(). A click on the button already checked also gets
  // here, so mode_changed can arrive without a change. AUTO without a driver is accepted; the note
  // just asks for the connection test.
  _is_auto_mode = id == 0;
  if (_is_auto_mode && !driver()) {
    _set_mode_note(QStringLiteral("↑ 연결 테스트 먼저 실행하세요"), "warn");
  }
  emit mode_changed();
}

// --------------------------------------------------------------- instrument

QString SelectionChain::_cur_driver_key() const {
  const QString id = instrument_id();
  for (const InstrumentEntry& e : instruments_) {
    if (e.instrument_id() == id) {
      return e.driver_key();
    }
  }
  // An empty combo or an id not in the list counts as the manual driver.
  return QStringLiteral("manual_driver");
}

void SelectionChain::_set_mode_note(const QString& text, const char* verdict) {
  lbl_mode_note->setText(text);
  style::set_state(lbl_mode_note, style::VERDICT, QString::fromLatin1(verdict));
}

void SelectionChain::_apply_mode_setting() {
  // Two questions in turn: can the instrument's driver do AUTO at all, and is a driver connected
  // now. AUTO can be selected as soon as the first holds; the second changes only the note. No
  // signal is sent from here, so callers announce a change themselves.
  const bool supported = AUTO_SUPPORTED_DRIVERS.contains(_cur_driver_key());
  rb_auto->setEnabled(supported);
  if (!supported) {
    rb_manual->setChecked(true);  // programmatic: _on_mode_changed does not run
    _is_auto_mode = false;
    _set_mode_note(QStringLiteral("수동 전용 장비"), "");
  } else if (!driver()) {
    _set_mode_note(QStringLiteral("연결 테스트 후 AUTO 사용 가능"), "warn");
  } else {
    _set_mode_note(QStringLiteral("AUTO 사용 가능"), "ok");
  }
}

void SelectionChain::_force_manual_for_weight_ref() {
  // Looks for the first combo entry whose instrument uses the manual driver; -1 means there is
  // none. With the manual entry at index 2 and index 0 current, the combo moves to 2 and the
  // driver is released. If there is none, or it is already current, the instrument and its driver
  // stay, but the mode is still forced to manual.
  int manual_index = -1;
  for (int i = 0; i < cmb_inst->count() && manual_index < 0; ++i) {
    const QVariant data = cmb_inst->itemData(i);
    if (!data.isValid()) {
      continue;
    }
    for (const InstrumentEntry& e : instruments_) {
      if (e.instrument_id() == data.toString() && e.driver() == QStringLiteral("manual_driver")) {
        manual_index = i;
        break;
      }
    }
  }
  if (manual_index >= 0 && manual_index != cmb_inst->currentIndex()) {
    {
      // Keeps _on_inst_changed() from running, since it would set the mode by the instrument and
      // emit mode_changed in the middle of a characteristic change. The parts of it still needed,
      // releasing the driver and resetting the light, follow by hand.
      const QSignalBlocker block(cmb_inst);
      cmb_inst->setCurrentIndex(manual_index);
    }
    _disconnect_driver();
    _set_conn_status(ConnStatus::Untested);
  }
  rb_auto->setEnabled(false);
  rb_manual->setChecked(true);
  _is_auto_mode = false;
  _set_mode_note(QStringLiteral("⚖ 5공정 — 수동입력 강제"), "weight");
}

void SelectionChain::_set_conn_status(ConnStatus status, const QString& tooltip) {
  // Untested leaves both strings empty, which takes the verdict and the tooltip off the light. The
  // tooltip argument is used for Failed alone.
  QString verdict;
  QString tip;
  if (status == ConnStatus::Connected) {
    verdict = QStringLiteral("ok");
    tip = QStringLiteral("연결됨");
  } else if (status == ConnStatus::Failed) {
    verdict = QStringLiteral("bad");
    tip = tooltip;
  }
  lbl_conn_status->setText(QStringLiteral("●"));
  style::set_state(lbl_conn_status, style::VERDICT, verdict);
  lbl_conn_status->setToolTip(tip);
}

void SelectionChain::_do_connection_test() {
  const QString id = instrument_id();
  bool manual = true;
  {
    // The inner scope ends the busy cursor before the message box opens.
    const BusyCursor busy;
    manual = driver_manager::is_manual(id);
  }
  if (manual) {
    message_box::information(window(), QStringLiteral("수동 입력"),
                             QStringLiteral("수동 입력 모드는 장비 연결이 필요하지 않습니다."));
    return;
  }
  // Stops a running reader and releases the former driver before the new test, so the light and
  // the mode note cannot rest on an old connection.
  _disconnect_driver();
  btn_conn_test->setEnabled(false);
  btn_conn_test->setText(QStringLiteral("연결 중..."));
  btn_conn_test->repaint();  // the connection blocks the event loop

  QString error;
  {
    const BusyCursor busy;
    try {
      if (session_.connection_test(id) == InstrumentSession::Connection::NoDriver) {
        _set_conn_status(ConnStatus::Failed, QStringLiteral("드라이버 없음"));
      } else {
        _set_conn_status(ConnStatus::Connected);
        // While AUTO is disabled the note is left alone, so the reason for a forced manual mode
        // stays readable after a successful test.
        if (rb_auto->isEnabled()) {
          _set_mode_note(QStringLiteral("AUTO 사용 가능"), "ok");
        }
      }
    } catch (const std::exception& e) {
      // Kept for later: the box is shown after the busy cursor is gone and the button is back in
      // its normal state. A missing driver leaves this null, so it shows in the light and its
      // tooltip without a box.
      error = error_text(e);
      _set_conn_status(ConnStatus::Failed, error);
    }
  }
  btn_conn_test->setEnabled(true);
  btn_conn_test->setText(QStringLiteral("연결 테스트"));
  if (!error.isNull()) {
    message_box::critical(window(), QStringLiteral("연결 실패"), error);
  }
}

void SelectionChain::release_instrument() { _disconnect_driver(); }

void SelectionChain::_disconnect_driver() {
  // One stop of the reader (at most 2000 ms), then the driver goes; the
  // layouts hear of it from the session.
  if (session_.reading()) {
    const BusyCursor busy;
    session_.stop();
  }
  // Outside the condition, because a driver can be connected without being read from.
  session_.release();
}

// ---------------------------------------------------------------- info line

void SelectionChain::_update_char_info() {
  if (!_cur_char) {
    lbl_char_info->setText(kInfoHint);
    style::set_state(lbl_char_info, style::LOOK, QString());
    return;
  }
  const CharRecord& c = *_cur_char;
  // The chart name follows the sample size: n=5 shows X-bar R, n=1 shows I-MR. All nine values go
  // in through one arg() call, so a percent sign followed by a digit in a unit is not taken for a
  // placeholder.
  lbl_char_info->setText(
      QStringLiteral("  CHAR_ID: %1  |  LSL: %2  TARGET: %3  USL: %4  [%5]  |  n=%6 (%7)  |  "
                     "수집방식: %8%9")
          .arg(QString::number(c.char_id), figures::limit(c.lsl), figures::limit(c.target), figures::limit(c.usl),
               c.unit, QString::number(c.sample_size),
               c.sample_size >= 2 ? QStringLiteral("X-bar R") : QStringLiteral("I-MR"), c.collect_type,
               c.use_weight_ref ? QStringLiteral(" | ⚖ Self-Referencing (ΔW 저장)") : QString()));
  style::set_state(lbl_char_info, style::LOOK, c.use_weight_ref ? QStringLiteral("weight") : QStringLiteral("char"));
}
