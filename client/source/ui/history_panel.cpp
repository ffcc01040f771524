#include "ui/history_panel.h"

#include "base/spc_error.h"
#include "store/data_store.h"
#include "store/sample_verdict.h"
#include "store/store_client.h"
#include "ui/cycle_grid_kit.h"
#include "ui/figures.h"
#include "ui/style.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace {

// The mark of a sample kept at the station, not stored yet.
const QString kQueuedMark = QStringLiteral("미전송");

// Rows of today's history always in view, however low the window.
constexpr int kHistoryRowsShown = 3;

}  // namespace

HistoryPanel::HistoryPanel(StoreClient& client, QWidget* parent)
    : QGroupBox(QStringLiteral("오늘 저장된 기록 (최신 10건)"), parent), request_(client, this) {
  setFont(style::font(10, true));
  setObjectName(QStringLiteral("hist_box"));
  style::set_look(this, "panel");
  auto* hist_lay = new QVBoxLayout(this);
  hist_lay->setContentsMargins(10, 16, 10, 10);
  hist_table = new QTableWidget(this);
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
  lbl_hist_loading = style::label(QStringLiteral("불러오는 중…"), false, 10, QStringLiteral("#888"), this);
  lbl_hist_loading->setObjectName(QStringLiteral("lbl_hist_loading"));
  lbl_hist_loading->hide();
  hist_lay->addWidget(lbl_hist_loading);
  clear();
}

void HistoryPanel::empty_table() {
  hist_table->clear();
  hist_table->setRowCount(0);
  hist_table->setColumnCount(0);
}

void HistoryPanel::clear() {
  empty_table();
  request_.drop();  // a history still on its way is dropped
  shown_for_.reset();
  show_loading(false);
}

void HistoryPanel::show_loading(bool loading) {
  lbl_hist_loading->setText(QStringLiteral("불러오는 중…"));
  style::set_state(lbl_hist_loading, style::VERDICT, QString());
  lbl_hist_loading->setVisible(loading);
}

void HistoryPanel::load(const CharRecord& c) {
  if (shown_for_ != c.char_id) {
    // Rows of another characteristic never stand under this one.
    empty_table();
    shown_for_ = c.char_id;
  }
  show_loading(true);
  // Today's samples; when they cannot be read, the samples the station
  // keeps itself are shown all the same, with why the rest is missing.
  struct Loaded {
    QList<TodayRecord> records;
    QString error;
  };
  // An answer for another characteristic, or asked again since, is dropped.
  request_.ask(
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
        show_loading(false);
        if (loaded.error.isEmpty()) {
          fill(c, loaded.records);
          return;
        }
        show_failure(c, loaded.error, loaded.records);
      },
      [this, c](const QString& error) { show_failure(c, error, {}); });
}

void HistoryPanel::show_failure(const CharRecord& c, const QString& error, const QList<TodayRecord>& kept) {
  // Rows that may no longer be what is stored are not shown: the table
  // holds only the station's own kept samples and says why.
  empty_table();
  if (!kept.isEmpty()) {
    fill(c, kept);
  }
  lbl_hist_loading->setText(QStringLiteral("⚠ 오늘 기록을 불러오지 못했습니다.\n%1").arg(error));
  style::set_state(lbl_hist_loading, style::VERDICT, QStringLiteral("bad"));
  lbl_hist_loading->show();
}

void HistoryPanel::fill(const CharRecord& c, const QList<TodayRecord>& records) {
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
