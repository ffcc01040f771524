/*
 * Shows one part and trial to measure and takes a reading for it, typed by hand or sent by the
 * instrument. Both ways meet in the value field: an instrument reading only fills it, and Enter or
 * the button starts the registration. The text is parsed and judged against the guard band and the
 * customer limits before the flow posts it. The flow is shared with the other screens and holds
 * the target, the progress and the busy flag, so the screen asks it again at each action. A failed
 * post comes back as a signal that opens the button again.
 */
#include "ui/gage_rr_measure_screen.h"

#include "base/spc_error.h"
#include "ui/busy_cursor.h"
#include "ui/gage_rr_flow.h"
#include "ui/gage_rr_instrument.h"
#include "ui/gage_rr_look.h"
#include "ui/style.h"
#include "ui/message_box.h"

#include <QComboBox>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace look = gage_rr_look;

namespace {

// Builds a wrapped notice whose "banner" property carries its kind for styling. The text is read
// as HTML, so callers must escape names and ids before passing them in. The label has no parent
// until the caller puts it in a layout.
QLabel* banner(const QString& rich_text, const char* kind) {
  auto* l = new QLabel(rich_text);
  l->setTextFormat(Qt::RichText);
  l->setWordWrap(true);
  l->setProperty("banner", QString::fromLatin1(kind));
  return l;
}

}  // namespace

// Both references are kept, not copied, so the flow and the instrument must outlive the screen.
// The texts are filled once here and are not refreshed later, which is why the figures are right
// only for the cell the screen was built for.
GageRRMeasureScreen::GageRRMeasureScreen(GageRRFlow& flow, GageRRInstrument& instrument, QWidget* parent)
    : QWidget(parent), flow_(flow), instrument_(instrument) {
  const StudyAuth& auth = flow_.auth();
  const StudyMeta& meta = flow_.meta();
  // The target is dereferenced unchecked: the flow must already have a cell when this screen is
  // built. The copy keeps the instruction text independent of a later change of target.
  const Cell cell = *flow_.target();
  auto* body = new QVBoxLayout(this);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(14);
  look::add_heading(body, QStringLiteral("Step 2.  측정 진행  —  %1  ·  %2").arg(auth.study_code, auth.study_name),
                    "heading-step2");

  // Shown only when the session measures in another operator's name. The name and id are escaped
  // because the banner is rich text.
  if (auth.is_proxy) {
    body->addWidget(banner(QStringLiteral("⚠️  <b>admin이 [%1 (%2)] 명의로 대리 측정 중</b><br>"
                                          "등록 데이터는 CLIENT_HOST에 'admin proxy'로 기록됩니다.")
                               .arg(auth.operator_name.toHtmlEscaped(), auth.operator_id.toHtmlEscaped()),
                           "proxy"));
  }
  if (meta.is_guard_band) {
    body->addWidget(banner(QStringLiteral("⚠️  <b>가드밴드 적용 中</b> — 사내 스펙: [ LSL_G = %1  ~  USL_G = %2 ]<br>"
                                          "가드밴드 외부 측정 시 황색 경고가 발생합니다.")
                               .arg(gage_rr::limit_text(meta.lsl_guard), gage_rr::limit_text(meta.usl_guard)),
                           "guard"));
  }

  auto* instruction = new QFrame;
  instruction->setObjectName(QStringLiteral("instruction"));
  auto* il = new QVBoxLayout(instruction);
  il->setContentsMargins(20, 14, 20, 14);
  auto* caption = new QLabel(QStringLiteral("📍 다음 측정 지시"));
  caption->setProperty("role", QStringLiteral("caption"));
  il->addWidget(caption);
  // The first half of the cell fills the part number and the second the trial round. Both are put
  // into fixed HTML, with the two numbers set larger than the words around them.
  auto* target = new QLabel(
      QStringLiteral("Part  <span style='font-size:48px;color:white;'><b>%1</b></span> "
                     "<span style='color:#bbdefb;'>번 부품을</span>  "
                     "<span style='font-size:32px;color:white;'><b>%2</b></span> "
                     "<span style='color:#bbdefb;'>회차로 측정하세요</span>")
          .arg(cell.first)
          .arg(cell.second));
  target->setObjectName(QStringLiteral("lbl_target"));
  target->setTextFormat(Qt::RichText);
  il->addWidget(target);
  const int done = flow_.done();
  const int total = flow_.total();
  // A total of zero gives 0.0 instead of a division by zero. With 7 of 30 done the result is
  // 23.33, which the label below prints with one decimal as 23.3%. Multiplying by 100.0 first
  // keeps the division in floating point.
  const double percent = total > 0 ? done * 100.0 / total : 0.0;
  // The whole study's figure follows the registrations made here.
  auto* progress = new QLabel(QStringLiteral("본인(%1) 진행률: <b>%2 / %3</b> (%4%)  ·  전체: %5 / %6")
                                  .arg(auth.operator_name.toHtmlEscaped())
                                  .arg(done)
                                  .arg(total)
                                  .arg(QString::number(percent, 'f', 1))
                                  .arg(flow_.study_done())
                                  .arg(meta.total_measurements));
  progress->setObjectName(QStringLiteral("lbl_progress"));
  progress->setTextFormat(Qt::RichText);
  il->addWidget(progress);
  body->addWidget(instruction);

  QFrame* control = look::card();
  auto* grid = new QGridLayout(control);
  grid->setContentsMargins(16, 14, 16, 14);
  grid->setHorizontalSpacing(12);
  grid->setVerticalSpacing(10);
  grid->setColumnStretch(1, 2);
  grid->setColumnStretch(2, 1);
  // Creates the combo box and the connection label in row 0. It has to run before
  // show_instrument_state(), which writes to that label.
  build_instrument_row(grid);
  grid->addWidget(look::label(QStringLiteral("측정값 :"), "field-dark"), 1, 0);
  value_ = new QLineEdit;
  value_->setObjectName(QStringLiteral("inp_value"));
  value_->setPlaceholderText(QStringLiteral("측정값 입력 (숫자)"));
  // Enter in the field and a click on the button share one slot, so both go through the same
  // checks. The slot has to guard itself, because disabling the button does not stop Enter in the
  // field.
  connect(value_, &QLineEdit::returnPressed, this, &GageRRMeasureScreen::register_value);
  grid->addWidget(value_, 1, 1, 1, 2);
  register_ = look::button(QStringLiteral("✓ 등록 (Enter)"), "success");
  register_->setObjectName(QStringLiteral("btn_register"));
  register_->setMinimumHeight(58);
  connect(register_, &QPushButton::clicked, this, &GageRRMeasureScreen::register_value);
  grid->addWidget(register_, 1, 3);
  // Starts empty and is filled only while the instrument is connected. Its row in the grid stays
  // reserved for that text.
  auto_hint_ = look::label(QString(), "hint");
  auto_hint_->setObjectName(QStringLiteral("lbl_auto_hint"));
  auto_hint_->setWordWrap(true);
  grid->addWidget(auto_hint_, 2, 1, 1, 3);
  body->addWidget(control);
  // Comes after both the instrument row and the hint label, since it sets the text of each. The
  // instrument outlives single screens, so a new screen may start with it already connected.
  show_instrument_state();

  auto* reference = new QLabel(QStringLiteral("단위: <b>%1</b>  ·  관리번호: <b>%2</b>  ·  계측기: %3")
                                   .arg(gage_rr::text_or_dash(meta.unit).toHtmlEscaped(),
                                        gage_rr::text_or_dash(meta.dev_id).toHtmlEscaped(),
                                        gage_rr::text_or_dash(meta.dev_name).toHtmlEscaped()));
  reference->setTextFormat(Qt::RichText);
  reference->setProperty("role", QStringLiteral("reference"));
  body->addWidget(reference);
  body->addStretch();

  auto* buttons = new QHBoxLayout;
  QPushButton* back = look::button(QStringLiteral("← 인증 화면으로"), "ghost");
  connect(back, &QPushButton::clicked, this, &GageRRMeasureScreen::back_asked);
  buttons->addWidget(back);
  buttons->addStretch();
  QPushButton* skip = look::button(QStringLiteral("⏭ 이 측정 건너뛰기"), "ghost");
  // Skipping sends no value; it only asks the flow to draw again.
  connect(skip, &QPushButton::clicked, this, [this] {
    if (!flow_.busy()) {  // the cell being registered is not skipped
      flow_.draw();
    }
  });
  buttons->addWidget(skip);
  body->addLayout(buttons);

  // This screen is the receiver of the connections to the instrument and the flow, also where a
  // lambda is used. The window relies on that: it cuts them by naming the old screen as receiver
  // when the next one is shown.
  connect(&instrument_, &GageRRInstrument::value, this, &GageRRMeasureScreen::take_value);
  // A failed read goes to the status line and opens no box, so it does not interrupt someone
  // typing the value by hand.
  connect(&instrument_, &GageRRInstrument::read_failed, this, [this](const QString& message) {
    flow_.set_status(QStringLiteral("AUTO 수신 실패: %1").arg(message), GageRRFlow::Tone::Bad);
  });
  // Undoes the lock set in register_value(). The field keeps its text, so the same value can be
  // sent again with Enter. The button is enabled before the box opens, because the box blocks
  // until it is closed.
  connect(&flow_, &GageRRFlow::post_failed, this, [this](const QString& message) {
    register_->setEnabled(true);
    message_box::critical(this, QStringLiteral("등록 실패"), QStringLiteral("서버 등록 실패:\n%1").arg(message));
  });
  // The screen is not in the window yet at this point. GageRRWindow::show_screen() reads this
  // focus request and repeats it once the screen is on the stack.
  value_->setFocus();
}

// ---------------------------------------------------------------- instrument

void GageRRMeasureScreen::build_instrument_row(QGridLayout* grid) {
  grid->addWidget(look::label(QStringLiteral("계측기 :"), "field-dark"), 0, 0);
  instruments_ = new QComboBox;
  instruments_->setObjectName(QStringLiteral("cmb_instrument"));
  int current = -1;
  // Each item shows the name, or the id when the name is empty, and carries the id as its data.
  // choose_instrument() reads that data, so the shown text can change freely. If an id occurs
  // twice, the first entry is selected: for A, B, B with B current, the index is 1.
  for (const InstrumentEntry& e : instrument_.instruments()) {
    const QString name = e.name();
    instruments_->addItem(name.isEmpty() ? e.instrument_id() : name, e.instrument_id());
    if (e.instrument_id() == instrument_.current_id() && current < 0) {
      current = instruments_->count() - 1;
    }
  }
  if (current >= 0) {
    instruments_->setCurrentIndex(current);
  }
  // Connected only now, so that building the row changes nothing.
  connect(instruments_, &QComboBox::currentIndexChanged, this, &GageRRMeasureScreen::choose_instrument);
  grid->addWidget(instruments_, 0, 1);
  QPushButton* test = look::button(QStringLiteral("연결 테스트"), "ghost");
  test->setCursor(Qt::ArrowCursor);
  connect(test, &QPushButton::clicked, this, &GageRRMeasureScreen::test_connection);
  grid->addWidget(test, 0, 2);
  connection_ = new QLabel;
  connection_->setObjectName(QStringLiteral("lbl_connection"));
  grid->addWidget(connection_, 0, 3);
}

// Writes the instrument's present state into the row. It does not listen for changes, so whatever
// may change the state has to call it afterwards, as the constructor, choose_instrument() and
// test_connection() do. The hint is set in every case, so an empty one wipes the AUTO text left
// from a connected state.
void GageRRMeasureScreen::show_instrument_state() {
  QString text;
  QString state;
  QString hint;
  switch (instrument_.state()) {
    case GageRRInstrument::State::Manual:
      text = QStringLiteral("(수동입력 모드)");
      state = QStringLiteral("manual");
      break;
    case GageRRInstrument::State::Failed:
      text = QStringLiteral("❌ 연결 실패");
      state = QStringLiteral("failed");
      break;
    case GageRRInstrument::State::Connected:
      text = QStringLiteral("✅ 연결됨 (AUTO 모드)");
      state = QStringLiteral("connected");
      hint = QStringLiteral("💡 AUTO 모드: 장비에서 값 수신 시 입력란에 자동 표시됩니다. 값 확인 후 [등록] 또는 "
                            "Enter 키를 누르세요.");
      break;
    case GageRRInstrument::State::Idle:
      text = QStringLiteral("(연결 안 됨)");
      state = QStringLiteral("idle");
      break;
  }
  connection_->setText(text);
  style::set_state(connection_, "state", state);
  auto_hint_->setText(hint);
}

// Takes the id from the item's data and not from its text, which may be a display name. The label
// is refreshed at once because a different choice can mean a different state.
void GageRRMeasureScreen::choose_instrument(int index) {
  instrument_.choose(instruments_->itemData(index).toString());
  show_instrument_state();
}

// Manual entry has nothing to connect to, so it ends with a notice before the instrument is
// touched. Otherwise the test runs in the UI thread and its outcome is read back from the
// instrument's state. An exception supplies only the text of the error box.
void GageRRMeasureScreen::test_connection() {
  if (instrument_.manual()) {
    message_box::information(this, QStringLiteral("수동입력 모드"),
                             QStringLiteral("현재 계측기는 수동입력 모드입니다. 연결 테스트가 불필요합니다."));
    return;
  }
  try {
    // Lives inside the try block so that it is destroyed before the handler runs, and the error
    // box does not open under it.
    BusyCursor busy;
    instrument_.connection_test();
  } catch (const std::exception& e) {
    // Refreshed before the box, which blocks, so the row already shows the new state behind it.
    show_instrument_state();
    message_box::critical(this, QStringLiteral("연결 실패"), QStringLiteral("계측기 연결 실패:\n%1").arg(error_text(e)));
    return;
  }
  show_instrument_state();
}

// Puts an instrument reading into the field, replacing what was there, and registers nothing.
// register_value() later parses this text, so the value sent is the one the operator saw, with the
// digits shown and not those of the raw reading.
void GageRRMeasureScreen::take_value(double value) {
  const QString text = gage_rr::six_digits(value);
  value_->setText(text);
  value_->setFocus();
  if (flow_.busy()) {
    return;  // the status line keeps saying what the dialog waits for
  }
  flow_.set_status(QStringLiteral("📥 AUTO 수신: %1").arg(text), GageRRFlow::Tone::Busy);
}

// ---------------------------------------------------------------- registration

void GageRRMeasureScreen::register_value() {
  // Enter reaches this slot even while the button is disabled, so the button's state is tested
  // here as well as the flow's. Without this a second Enter could post the same cell twice.
  if (!register_->isEnabled() || flow_.busy()) {
    return;  // a post is under way
  }
  const QString text = value_->text().trimmed();
  if (text.isEmpty()) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("측정값을 입력하세요."));
    value_->setFocus();
    return;
  }
  // The test below asks whether parsing gave a number at all, so a measured 0 is accepted. The
  // field keeps the bad text so that it can be corrected.
  const std::optional<double> value = gage_rr::parse_value(text);
  if (!value) {
    message_box::warning(this, QStringLiteral("입력 오류"), QStringLiteral("유효한 숫자를 입력하세요."));
    value_->setFocus();
    return;
  }
  if (!flow_.target()) {
    message_box::warning(this, QStringLiteral("오류"), QStringLiteral("측정 대상이 결정되지 않았습니다."));
    return;
  }
  const StudyMeta& meta = flow_.meta();
  const QString shown = gage_rr::shortest_decimal(*value);
  // The verdict decides whether the post at the end is reached: OK goes straight on, BORDERLINE
  // goes on only after approval, and OUT_OF_SPEC returns in every case. With customer limits 9.0
  // to 11.0 and a guard band of 9.2 to 10.8, a reading of 10.9 is the sort of value the approval
  // box is for.
  switch (gage_rr::classify_value(*value, meta)) {
    case GuardVerdict::BORDERLINE: {
      QMessageBox box(this);
      box.setProperty("verdict", QStringLiteral("warn"));
      box.setIcon(QMessageBox::Warning);
      box.setWindowTitle(QStringLiteral("⚠ 가드밴드 이탈 (불확도 오차 영역)"));
      box.setText(QStringLiteral("입력값이 사내 가드밴드 스펙을 벗어났습니다.\n\n"
                                 "  • 입력값:        %1\n"
                                 "  • 사내 가드밴드: [ %2  ~  %3 ]\n"
                                 "  • 고객 규격:     [ %4  ~  %5 ]\n\n"
                                 "재측정을 권장합니다.\n"
                                 "그래도 등록하시려면 [엔지니어 승인 후 등록]을 누르세요.")
                      .arg(shown, gage_rr::limit_text(meta.lsl_guard), gage_rr::limit_text(meta.usl_guard),
                           gage_rr::limit_text(meta.lsl), gage_rr::limit_text(meta.usl)));
      QPushButton* remeasure = box.addButton(QStringLiteral("🔄 재측정"), QMessageBox::AcceptRole);
      box.addButton(QStringLiteral("✓ 엔지니어 승인 후 등록"), QMessageBox::DestructiveRole);
      // Enter in the box picks the new measurement, so a second Enter pressed out of habit does
      // not approve the value.
      box.setDefaultButton(remeasure);
      // No escape button: Escape and the window's close do nothing.
      box.exec();
      // Having no clicked button counts as a new measurement. Only an explicit click on approval
      // leaves the switch and reaches the post.
      if (box.clickedButton() == remeasure || box.clickedButton() == nullptr) {
        value_->clear();
        value_->setFocus();
        flow_.set_status(QStringLiteral("재측정 대기 (가드밴드 이탈)"), GageRRFlow::Tone::Warn);
        return;
      }
      break;
    }
    case GuardVerdict::OUT_OF_SPEC: {
      QMessageBox box(QMessageBox::Critical, QStringLiteral("⛔ 고객 규격 이탈"),
                      QStringLiteral("입력값이 고객 규격을 벗어났습니다.\n\n"
                                     "  • 입력값:    %1\n"
                                     "  • 고객 규격: [ %2  ~  %3 ]\n\n"
                                     "등록할 수 없습니다. 측정을 다시 수행하십시오.")
                          .arg(shown, gage_rr::limit_text(meta.lsl), gage_rr::limit_text(meta.usl)),
                      QMessageBox::Ok, this);
      box.setProperty("verdict", QStringLiteral("bad"));
      box.exec();
      // The rejected value is removed so that another Enter cannot submit it again. The cell stays
      // the same and waits for a new reading.
      value_->clear();
      value_->setFocus();
      flow_.set_status(QStringLiteral("재측정 강제 (OOS)"), GageRRFlow::Tone::Bad);
      return;
    }
    case GuardVerdict::OK:
      break;
  }
  // Locked before the call, so that a failure reported while post() is still running finds the
  // button disabled and can enable it again. In the other order the lock would come last and stay.
  register_->setEnabled(false);
  flow_.post(*value);
}
