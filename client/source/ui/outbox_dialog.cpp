/*
 * Lists the samples held in the station's outbox, sends the waiting ones on request and writes all
 * listed ones to a CSV file. Opening the dialog starts _load, and both it and _send_now fetch
 * fresh lists through read_lists inside a store call, then hand them to _fill. _fill is the one
 * place that rebuilds _entries, the table, the summary and the state of the buttons after a read.
 * _names travels along: a copy goes into each call and comes back with the newly found names, so
 * later reads look up fewer.
 */
#include "ui/outbox_dialog.h"

#include "store/outbox_store.h"
#include "store/store_client.h"
#include "ui/figures.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Waiting and refused samples, and the names of their characteristics.
struct Lists {
  QList<OutboxEntry> queued;
  QList<OutboxEntry> refused;
  QHash<int, QString> names;
};

// The outbox's lists, with names looked up for the characteristics that
// names lacks while the route answers.
Lists read_lists(DataStore& s, QHash<int, QString> names) {
  // Only an OutboxStore keeps samples. With another kind of store the lists are empty and the
  // names come back unchanged, so the dialog shows nothing waiting instead of an error.
  auto* kept = dynamic_cast<OutboxStore*>(&s);
  if (kept == nullptr) {
    return {{}, {}, names};
  }
  Lists lists{kept->outbox().queued(), kept->outbox().refused(), std::move(names)};
  // Each characteristic is looked up once per pass: five samples of CHAR_ID 12 cost one
  // load_char_record, because the first inserts the name and the other four find it.
  for (const OutboxEntry& e : lists.queued + lists.refused) {
    if (lists.names.contains(e.char_id)) {
      continue;
    }
    try {
      const std::optional<CharRecord> c = s.load_char_record(e.char_id);
      // An unknown characteristic gets an empty name too. The entry marks the id as looked up, and
      // _fill shows the id in place of an empty name.
      lists.names.insert(e.char_id, c ? c->char_name : QString());
    } catch (const std::exception&) {
      lists.names.insert(e.char_id, QString());  // the route is down: the id stands
    }
  }
  return lists;
}

// Missing values keep their place as "-", so the positions within the sample stay readable: 1.2,
// null, 1.3 gives "1.2, -, 1.3".
QString values_text(const QVariantList& values) {
  QStringList out;
  for (const QVariant& v : values) {
    out << (v.isNull() || v.toString().isEmpty() ? QStringLiteral("-") : v.toString());
  }
  return out.join(QStringLiteral(", "));
}

}  // namespace

OutboxDialog::OutboxDialog(StoreClient& client, QHash<int, QString> names, QWidget* parent)
    : QDialog(parent), _client(client), _names(std::move(names)) {
  setWindowTitle(QStringLiteral("미전송 보관함"));
  resize(900, 420);
  auto* lay = new QVBoxLayout(this);
  lbl_summary = new QLabel(QStringLiteral("불러오는 중…"), this);
  lbl_summary->setObjectName(QStringLiteral("lbl_summary"));
  lbl_summary->setWordWrap(true);
  lay->addWidget(lbl_summary);

  tbl_entries = new QTableWidget(this);
  tbl_entries->setObjectName(QStringLiteral("tbl_entries"));
  tbl_entries->setColumnCount(7);
  tbl_entries->setHorizontalHeaderLabels({QStringLiteral("상태"), QStringLiteral("측정시각"),
                                          QStringLiteral("특성"), QStringLiteral("제품군"),
                                          QStringLiteral("측정값"), QStringLiteral("REP_VAL"),
                                          QStringLiteral("사유")});
  tbl_entries->setEditTriggers(QAbstractItemView::NoEditTriggers);
  tbl_entries->setSelectionBehavior(QAbstractItemView::SelectRows);
  tbl_entries->verticalHeader()->setVisible(false);
  tbl_entries->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tbl_entries->horizontalHeader()->setStretchLastSection(true);
  lay->addWidget(tbl_entries, 1);

  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  btn_export = new QPushButton(QStringLiteral("CSV 내보내기"), this);
  btn_export->setObjectName(QStringLiteral("btn_export"));
  style::set_look(btn_export, "primary");
  // Export and send both start disabled, since there is nothing to act on until _fill has seen the
  // lists.
  btn_export->setEnabled(false);
  connect(btn_export, &QPushButton::clicked, this, &OutboxDialog::_export);
  btn_export->setMinimumHeight(32);
  btn_send = new QPushButton(QStringLiteral("지금 전송"), this);
  btn_send->setObjectName(QStringLiteral("btn_send_now"));
  style::set_look(btn_send, "primary");
  btn_send->setMinimumHeight(32);
  btn_send->setEnabled(false);
  connect(btn_send, &QPushButton::clicked, this, &OutboxDialog::_send_now);
  auto* close = new QPushButton(QStringLiteral("닫기"), this);
  close->setMinimumHeight(32);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(btn_send);
  buttons->addWidget(btn_export);
  buttons->addWidget(close);
  lay->addLayout(buttons);
  // Comes last because the answer writes to the label, the table and both buttons, which must
  // exist by then.
  _load();
}

void OutboxDialog::_load() {
  // The worker gets its own copy of _names; the member itself is read and replaced only outside
  // the store lambda.
  _client.call(
      this, [names = _names](DataStore& s) { return read_lists(s, names); },
      [this](Lists lists) {
        _names = lists.names;
        _fill(lists.queued, lists.refused);
      },
      [this](const QString& error) {
        lbl_summary->setText(QStringLiteral("미전송 보관함을 읽지 못했습니다.\n%1").arg(error));
      });
}

void OutboxDialog::_send_now() {
  // One sending at a time: the button stays off until the answer. On success _fill decides its
  // state from what still waits, on failure it is turned on again for another try.
  btn_send->setEnabled(false);
  btn_send->setText(QStringLiteral("전송 중…"));
  _client.call(
      this,
      [names = _names](DataStore& s) {
        auto* kept = dynamic_cast<OutboxStore*>(&s);
        // Forwarding comes before read_lists in the same call, so the lists show what is left
        // after the sending, including samples refused during it.
        const int stored = kept != nullptr ? kept->forward() : 0;
        return std::make_pair(stored, read_lists(s, names));
      },
      [this](std::pair<int, Lists> sent) {
        btn_send->setText(QStringLiteral("지금 전송"));
        _names = sent.second.names;
        _fill(sent.second.queued, sent.second.refused);
        // Samples still waiting after a sending mean it did not get through them all. The note is
        // added to the summary _fill has just written, so it must come after _fill: with 5 waiting
        // and 3 sent, the line counts 2 waiting and the note says 3 were sent.
        if (!sent.second.queued.isEmpty()) {
          lbl_summary->setText(lbl_summary->text() +
                               QStringLiteral("\n⚠ %1건을 전송했습니다. 남은 측정값은 서버에 연결할 수 없어 보내지 "
                                              "못했습니다.")
                                   .arg(sent.first));
        }
      },
      [this](const QString& error) {
        btn_send->setText(QStringLiteral("지금 전송"));
        btn_send->setEnabled(true);
        lbl_summary->setText(QStringLiteral("전송하지 못했습니다.\n%1").arg(error));
      });
}

// Replaces the whole content on each read. _entries and the table rows share one order, waiting
// before refused, and the row number alone tells them apart: with 2 queued and 3 refused, rows 0
// and 1 are waiting and rows 2 to 4 are refused.
void OutboxDialog::_fill(const QList<OutboxEntry>& queued, const QList<OutboxEntry>& refused) {
  _entries = queued + refused;
  lbl_summary->setText(
      QStringLiteral("전송 대기 %1건 (서버에 연결되면 자동 전송됩니다)  ·  서버 거부 %2건 (자동 전송되지 "
                     "않습니다. CSV로 내보내 담당자에게 전달하세요)")
          .arg(queued.size())
          .arg(refused.size()));
  tbl_entries->setRowCount(static_cast<int>(_entries.size()));
  for (int row = 0; row < _entries.size(); ++row) {
    const OutboxEntry& e = _entries.at(row);
    const bool waiting = row < queued.size();
    // The cells must stand in the order of the seven header labels set in the constructor.
    const QStringList cells = {waiting ? QStringLiteral("전송 대기") : QStringLiteral("서버 거부"),
                               e.measured_at,
                               _names.value(e.char_id).isEmpty()
                                   ? QStringLiteral("특성 ID %1").arg(e.char_id)
                                   : QStringLiteral("%1 (%2)").arg(_names.value(e.char_id)).arg(e.char_id),
                               e.prd_grp_1,
                               values_text(e.values),
                               figures::stored(e.rep_val),
                               e.reason};
    for (int col = 0; col < cells.size(); ++col) {
      auto* item = new QTableWidgetItem(cells.at(col));
      if (!waiting) {
        item->setBackground(QColor(QStringLiteral("#ffebee")));
      }
      // The table takes ownership of the item and deletes the one that was in the cell, so a
      // refill needs no clearing first.
      tbl_entries->setItem(row, col, item);
    }
  }
  btn_export->setEnabled(!_entries.isEmpty());
  // Refused samples can be exported but not sent, so only waiting ones enable this button.
  btn_send->setEnabled(!queued.isEmpty());
}

void OutboxDialog::_export() {
  const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("CSV 내보내기"),
                                                    QStringLiteral("미전송_보관함.csv"),
                                                    QStringLiteral("CSV (*.csv)"));
  // An empty path means the operator cancelled the file dialog, so nothing is written or reported.
  if (path.isEmpty()) {
    return;
  }
  QFile f(path);
  // The checks run in order and stop at the first failure. write may only fill the buffer, so
  // flush is part of the test: a full disk can show up only there, and the success message must
  // not come before it.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(Outbox::csv(_entries)) < 0 || !f.flush()) {
    message_box::critical(this, QStringLiteral("저장 실패"),
                          QStringLiteral("파일을 저장할 수 없습니다: %1\n%2").arg(path, f.errorString()));
    return;
  }
  message_box::information(this, QStringLiteral("완료"),
                           QStringLiteral("%1건을 저장했습니다:\n%2").arg(_entries.size()).arg(path));
}
