#include "ui/main_window.h"

#include "store/sample_verdict.h"

#include "store/auth_manager.h"
#include "store/data_logic.h"
#include "store/data_store.h"
#include "store/store_client.h"
#include "store/db_manager.h"
#include "drivers/driver_manager.h"
#include "base/log.h"
#include "base/spc_error.h"
#include "instrument/instrument_session.h"
#include "ui/admin_window.h"
#include "ui/gage_rr_window.h"
#include "ui/busy_cursor.h"
#include "ui/chart_panel.h"
#include "ui/due_time_label.h"
#include "ui/cycle_layouts.h"
#include "ui/input_layout.h"
#include "ui/message_box.h"
#include "ui/n1_layouts.h"
#include "ui/ooc_form.h"
#include "ui/outbox_dialog.h"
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

const QString kGroupBoxStyle = QStringLiteral(
    "QGroupBox{background:white;border:1px solid #ddd;border-radius:6px;margin-top:10px;}"
    "QGroupBox::title{subcontrol-origin:margin;subcontrol-position:top left;left:10px;"
    "padding:0 4px;color:#0073b7;}");


}  // namespace

MainWindow::MainWindow(StoreClient& client, auth_manager::Session& session)
    : _client(client), _user(session) {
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
  _build_header(root);

  auto* body = new QFrame(this);
  body->setObjectName(QStringLiteral("body"));
  body->setStyleSheet(QStringLiteral("#body{background:#f5f7fa;}"));
  auto* body_lay = new QVBoxLayout(body);
  body_lay->setContentsMargins(16, 14, 16, 8);
  body_lay->setSpacing(10);
  body_lay->addWidget(_build_step_panel());
  body_lay->addWidget(_wrap_with_chart(_build_measuring_area()), 1);
  root->addWidget(body, 1);

  const QString groups =
      _user.prd_grp_1.isEmpty() ? QStringLiteral("전체") : _user.prd_grp_1.join(QStringLiteral(", "));
  // The route of the run: the database, or in relay mode the relay.
  // The direct route is named "DB: ZAR" whatever the engine; its file or
  // server is for plant IT (--print-config), not the operator.
  const QString route = _client.via_relay() ? QStringLiteral("외부망 API 중계") : QStringLiteral("DB: ZAR");
  auto* status = new QLabel(QStringLiteral("  %1 (%2)  |  담당 제품군: %3")
                                .arg(route,
                                     db_manager::TEST_MODE() ? QStringLiteral("TEST 테이블")
                                                             : QStringLiteral("LIVE 테이블"),
                                     groups),
                            this);
  status->setObjectName(QStringLiteral("lbl_status"));
  status->setStyleSheet(QStringLiteral("QLabel{color:#555;font-size:11px;}"));
  // The status bar: the run's route, and while the station's outbox holds
  // samples, how many wait and a way to the list.
  auto* status_bar = new QFrame(this);
  status_bar->setObjectName(QStringLiteral("status_bar"));
  status_bar->setFixedHeight(26);
  status_bar->setStyleSheet(QStringLiteral("#status_bar{background:#e8eaf6;border-top:1px solid #ccc;}"));
  auto* status_lay = new QHBoxLayout(status_bar);
  status_lay->setContentsMargins(0, 0, 8, 0);
  status_lay->setSpacing(8);
  status_lay->addWidget(status, 1);
  btn_outbox = new QPushButton(status_bar);
  btn_outbox->setObjectName(QStringLiteral("btn_outbox"));
  btn_outbox->setFlat(true);
  btn_outbox->setCursor(Qt::PointingHandCursor);
  btn_outbox->setStyleSheet(QStringLiteral(
      "QPushButton{color:#e65100;font-weight:bold;font-size:11px;border:none;padding:0 4px;}"
      "QPushButton:hover{text-decoration:underline;}"));
  btn_outbox->setToolTip(QStringLiteral("미전송 보관함 열기"));
  btn_outbox->hide();
  connect(btn_outbox, &QPushButton::clicked, this, &MainWindow::_open_outbox);
  // Events of the chosen characteristic that wait for cause and action.
  btn_ooc_open = new QPushButton(status_bar);
  btn_ooc_open->setObjectName(QStringLiteral("btn_ooc_open"));
  btn_ooc_open->setFlat(true);
  btn_ooc_open->setCursor(Qt::PointingHandCursor);
  btn_ooc_open->setStyleSheet(btn_outbox->styleSheet());
  btn_ooc_open->setToolTip(QStringLiteral("원인과 조치 입력하기"));
  btn_ooc_open->hide();
  connect(btn_ooc_open, &QPushButton::clicked, ooc_form, &OocForm::show_oldest);
  connect(ooc_form, &OocForm::open_count_changed, this, [this](int n) {
    btn_ooc_open->setText(QStringLiteral("조치 미입력 %1건").arg(n));
    btn_ooc_open->setVisible(n > 0);
  });
  // When the chosen characteristic is due, from the chart's newest sample.
  auto* due = new DueTimeLabel(status_bar);
  connect(chart_panel_, &ChartPanel::schedule_changed, due, [this, due] { due->set_due(chart_panel_->next_due()); });
  status_lay->addWidget(due);
  status_lay->addWidget(btn_ooc_open);
  status_lay->addWidget(btn_outbox);
  root->addWidget(status_bar);
  connect(&_client, &StoreClient::outbox_changed, this, &MainWindow::_show_outbox_counts);
  connect(&_client, &StoreClient::samples_forwarded, this, &MainWindow::_on_samples_forwarded);
  _show_outbox_counts(_client.outbox_queued(), _client.outbox_refused());
  // Whether a re-measure is one transaction on this route (a relay says so
  // in its ping); until the answer, it is a save and a deletion.
  _client.call(
      this, [](DataStore& s) { return s.replaces_in_one_transaction(); },
      [this](bool one) { _replaces_in_one_transaction = one; },
      [](const QString& error) { qCDebug(lc_ui) << "re-measure route not known:" << error; });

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

QPushButton* MainWindow::_hdr_btn(const QString& text) {
  auto* b = new QPushButton(text, this);
  b->setFixedHeight(30);
  b->setCursor(Qt::PointingHandCursor);
  b->setStyleSheet(QStringLiteral(
      "QPushButton{background:rgba(255,255,255,38);color:white;font-size:12px;"
      "border:1px solid rgba(255,255,255,102);border-radius:4px;padding:0 12px;}"
      "QPushButton:hover{background:rgba(255,255,255,89);}"));
  return b;
}

void MainWindow::_build_header(QVBoxLayout* root) {
  auto* header = new QFrame(this);
  header->setObjectName(QStringLiteral("header"));
  header->setFixedHeight(52);
  header->setStyleSheet(QStringLiteral(
      "#header{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #0073b7,stop:1 #00a5e4);}"));
  auto* lay = new QHBoxLayout(header);
  lay->setContentsMargins(16, 0, 16, 0);
  lay->setSpacing(8);

  lay->addWidget(style::label(QStringLiteral("Veltra  SPC 작업자 입력 시스템"), true, 13,
                             QStringLiteral("white"), header));
  if (db_manager::TEST_MODE()) {
    auto* badge = new QLabel(QStringLiteral("[ TEST MODE ]"), header);
    badge->setObjectName(QStringLiteral("lbl_test_badge"));
    badge->setStyleSheet(QStringLiteral(
        "QLabel{color:#ffe082;background:rgba(0,0,0,51);font-weight:bold;font-size:11px;"
        "padding:2px 6px;border-radius:3px;}"));
    lay->addWidget(badge, 0, Qt::AlignVCenter);
  }
  lay->addStretch();

  auto* user = style::label(
      QStringLiteral("👤 %1 (%2)").arg(_user.user_name, _user.user_id), false, 11,
      QStringLiteral("white"), header);
  user->setObjectName(QStringLiteral("lbl_user"));
  lay->addWidget(user);
  lay->addSpacing(6);

  // "&&": a single ampersand would make the next letter a shortcut key.
  auto* gage = _hdr_btn(QStringLiteral("🎯 Gage R&&R 측정"));
  gage->setObjectName(QStringLiteral("btn_gage_rr"));
  connect(gage, &QPushButton::clicked, this, &MainWindow::_open_gage_rr);
  lay->addWidget(gage);
  if (_user.is_admin) {
    auto* admin = _hdr_btn(QStringLiteral("⚙ 사용자 관리"));
    admin->setObjectName(QStringLiteral("btn_admin"));
    connect(admin, &QPushButton::clicked, this, &MainWindow::_open_admin);
    lay->addWidget(admin);
  }
  auto* logout = _hdr_btn(QStringLiteral("로그아웃"));
  logout->setObjectName(QStringLiteral("btn_logout"));
  connect(logout, &QPushButton::clicked, this, &MainWindow::_logout);
  lay->addWidget(logout);

  root->addWidget(header);
}

QWidget* MainWindow::_build_step_panel() {
  auto* box = new QGroupBox(QStringLiteral("측정 설정"), this);
  box->setFont(style::font(10, true));
  box->setStyleSheet(kGroupBoxStyle);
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
    c->setStyleSheet(style::_CMB_STYLE);
    return c;
  };
  auto step_label = [box](const QString& text) { return style::label(text, true, 10, QStringLiteral("#333"), box); };

  cmb_prd = make_combo("cmb_prd");
  cmb_prd->addItem(kPlaceholder, QString());
  const QStringList groups = _user.is_admin
                                 ? QStringList{QStringLiteral("DT"), QStringLiteral("AIO"),
                                               QStringLiteral("NPC")}
                                 : _user.prd_grp_1;
  for (const QString& g : groups) {
    cmb_prd->addItem(g, g);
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
  btn_conn_test->setStyleSheet(style::BTN_PRIMARY);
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
    rb->setStyleSheet(style::_RB_STYLE);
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
  input_frame->setStyleSheet(
      QStringLiteral("#input_frame{background:white;border:1px solid #ddd;border-radius:6px;}"));
  auto* frame_lay = new QVBoxLayout(input_frame);
  frame_lay->setContentsMargins(1, 1, 1, 1);
  frame_lay->setSpacing(0);
  // Under the input area: cause and action of a sample out of control.
  const AppConfig defaults;
  ooc_form = new OocForm(_client, (db_manager::is_initialised() ? db_manager::config() : defaults).require_cause,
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
  hist_box->setStyleSheet(kGroupBoxStyle);
  auto* hist_lay = new QVBoxLayout(hist_box);
  hist_lay->setContentsMargins(10, 16, 10, 10);
  hist_table = new QTableWidget(hist_box);
  hist_table->setObjectName(QStringLiteral("hist_table"));
  hist_table->setFont(style::font(10));
  hist_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  hist_table->setAlternatingRowColors(true);
  hist_table->verticalHeader()->setVisible(false);
  hist_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  hist_table->setStyleSheet(QStringLiteral(
      "QTableWidget{font-size:11px;color:#222;border:1px solid #ddd;gridline-color:#e0e0e0;}"
      "QHeaderView::section{background:#e3f2fd;color:#0073b7;font-weight:bold;"
      "border:1px solid #ccc;padding:4px;}"));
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
  _chars_ticket = 0;  // an answer for the group chosen before is dropped
  cmb_type->setEnabled(true);
  if (group.isEmpty()) {
    return;
  }

  // The types follow when the characteristics are in; until then the type
  // combo waits (disabled).
  cmb_type->setEnabled(false);
  auto mine = std::make_shared<quint64>(0);
  *mine = _chars_ticket = _client.call(
      this, [group](DataStore& s) { return s.load_char_master(group); },
      [this, mine](QList<CharRecord> chars) {
        if (*mine != _chars_ticket) {
          return;
        }
        _chars_ticket = 0;
        cmb_type->setEnabled(true);
        _chars = std::move(chars);
        _fill_types();
      },
      [this, mine](const QString& error) {
        if (*mine != _chars_ticket) {
          return;
        }
        _chars_ticket = 0;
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
    _set_mode_note(QStringLiteral("↑ 연결 테스트 먼저 실행하세요"), QStringLiteral("#f57c00"));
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

void MainWindow::_set_mode_note(const QString& text, const QString& color, bool bold) {
  lbl_mode_note->setText(text);
  lbl_mode_note->setStyleSheet(QStringLiteral("color:%1;font-size:9px;%2")
                                   .arg(color, bold ? QStringLiteral("font-weight:bold;") : QString()));
}

void MainWindow::_apply_mode_setting() {
  const bool supported = AUTO_SUPPORTED_DRIVERS.contains(_cur_driver_key());
  rb_auto->setEnabled(supported);
  if (!supported) {
    rb_manual->setChecked(true);  // programmatic: _on_mode_changed does not run
    _is_auto_mode = false;
    _set_mode_note(QStringLiteral("수동 전용 장비"), QStringLiteral("#888"));
  } else if (!driver()) {
    _set_mode_note(QStringLiteral("연결 테스트 후 AUTO 사용 가능"), QStringLiteral("#f57c00"));
  } else {
    _set_mode_note(QStringLiteral("AUTO 사용 가능"), QStringLiteral("#2e7d32"));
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
  _set_mode_note(QStringLiteral("⚖ 5공정 — 수동입력 강제"), QStringLiteral("#8a6d00"), true);
}

void MainWindow::_set_conn_status(ConnStatus status, const QString& tooltip) {
  QString color = QStringLiteral("#aaa");
  QString tip;
  if (status == ConnStatus::Connected) {
    color = QStringLiteral("#2e7d32");
    tip = QStringLiteral("연결됨");
  } else if (status == ConnStatus::Failed) {
    color = QStringLiteral("#e53935");
    tip = tooltip;
  }
  lbl_conn_status->setText(QStringLiteral("●"));
  lbl_conn_status->setStyleSheet(QStringLiteral("color:%1;font-size:16px;").arg(color));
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
          _set_mode_note(QStringLiteral("AUTO 사용 가능"), QStringLiteral("#2e7d32"));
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
    lbl_char_info->setStyleSheet(QStringLiteral("color:#888;font-size:10px;"));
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
  lbl_char_info->setStyleSheet(
      c.use_weight_ref
          ? QStringLiteral("color:#8a6d00;background:#fff8e1;border:1px solid #ffd54f;"
                           "font-weight:bold;font-size:10px;padding:4px 8px;border-radius:4px;")
          : QStringLiteral("color:#0073b7;background:#e3f2fd;font-weight:bold;font-size:10px;"
                           "padding:4px 8px;border-radius:4px;"));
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
  if (_input_container != nullptr) {
    input_frame->layout()->removeWidget(_input_container);
    _input_container->hide();
    _input_container->deleteLater();
  }
  _input_container = new QWidget(input_frame);
  _input_container->setObjectName(QStringLiteral("input_container"));
  _input_container->setAttribute(Qt::WA_StyledBackground);
  _input_container->setStyleSheet(QStringLiteral("#input_container{background:white;}"));
  input_lay = new QVBoxLayout(_input_container);
  input_lay->setContentsMargins(16, 14, 16, 14);
  // Above the cause-and-action form.
  static_cast<QVBoxLayout*>(input_frame->layout())->insertWidget(0, _input_container, 1);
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
  _history_ticket = 0;  // a history still on its way is dropped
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
  lbl_hist_loading->setStyleSheet(QStringLiteral("color:#888;"));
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
  auto mine = std::make_shared<quint64>(0);
  *mine = _history_ticket = _client.call(
      this,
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
      [this, mine, c](Loaded loaded) {
        if (*mine != _history_ticket) {
          return;  // asked for another characteristic, or asked again since
        }
        _history_ticket = 0;
        _show_history_loading(false);
        if (loaded.error.isEmpty()) {
          _fill_history(c, loaded.records);
          return;
        }
        _show_history_failure(c, loaded.error, loaded.records);
      },
      [this, mine, c](const QString& error) {
        if (*mine != _history_ticket) {
          return;
        }
        _history_ticket = 0;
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
  lbl_hist_loading->setStyleSheet(QStringLiteral("color:#c62828;font-weight:bold;"));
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

void MainWindow::_show_outbox_counts(int queued, int refused) {
  QStringList parts;
  if (queued > 0) {
    parts << QStringLiteral("미전송 %1건").arg(queued);
  }
  if (refused > 0) {
    parts << QStringLiteral("미전송 보관함 %1건").arg(refused);
  }
  btn_outbox->setText(parts.join(QStringLiteral("  ·  ")));
  btn_outbox->setVisible(!parts.isEmpty());
  if (queued < _outbox_queued_shown && _cur_char) {
    // Kept samples were stored meanwhile: the history shows them as stored.
    refresh_history();
  }
  _outbox_queued_shown = queued;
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
  AdminWindow dialog(_client, this);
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
