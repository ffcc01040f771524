#pragma once

#include "store/outbox.h"

#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>

class QLabel;
class QPushButton;
class QTableWidget;
class StoreClient;

// "미전송 보관함": the samples the station keeps because the route could not
// be reached (waiting, sent automatically), and those the server refused
// for good, with the reason; both can be saved as CSV, and "지금 전송" sends
// the waiting ones at once. Each sample names its characteristic. The list
// is read on the store client's worker, where the outbox lives. UI thread
// only.
class OutboxDialog : public QDialog {
  Q_OBJECT

 public:
  // Works through client, which outlives the dialog. names: characteristic
  // names the window knows, by CHAR_ID; the others are looked up while the
  // route answers (else the id is shown).
  OutboxDialog(StoreClient& client, QHash<int, QString> names, QWidget* parent = nullptr);

 private:
  void _load();
  void _fill(const QList<OutboxEntry>& queued, const QList<OutboxEntry>& refused);
  void _export();
  void _send_now();

  StoreClient& _client;
  QHash<int, QString> _names;
  QLabel* lbl_summary = nullptr;
  QTableWidget* tbl_entries = nullptr;
  QPushButton* btn_export = nullptr;
  QPushButton* btn_send = nullptr;
  QList<OutboxEntry> _entries;  // waiting first, then refused
};
