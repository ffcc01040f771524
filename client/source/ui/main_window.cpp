#include "ui/main_window.h"

#include "store/auth_manager.h"
#include "store/data_store.h"
#include "store/store_client.h"
#include "base/log.h"
#include "base/spc_error.h"
#include "instrument/instrument_session.h"
#include "ui/admin_window.h"
#include "ui/gage_rr_window.h"
#include "ui/chart_panel.h"
#include "ui/cycle_layouts.h"
#include "ui/history_panel.h"
#include "ui/input_area.h"
#include "ui/measuring_splitter.h"
#include "ui/input_layout.h"
#include "ui/message_box.h"
#include "ui/n1_layouts.h"
#include "ui/ooc_form.h"
#include "ui/outbox_dialog.h"
#include "ui/header_bar.h"
#include "ui/selection_chain.h"
#include "ui/status_bar.h"
#include "ui/style.h"

#include <QCloseEvent>
#include <QDialog>
#include <QFrame>
#include <QSplitter>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <memory>
#include <utility>

const QString MainWindow::KEPT_TEXT =
    QStringLiteral("⚠ 서버에 연결할 수 없어 이 PC에 보관했습니다. 연결되면 자동 전송합니다.");

MainWindow::MainWindow(const RunContext& run) : _run(run), _client(run.client), _user(run.session) {
  _session = new InstrumentSession(this);
  style::init_resources();
  setAttribute(Qt::WA_DeleteOnClose);
  setWindowTitle(QStringLiteral("Veltra SPC 작업자 입력"));
  setMinimumSize(960, 700);
  setFont(style::font(10));

  // Whether a re-measure is one transaction on this route (a relay says so
  // in its ping); until the answer, it is a save and a deletion.
  _client.call(
      this, [](DataStore& s) { return s.replaces_in_one_transaction(); },
      [this](bool one) { _replaces_in_one_transaction = one; },
      [](const QString& error) { qCDebug(lc_ui) << "re-measure route not known:" << error; });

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
  // An administrator's product groups are listed by the store (asked for
  // here, after the re-measure route).
  selection_ = new SelectionChain(_run, *_session, this);
  body_lay->addWidget(selection_);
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
    if (cur_char()) {
      refresh_history();  // kept samples were stored meanwhile: shown as stored
    }
  });
  root->addWidget(status_bar);
  connect(&_client, &StoreClient::samples_forwarded, this, &MainWindow::_on_samples_forwarded);

  // No characteristic is chosen then: the window drops it as for the placeholder.
  connect(selection_, &SelectionChain::selection_reset, this, &MainWindow::_on_characteristic_changed);
  connect(selection_, &SelectionChain::characteristic_changed, this, &MainWindow::_on_characteristic_changed);
  connect(selection_, &SelectionChain::mode_changed, this, &MainWindow::_rebuild_input_area);
}

MainWindow::~MainWindow() {
  // Also when the window is destroyed without being closed.
  _end_input_run();
  selection_->release_instrument();
}

// ---------------------------------------------------------------- building

QWidget* MainWindow::_build_measuring_area() {
  // Under the input area: cause and action of a sample out of control.
  ooc_form = new OocForm(_client, _run.config.require_cause, this);
  input_area_ = new InputArea(ooc_form, this);
  connect(ooc_form, &OocForm::events_changed, this, [this](int char_id) {
    if (cur_char() && cur_char()->char_id == char_id) {
      chart_panel_->show_chart(*cur_char());
    }
  });
  history_ = new HistoryPanel(_client, this);
  splitter_ = new MeasuringSplitter(input_area_, history_, this);
  splitter_->setObjectName(QStringLiteral("splitter"));
  return splitter_;
}

// ---------------------------------------------------------- selection chain

const std::optional<CharRecord>& MainWindow::cur_char() const { return selection_->current(); }

const std::shared_ptr<BaseDriver>& MainWindow::driver() const { return _session->driver(); }

QThread* MainWindow::read_thread() const { return _session->reader(); }

bool MainWindow::is_auto_mode() const { return selection_->is_auto_mode(); }

bool MainWindow::replaces_in_one_transaction() const { return _replaces_in_one_transaction; }

QString MainWindow::selected_prd_grp() const { return selection_->product_group(); }

QString MainWindow::selected_instrument_id() const { return selection_->instrument_id(); }

void MainWindow::_on_characteristic_changed() {
  const std::optional<CharRecord>& c = cur_char();
  if (!c) {
    ooc_form->set_characteristic(std::nullopt, QString());
    _clear_input_area();
    return;
  }
  ooc_form->set_characteristic(c->char_id, selected_prd_grp());
  _rebuild_input_area();
  refresh_history();
}

// -------------------------------------------------------------- input area

InputLayout* MainWindow::input_layout() const { return input_area_->input_layout(); }

void MainWindow::_end_input_run() { input_area_->end_run(); }

void MainWindow::_clear_input_area() {
  input_area_->show_hint();
  chart_panel_->clear();
  history_->clear();
}

void MainWindow::_rebuild_input_area() {
  if (!cur_char()) {
    // Nothing to measure: the area keeps telling the operator what to do.
    _clear_input_area();
    return;
  }
  const InputLayoutKind kind =
      choose_input_layout(cur_char()->sample_size, is_auto_mode(), driver() != nullptr);
  const bool five = kind == InputLayoutKind::N5Auto || kind == InputLayoutKind::N5Manual;
  input_area_->show_layout([this, kind, five](QWidget* container) {
    return five ? create_cycle_layout(kind, this, container) : create_n1_layout(kind, this, container);
  });
  // Once the new layout has its size (after its style is applied).
  QTimer::singleShot(0, splitter_, &MeasuringSplitter::fit);
}

void MainWindow::refresh_history(bool chart_current) {
  if (!cur_char()) {
    return;
  }
  const CharRecord c = *cur_char();
  // The chart check_alert just reloaded for the verdict is not loaded again.
  if (!chart_current || chart_panel_->char_id() != c.char_id) {
    chart_panel_->show_chart(c);
  }
  history_->load(c);
}

// ----------------------------------------------------------- header actions

void MainWindow::_open_gage_rr() {
  // Covers the constructor as well as exec. The dialog is made with new because WA_DeleteOnClose
  // deletes it when it closes, so the pointer must not be used after exec.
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
  for (const CharRecord& c : selection_->characteristics()) {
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
  selection_->release_instrument();
  _user.logout();
  _client.set_actor(QString());
  emit logged_out();
  close();
}

void MainWindow::closeEvent(QCloseEvent* event) {
  _end_input_run();
  selection_->release_instrument();
  QWidget::closeEvent(event);
}
