#pragma once

#include "ui/ticket.h"

#include "store/ooc_records.h"

#include <QFrame>
#include <QList>

#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class StoreClient;

// Cause and action at the station: after a save whose sample was out of
// specification or broke a run test, the sample's event is opened and this
// compact form (below the input area, no modal box) asks for a cause and a
// corrective action from the plant's lists for the sample's product group
// and an optional comment: "기록" stores them on the event, "나중에" leaves
// it open. It keeps the open events of the chosen characteristic, whose
// count the status bar shows ("조치 미입력 {n}건"); with require_cause the
// form has no "나중에" and a characteristic with open events takes no save
// until they are recorded.
//
// Threads: the UI thread; the store is reached through the client.
class OocForm : public QFrame {
  Q_OBJECT

 public:
  OocForm(StoreClient& client, bool require_cause, QWidget* parent = nullptr);

  // The characteristic the station shows (none: the form hides) and the
  // product group whose lists are offered; its open events are read anew.
  void set_characteristic(std::optional<int> char_id, const QString& prd_grp_1);
  // Opens the event of a stored sample of the current characteristic and
  // shows the form for it.
  void open_for(qint64 group_id, int char_id, const QString& kind, const QList<int>& rules);
  // Shows the form for an event the store opened with its sample (in the
  // save's transaction) of the current characteristic; the chart read after
  // the save shows the event, so events_changed is not emitted.
  void show_event(qint64 event_id, int char_id);
  // Shows the form for the oldest open event (the status bar's count).
  void show_oldest();

  // Open events of the current characteristic, as last read.
  int open_count() const { return static_cast<int>(open_.size()); }
  // True when a save of char_id must wait for its open events.
  bool blocks(int char_id) const { return require_ && char_id_ == char_id && !open_.isEmpty(); }
  // The event the form asks about, if it is shown.
  std::optional<qint64> shown_event() const;

  // What a refused save is told.
  static const QString BLOCKED_TEXT;

 signals:
  // The open events of the current characteristic were read.
  void open_count_changed(int count);
  // An event of char_id was opened or recorded (its chart shows it).
  void events_changed(int char_id);

 private:
  // Reads the open events again; then shows `show`, or with `next` and
  // require_cause the oldest one left.
  void _reload(std::optional<qint64> show, bool next = false);
  void _show(const OocEvent& e);
  void _fill_codes();
  void _record();

  StoreClient& client_;
  bool require_ = false;
  std::optional<int> char_id_;
  QString prd_grp_1_;
  QList<OocEvent> open_;
  std::optional<OocEvent> event_;  // shown
  RequestTicket events_;  // the newest load of the open events
  RequestTicket codes_;   // the newest load of the cause and action lists

  QLabel* lbl_event = nullptr;
  QComboBox* cmb_cause = nullptr;
  QComboBox* cmb_action = nullptr;
  QLineEdit* inp_comment = nullptr;
  QPushButton* btn_record = nullptr;
  QPushButton* btn_later = nullptr;
};
