#include "ui/main_window.h"

#include "store/sample_verdict.h"

#include "store/auth_manager.h"
#include "store/data_logic.h"
#include "store/data_store.h"
#include "store/store_client.h"
#include "drivers/driver_manager.h"
#include "base/log.h"
#include "base/spc_error.h"
#include "instrument/instrument_session.h"
#include "ui/admin_window.h"
#include "ui/gage_rr_window.h"
#include "ui/busy_cursor.h"
#include "ui/chart_panel.h"
#include "ui/cycle_grid_kit.h"
#include "ui/cycle_layouts.h"
#include "ui/input_layout.h"
#include "ui/input_scroll.h"
#include "ui/message_box.h"
#include "ui/n1_layouts.h"
#include "ui/ooc_form.h"
#include "ui/outbox_dialog.h"
#include "ui/header_bar.h"
#include "ui/status_bar.h"
#include "ui/figures.h"
#include "ui/style.h"

#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <memory>
#include <utility>

const QStringList MainWindow::AUTO_SUPPORTED_DRIVERS = driver_manager::auto_supported_keys();

const QString MainWindow::KEPT_TEXT =
    QStringLiteral("⚠ 서버에 연결할 수 없어 이 PC에 보관했습니다. 연결되면 자동 전송합니다.");

namespace {

// The mark of a sample kept at the station, not stored yet.
const QString kQueuedMark = QStringLiteral("미전송");

const QString kPlaceholder = QStringLiteral("-- 선택 --");
const QString kInputHint = QStringLiteral("③ 특성명을 선택하면 입력 화면이 나타납니다.");
const QString kInfoHint = QStringLiteral("특성을 선택하면 규격 정보가 표시됩니다.");

// Rows of today's history always in view, however low the window.
constexpr int kHistoryRowsShown = 3;

}  // namespace

MainWindow::MainWindow(const RunContext& run)
    : _run(run), _client(run.client), _user(run.session), chars_(run.client, this), history_(run.client, this) {
  _session = new InstrumentSession(this);
  style::init_resources();
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Veltra SPC 작업자 입력"));
  setMinimumSize(960, 700);
  setFont(style::font(10));

  _instruments = driver_manager::load_instruments();

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  auto* header = new HeaderBar(_run, this);
  connect(header, &HeaderBar::gage_rr_requested, this, &MainWindow::_open_gage_rr);
  connect(header, &HeaderBar::admin_requested, this, &MainWindow::_open_admin);
  connect(header, &HeaderBar::logout_requested, this, &MainWindow::_logout);
  root->addWidget(header);

  auto* body = new QFrame(this);
  body->setObjectName(QStringLiteral("body"));
  auto* body_lay = new QVBoxLayout(body);
  body_lay->setContentsMargins(16, 14, 16, 8);
  body_lay->setSpacing(10);
  body_lay->addWidget(_build_step_panel());
  body_lay->addWidget(_wrap_with_chart(_build_measuring_area()), 1);
  root->addWidget(body, 1);

  // The status bar: route, open events, due time, outbox.
  auto* status_bar = new StatusBar(_run, this);
  connect(status_bar, &StatusBar::outbox_requested, this, &MainWindow::_open_outbox);
  connect(status_bar, &StatusBar::open_events_requested, ooc_form, &OocForm::show_oldest);
  connect(ooc_form, &OocForm::open_count_changed, status_bar, &StatusBar::set_open_events);
  // When the chosen characteristic is due, from the chart's newest sample.
  connect(chart_panel_, &ChartPanel::schedule_changed, status_bar,
          [this, status_bar] { status_bar->set_due(chart_panel_->next_due()); });
  connect(status_bar, &StatusBar::samples_stored, this, [this] {
    if (_cur_char) {
      refresh_history();  // kept samples were stored meanwhile: shown as stored
    }
  });
  root->addWidget(status_bar);
  connect(&_client, &StoreClient::samples_forwarded, this, &MainWindow::_on_samples_forwarded);
  // Whether a re-measure is one transaction on this route (a relay says so
  // in its ping); until the answer, it is a save and a deletion.
  _client.call(
      this, [](DataStore& s) { return s.replaces_in_one_transaction(); },
      [this](bool one) { _replaces_in_one_transaction = one; },
      [](const QString& error) { qCDebug(lc_ui) << "re-measure route not known:" << error; });
  if (_user.is_admin) {
    _client.call(
        this, [](DataStore& s) { return s.load_product_groups(); },
        [this](const QStringList& groups) { _add_product_groups(groups); },
        [](const QString& error) { qCWarning(lc_ui) << "product groups not listed:" << error; });
  }

  // Connected only now, so that filling the combos ran none of them.
  connect(cmb_prd, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &MainWindow::_on_prd_changed);
  connect(cmb_type, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &MainWindow::_on_type_changed);
  connect(cmb_char, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &MainWindow::_on_char_changed);
  connect(cmb_inst, qOverload<int>(&QComboBox::currentIndexChanged), this,
          &MainWindow::_on_inst_changed);
  connect(_mode_group, &QButtonGroup::idClicked, this, &MainWindow::_on_mode_changed);
  connect(btn_conn_test, &QPushButton::clicked, this, &MainWindow::_do_connection_test);
}

MainWindow::~MainWindow() {
  // Also when the window is destroyed without being closed.
  _end_input_run();
  _disconnect_driver();
}

// ---------------------------------------------------------------- building

QWidget* MainWindow::_build_step_panel() {
  auto* box = new QGroupBox(QStringLiteral("측정 설정"), this);
  box->setFont(style::font(10, true));
  box->setObjectName(QStringLiteral("step_panel"));
  style::set_look(box, "panel");
  auto* grid = new QGridLayout(box);
  grid->setContentsMargins(14, 18, 14, 14);
  grid->setHorizontalSpacing(8);
  grid->setVerticalSpacing(8);
  grid->setColumnStretch(1, 1);
  grid->setColumnStretch(3, 1);
  grid->setColumnStretch(5, 2);

  auto make_combo = [box](const char* name) {
    auto* c = new QComboBox(box);
    c->setObjectName(QString::fromLatin1(name));
    c->setFixedHeight(32);
    c->setFont(style::font(10));
    style::set_look(c, "input");
    return c;
  };
  auto step_label = [box](const QString& text) { return style::label(text, true, 10, QStringLiteral("#333"), box); };

  cmb_prd = make_combo("cmb_prd");
  cmb_prd->addItem(kPlaceholder, QString());
  // An administrator's groups are the master's, added when the store lists
  // them (asked for once the window is built).
  if (!_user.is_admin) {
    _add_product_groups(_user.prd_grp_1);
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
  for (const InstrumentEntry& e : _instruments) {
    cmb_inst->addItem(e.name(), e.instrument_id());
  }
  btn_conn_test = new QPushButton(QStringLiteral("연결 테스트"), box);
  btn_conn_test->setObjectName(QStringLiteral("btn_conn_test"));
  btn_conn_test->setFixedSize(80, 32);
  btn_conn_test->setFont(style::font(10));
  style::set_look(btn_conn_test, "primary");
  lbl_conn_status = new QLabel(QStringLiteral("●"), box);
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

  rb_auto = new QRadioButton(QStringLiteral("AUTO"), box);
  rb_auto->setObjectName(QStringLiteral("rb_auto"));
  rb_manual = new QRadioButton(QStringLiteral("MANUAL"), box);
  rb_manual->setObjectName(QStringLiteral("rb_manual"));
  for (QRadioButton* rb : {rb_auto, rb_manual}) {
    rb->setFont(style::font(10));
    style::set_look(rb, "input");
  }
  _mode_group = new QButtonGroup(this);
  _mode_group->addButton(rb_auto, 0);
  _mode_group->addButton(rb_manual, 1);
  rb_manual->setChecked(true);
  rb_auto->setEnabled(false);
  lbl_mode_note = style::label(QString(), false, 9, QStringLiteral("#888"), box);
  lbl_mode_note->setObjectName(QStringLiteral("lbl_mode_note"));

  auto* mode_row = new QHBoxLayout();
  mode_row->setSpacing(10);
  mode_row->addWidget(rb_auto);
  mode_row->addWidget(rb_manual);
  mode_row->addWidget(lbl_mode_note);
  mode_row->addStretch();
  grid->addWidget(step_label(QStringLiteral("⑤ 수집모드")), 1, 4);
  grid->addLayout(mode_row, 1, 5);

  lbl_char_info = new QLabel(box);
  lbl_char_info->setObjectName(QStringLiteral("lbl_char_info"));
  lbl_char_info->setFont(style::font(10));
  grid->addWidget(lbl_char_info, 2, 0, 1, 6);
  _update_char_info();
  return box;
}

QWidget* MainWindow::_build_measuring_area() {
  auto* splitter = new QSplitter(Qt::Vertical, this);
  splitter->setObjectName(QStringLiteral("splitter"));
  splitter->setChildrenCollapsible(false);

  input_frame = new QFrame(splitter);
  input_frame->setObjectName(QStringLiteral("input_frame"));
  auto* frame_lay = new QVBoxLayout(input_frame);
  frame_lay->setContentsMargins(1, 1, 1, 1);
  frame_lay->setSpacing(0);
  // Below the input layout's height the input area scrolls (InputScroll).
  input_scroll = new InputScroll(input_frame);
  frame_lay->addWidget(input_scroll, 1);
  // Under the input area: cause and action of a sample out of control.
  ooc_form = new OocForm(_client, _run.config.require_cause,
                         input_frame);
  frame_lay->addWidget(ooc_form);
  connect(ooc_form, &OocForm::events_changed, this, [this](int char_id) {
    if (_cur_char && _cur_char->char_id == char_id) {
      chart_panel_->show_chart(*_cur_char);
    }
  });
  splitter->addWidget(input_frame);

  auto* hist_box = new QGroupBox(QStringLiteral("오늘 저장된 기록 (최신 10건)"), splitter);
  hist_box->setFont(style::font(10, true));
  hist_box->setObjectName(QStringLiteral("hist_box"));
  style::set_look(hist_box, "panel");
  auto* hist_lay = new QVBoxLayout(hist_box);
  hist_lay->setContentsMargins(10, 16, 10, 10);
  hist_table = new QTableWidget(hist_box);
  hist_table->setObjectName(QStringLiteral("hist_table"));
  hist_table->setFont(style::font(10));
  hist_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  hist_table->setAlternatingRowColors(true);
  hist_table->verticalHeader()->setVisible(false);
  hist_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  // Never fewer rows than kHistoryRowsShown in view, the header above them.
  const int row_height = hist_table->verticalHeader()->defaultSectionSize();
  const int header_height = QFontMetrics(style::font(10, true)).height() + 12;  // padding 4 and borders
  hist_table->setMinimumHeight(2 * hist_table->frameWidth() + header_height + kHistoryRowsShown * row_height);
  hist_lay->addWidget(hist_table);
  lbl_hist_loading = style::label(QStringLiteral("불러오는 중…"), false, 10, QStringLiteral("#888"), hist_box);
  lbl_hist_loading->setObjectName(QStringLiteral("lbl_hist_loading"));
  lbl_hist_loading->hide();
  hist_lay->addWidget(lbl_hist_loading);
  splitter->addWidget(hist_box);
  splitter->setSizes({420, 220});

  _clear_input_area();
  return splitter;
}

// ---------------------------------------------------------- selection chain

const std::shared_ptr<BaseDriver>& MainWindow::driver() const { return _session->driver(); }

QThread* MainWindow::read_thread() const { return _session->reader(); }

void MainWindow::_add_product_groups(const QStringList& groups) {
  for (const QString& g : groups) {
    cmb_prd->addItem(g, g);
  }
}

QString MainWindow::selected_prd_grp() const { return cmb_prd->currentData().toString(); }

QString MainWindow::selected_instrument_id() const { return cmb_inst->currentData().toString(); }

void MainWindow::_on_prd_changed(int /*index*/) {
  const QString group = selected_prd_grp();
  {
    const QSignalBlocker block_type(cmb_type);
    const QSignalBlocker block_char(cmb_char);
    cmb_type->clear();
    cmb_type->addItem(kPlaceholder, QString());
    cmb_char->clear();
    cmb_char->addItem(kPlaceholder, -1);
  }
  _chars.clear();
  _cur_char.reset();
  _clear_input_area();
  _update_char_info();
  chars_.drop();  // an answer for the group chosen before is dropped
  cmb_type->setEnabled(true);
  if (group.isEmpty()) {
    return;
  }

  // The types follow when the characteristics are in; until then the type
  // combo waits (disabled).
  cmb_type->setEnabled(false);
  chars_.ask(
      [group](DataStore& s) { return s.load_char_master(group); },
      [this](QList<CharRecord> chars) {
        cmb_type->setEnabled(true);
        _chars = std::move(chars);
        _fill_types();
      },
      [this](const QString& error) {
        cmb_type->setEnabled(true);
        _chars.clear();
        message_box::critical(this, QStringLiteral("DB 오류"), error);
      });
}

void MainWindow::_fill_types() {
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

void MainWindow::_on_type_changed(int /*index*/) {
  const QString code = cmb_type->currentData().toString();
  {
    const QSignalBlocker block_char(cmb_char);
    cmb_char->clear();
    cmb_char->addItem(kPlaceholder, -1);
  }
  _cur_char.reset();
  _clear_input_area();
  _update_char_info();
  if (code.isEmpty()) {
    return;
  }
  const QSignalBlocker block_char(cmb_char);
  for (const CharRecord& c : _chars) {
    if (c.char_type == code) {
      cmb_char->addItem(c.char_name, c.char_id);
    }
  }
}

void MainWindow::_on_char_changed(int /*index*/) {
  bool ok = false;
  const int char_id = cmb_char->currentData().toInt(&ok);
  if (!ok || char_id == -1) {
    _cur_char.reset();
    ooc_form->set_characteristic(std::nullopt, QString());
    _clear_input_area();
    _update_char_info();
    return;
  }
  const auto it = std::find_if(_chars.cbegin(), _chars.cend(),
                               [char_id](const CharRecord& c) { return c.char_id == char_id; });
  if (it == _chars.cend()) {
    return;
  }
  _cur_char = *it;
  ooc_form->set_characteristic(char_id, selected_prd_grp());
  _update_char_info();
  _apply_mode_setting();
  if (_cur_char->use_weight_ref) {
    _force_manual_for_weight_ref();
  }
  _rebuild_input_area();
  refresh_history();
}

void MainWindow::_on_inst_changed(int /*index*/) {
  const bool auto_chosen = _is_auto_mode;
  _disconnect_driver();
  _set_conn_status(ConnStatus::Untested);
  _apply_mode_setting();
  if (auto_chosen && !rb_auto->isEnabled()) {
    rb_manual->setChecked(true);
    _is_auto_mode = false;
    _rebuild_input_area();
  }
}

void MainWindow::_on_mode_changed(int id) {
  _is_auto_mode = id == 0;
  if (_is_auto_mode && !driver()) {
    _set_mode_note(QStringLiteral("↑ 연결 테스트 먼저 실행하세요"), "warn");
  }
  _rebuild_input_area();
}

// -------------------------------------------------------------- instrument

QString MainWindow::_cur_driver_key() const {
  const QString id = selected_instrument_id();
  for (const InstrumentEntry& e : _instruments) {
    if (e.instrument_id() == id) {
      return e.driver_key();
    }
  }
  return QStringLiteral("manual_driver");
}

void MainWindow::_set_mode_note(const QString& text, const char* verdict) {
  lbl_mode_note->setText(text);
  style::set_state(lbl_mode_note, style::VERDICT, QString::fromLatin1(verdict));
}

void MainWindow::_apply_mode_setting() {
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

void MainWindow::_force_manual_for_weight_ref() {
  int manual_index = -1;
  for (int i = 0; i < cmb_inst->count() && manual_index < 0; ++i) {
    const QVariant data = cmb_inst->itemData(i);
    if (!data.isValid()) {
      continue;
    }
    for (const InstrumentEntry& e : _instruments) {
      if (e.instrument_id() == data.toString() &&
          e.driver() == QStringLiteral("manual_driver")) {
        manual_index = i;
        break;
      }
    }
  }
  if (manual_index >= 0 && manual_index != cmb_inst->currentIndex()) {
    {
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

void MainWindow::_set_conn_status(ConnStatus status, const QString& tooltip) {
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

void MainWindow::_do_connection_test() {
  const QString id = selected_instrument_id();
  bool manual = true;
  {
    const BusyCursor busy;
    manual = driver_manager::is_manual(id);
  }
  if (manual) {
    message_box::information(this, QStringLiteral("수동 입력"),
                             QStringLiteral("수동 입력 모드는 장비 연결이 필요하지 않습니다."));
    return;
  }
  _disconnect_driver();
  btn_conn_test->setEnabled(false);
  btn_conn_test->setText(QStringLiteral("연결 중..."));
  btn_conn_test->repaint();  // the connection blocks the event loop

  QString error;
  {
    const BusyCursor busy;
    try {
      if (_session->connection_test(id) == InstrumentSession::Connection::NoDriver) {
        _set_conn_status(ConnStatus::Failed, QStringLiteral("드라이버 없음"));
      } else {
        _set_conn_status(ConnStatus::Connected);
        if (rb_auto->isEnabled()) {
          _set_mode_note(QStringLiteral("AUTO 사용 가능"), "ok");
        }
      }
    } catch (const std::exception& e) {
      error = error_text(e);
      _set_conn_status(ConnStatus::Failed, error);
    }
  }
  btn_conn_test->setEnabled(true);
  btn_conn_test->setText(QStringLiteral("연결 테스트"));
  if (!error.isNull()) {
    message_box::critical(this, QStringLiteral("연결 실패"), error);
  }
}

void MainWindow::_disconnect_driver() {
  // One stop of the reader (at most 2000 ms), then the driver goes; the
  // layouts hear of it from the session.
  if (_session->reading()) {
    const BusyCursor busy;
    _session->stop();
  }
  _session->release();
}

// ---------------------------------------------------- info line, input area

void MainWindow::_update_char_info() {
  if (!_cur_char) {
    lbl_char_info->setText(kInfoHint);
    style::set_state(lbl_char_info, style::LOOK, QString());
    return;
  }
  const CharRecord& c = *_cur_char;
  lbl_char_info->setText(
      QStringLiteral("  CHAR_ID: %1  |  LSL: %2  TARGET: %3  USL: %4  [%5]  |  n=%6 (%7)  |  "
                     "수집방식: %8%9")
          .arg(QString::number(c.char_id), figures::limit(c.lsl), figures::limit(c.target),
               figures::limit(c.usl), c.unit, QString::number(c.sample_size),
               c.sample_size >= 2 ? QStringLiteral("X-bar R") : QStringLiteral("I-MR"),
               c.collect_type,
               c.use_weight_ref ? QStringLiteral(" | ⚖ Self-Referencing (ΔW 저장)") : QString()));
  style::set_state(lbl_char_info, style::LOOK, c.use_weight_ref ? QStringLiteral("weight") : QStringLiteral("char"));
}

void MainWindow::_end_input_run() {
  if (_input_layout) {
    _input_layout->end_run();
  }
}

void MainWindow::_reset_input_container() {
  // The old layout's run ends before its widgets go, so no timer or reader
  // of it reaches them afterwards.
  _end_input_run();
  _input_layout = nullptr;
  _chart_fresh_for.reset();
  if (QWidget* old = input_scroll->takeWidget()) {
    old->hide();
    old->deleteLater();
  }
  _input_container = new QWidget();
  _input_container->setObjectName(QStringLiteral("input_container"));
  _input_container->setAttribute(Qt::WA_StyledBackground);
  input_lay = new QVBoxLayout(_input_container);
  input_lay->setContentsMargins(16, 14, 16, 14);
  // Above the cause-and-action form.
  input_scroll->setWidget(_input_container);
}

void MainWindow::_add_sep() { input_lay->addWidget(style::make_separator(_input_container)); }

void MainWindow::_clear_input_area() {
  _reset_input_container();
  auto* hint = style::label(kInputHint, false, 11, QStringLiteral("#aaa"), _input_container);
  hint->setObjectName(QStringLiteral("lbl_input_hint"));
  hint->setAlignment(Qt::AlignCenter);
  input_lay->addWidget(hint);
  if (chart_panel_ != nullptr) {
    chart_panel_->clear();
  }
  hist_table->clear();
  hist_table->setRowCount(0);
  hist_table->setColumnCount(0);
  history_.drop();  // a history still on its way is dropped
  _history_char.reset();
  _show_history_loading(false);
}

void MainWindow::_rebuild_input_area() {
  if (!_cur_char) {
    // Nothing to measure: the area keeps telling the operator what to do.
    _clear_input_area();
    return;
  }
  _reset_input_container();
  const InputLayoutKind kind =
      choose_input_layout(_cur_char->sample_size, _is_auto_mode, driver() != nullptr);
  const bool five = kind == InputLayoutKind::N5Auto || kind == InputLayoutKind::N5Manual;
  _input_layout = five ? create_cycle_layout(kind, this, _input_container)
                       : create_n1_layout(kind, this, _input_container);
  input_lay->addWidget(_input_layout);
}

void MainWindow::_show_history_loading(bool loading) {
  lbl_hist_loading->setText(QStringLiteral("불러오는 중…"));
  style::set_state(lbl_hist_loading, style::VERDICT, QString());
  lbl_hist_loading->setVisible(loading);
}

void MainWindow::refresh_history() {
  if (!_cur_char) {
    return;
  }
  _refresh_chart();
  const CharRecord c = *_cur_char;
  if (_history_char != c.char_id) {
    // Rows of another characteristic never stand under this one.
    hist_table->clear();
    hist_table->setRowCount(0);
    hist_table->setColumnCount(0);
    _history_char = c.char_id;
  }
  _show_history_loading(true);
  // Today's samples; when they cannot be read, the samples the station
  // keeps itself are shown all the same, with why the rest is missing.
  struct Loaded {
    QList<TodayRecord> records;
    QString error;
  };
  // An answer for another characteristic, or asked again since, is dropped.
  history_.ask(
      [id = c.char_id](DataStore& s) {
        Loaded loaded;
        try {
          loaded.records = s.load_today_records(id);
        } catch (const std::exception& e) {
          loaded.error = error_text(e);
          loaded.records = s.kept_today_records(id);
        }
        return loaded;
      },
      [this, c](Loaded loaded) {
        _show_history_loading(false);
        if (loaded.error.isEmpty()) {
          _fill_history(c, loaded.records);
          return;
        }
        _show_history_failure(c, loaded.error, loaded.records);
      },
      [this, c](const QString& error) {
        _show_history_failure(c, error, {});
      });
}

void MainWindow::_show_history_failure(const CharRecord& c, const QString& error, const QList<TodayRecord>& kept) {
  // Rows that may no longer be what is stored are not shown: the table
  // holds only the station's own kept samples and says why.
  hist_table->clear();
  hist_table->setRowCount(0);
  hist_table->setColumnCount(0);
  if (!kept.isEmpty()) {
    _fill_history(c, kept);
  }
  lbl_hist_loading->setText(QStringLiteral("⚠ 오늘 기록을 불러오지 못했습니다.\n%1").arg(error));
  style::set_state(lbl_hist_loading, style::VERDICT, QStringLiteral("bad"));
  lbl_hist_loading->show();
}

void MainWindow::_fill_history(const CharRecord& c, const QList<TodayRecord>& records) {
  const bool five = c.sample_size >= 2;
  const QString rep_header = QStringLiteral("REP_VAL (%1)").arg(c.unit);
  QStringList headers = {QStringLiteral("LOT_NO"), QStringLiteral("측정시각")};
  if (five) {
    for (int i = 1; i <= 5; ++i) {
      headers << QStringLiteral("VAL%1").arg(i);
    }
  }
  headers << rep_header << QStringLiteral("판정");

  hist_table->clear();
  hist_table->setColumnCount(static_cast<int>(headers.size()));
  hist_table->setHorizontalHeaderLabels(headers);
  // Lot, time, representative value and verdict as wide as they read; the
  // values share what is left (in the one-value layout the representative
  // value takes it).
  QHeaderView* header = hist_table->horizontalHeader();
  const int last = static_cast<int>(headers.size()) - 1;
  for (int col = 0; col <= last; ++col) {
    const bool shares = five ? col >= 2 && col < last - 1 : col == last - 1;
    header->setSectionResizeMode(col, shares ? QHeaderView::Stretch : QHeaderView::ResizeToContents);
  }
  hist_table->setRowCount(static_cast<int>(records.size()));
  for (int row = 0; row < records.size(); ++row) {
    const TodayRecord& r = records[row];
    const bool bad = sample_verdict::out_of_spec(r, c);
    // A kept sample has no lot yet (unless one was given) and says so.
    const QString lot = r.queued ? (r.lot_no.isEmpty() ? kQueuedMark : QStringLiteral("%1 (%2)").arg(r.lot_no, kQueuedMark))
                                 : r.lot_no;
    QStringList cells = {lot, r.meas_dt};
    QList<bool> beyond = {false, false};  // per cell: a single value beyond a limit
    if (five) {
      for (const auto& v : r.vals) {
        cells << figures::column(v);
        beyond << sample_verdict::value_beyond(v, c);
      }
    }
    cells << figures::column(r.rep_val) << (bad ? QStringLiteral("❌") : QStringLiteral("✅"));
    for (int col = 0; col < cells.size(); ++col) {
      auto* item = new QTableWidgetItem(cells[col]);
      item->setTextAlignment(col == 0 ? Qt::AlignLeft | Qt::AlignVCenter : Qt::AlignCenter);
      item->setBackground(QColor(bad ? QStringLiteral("#ffebee")
                                 : r.queued ? QStringLiteral("#fff8e1")
                                            : QStringLiteral("#ffffff")));
      item->setForeground(QColor(r.queued && col == 0 ? QStringLiteral("#e65100")
                                 : beyond.value(col)   ? QString::fromLatin1(cycle_ui::VALUE_BEYOND_COLOUR)
                                                       : QStringLiteral("#222222")));
      if (beyond.value(col)) {
        QFont bold = item->font();
        bold.setBold(true);
        item->setFont(bold);
        item->setToolTip(QStringLiteral("규격을 벗어난 측정값입니다."));
      }
      if (r.queued) {
        item->setToolTip(QStringLiteral("이 PC에 보관된 측정값입니다. 서버에 연결되면 자동 전송됩니다."));
      }
      hist_table->setItem(row, col, item);
    }
  }
}

// ----------------------------------------------------------- header actions

void MainWindow::_open_gage_rr() {
  try {
    QDialog* dialog = new GageRRWindow(_client, _user, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->exec();
  } catch (const std::exception& e) {
    message_box::critical(this, QStringLiteral("오류"),
                          QStringLiteral("Gage R&R 화면 진입 실패:\n%1").arg(error_text(e)));
  }
}

void MainWindow::_open_outbox() {
  QHash<int, QString> names;
  for (const CharRecord& c : _chars) {
    names.insert(c.char_id, c.char_name);
  }
  OutboxDialog dialog(_client, names, this);
  dialog.exec();
}

void MainWindow::_open_admin() {
  AdminWindow dialog(_run, this);
  dialog.exec();
}

void MainWindow::_logout() {
  if (!message_box::question(this, QStringLiteral("로그아웃"),
                             QStringLiteral("로그아웃 하시겠습니까?"))) {
    return;
  }
  _end_input_run();
  _disconnect_driver();
  _user.logout();
  _client.set_actor(QString());
  emit logged_out();
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  _end_input_run();
  _disconnect_driver();
  QWidget::closeEvent(event);
}
