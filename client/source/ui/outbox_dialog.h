#pragma once

#include "store/outbox.h"

#include <QDialog>
#include <QList>

class QLabel;
class QPushButton;
class QTableWidget;
class StoreClient;

// "미전송 보관함": the samples the station keeps because the route could not
// be reached (waiting, sent automatically), and those the server refused
// for good, with the reason; both can be saved as CSV. The list is read on
// the store client's worker, where the outbox lives. UI thread only.
class OutboxDialog : public QDialog {
  Q_OBJECT

 public:
  // Works through client, which outlives the dialog.
  explicit OutboxDialog(StoreClient& client, QWidget* parent = nullptr);

 private:
  void _load();
  void _fill(const QList<OutboxEntry>& queued, const QList<OutboxEntry>& refused);
  void _export();

  StoreClient& _client;
  QLabel* lbl_summary = nullptr;
  QTableWidget* tbl_entries = nullptr;
  QPushButton* btn_export = nullptr;
  QList<OutboxEntry> _entries;  // waiting first, then refused
};
