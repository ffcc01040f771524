/*
 * Draws the five-by-five entry grid and drives its rows through one cycle: load the day's samples,
 * lock the rows they fill, open the next, save it, lock it, open the one after. Loading and saving
 * report back through callbacks, so control leaves the class at restore_.ask, host_->save and
 * host_->check_alert and returns in the functions given there. A row's saved flag separates stored
 * rows from the one being typed, and saving_ keeps a second save from starting before the first
 * has reported. The characteristic is copied when the grid is built, and the specification
 * verdicts use that copy.
 */
#include "ui/cycle_manual_layout.h"

#include "store/sample_verdict.h"

#include "stats/rep_val.h"
#include "store/data_store.h"
#include "store/store_client.h"
#include "base/log.h"
#include "base/spc_error.h"
#include "ui/cycle_grid_kit.h"
#include "ui/figures.h"
#include "ui/input_host.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <utility>

namespace {

// The counts are also written out elsewhere: the array size in ManualCycleRow, the header texts,
// grid columns 6 and 7, and the "5차" messages. Changing one here means changing those too.
constexpr int kRows = 5;
constexpr int kValues = 5;
constexpr int kCellHeight = 34;

// A field's text as a number: blanks around it removed; empty, non-numeric
// and non-finite text give nothing.
std::optional<double> parse_value(const QLineEdit* field) {
  bool ok = false;
  const double v = field->text().trimmed().toDouble(&ok);
  if (!ok || !std::isfinite(v)) {
    return std::nullopt;
  }
  return v;
}

// A stored row's field; a value beyond a limit in red.
// A stored row's field (row=done), grey on the verdict background.
void show_done_field(QLineEdit* f, bool out, bool beyond) {
  // Empties the "input" look the field got when it was built or opened, so that the row and
  // verdict states decide how it appears.
  style::set_look(f, "");
  style::set_state(f, style::VERDICT, out ? QStringLiteral("bad") : QStringLiteral("ok"));
  cycle_ui::mark_beyond(f, beyond);
  style::set_state(f, style::ROW, QStringLiteral("done"));
}

// A stored row's button (row=done).
void show_done_button(QPushButton* b) {
  style::set_look(b, "");
  style::set_state(b, style::ROW, QStringLiteral("done"));
}

}  // namespace

// The host must have a current characteristic here, as it is dereferenced without a test. The copy
// in char_ keeps the grid on its own characteristic even if the host moves on to another.
ManualCycleLayout::ManualCycleLayout(InputHost* host, QWidget* parent)
    : InputLayout(InputLayoutKind::N5Manual, parent),
      host_(host),
      char_(*host->cur_char()),
      restore_(host->store(), this) {
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(8);

  lay->addLayout(cycle_ui::title_row(kind(), char_.char_name, this));
  lay->addWidget(style::make_separator(this));

  auto* fields = new QHBoxLayout();
  fields->setSpacing(10);
  // Without a weight reference inp_prod stays null, which product_number() answers with an empty
  // string.
  if (char_.use_weight_ref) {
    fields->addWidget(style::label(QStringLiteral("PROD ★"), true, 10, QStringLiteral("#c62828"), this));
    inp_prod = style::make_input(QStringLiteral("제품품번 (필수)"), this);
    inp_prod->setObjectName(QStringLiteral("inp_prod"));
    fields->addWidget(inp_prod, 2);
  }
  cycle_ui::add_lot_and_memo(fields, &inp_lot, &inp_memo, this);
  lay->addLayout(fields);

  if (char_.use_weight_ref) {
    auto* info = new QLabel(
        QStringLiteral("⚖ 이 특성은 품번별 초도 기준 무게(Self-Referencing) 방식입니다.\n"
                       "   기준이 없는 신규 품번은 첫 측정값이 자동 기준값(REF_VAL)으로 등록되며,\n"
                       "   이후 측정은 기준 대비 오차(ΔW = 실측 − REF)로 저장됩니다."),
        this);
    info->setObjectName(QStringLiteral("lbl_weight_ref_info"));
    info->setFont(style::font(10));
    lay->addWidget(info);
  }

  auto* grid = new QGridLayout();
  grid->setSpacing(5);
  // Columns 1 to 6, the five values and the representative value, share the spare width; the row
  // label and the button keep their fixed widths.
  for (int col = 1; col <= 6; ++col) {
    grid->setColumnStretch(col, 1);
  }
  cycle_ui::add_header(grid,
                       {QStringLiteral("차수"), QStringLiteral("VAL 1"), QStringLiteral("VAL 2"),
                        QStringLiteral("VAL 3"), QStringLiteral("VAL 4"), QStringLiteral("VAL 5"),
                        cycle_ui::rep_header(char_.unit), QString()},
                       this);
  for (int i = 0; i < kRows; ++i) {
    // Grid row 0 holds the header, so the row at index i sits in grid row i + 1 and is named with
    // that number: index 0 is "1차".
    const int n = i + 1;
    ManualCycleRow r;
    r.lbl_row = style::label(QStringLiteral("%1차").arg(n), true, 10, QStringLiteral("#333"), this);
    r.lbl_row->setObjectName(QStringLiteral("lbl_cycle_row_%1").arg(n));
    style::set_state(r.lbl_row, "part", QStringLiteral("row"));
    r.lbl_row->setFixedWidth(52);
    r.lbl_row->setAlignment(Qt::AlignCenter);
    grid->addWidget(r.lbl_row, n, 0);
    for (int k = 0; k < kValues; ++k) {
      auto* f = style::make_input(QStringLiteral("값 %1").arg(k + 1), this);
      f->setObjectName(QStringLiteral("inp_cycle_%1_%2").arg(n).arg(k + 1));
      f->setFixedHeight(kCellHeight);
      f->setFont(style::font(10));
      f->setAlignment(Qt::AlignCenter);
      style::set_look(f, "input");
      // Fields and button start closed; _activate_manual_cycle opens them once it is known which
      // row is next.
      f->setEnabled(false);
      // The handlers capture the index and look the row up when they run, because r is a local
      // that is copied into _manual_cycle_rows only at the end of this pass.
      connect(f, &QLineEdit::textChanged, this, [this, i] { _on_manual_val_changed(i); });
      // Enter (the keypad's too) moves on as Tab does; from VAL 5 it registers the row.
      connect(f, &QLineEdit::returnPressed, this, [this, i, k] {
        if (k + 1 < kValues) {
          _manual_cycle_rows[i].val_inputs[static_cast<size_t>(k + 1)]->setFocus(Qt::TabFocusReason);
        } else {
          _save_manual_cycle(i);
        }
      });
      r.val_inputs[static_cast<size_t>(k)] = f;
      grid->addWidget(f, n, k + 1);
    }
    r.rep_label = style::label(QStringLiteral("-"), true, 10, QStringLiteral("#0073b7"), this);
    r.rep_label->setObjectName(QStringLiteral("lbl_cycle_rep_%1").arg(n));
    r.rep_label->setFixedHeight(kCellHeight);
    r.rep_label->setAlignment(Qt::AlignCenter);
    style::set_state(r.rep_label, "part", QStringLiteral("rep"));
    grid->addWidget(r.rep_label, n, 6);
    r.btn_save = new QPushButton(QStringLiteral("등록"), this);
    r.btn_save->setObjectName(QStringLiteral("btn_cycle_save_%1").arg(n));
    r.btn_save->setFixedSize(56, kCellHeight);
    style::set_look(r.btn_save, "success");
    r.btn_save->setEnabled(false);
    connect(r.btn_save, &QPushButton::clicked, this, [this, i] { _save_manual_cycle(i); });
    grid->addWidget(r.btn_save, n, 7);
    _manual_cycle_rows.append(r);
  }
  lay->addLayout(grid);

  lbl_alert = style::label(QString(), false, 11, QStringLiteral("#333"), this);
  lbl_alert->setObjectName(QStringLiteral("lbl_alert"));
  lbl_alert->setAlignment(Qt::AlignCenter);
  lay->addWidget(lbl_alert);
  btn_reload = cycle_ui::reload_button(this);
  connect(btn_reload, &QPushButton::clicked, this, &ManualCycleLayout::_restore_today_cycles_manual);
  lay->addWidget(btn_reload, 0, Qt::AlignCenter);
  lbl_reference = style::label(QString(), false, 10, QStringLiteral("#333"), this);
  lbl_reference->setObjectName(QStringLiteral("lbl_reference"));
  lbl_reference->setAlignment(Qt::AlignCenter);
  lay->addWidget(lbl_reference);
  lay->addStretch();

  // Comes last because the load writes to the alert line and the reload button and later fills the
  // rows, all of which must exist by then.
  _restore_today_cycles_manual();
}

QString ManualCycleLayout::product_number() const {
  return inp_prod != nullptr ? inp_prod->text().trimmed() : QString();
}

void ManualCycleLayout::_restore_today_cycles_manual() {
  // The host may have moved to another characteristic, or to none, since this grid was built; its
  // samples are then no longer wanted. The reload button comes through here as well.
  if (!host_->cur_char() || host_->cur_char()->char_id != char_.char_id) {
    return;
  }
  // Every row stays closed until the day's samples are in.
  btn_reload->hide();
  lbl_alert->setText(QStringLiteral("불러오는 중…"));
  style::set_state(lbl_alert, style::VERDICT, QString::fromLatin1(cycle_ui::PROGRESS));
  // The request carries its own copy of the id and does not touch the widget; the two callbacks
  // that follow do the drawing.
  restore_.ask(
      [id = char_.char_id](DataStore& s) { return s.load_today_cycles(id); },
      [this](QList<TodayRecord> records) { _show_today_cycles(records); },
      [this](const QString& error) {
        // Not an empty day: what is stored is unknown, so no row opens.
        lbl_alert->setText(cycle_ui::load_failed_text(error));
        style::set_state(lbl_alert, style::VERDICT, QString::fromLatin1(cycle_ui::FAILURE));
        lbl_alert->setWordWrap(true);
        btn_reload->show();
      });
}

// Record i fills row i, so the list has to be in the order of the day's cycles. Records after the
// fifth are not shown.
void ManualCycleLayout::_show_today_cycles(const QList<TodayRecord>& records) {
  lbl_alert->clear();
  style::set_state(lbl_alert, style::VERDICT, QString());
  const int k = std::min(static_cast<int>(records.size()), kRows);
  for (int i = 0; i < k; ++i) {
    const TodayRecord& rec = records.at(i);
    ManualCycleRow& r = _manual_cycle_rows[i];
    const bool out = sample_verdict::out_of_spec(rec, char_);
    for (int v = 0; v < kValues; ++v) {
      QLineEdit* f = r.val_inputs[static_cast<size_t>(v)];
      const std::optional<double>& value = rec.vals[static_cast<size_t>(v)];
      // Without the blocker setText would call _on_manual_val_changed, as the row is not yet
      // marked saved, and the label would show a value calculated from the fields instead of the
      // stored one.
      const QSignalBlocker quiet(f);
      if (value) {
        f->setText(figures::column(*value));
      }
      f->setEnabled(false);
      show_done_field(f, false, sample_verdict::value_beyond(value, char_));
    }
    // A record without a representative value leaves the "-" the label was built with.
    if (rec.rep_val) {
      r.rep_label->setText(figures::column(*rec.rep_val));
      cycle_ui::show_rep_stored(r.rep_label, out, false);
    }
    r.btn_save->setText(QStringLiteral("완료"));
    r.btn_save->setEnabled(false);
    show_done_button(r.btn_save);
    r.saved = true;
  }
  // k rows are done, so k is also the index of the next one: with two records, rows 0 and 1 are
  // locked and index 2, "3차", opens. With none, the first row opens and the alert line stays
  // empty.
  if (k < kRows) {
    _activate_manual_cycle(k);
  }
  if (k == kRows) {
    cycle_ui::show_progress(lbl_alert, QStringLiteral("✅ 오늘 5차 측정이 모두 완료되었습니다."),
                            cycle_ui::ALL_DONE);
  } else if (k > 0) {
    cycle_ui::show_progress(lbl_alert, QStringLiteral("📋 오늘 %1차까지 완료. %2차 값을 입력하세요.").arg(k).arg(k + 1),
                            cycle_ui::PROGRESS);
  }
}

// Opens one row for typing and leaves the others as they are; keeping a single row open is up to
// the callers. An index outside the grid does nothing.
void ManualCycleLayout::_activate_manual_cycle(int row) {
  if (row < 0 || row >= kRows) {
    return;
  }
  ManualCycleRow& r = _manual_cycle_rows[row];
  for (QLineEdit* f : r.val_inputs) {
    f->setEnabled(true);
    style::set_state(f, style::ROW, QStringLiteral("open"));
    style::set_look(f, "input");
  }
  r.btn_save->setText(QStringLiteral("등록"));
  style::set_state(r.btn_save, style::ROW, QStringLiteral("open"));
  style::set_look(r.btn_save, "success");
  r.btn_save->setEnabled(true);
  style::set_state(r.lbl_row, style::ROW, QStringLiteral("open"));
  // Has to follow the enabling above, since a disabled field cannot take the focus.
  r.val_inputs[0]->setFocus();
}

// Previews the representative value while the operator types. Fields that are empty or not numeric
// are left out, so after three good values the preview rests on those three, and with none it
// shows "-". Stored rows are skipped to keep the value the save returned.
void ManualCycleLayout::_on_manual_val_changed(int row) {
  const ManualCycleRow& r = _manual_cycle_rows.at(row);
  if (r.saved) {
    return;
  }
  QVariantList kept;
  for (const QLineEdit* f : r.val_inputs) {
    if (const std::optional<double> v = parse_value(f)) {
      kept << *v;
    }
  }
  const std::optional<double> rep = kept.isEmpty() ? std::nullopt : data_logic::calc_rep_val(kept);
  r.rep_label->setText(figures::column(rep));
}

// Reached from the button and from Enter in VAL 5. It checks the fields from left to right and
// stops at the first bad one with a message and the focus on it, so a save goes out only with five
// finite numbers, in column order.
void ManualCycleLayout::_save_manual_cycle(int row) {
  ManualCycleRow& r = _manual_cycle_rows[row];
  QVariantList values;
  for (int i = 0; i < kValues; ++i) {
    QLineEdit* f = r.val_inputs[static_cast<size_t>(i)];
    if (f->text().trimmed().isEmpty()) {
      message_box::warning(host_->dialog_parent(), QStringLiteral("입력 오류"),
                           QStringLiteral("VAL %1 값을 입력하세요.").arg(i + 1));
      f->setFocus();
      return;
    }
    const std::optional<double> v = parse_value(f);
    if (!v) {
      message_box::warning(host_->dialog_parent(), QStringLiteral("입력 오류"),
                           QStringLiteral("VAL %1: 숫자만 입력 가능합니다.").arg(i + 1));
      f->setFocus();
      return;
    }
    values << *v;
  }
  // Disabling the button is not enough: the fields stay enabled during a save, and Enter in VAL 5
  // calls this method directly.
  if (saving_) {
    return;  // one save at a time
  }
  saving_ = true;
  r.btn_save->setEnabled(false);
  // Keeps the alert line's text and verdict together, so that a failure can put back what "저장 중…"
  // replaces, for example the prompt for this row.
  const std::pair<QString, QString> before{lbl_alert->text(), style::state(lbl_alert, style::VERDICT)};
  lbl_alert->setText(QStringLiteral("저장 중…"));
  style::set_state(lbl_alert, style::VERDICT, QString::fromLatin1(cycle_ui::PROGRESS));
  host_->save(
      this, char_, values, inp_lot->text().trimmed(), inp_memo->text().trimmed(),
      [this, row](double rep) { _on_saved(row, rep); },
      [this, row, before](const QString& message) {
        // Clearing the flag and enabling the button let the operator try again; without the first,
        // each later attempt would return at the saving_ test.
        saving_ = false;
        _manual_cycle_rows[row].btn_save->setEnabled(true);
        lbl_alert->setText(before.first);
        style::set_state(lbl_alert, style::VERDICT, before.second);
        message_box::critical(host_->dialog_parent(), QStringLiteral("저장 실패"), message);
        // the row stays open with its values
      });
}

// rep is the value the save reported, and it replaces the preview in the label. The verdict is
// drawn from it together with the five typed values.
void ManualCycleLayout::_on_saved(int row, double rep) {
  saving_ = false;
  ManualCycleRow& r = _manual_cycle_rows[row];
  QList<std::optional<double>> values;
  for (const QLineEdit* f : r.val_inputs) {
    values.append(parse_value(f));
  }
  const bool out = sample_verdict::out_of_spec(rep, values, char_);
  _set_done(row, out);
  r.rep_label->setText(figures::column(rep));
  cycle_ui::show_rep_stored(r.rep_label, out, true);
  style::set_state(r.lbl_row, style::ROW, QStringLiteral("done"));

  // The answer of check_alert may come after this layout has been deleted, so the callback holds a
  // guarded pointer and tests it before touching a member.
  const QPointer<ManualCycleLayout> self(this);
  host_->check_alert(rep, char_, [self, row](bool chart_current) {
    if (self.isNull()) {
      return;
    }
    self->host_->refresh_history(chart_current);
    // The next row opens only once the alert check has answered. After row index 0 the line reads
    // "1차 등록 완료. 2차 …"; after index 4 there is no row left and the day is reported complete.
    if (row + 1 < kRows) {
      self->_activate_manual_cycle(row + 1);
      cycle_ui::show_progress(self->lbl_alert,
                              QStringLiteral("✅ %1차 등록 완료. %2차 값을 입력하세요.").arg(row + 1).arg(row + 2),
                              cycle_ui::PROGRESS);
    } else {
      cycle_ui::show_progress(self->lbl_alert, QStringLiteral("✅ 오늘 5차 측정이 모두 완료되었습니다!"),
                              cycle_ui::ALL_DONE);
    }
  });
}

// Locks a row that has just been saved. The out verdict colours all five fields, while
// value_beyond marks the individual values that break a limit.
void ManualCycleLayout::_set_done(int row, bool out) {
  ManualCycleRow& r = _manual_cycle_rows[row];
  for (QLineEdit* f : r.val_inputs) {
    f->setEnabled(false);
    show_done_field(f, out, sample_verdict::value_beyond(parse_value(f), char_));
  }
  r.btn_save->setText(QStringLiteral("완료"));
  r.btn_save->setEnabled(false);
  show_done_button(r.btn_save);
  // From here on _on_manual_val_changed ignores the row.
  r.saved = true;
}
