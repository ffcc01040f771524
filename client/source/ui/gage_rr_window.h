#pragma once

#include "drivers/base_driver.h"
#include "store/auth_manager.h"
#include "store/store_client.h"
#include "ui/gage_rr_logic.h"

#include <QDialog>
#include <QList>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QButtonGroup;
class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QVBoxLayout;
class InstrumentSession;

// The Gage R&R study dialog: study entry with an operator's PIN or the
// administrator's proxy choice (step 1), blind measurement of randomly drawn
// cells with guard-band verdicts (step 2), and values read from an
// instrument. Its requests go to the study store through the store client
// it is given, whose route the footer names; the session is the logged-in
// user's (the administrator measures by proxy). Both the client and the
// session outlive the dialog.
//
// Threads: UI thread only. The requests run on the client's worker, one at
// a time: while one is out the button that asked for it is disabled, the
// status line says what the dialog waits for, no other request starts, and
// the instrument keeps filling the value field. A chain of requests (entry,
// design, completed cells) asks for the next from the previous answer. The
// answer of a screen the operator has left (back to step 1, another cell,
// the dialog closed) is dropped.
class GageRRWindow : public QDialog {
  Q_OBJECT

 public:
  GageRRWindow(StoreClient& client, const auth_manager::Session& session, QWidget* parent = nullptr);
  ~GageRRWindow() override;

  // Whichever way the dialog ends, the instrument is released first.
  void done(int result) override;

 protected:
  void closeEvent(QCloseEvent* event) override;
  // Return and Enter act only where they are pressed (see the definition).
  void keyPressEvent(QKeyEvent* event) override;

 private:
  // Asks the study store: job(StudyStore&) runs on the client's worker and
  // must not touch the dialog. done(result) or fail(text) (the store's
  // error text) runs on this thread when the answer comes, unless the
  // screen that asked is gone by then. job must take StudyStore&.
  template <typename Job, typename Done>
  void _ask(Job job, Done done, std::function<void(const QString&)> fail);
  // A request is out; the steps start no other.
  bool _waiting() const { return _ticket != 0; }
  // Drops the answer of the request out, if any.
  void _forget_request() { _ticket = 0; }

  // Frame
  void _build_frame();
  void _set_status(const QString& text, const QString& color = QStringLiteral("#555"));
  void _clear_body();
  QLabel* _lbl(const QString& text, bool bold = false, int size = 10,
               const QString& color = QStringLiteral("#212529"));
  void _add_heading(const QString& text);
  QLabel* _box(const QString& rich_text, const QString& kind);

  // Step 1
  void _show_step1();
  void _build_step1_general();
  void _build_step1_admin();
  // The rest of the administrator's screen once the study lists are in.
  void _build_step1_admin_lists();
  void _on_lookup_operators();
  void _on_operators_found(const StudyRoster& roster);
  void _on_auth_submit();
  void _on_admin_step1_next();
  void _show_step1_admin_proxy();
  void _on_admin_proxy_confirm();
  // Finished studies (gage_rr_results.cpp): their list in the body, and
  // the analysis of one shown in the result view.
  void _add_finished_list();
  void _on_view_results(const StudyRow& study);

  // Step 2
  void _show_step2();
  // Loads the cells already registered in the operator's name, then shows
  // the first cell to measure.
  void _load_completed_cells();
  void _on_completed_cells_loaded();
  std::optional<Cell> _pick_next_cell();
  // Draws the next cell and shows its measuring screen, or the completion
  // screen when none is left (then false).
  bool _show_next_cell();
  void _build_measure_ui();
  void _on_skip_clicked();
  GuardVerdict _classify_value(double value) const;
  void _on_register_clicked();
  void _submit_to_server(double value);
  // The value of cell is registered: the next cell, or the completion.
  void _on_registered(const Cell& cell, const PostProgress& progress);
  void _show_completion();

  // Instrument
  void _build_instrument_row(class QGridLayout* grid);
  void _update_instrument_state(bool failed = false);
  void _on_instrument_change(int index);
  void _on_connect_test();
  // Connects the session's signals to the automatic read.
  void _wire_session();
  void _start_auto_read();
  void _stop_auto_read();
  void _on_auto_value(double value);
  void _on_auto_failed(const QString& message);
  void _disconnect_driver();

  StoreClient& _client;
  const auth_manager::Session& _user;
  StoreClient::Ticket _ticket = 0;  // the request out, 0 when none
  bool _is_admin_user = false;
  std::optional<StudyAuth> _auth;
  StudyMeta _cur_meta;
  CellSet _my_completed_cells;
  std::optional<Cell> _next_target;
  QList<InstrumentEntry> _instruments;
  QString _cur_instrument_id = QStringLiteral("INST_MANUAL");
  // The dialog's own instrument: its driver and its one automatic read.
  InstrumentSession* _session = nullptr;  // child of the dialog
  quint64 _auto_run = 0;                  // the session run of the automatic read, 0 when none
  QList<StudyRow> _admin_studies;
  QList<StudyRow> _admin_finished_studies;
  std::optional<StudyRow> _admin_selected_study;
  StudyRoster _lookup;      // the last lookup of a study code that found operators
  ProxyEntry _admin_entry;  // the study the administrator was let into, with its candidates
  QString _route_text;

  // Widgets of the current screen (owned by the body).
  QVBoxLayout* body_layout_ = nullptr;
  QLabel* status_label_ = nullptr;
  QLineEdit* inp_code_ = nullptr;
  QComboBox* cmb_operator_ = nullptr;
  QLabel* lbl_study_info_ = nullptr;
  QFrame* card2_ = nullptr;
  QLineEdit* inp_pin_ = nullptr;
  QPushButton* btn_lookup_ = nullptr;
  QPushButton* btn_auth_ = nullptr;
  QPushButton* btn_next_ = nullptr;   // administrator: study chosen
  QPushButton* btn_start_ = nullptr;  // administrator: proxy operator chosen
  QButtonGroup* study_group_ = nullptr;
  QButtonGroup* proxy_group_ = nullptr;
  QLineEdit* inp_value_ = nullptr;
  QPushButton* btn_register_ = nullptr;
  QComboBox* cmb_instrument_ = nullptr;
  QLabel* lbl_connection_ = nullptr;
  QLabel* lbl_auto_hint_ = nullptr;
};

template <typename Job, typename Done>
void GageRRWindow::_ask(Job job, Done done, std::function<void(const QString&)> fail) {
  static_assert(std::is_invocable_v<Job, StudyStore&>, "a study request takes StudyStore&");
  // The ticket is known once call returns, always before the answer.
  auto mine = std::make_shared<StoreClient::Ticket>(0);
  const auto current = [this, mine] {
    if (*mine == 0 || *mine != _ticket) {
      return false;  // the screen that asked is gone
    }
    _ticket = 0;
    return true;
  };
  _ticket = _client.call(
      this, std::move(job),
      [current, done = std::move(done)](auto result) mutable {
        if (current()) {
          done(std::move(result));
        }
      },
      [current, fail = std::move(fail)](const QString& text) {
        if (current() && fail) {
          fail(text);
        }
      });
  *mine = _ticket;
}
