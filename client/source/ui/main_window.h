#pragma once

#include "store/auth_manager.h"
#include "store/records.h"
#include "store/sample_request.h"
#include "store/sample_verdict.h"
#include "drivers/base_driver.h"
#include "ui/input_host.h"
#include "ui/input_layout.h"
#include "ui/run_context.h"

#include <QPointer>
#include <QtGlobal>
#include <QVariantList>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class ChartPanel;
class HistoryPanel;
class InputArea;
class MeasuringSplitter;
class InstrumentSession;
class OocForm;
class SelectionChain;
class StoreClient;
class QThread;

// The operator's measurement screen, composed of panels that each own their
// widgets and their store requests: the header, the selection chain
// (product group, characteristic type, characteristic, instrument, mode and
// the connection test), the input area rebuilt for the chosen
// characteristic and mode, today's history, the control chart and the
// status bar. The panels tell the window what changed by signals; the
// window rebuilds the others from what they say.
//
// The window owns the instrument session (the connected driver and its one
// reader) and is the InputHost of the input layouts: it saves their samples
// and writes the verdicts. It creates no other top-level window but its
// dialogs: logging out is a signal, and whoever shows the windows shows the
// login window again.
//
// Every store call goes through the store client and answers later.
// Everything here runs on the UI thread. It deletes itself when closed.
class MainWindow : public QWidget, public InputHost {
  Q_OBJECT

 public:
  // Under the verdict of a sample kept in the station's outbox.
  static const QString KEPT_TEXT;

  // The window works on client (the data store and the Gage R&R
  // requests) and shows the operator of session; both outlive it. Logging
  // out clears the session.
  explicit MainWindow(const RunContext& run);
  ~MainWindow() override;

  // What the input layouts get from the frame (InputHost).
  const std::optional<CharRecord>& cur_char() const override;
  InstrumentSession& session() override { return *_session; }
  StoreClient& store() override { return _client; }
  QString selected_prd_grp() const override;
  QString selected_instrument_id() const override;
  QWidget* dialog_parent() override { return this; }

  // The session's driver and running reader, or null.
  const std::shared_ptr<BaseDriver>& driver() const;
  QThread* read_thread() const;
  bool is_auto_mode() const;
  // The layout of the input area, or null while the area shows the hint.
  InputLayout* input_layout() const;

  // Saves one sample of characteristic c through the route it needs
  // (weight reference, all product groups, plain); done gets the stored
  // representative value, fail the services' error text (InputHost::save).
  void save(QObject* receiver, const CharRecord& c, const QVariantList& values,
            const QString& lot_no, const QString& memo, std::function<void(double rep_val)> done,
            std::function<void(const QString& message)> fail) override;
  bool replaces_in_one_transaction() const override;
  std::optional<qint64> last_saved_group_id() const override;
  void save_replacing(QObject* receiver, const CharRecord& c, const QVariantList& values, const QString& lot_no,
                      const QString& memo, qint64 replaced_group_id,
                      std::function<void(double rep_val, qint64 group_id)> done,
                      std::function<void(const QString& message)> fail) override;
  // Reloads the chart, writes the verdict of a stored value on the current
  // layout's alert line and warns when it is outside its limits; then
  // runs `then` (InputHost::check_alert).
  void check_alert(double rep_val, const CharRecord& c, std::function<void(bool chart_current)> then) override;
  // Reloads today's samples of the current characteristic into the table,
  // and its control chart unless chart_current says check_alert just
  // loaded it.
  void refresh_history(bool chart_current) override;
  void refresh_history() { refresh_history(false); }
  // The control chart beside the input area and the history.
  ChartPanel* chart_panel() const { return chart_panel_; }

 signals:
  // The operator logged out; the window closes right after.
  void logged_out();

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  // What a save's answer said, set by each answer just before its layout
  // hears of it; check_alert takes it along to the verdict, so that later
  // saves answering meanwhile change nothing of it.
  struct SaveFacts {
    // What the store decided about the sample (none: kept, or a relay that
    // does not judge; the window then judges it here).
    std::optional<SampleVerdict> verdict;
    bool kept = false;  // kept at the station, not stored yet
    // The weight-reference result, shown after its verdict.
    std::optional<ReferenceSaveResult> reference;
    QString reference_prod;
    QString request_id;      // of a kept save: how its forward is recognised
    bool forwarded = false;  // the store's verdict on a sample kept earlier
  };
  // The kept sample whose verdict the alert line shows, until forwarded.
  struct KeptOnLine {
    QString request_id;
    CharRecord characteristic;
    QPointer<InputLayout> layout;
  };

  QWidget* _build_measuring_area();

  // What the selection chain announces.
  void _on_characteristic_changed();
  void _end_input_run();
  void _clear_input_area();
  void _rebuild_input_area();
  void _show_reference_note(const SaveFacts& facts);
  // A kept sample shown on the alert line was stored: its line shows the
  // store's verdict instead.
  void _on_samples_forwarded(const QList<ForwardedSample>& samples);

  // Control chart: the panel in a splitter beside the measuring area; the
  // run-test alert of the new point after the chart was reloaded for a
  // verdict (empty when it is not flagged).
  QWidget* _wrap_with_chart(QWidget* measuring_area);
  QString _chart_alert_after_save(const CharRecord& c) const;
  // With require_cause and open events of c: refuses the save (fail, through
  // the event loop) and shows the oldest event; true then.
  bool _refused_for_open_events(QObject* receiver, const CharRecord& c,
                                const std::function<void(const QString&)>& fail);
  // The sample of the layout on screen as the store takes it.
  SampleRequest _sample_request(const CharRecord& c, const QVariantList& values, const QString& lot_no,
                                const QString& memo) const;
  // The verdict's text, colours and box (check_alert once the chart is in).
  void _write_verdict(double rep_val, const CharRecord& c, const SaveFacts& facts);
  // Opens the event of the sample just stored when it broke its limits or a
  // run test, and asks for cause and action.
  void _open_event_after_save(const CharRecord& c, bool out_of_spec, const SaveFacts& facts);

  // Header actions
  void _open_gage_rr();
  void _open_admin();
  void _open_outbox();
  void _logout();

  // State
  const RunContext _run;
  StoreClient& _client;
  auth_manager::Session& _user;
  InstrumentSession* _session = nullptr;  // child of the window
  // The request ids by product group of a save that failed partway (the
  // store fills them when it saves the sample to every group), kept for the
  // operator's retry of the same save (same characteristic name, values,
  // lot and memo): the retry stores only the groups still missing.
  struct AllGroupRetry {
    QString key;
    std::shared_ptr<QMap<QString, QString>> ids;
  };
  AllGroupRetry _all_group_retry;
  // What the last save's answer said (SaveFacts).
  SaveFacts _last_save;
  KeptOnLine _kept_on_line;
  // The route stores a re-measure in one transaction (asked once at start).
  bool _replaces_in_one_transaction = false;
  bool _spec_box_open = false;  // the out-of-specification box is on screen

  // Panels
  SelectionChain* selection_ = nullptr;
  // Cause and action of samples out of control, under the input area.
  OocForm* ooc_form = nullptr;
  InputArea* input_area_ = nullptr;
  HistoryPanel* history_ = nullptr;
  MeasuringSplitter* splitter_ = nullptr;  // input area above the history
  ChartPanel* chart_panel_ = nullptr;
};
