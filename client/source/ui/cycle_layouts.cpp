#include "ui/cycle_layouts.h"

#include "base/spc_error.h"
#include "ui/cycle_auto_layout.h"
#include "ui/cycle_manual_layout.h"
#include "ui/style.h"

#include <QDate>
#include <QPushButton>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>

InputLayout* create_cycle_layout(InputLayoutKind kind, InputHost* host, QWidget* parent) {
  if (kind == InputLayoutKind::N5Auto) {
    return new AutoCycleLayout(host, parent);
  }
  return new ManualCycleLayout(host, parent);
}

namespace cycle_ui {

QString failure_style() {
  return QStringLiteral("color:white;font-weight:bold;background:#c62828;border-radius:4px;padding:4px 10px;");
}

QString load_failed_text(const QString& error) {
  return QStringLiteral("⚠ 오늘 측정 기록을 불러오지 못했습니다. 저장된 차수를 알 수 없어 입력을 열지 않습니다.\n%1")
      .arg(error);
}

void show_progress(QLabel* alert, const QString& text, const QString& style) {
  const QString verdict = alert->property(InputLayout::WARNING_VERDICT).toString();
  if (verdict.isEmpty()) {
    alert->setText(text);
    alert->setStyleSheet(style);
    return;
  }
  alert->setWordWrap(true);
  alert->setText(verdict + QLatin1Char('\n') + text);
}

QPushButton* reload_button(QWidget* parent) {
  auto* b = new QPushButton(QStringLiteral("다시 불러오기"), parent);
  b->setObjectName(QStringLiteral("btn_reload_cycles"));
  b->setStyleSheet(style::BTN_PRIMARY);
  b->setCursor(Qt::PointingHandCursor);
  b->hide();
  return b;
}

QString today_str() {
  return QDate::currentDate().toString(QStringLiteral("yyyy년 MM월 dd일"));
}

QHBoxLayout* title_row(InputLayoutKind kind, const QString& char_name, QWidget* parent) {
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

void add_lot_and_memo(QHBoxLayout* row, QLineEdit** lot, QLineEdit** memo, QWidget* parent) {
  row->addWidget(style::label(QStringLiteral("LOT_NO"), false, 10, QStringLiteral("#333"), parent));
  *lot = style::_make_input(QStringLiteral("미입력 시 자동생성"), parent);
  (*lot)->setObjectName(QStringLiteral("inp_lot"));
  row->addWidget(*lot, 2);
  row->addWidget(style::label(QStringLiteral("비  고"), false, 10, QStringLiteral("#333"), parent));
  *memo = style::_make_input(QString(), parent);
  (*memo)->setObjectName(QStringLiteral("inp_memo"));
  row->addWidget(*memo, 3);
}

QString progress_style() {
  return QStringLiteral("color:#0073b7;background:#e3f2fd;border-radius:4px;padding:4px 10px;");
}

QString all_done_style() {
  return QStringLiteral(
      "color:white;font-weight:bold;background:#2e7d32;border-radius:4px;padding:4px 10px;");
}

QString rep_idle_style() {
  return QStringLiteral(
      "color:#0073b7;background:#f1f8ff;border:1px solid #ccc;border-radius:3px;");
}

QString rep_stored_style(bool out) {
  return QStringLiteral("color:#555;font-weight:bold;background:%1;border:1px solid #bdbdbd;"
                        "border-radius:3px;")
      .arg(out ? QStringLiteral("#ffebee") : QStringLiteral("#f5f5f5"));
}

}  // namespace cycle_ui
