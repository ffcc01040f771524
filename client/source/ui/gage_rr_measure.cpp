// The study dialog, step 2: blind measurement of randomly drawn cells with
// guard-band verdicts, and the completion screen.
#include "ui/gage_rr_window.h"

#include "base/log.h"
#include "store/request_ledger.h"
#include "instrument/instrument_session.h"
#include "ui/gage_rr_styles.h"
#include "ui/message_box.h"

#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace style = gage_rr_style;

namespace {

// Sent as the worker id in proxy mode, both when the registered cells are fetched and when a value
// is posted. The operator measured for travels separately.
const QString kAdminId = QStringLiteral("admin");

// The button has no parent yet; the layout it is added to gives it one, and with that an owner.
QPushButton* button(const QString& text, const QString& look) {
  auto* b = new QPushButton(text);
  b->setStyleSheet(look);
  b->setCursor(Qt::PointingHandCursor);
  return b;
}

}  // namespace

// Starts a chain in which each stage waits for the one before: the study's meta, then the
// completed cells, then the first draw. Without an authenticated operator there is nothing to ask
// for, so it falls back to step 1.
void GageRRWindow::_show_step2() {
  if (!_auth) {
    _show_step1();
    return;
  }
  _set_status(QStringLiteral("스터디 메타 로딩…"), QStringLiteral("#0277bd"));
  // The request copies the two ids and does not capture the dialog; the two handlers after it are
  // the ones that work on the dialog's state.
  _ask(
      [study_id = _auth->study_id, worker_id = _user.user_id](StudyStore& studies) {
        return studies.get_study_meta(study_id, worker_id);
      },
      [this](StudyMeta meta) {
        // Must be stored before the cells are loaded: the draw, the limits and the progress line
        // all read _cur_meta.
        _cur_meta = std::move(meta);
        _load_completed_cells();
      },
      [this](const QString& message) {
        message_box::critical(this, QStringLiteral("오류"), QStringLiteral("스터디 메타 조회 실패:\n%1").arg(message));
        // Without meta there is neither a design to draw from nor a limit to judge by, so step 2
        // cannot go on.
        _show_step1();
      });
}

// Finds out which cells the operator has already done, by one of two queries. In proxy mode the
// study's registered cells are fetched under the admin id and filtered here; otherwise the
// operator's own progress is asked for. Success and failure both end in
// _on_completed_cells_loaded, so a failed query does not stop the measuring.
void GageRRWindow::_load_completed_cells() {
  // Emptied before the request goes out, because the proxy branch only inserts. Cells left from an
  // earlier operator or study would otherwise be taken as done.
  _my_completed_cells.clear();
  const StudyId study_id = _auth->study_id;
  if (_auth->is_proxy) {
    _ask([study_id](StudyStore& studies) { return studies.get_guard_verdict(study_id, kAdminId); },
         [this](QList<RegisteredCell> registered) {
           for (const RegisteredCell& r : registered) {
             // Tested before the cell itself, so a garbled element that belongs to another
             // operator is passed over and does not end the reading.
             if (r.operator_id != _auth->operator_id) {
               continue;
             }
             if (!r.cell) {
               break;  // a garbled element ends the reading; earlier cells stay
             }
             _my_completed_cells.insert(*r.cell);
           }
           _on_completed_cells_loaded();
         },
         [this](const QString& message) {
           // Not reported: the relay refuses a cell registered twice anyway.
           qCDebug(lc_ui) << "completed cells not checked:" << message;
           _on_completed_cells_loaded();
         });
  } else {
    _ask(
        [study_id, operator_id = _auth->operator_id](StudyStore& studies) {
          return studies.get_progress(study_id, operator_id);
        },
        [this](CellSet cells) {
          _my_completed_cells = std::move(cells);
          _on_completed_cells_loaded();
        },
        [this](const QString& message) {
          qCDebug(lc_ui) << "completed cells not loaded:" << message;
          // Measuring starts from an empty set here: each cell of the design is a candidate again
          // and the shown progress begins at 0.
          _my_completed_cells.clear();
          _on_completed_cells_loaded();
        });
  }
}

void GageRRWindow::_on_completed_cells_loaded() {
  // The waiting status is set only when a cell was drawn. With none left, _show_completion has
  // already written its own status, which must stay.
  if (_show_next_cell()) {
    _set_status(QStringLiteral("측정 대기"), QStringLiteral("#0277bd"));
  }
}

// Draws a cell and rebuilds the body for it, or shows the completion screen and returns false.
// Either way the previous widgets are cleared, so a caller must not hold on to pointers it took
// from the old form.
bool GageRRWindow::_show_next_cell() {
  // Set before the form is built, since _build_measure_ui dereferences it.
  _next_target = _pick_next_cell();
  if (!_next_target) {
    _show_completion();
    return false;
  }
  _clear_body();
  _build_measure_ui();
  return true;
}

std::optional<Cell> GageRRWindow::_pick_next_cell() {
  return gage_rr::pick_next_cell(_cur_meta, _my_completed_cells);
}

GuardVerdict GageRRWindow::_classify_value(double value) const {
  return gage_rr::classify_value(value, _cur_meta);
}

// Builds the form for one cell from _auth, _next_target and _cur_meta. The first two are
// dereferenced unchecked, so it may run only after step 1 has filled _auth and a cell has been
// drawn. It runs anew for each cell, which is also how the register button comes back enabled
// after a successful post.
void GageRRWindow::_build_measure_ui() {
  const StudyAuth& auth = *_auth;
  const Cell cell = *_next_target;

  auto* heading = _lbl(QStringLiteral("Step 2.  측정 진행  —  %1  ·  %2").arg(auth.study_code, auth.study_name),
                       true, 13, QStringLiteral("#1a237e"));
  body_layout_->addWidget(heading);
  auto* rule = new QFrame;
  rule->setFrameShape(QFrame::HLine);
  rule->setFixedHeight(1);
  rule->setStyleSheet(QStringLiteral("color:#cfd8dc;background:#cfd8dc;"));
  body_layout_->addWidget(rule);

  if (auth.is_proxy) {
    auto* banner = new QLabel(
        QStringLiteral("⚠️  <b>admin이 [%1 (%2)] 명의로 대리 측정 중</b><br>"
                       "등록 데이터는 CLIENT_HOST에 'admin proxy'로 기록됩니다.")
            .arg(auth.operator_name.toHtmlEscaped(), auth.operator_id.toHtmlEscaped()));
    // Rich text would read "<" or "&" in a name as markup, which is why the operator's name and id
    // are escaped above.
    banner->setTextFormat(Qt::RichText);
    banner->setWordWrap(true);
    banner->setStyleSheet(QStringLiteral("QLabel{font-size:13px;color:#bf360c;background:#fff8e1;"
                                         "border:2px solid #fb8c00;border-radius:6px;padding:8px 12px;}"));
    body_layout_->addWidget(banner);
  }
  // The same flag makes classify_value test the guard limits, so the banner appears exactly when a
  // borderline verdict is possible for this study. A side without a guard limit shows as a dash.
  if (_cur_meta.is_guard_band) {
    auto* banner = new QLabel(
        QStringLiteral("⚠️  <b>가드밴드 적용 中</b> — 사내 스펙: [ LSL_G = %1  ~  USL_G = %2 ]<br>"
                       "가드밴드 외부 측정 시 황색 경고가 발생합니다.")
            .arg(gage_rr::limit_text(_cur_meta.lsl_guard), gage_rr::limit_text(_cur_meta.usl_guard)));
    banner->setTextFormat(Qt::RichText);
    banner->setWordWrap(true);
    banner->setStyleSheet(QStringLiteral("QLabel{font-size:12px;color:#bf360c;background:#fff3e0;"
                                         "border:1.5px solid #fb8c00;border-radius:6px;padding:8px 12px;}"));
    body_layout_->addWidget(banner);
  }

  auto* instruction = new QFrame;
  // QLabel derives from QFrame, so a plain QFrame rule would paint the gradient behind each label
  // too. Selecting by object name keeps it on this frame.
  instruction->setObjectName(QStringLiteral("instruction"));
  instruction->setStyleSheet(QStringLiteral(
      "QFrame#instruction{border-radius:10px;background:qlineargradient(x1:0,y1:0,x2:1,y2:1,"
      "stop:0 #1a237e,stop:1 #283593);}QLabel{background:transparent;}"));
  auto* il = new QVBoxLayout(instruction);
  il->setContentsMargins(20, 14, 20, 14);
  auto* caption = new QLabel(QStringLiteral("📍 다음 측정 지시"));
  caption->setStyleSheet(QStringLiteral("font-weight:bold;font-size:11px;color:#bbdefb;letter-spacing:1px;"));
  il->addWidget(caption);
  auto* target = new QLabel(
      QStringLiteral("Part  <span style='font-size:48px;color:white;'><b>%1</b></span> "
                     "<span style='color:#bbdefb;'>번 부품을</span>  "
                     "<span style='font-size:32px;color:white;'><b>%2</b></span> "
                     "<span style='color:#bbdefb;'>회차로 측정하세요</span>")
          .arg(cell.first)
          .arg(cell.second));
  target->setObjectName(QStringLiteral("lbl_target"));
  target->setTextFormat(Qt::RichText);
  target->setStyleSheet(QStringLiteral("color:white;font-size:20px;"));
  il->addWidget(target);
  // The operator's own share is counted from the local set, which grows with each registration.
  // For 10 parts and 3 trials with 12 cells done this gives 12 / 30 and 40.0%. An empty design
  // shows 0.0 and avoids a division by zero.
  const int done = static_cast<int>(_my_completed_cells.size());
  const int total = _cur_meta.num_parts * _cur_meta.num_trials;
  const double percent = total > 0 ? done * 100.0 / total : 0.0;
  auto* progress = new QLabel(
      QStringLiteral("본인(%1) 진행률: <b>%2 / %3</b> (%4%)  ·  전체: %5 / %6")
          .arg(auth.operator_name.toHtmlEscaped())
          .arg(done)
          .arg(total)
          .arg(QString::number(percent, 'f', 1))
          .arg(_cur_meta.completed_count)
          .arg(_cur_meta.total_measurements));
  progress->setObjectName(QStringLiteral("lbl_progress"));
  progress->setTextFormat(Qt::RichText);
  progress->setStyleSheet(QStringLiteral("font-size:11px;color:#e3f2fd;"));
  il->addWidget(progress);
  body_layout_->addWidget(instruction);

  auto* control = new QFrame;
  control->setObjectName(QStringLiteral("card"));
  control->setStyleSheet(style::kCard);
  auto* grid = new QGridLayout(control);
  grid->setContentsMargins(16, 14, 16, 14);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(2, 1);
  // The lines below fill rows 1 and 2 of the grid, which leaves row 0 free for the instrument.
  _build_instrument_row(grid);
  grid->addWidget(_lbl(QStringLiteral("측정값 :"), true, 11), 1, 0);
  inp_value_ = new QLineEdit;
  inp_value_->setObjectName(QStringLiteral("inp_value"));
  inp_value_->setPlaceholderText(QStringLiteral("측정값 입력 (숫자)"));
  inp_value_->setStyleSheet(style::kValue);
  // Enter and the button lead to the same slot, so a value typed by hand goes through the same
  // checks whichever is used.
  connect(inp_value_, &QLineEdit::returnPressed, this, &GageRRWindow::_on_register_clicked);
  grid->addWidget(inp_value_, 1, 1, 1, 2);
  btn_register_ = button(QStringLiteral("✓ 등록 (Enter)"), style::kSuccess);
  btn_register_->setObjectName(QStringLiteral("btn_register"));
  btn_register_->setMinimumHeight(58);
  connect(btn_register_, &QPushButton::clicked, this, &GageRRWindow::_on_register_clicked);
  grid->addWidget(btn_register_, 1, 3);
  lbl_auto_hint_ = _lbl(QString(), false, 10, QStringLiteral("#0277bd"));
  lbl_auto_hint_->setObjectName(QStringLiteral("lbl_auto_hint"));
  lbl_auto_hint_->setWordWrap(true);
  grid->addWidget(lbl_auto_hint_, 2, 1, 1, 3);
  body_layout_->addWidget(control);
  _update_instrument_state();

  auto* reference = new QLabel(QStringLiteral("단위: <b>%1</b>  ·  관리번호: <b>%2</b>  ·  계측기: %3")
                                   .arg(gage_rr::text_or_dash(_cur_meta.unit).toHtmlEscaped(),
                                        gage_rr::text_or_dash(_cur_meta.dev_id).toHtmlEscaped(),
                                        gage_rr::text_or_dash(_cur_meta.dev_name).toHtmlEscaped()));
  reference->setTextFormat(Qt::RichText);
  reference->setStyleSheet(QStringLiteral("font-size:11px;color:#666;"));
  body_layout_->addWidget(reference);
  body_layout_->addStretch();

  auto* buttons = new QHBoxLayout;
  auto* back = button(QStringLiteral("← 인증 화면으로"), style::kGhost);
  connect(back, &QPushButton::clicked, this, &GageRRWindow::_show_step1);
  buttons->addWidget(back);
  buttons->addStretch();
  auto* skip = button(QStringLiteral("⏭ 이 측정 건너뛰기"), style::kGhost);
  connect(skip, &QPushButton::clicked, this, &GageRRWindow::_on_skip_clicked);
  buttons->addWidget(skip);
  body_layout_->addLayout(buttons);
  // Done last, so that after each rebuild the next value can be typed without a click.
  inp_value_->setFocus();
}

// The skipped cell is not recorded anywhere. It stays among the candidates, so a later draw can
// bring it back, and when it is the last one left the same cell is drawn at once.
void GageRRWindow::_on_skip_clicked() {
  if (_waiting()) {
    return;  // the cell being registered is not skipped
  }
  _show_next_cell();
}

// Takes the typed text through parsing and the verdict to _submit_to_server. The paths that end
// early leave _next_target alone, so a repeated measurement is for the same part and trial.
void GageRRWindow::_on_register_clicked() {
  // Disabling the button does not stop Enter in the input field, so its state has to be tested
  // here as well. Otherwise a second Enter could post the cell twice.
  if (inp_value_ == nullptr || !btn_register_->isEnabled() || _waiting()) {
    return;  // a post is under way
  }
  const QString text = inp_value_->text().trimmed();
  if (text.isEmpty()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("측정값을 입력하세요."));
    inp_value_->setFocus();
    return;
  }
  // The verdict needs a real number, so text that does not parse must end here.
  const std::optional<double> value = gage_rr::parse_value(text);
  if (!value) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("유효한 숫자를 입력하세요."));
    inp_value_->setFocus();
    return;
  }
  if (!_next_target) {
    message_box::warning(this, QStringLiteral("오류"), QStringLiteral("측정 대상이 결정되지 않았습니다."));
    return;
  }
  // The same formatting is used for the posted value, so the boxes show the operator the text that
  // would be registered.
  const QString shown = gage_rr::shortest_decimal(*value);
  switch (_classify_value(*value)) {
    case GuardVerdict::BORDERLINE: {
      QMessageBox box(this);
      box.setIcon(QMessageBox::Warning);
      box.setWindowTitle(QStringLiteral("⚠ 가드밴드 이탈 (불확도 오차 영역)"));
      box.setText(QStringLiteral("입력값이 사내 가드밴드 스펙을 벗어났습니다.\n\n"
                                 "  • 입력값:        %1\n"
                                 "  • 사내 가드밴드: [ %2  ~  %3 ]\n"
                                 "  • 고객 규격:     [ %4  ~  %5 ]\n\n"
                                 "재측정을 권장합니다.\n"
                                 "그래도 등록하시려면 [엔지니어 승인 후 등록]을 누르세요.")
                      .arg(shown, gage_rr::limit_text(_cur_meta.lsl_guard),
                           gage_rr::limit_text(_cur_meta.usl_guard), gage_rr::limit_text(_cur_meta.lsl),
                           gage_rr::limit_text(_cur_meta.usl)));
      box.setStyleSheet(QStringLiteral("QMessageBox{background:#fff8e1;}QLabel{color:#7a4a00;font-size:13px;}"));
      // The default button is the one that measures again, so an Enter pressed out of habit does
      // not register a borderline value.
      QPushButton* remeasure = box.addButton(QStringLiteral("🔄 재측정"), QMessageBox::AcceptRole);
      box.addButton(QStringLiteral("✓ 엔지니어 승인 후 등록"), QMessageBox::DestructiveRole);
      box.setDefaultButton(remeasure);
      // No escape button: Escape and the window's close do nothing.
      box.exec();
      // Registering takes an explicit click on the approval button. A box that ended without any
      // click counts as a wish to measure again.
      if (box.clickedButton() == remeasure || box.clickedButton() == nullptr) {
        inp_value_->clear();
        inp_value_->setFocus();
        _set_status(QStringLiteral("재측정 대기 (가드밴드 이탈)"), QStringLiteral("#e65100"));
        return;
      }
      break;
    }
    // This box offers nothing but OK: a value outside the customer limits has no way to
    // _submit_to_server, unlike a borderline one.
    case GuardVerdict::OUT_OF_SPEC: {
      QMessageBox box(QMessageBox::Critical, QStringLiteral("⛔ 고객 규격 이탈"),
                      QStringLiteral("입력값이 고객 규격을 벗어났습니다.\n\n"
                                     "  • 입력값:    %1\n"
                                     "  • 고객 규격: [ %2  ~  %3 ]\n\n"
                                     "등록할 수 없습니다. 측정을 다시 수행하십시오.")
                          .arg(shown, gage_rr::limit_text(_cur_meta.lsl), gage_rr::limit_text(_cur_meta.usl)),
                      QMessageBox::Ok, this);
      box.setStyleSheet(QStringLiteral("QMessageBox{background:#fee2e2;}QLabel{color:#b91c1c;font-size:13px;}"));
      box.exec();
      inp_value_->clear();
      inp_value_->setFocus();
      _set_status(QStringLiteral("재측정 강제 (OOS)"), QStringLiteral("#c62828"));
      return;
    }
    case GuardVerdict::OK:
      break;
  }
  _submit_to_server(*value);
}

// Posts one value for the current cell. _auth and _next_target must be set; _on_register_clicked
// has checked the target before calling.
void GageRRWindow::_submit_to_server(double value) {
  const StudyAuth& auth = *_auth;
  // A copy, because the reply handler needs the cell that was posted, independent of what
  // _next_target holds by then.
  const Cell cell = *_next_target;
  // Stays disabled until the reply. A failure enables it again, while a success replaces the whole
  // form or ends in the completion screen.
  btn_register_->setEnabled(false);
  _set_status(QStringLiteral("서버 등록 중…"), QStringLiteral("#0277bd"));
  MeasurementPost post;
  post.study_id = auth.study_id;
  post.cell = cell;
  // Sent as text that reads back to the same double, so formatting loses nothing: 12 goes out as
  // "12.0" and 12.3 as "12.3".
  post.measured_value = gage_rr::shortest_decimal(value);
  // A proxy post names the admin as worker and the operator beside it, without a PIN. An
  // operator's own post carries the operator's id as worker together with the PIN.
  if (auth.is_proxy) {
    post.worker_id = kAdminId;
    post.proxy_operator_id = auth.operator_id;
  } else {
    post.worker_id = auth.operator_id;
    post.pin = auth.pin;
  }
  // Made here and not inside the request, so the copy the request carries keeps one fixed id.
  post.request_id = request_ledger::new_id();
  _ask([post](StudyStore& studies) { return studies.post_measurement(post); },
       [this, cell](PostProgress progress) { _on_registered(cell, progress); },
       [this](const QString& message) {
         // The typed value is left in the field, so the operator can press register again without
         // retyping it.
         btn_register_->setEnabled(true);
         message_box::critical(this, QStringLiteral("등록 실패"), QStringLiteral("서버 등록 실패:\n%1").arg(message));
         _set_status(QStringLiteral("등록 실패: %1").arg(message), QStringLiteral("#c62828"));
       });
}

// Records the cell, reports the progress and moves on to the next draw.
void GageRRWindow::_on_registered(const Cell& cell, const PostProgress& progress) {
  // Has to come before the draw below, or the cell just registered could be drawn again. The
  // fallback count on the next line relies on it too.
  _my_completed_cells.insert(cell);
  // The count in the reply wins; the local set, which already contains this cell, stands in when
  // the reply has none.
  const int done = progress.my_done.value_or(static_cast<int>(_my_completed_cells.size()));
  const int total = progress.my_total.value_or(0);
  inp_value_->clear();
  _set_status(QStringLiteral("✅ 등록 완료 (Part %1 · Trial %2) — 진행률 %3/%4")
                  .arg(cell.first)
                  .arg(cell.second)
                  .arg(done)
                  .arg(total),
              QStringLiteral("#2e7d32"));

  // On completion the driver has been disconnected and the status replaced, so nothing more may be
  // done here.
  if (!_show_next_cell()) {
    return;
  }
  // Restarted after the rebuild, so that a reading belongs to the new cell and its new input
  // field.
  if (_session->driver()) {
    _start_auto_read();
  }
}

// Shown after the last registration, and also straight after loading when the operator had nothing
// left to measure.
void GageRRWindow::_show_completion() {
  // No reading is wanted any more, so the instrument is let go before the form it served is
  // cleared.
  _disconnect_driver();
  _clear_body();
  // Counts this operator's cells, not the study's; the note further down speaks of the other
  // operators.
  const int n = static_cast<int>(_my_completed_cells.size());
  auto* done_card = new QFrame;
  done_card->setObjectName(QStringLiteral("completion"));
  done_card->setStyleSheet(QStringLiteral(
      "QFrame#completion{border-radius:10px;background:qlineargradient(x1:0,y1:0,x2:1,y2:1,"
      "stop:0 #2e7d32,stop:1 #1b5e20);}QLabel{background:transparent;}"));
  auto* cl = new QVBoxLayout(done_card);
  cl->setContentsMargins(24, 24, 24, 24);
  cl->setSpacing(14);
  cl->setAlignment(Qt::AlignCenter);
  auto* icon = new QLabel(QStringLiteral("✅"));
  icon->setStyleSheet(QStringLiteral("font-size:64px;color:white;"));
  icon->setAlignment(Qt::AlignCenter);
  cl->addWidget(icon);
  auto* title = new QLabel(QStringLiteral("측정이 모두 완료되었습니다."));
  title->setStyleSheet(QStringLiteral("font-weight:bold;font-size:18px;color:white;"));
  title->setAlignment(Qt::AlignCenter);
  cl->addWidget(title);
  // _auth is tested in these lines although step 2 sets out from a filled one, so the screen can
  // be built without it: the code becomes a dash and the name stays empty.
  const QString code = _auth && !_auth->study_code.isEmpty() ? _auth->study_code : QStringLiteral("—");
  const QString name = _auth ? _auth->study_name : QString();
  const QString proxy_note =
      _auth && _auth->is_proxy
          ? QStringLiteral("<br><span style='color:#fff59d;'>(admin이 [%1] 명의로 대리 측정)</span>")
                .arg(_auth->operator_name.toHtmlEscaped())
          : QString();
  auto* summary = new QLabel(QStringLiteral("스터디: <b>%1</b> · %2<br>측정 완료: <b>%3</b> 건 (Part × Trial)%4")
                                 .arg(code.toHtmlEscaped(), name.toHtmlEscaped())
                                 .arg(n)
                                 .arg(proxy_note));
  summary->setObjectName(QStringLiteral("lbl_summary"));
  summary->setTextFormat(Qt::RichText);
  summary->setAlignment(Qt::AlignCenter);
  summary->setStyleSheet(QStringLiteral("font-size:13px;color:#c8e6c9;"));
  cl->addWidget(summary);
  auto* note = new QLabel(QStringLiteral("전체 측정자의 측정이 완료되면 관리자가 ANOVA 분석을 진행합니다."));
  note->setWordWrap(true);
  note->setAlignment(Qt::AlignCenter);
  note->setStyleSheet(QStringLiteral("font-size:11px;color:#a5d6a7;"));
  cl->addWidget(note);
  body_layout_->addWidget(done_card);
  body_layout_->addStretch();

  auto* buttons = new QHBoxLayout;
  buttons->addStretch();
  auto* back = button(QStringLiteral("← 인증 화면으로"), style::kGhost);
  connect(back, &QPushButton::clicked, this, &GageRRWindow::_show_step1);
  buttons->addWidget(back);
  auto* close = button(QStringLiteral("✓ 닫기"), style::kPrimary);
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  body_layout_->addLayout(buttons);
  _set_status(QStringLiteral("완료 (%1 건)").arg(n), QStringLiteral("#2e7d32"));
}
