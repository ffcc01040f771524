/*
 * Builds the widgets and sets the states that the cycle grids have in common. The builders create
 * the title row, header, input fields and reload button for a parent and leave placement to the
 * caller or to the layout passed in. The remaining functions write style state onto existing
 * labels, so the colours come from the style sheet.
 */
#include "ui/cycle_grid_kit.h"

#include "base/spc_error.h"
#include "ui/style.h"

#include <QDate>
#include <QPushButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

namespace cycle_ui {

QString load_failed_text(const QString& error) {
  return QStringLiteral("⚠ 오늘 측정 기록을 불러오지 못했습니다. 저장된 차수를 알 수 없어 입력을 열지 않습니다.\n%1")
      .arg(error);
}

// The warning is taken from the label's property, not from its current text, so repeated calls
// replace the progress line instead of stacking up. With a warning set, the verdict argument is
// ignored and the label shows the warning, a line break, then the progress text.
void show_progress(QLabel* alert, const QString& text, const char* verdict) {
  const QString warning = alert->property(InputLayout::WARNING_VERDICT).toString();
  if (warning.isEmpty()) {
    alert->setText(text);
    style::set_state(alert, style::VERDICT, QString::fromLatin1(verdict));
    return;
  }
  alert->setWordWrap(true);
  alert->setText(warning + QLatin1Char('\n') + text);
}

QPushButton* reload_button(QWidget* parent) {
  auto* b = new QPushButton(QStringLiteral("다시 불러오기"), parent);
  b->setObjectName(QStringLiteral("btn_reload_cycles"));
  style::set_look(b, "primary");
  b->setCursor(Qt::PointingHandCursor);
  b->hide();
  return b;
}

QString today_str() {
  return QDate::currentDate().toString(QStringLiteral("yyyy년 MM월 dd일"));
}

QHBoxLayout* title_row(InputLayoutKind kind, const QString& char_name, QWidget* parent) {
  // Created without a parent: the caller must add it to a layout, which then owns it. The date is
  // written once, when the row is built.
  auto* row = new QHBoxLayout();
  auto* title = style::label(QStringLiteral("%1  —  %2").arg(input_layout_title(kind), char_name),
                            true, 11, QStringLiteral("#0073b7"), parent);
  title->setObjectName(QStringLiteral("lbl_layout_title"));
  auto* date = style::label(QStringLiteral("📅 %1").arg(today_str()), false, 10,
                           QStringLiteral("#555"), parent);
  date->setObjectName(QStringLiteral("lbl_today"));
  row->addWidget(title);
  row->addStretch();
  row->addWidget(date);
  return row;
}

QString rep_header(const QString& unit) {
  return QStringLiteral("REP_VAL %1")
      .arg(unit.isEmpty() ? QString() : QStringLiteral("(%1)").arg(unit));
}

void add_header(QGridLayout* grid, const QStringList& texts, QWidget* parent) {
  for (int col = 0; col < texts.size(); ++col) {
    auto* h = style::label(texts.at(col), true, 10, QStringLiteral("#0073b7"), parent);
    h->setAlignment(Qt::AlignCenter);
    grid->addWidget(h, 0, col);
  }
}

// Both output pointers must be valid, as they are written unconditionally. Spare width is split 2
// to 3 between the lot and the remark field.
void add_lot_and_memo(QHBoxLayout* row, QLineEdit** lot, QLineEdit** memo, QWidget* parent) {
  row->addWidget(style::label(QStringLiteral("LOT_NO"), false, 10, QStringLiteral("#333"), parent));
  *lot = style::make_input(QStringLiteral("미입력 시 자동생성"), parent);
  (*lot)->setObjectName(QStringLiteral("inp_lot"));
  row->addWidget(*lot, 2);
  row->addWidget(style::label(QStringLiteral("비  고"), false, 10, QStringLiteral("#333"), parent));
  *memo = style::make_input(QString(), parent);
  (*memo)->setObjectName(QStringLiteral("inp_memo"));
  row->addWidget(*memo, 3);
}

void mark_beyond(QWidget* cell, bool beyond) {
  style::set_state(cell, "beyond", beyond ? QStringLiteral("1") : QString());
}

// The fresh state is cleared explicitly, so when a grid redraws a just-saved row from storage, the
// label moves from the saved-now look to the stored-earlier one.
void show_rep_stored(QLabel* rep, bool out, bool fresh) {
  style::set_state(rep, style::VERDICT, out ? QStringLiteral("bad") : QStringLiteral("ok"));
  style::set_state(rep, "fresh", fresh ? QStringLiteral("1") : QString());
  style::set_state(rep, style::ROW, QStringLiteral("done"));
}

}  // namespace cycle_ui
