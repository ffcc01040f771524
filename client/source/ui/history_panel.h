#pragma once

#include "store/records.h"
#include "ui/ticket.h"

#include <QGroupBox>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QTableWidget;
class StoreClient;

// Today's samples of the chosen characteristic under the input area, a
// panel of its own ("오늘 저장된 기록 (최신 10건)"): lot, time, the values
// of a five-value sample, the representative value and the verdict, a
// sample kept at the station marked "미전송". While they load a line says
// "불러오는 중…"; when they cannot be read it says why, and the table holds
// only the samples the station keeps itself (they are certain). The panel
// loads them itself through the store client; the newest request keeps its
// ticket and an older answer is dropped. UI thread only.
class HistoryPanel : public QGroupBox {
  Q_OBJECT

 public:
  // client outlives the panel.
  HistoryPanel(StoreClient& client, QWidget* parent);

  // No characteristic: an empty table; a load still out is dropped.
  void clear();
  // Loads and shows today's samples of c (rows of another characteristic
  // go at once).
  void load(const CharRecord& c);

 private:
  void fill(const CharRecord& c, const QList<TodayRecord>& records);
  void show_loading(bool loading);
  void show_failure(const CharRecord& c, const QString& error, const QList<TodayRecord>& kept);
  void empty_table();

  RequestTicket request_;       // today's samples of the chosen characteristic
  std::optional<int> shown_for_;  // whose samples the table shows
  QTableWidget* hist_table = nullptr;
  QLabel* lbl_hist_loading = nullptr;
};
