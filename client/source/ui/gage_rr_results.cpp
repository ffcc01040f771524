// Finished studies and their analysis results in the study dialog
// (administrator only).
#include "ui/gage_rr_results.h"

#include "stats/gage_rr_html.h"
#include "base/spc_error.h"
#include "ui/gage_rr_look.h"
#include "ui/message_box.h"

#include <QDateTime>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTableWidget>
#include <QVBoxLayout>

#include <memory>

namespace look = gage_rr_look;
namespace ga = gage_rr_analysis;
using gage_rr_report::num;
using gage_rr_report::pct;

namespace {

// The label font's first family; label() adds a second one for systems that lack it.
const QString kFont = QStringLiteral("맑은 고딕");

// A plain label of the result view: its look is the style sheet's for role.
QLabel* label(const QString& text, const char* role, QWidget* parent = nullptr) {
  // The family list replaces the single name given to the constructor, and Qt tries its entries in
  // order. The "plain" and "role" properties are set before the label is placed, so they are there
  // when the style sheet is first applied.
  auto* l = new QLabel(text, parent);
  QFont f(kFont);
  f.setFamilies({kFont, QStringLiteral("NanumGothic")});
  l->setFont(f);
  l->setProperty("plain", true);
  l->setProperty("role", QString::fromLatin1(role));
  return l;
}

// Gives the verdict card the state name that its style is selected by. Unacceptable leaves the
// switch and shares the final return, so a value outside the listed ones would also show as "bad"
// and not as a pass.
QString verdict_state(ga::Verdict v) {
  switch (v) {
    case ga::Verdict::Acceptable:
      return QStringLiteral("ok");
    case ga::Verdict::Marginal:
      return QStringLiteral("warn");
    case ga::Verdict::Undetermined:
      return QStringLiteral("none");
    case ga::Verdict::Unacceptable:
      break;
  }
  return QStringLiteral("bad");
}

}  // namespace

namespace gage_rr_results {

// The card comes back without a parent, so the caller has to place it or delete it. An empty list
// gives nullptr, which the caller must check before adding it to a layout. The list and the
// callback are needed only during the call, since each button keeps its own copies.
QWidget* finished_list(const QList<StudyRow>& studies, const std::function<void(const StudyRow&)>& on_view) {
  if (studies.isEmpty()) {
    return nullptr;
  }
  QFrame* card = look::card(nullptr, true);
  auto* cl = new QVBoxLayout(card);
  cl->setContentsMargins(14, 10, 14, 10);
  cl->setSpacing(6);
  cl->addWidget(label(QStringLiteral("✅ 측정이 끝난 스터디 — 분석 결과"), "finished-title"));

  auto* list = new QWidget;
  list->setObjectName(QStringLiteral("finished_list"));
  auto* ll = new QVBoxLayout(list);
  ll->setContentsMargins(0, 0, 0, 0);
  ll->setSpacing(6);
  for (const StudyRow& s : studies) {
    auto* row = new QFrame(list);
    row->setObjectName(QStringLiteral("row"));
    auto* rl = new QHBoxLayout(row);
    rl->setContentsMargins(10, 6, 10, 6);
    rl->addWidget(label(s.study_code, "finished-code", row));
    rl->addWidget(label(s.study_name, "finished-name", row));
    rl->addWidget(label(QStringLiteral("설계 %1 × %2 × %3  ·  측정 %4건")
                            .arg(s.num_operators, s.num_parts, s.num_trials, s.completed),
                        "finished-design", row));
    rl->addStretch();
    QPushButton* view = look::button(QStringLiteral("결과 보기"), "primary", row);
    view->setObjectName(QStringLiteral("btn_view_results"));
    // Captures copies of the callback and the row, because both references may be gone by the time
    // of the click. With the row widget as context, the connection ends when the row is destroyed.
    QObject::connect(view, &QPushButton::clicked, row, [on_view, s] { on_view(s); });
    rl->addWidget(view);
    ll->addWidget(row);
  }
  // Up to three studies sit directly in the card and set its height. From the fourth on the list
  // goes into a scroll area at most 170 pixels high, so a long list cannot push the rest of the
  // dialog away.
  if (studies.size() <= 3) {
    cl->addWidget(list);
  } else {
    auto* scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setMaximumHeight(170);
    // The scroll area takes ownership of the list here, as the card's layout does in the other
    // branch.
    scroll->setWidget(list);
    cl->addWidget(scroll);
  }
  return card;
}

}  // namespace gage_rr_results

// Builds the whole view once from the finished analysis and computes no statistics itself. The
// report is moved into the member first, and the references below point into that member, because
// the parameter is empty of its contents after the move.
GageRRResultsDialog::GageRRResultsDialog(gage_rr_report::Report report, QWidget* parent)
    : QDialog(parent), report_(std::move(report)) {
  const gage_rr_report::Input& in = report_.input;
  const ga::Result& res = report_.result;
  const ga::Components& c = res.components;
  setWindowTitle(QStringLiteral("Gage R&R 분석 결과 — %1").arg(in.study_code));
  setMinimumSize(760, 560);
  setModal(true);
  look::apply(this);

  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(20, 16, 20, 16);
  root->setSpacing(12);
  root->addWidget(label(QStringLiteral("📊 %1  ·  %2").arg(in.study_code, in.study_name), "title"));
  // The count is the number of rows analysed and not the product of the design. With 3 operators,
  // 10 parts and 2 trials and all readings present it shows 60. The unit clause is left out as a
  // whole when the unit is empty.
  root->addWidget(label(QStringLiteral("측정자 %1 × 부품 %2 × 반복 %3 = %4건%5")
                            .arg(in.num_operators)
                            .arg(in.num_parts)
                            .arg(in.num_trials)
                            .arg(in.rows.size())
                            .arg(in.unit.isEmpty() ? QString() : QStringLiteral("  ·  단위 %1").arg(in.unit)),
                        "design"));

  // The verdict card: the verdict and its three figures.
  auto* card = new QFrame;
  card->setObjectName(QStringLiteral("verdict_card"));
  card->setProperty("verdict", verdict_state(res.verdict));
  auto* vl = new QHBoxLayout(card);
  vl->setContentsMargins(18, 12, 18, 12);
  vl->setSpacing(28);
  QLabel* verdict = label(QStringLiteral("판정: %1").arg(gage_rr_report::verdict_text(res.verdict)), "verdict");
  verdict->setObjectName(QStringLiteral("lbl_verdict"));
  // An undetermined verdict gives its reason twice: as a tooltip here and as a visible line under
  // the card.
  if (res.verdict == ga::Verdict::Undetermined) {
    verdict->setToolTip(gage_rr_report::UNDETERMINED_REASON);
  }
  vl->addWidget(verdict);
  // Adds one figure to the verdict card. Title and value are filled in by a single arg call, so a
  // percent sign in either is not searched for place markers. The text is read as HTML for the
  // bold value.
  const auto figure = [&](const char* name, const QString& title, const QString& value) {
    QLabel* l = label(QStringLiteral("%1 <b>%2</b>").arg(title, value), "figure");
    l->setObjectName(QLatin1String(name));
    l->setTextFormat(Qt::RichText);
    vl->addWidget(l);
  };
  figure("lbl_pct_grr", QStringLiteral("%GRR (연구변동)"), pct(c.grr.pct_study_var) + QLatin1Char('%'));
  // Without tolerance limits there is no such percentage, so a dash with the reason stands in its
  // place and no percent sign is added.
  figure("lbl_pct_tolerance", QStringLiteral("%공차"),
         c.grr.pct_tolerance ? pct(c.grr.pct_tolerance) + QLatin1Char('%') : QStringLiteral("— (규격 없음)"));
  // Tests whether the value is there, not whether it is zero: an ndc of 0 is printed as 0, and
  // only a missing one becomes a dash.
  figure("lbl_ndc", QStringLiteral("ndc"), res.ndc ? QString::number(*res.ndc) : QStringLiteral("—"));
  vl->addStretch();
  root->addWidget(card);
  if (res.verdict == ga::Verdict::Undetermined) {
    QLabel* why = label(gage_rr_report::UNDETERMINED_REASON, "reason");
    why->setObjectName(QStringLiteral("lbl_verdict_reason"));
    root->addWidget(why);
  }

  // Appears only if readings taken by an administrator for an operator are part of the analysis.
  // Each operator adds an entry such as "A (u1) 4건", joined by commas.
  if (report_.proxy_count > 0) {
    QStringList who;
    for (const auto& p : report_.proxy_by_operator) {
      who << QStringLiteral("%1 (%2) %3건").arg(p.op.operator_name, p.op.operator_id).arg(p.count);
    }
    // The joined list is escaped in one go, which covers all the names and ids before they enter
    // the rich text.
    auto* proxy = new QLabel(QStringLiteral("⚠ 관리자 대리 측정 <b>%1건</b>이 분석에 포함되었습니다: %2")
                                 .arg(report_.proxy_count)
                                 .arg(who.join(QStringLiteral(", ")).toHtmlEscaped()));
    proxy->setObjectName(QStringLiteral("lbl_proxy"));
    proxy->setTextFormat(Qt::RichText);
    proxy->setWordWrap(true);
    proxy->setProperty("box", QStringLiteral("amber"));
    root->addWidget(proxy);
  }

  // Components of variation.
  struct Line {
    QString name;
    // Borrowed from the report held by the dialog; the table is filled before the constructor
    // ends, so nothing is copied.
    const ga::Component* k;
  };
  // Leading spaces show the nesting: repeatability and reproducibility belong to Gage R&R, and the
  // operator part belongs to reproducibility. The order matters further down, where the first and
  // last rows are set in bold.
  std::vector<Line> lines = {{QStringLiteral("Gage R&R"), &c.grr},
                             {QStringLiteral("  반복성 (EV, ANOVA)"), &c.repeatability},
                             {QStringLiteral("  재현성 (AV, ANOVA)"), &c.reproducibility},
                             {QStringLiteral("    측정자"), &c.operator_}};
  // The interaction has a row only when the analysis kept it as a component of its own, so the
  // table has seven rows with it and six without. The pointer is to the value inside the report,
  // not to a copy.
  if (c.part_x_operator) {
    lines.push_back({QStringLiteral("    부품 × 측정자"), &*c.part_x_operator});
  }
  lines.push_back({QStringLiteral("부품간 (PV)"), &c.part});
  lines.push_back({QStringLiteral("합계 (TV)"), &c.total});
  const QStringList heads{QStringLiteral("성분"),        QStringLiteral("분산"),       QStringLiteral("표준편차"),
                          QStringLiteral("연구변동 (6σ)"), QStringLiteral("% 기여"),     QStringLiteral("% 연구변동"),
                          QStringLiteral("% 공차")};
  auto* table = new QTableWidget(static_cast<int>(lines.size()), heads.size());
  table->setObjectName(QStringLiteral("tbl_components"));
  table->setParent(this);  // named first: the style sheet selects it by name
  table->setHorizontalHeaderLabels(heads);
  table->verticalHeader()->setVisible(false);
  table->setEditTriggers(QAbstractItemView::NoEditTriggers);
  table->setSelectionMode(QAbstractItemView::NoSelection);
  table->setFocusPolicy(Qt::NoFocus);
  for (int r = 0; r < static_cast<int>(lines.size()); ++r) {
    const ga::Component& k = *lines[static_cast<size_t>(r)].k;
    // The cells follow the order of the column heads, seven of each. A new column has to be added
    // in both lists at the same place.
    const QStringList cells{lines[static_cast<size_t>(r)].name, num(k.variance, 5), num(k.sd, 5),
                            num(k.study_var, 5), pct(k.pct_contribution), pct(k.pct_study_var),
                            pct(k.pct_tolerance)};
    for (int col = 0; col < cells.size(); ++col) {
      auto* item = new QTableWidgetItem(cells[col]);
      item->setTextAlignment(col == 0 ? (Qt::AlignLeft | Qt::AlignVCenter) : (Qt::AlignRight | Qt::AlignVCenter));
      // Bold marks Gage R&R and the total. The last row is worked out from the size, because the
      // total is at index 5 or 6 depending on the interaction row.
      if (r == 0 || r + 1 == static_cast<int>(lines.size())) {
        QFont f = item->font();
        f.setBold(true);
        item->setFont(f);
      }
      table->setItem(r, col, item);
    }
  }
  // This call sets the mode for all columns, so it must come before the next one, which lets the
  // name column fit its text. Reversed, the name column would be stretched like the others.
  table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
  table->horizontalHeader()->setSectionResizeMode(0, QHeaderView::ResizeToContents);
  // Its height is measured in the style sheet's font.
  table->ensurePolished();
  table->horizontalHeader()->ensurePolished();
  table->resizeRowsToContents();
  // Adds the header, the frame on both edges and each row, so that the table shows in full without
  // scrolling. A header of 30, a frame of 1 and six rows of 28 give 30 + 2 + 168 = 200. The rows
  // must have been resized before this.
  int height = table->horizontalHeader()->sizeHint().height() + 2 * table->frameWidth();
  for (int r = 0; r < table->rowCount(); ++r) {
    height += table->rowHeight(r);
  }
  table->setFixedHeight(height);
  root->addWidget(table);

  // The ANOVA's interaction and the average-and-range method in one line each.
  QLabel* anova = label(res.anova.interaction_pooled
                            ? QStringLiteral("ANOVA: 부품 × 측정자 상호작용 %1 > α %2 — 반복성에 합쳐 계산")
                                  .arg(gage_rr_report::p_phrase(res.anova.interaction_p))
                                  .arg(report_.alpha_interaction)
                            : QStringLiteral("ANOVA: 부품 × 측정자 상호작용 %1 (α %2) — 상호작용 유지")
                                  .arg(gage_rr_report::p_phrase(res.anova.interaction_p))
                                  .arg(report_.alpha_interaction),
                        "method");
  anova->setObjectName(QStringLiteral("lbl_anova"));
  root->addWidget(anova);
  // This sentence stands when the design has no average-and-range result. Otherwise it is replaced
  // as a whole by the figures.
  QString ar = QStringLiteral("평균-범위법: 이 설계에는 상수가 없습니다.");
  if (res.average_range) {
    const ga::AverageRange& a = *res.average_range;
    // In "%GRR %5%" only the middle part is a place marker; the other percent signs are printed as
    // they are.
    ar = QStringLiteral("평균-범위법: EV %1 · AV %2 · GRR %3 · PV %4 · %GRR %5% · ndc %6")
             .arg(num(a.ev, 5), num(a.av, 5), num(a.grr, 5), num(a.pv, 5), pct(a.pct_grr),
                  a.ndc ? QString::number(*a.ndc) : QStringLiteral("—"));
  }
  QLabel* ar_label = label(ar, "method");
  ar_label->setObjectName(QStringLiteral("lbl_average_range"));
  root->addWidget(ar_label);
  root->addStretch();

  auto* buttons = new QHBoxLayout;
  auto* save = new QPushButton(QStringLiteral("💾 HTML 보고서 저장"));
  save->setProperty("look", QStringLiteral("primary"));
  connect(save, &QPushButton::clicked, this, &GageRRResultsDialog::_on_save);
  buttons->addWidget(save);
  buttons->addStretch();
  auto* close = new QPushButton(QStringLiteral("닫기"));
  close->setProperty("look", QStringLiteral("ghost"));
  connect(close, &QPushButton::clicked, this, &QDialog::accept);
  buttons->addWidget(close);
  root->addLayout(buttons);
}

// Renders the page anew at each call, stamped with the time of saving. It opens no box, so it can
// be used without the file dialog, and reports failure only by throwing.
void GageRRResultsDialog::save_html(const QString& path) const {
  const QString page =
      gage_rr_html::render(report_, QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm")));
  // QSaveFile writes to a temporary file and puts it in place of the target on commit. If opening,
  // writing or committing fails, the chain stops there and a report already at that path stays as
  // it was.
  QSaveFile f(path);
  if (!f.open(QIODevice::WriteOnly) || f.write(page.toUtf8()) < 0 || !f.commit()) {
    throw SpcError(QStringLiteral("파일을 저장할 수 없습니다: %1 (%2)").arg(path, f.errorString()));
  }
}

// Suggests a name made from the study code in the user's documents folder. For code S1 that is
// GageRR_S1.html.
void GageRRResultsDialog::_on_save() {
  const QString dir = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
  const QString path = QFileDialog::getSaveFileName(
      this, QStringLiteral("HTML 보고서 저장"),
      dir + QLatin1Char('/') + QStringLiteral("GageRR_%1.html").arg(report_.input.study_code),
      QStringLiteral("HTML 문서 (*.html)"));
  // An empty path means the file dialog was cancelled, so it ends without a message.
  if (path.isEmpty()) {
    return;
  }
  try {
    save_html(path);
  } catch (const SpcError& e) {
    // Returning after this box keeps the success message below from following a failure.
    message_box::critical(this, QStringLiteral("저장 실패"), e.message());
    return;
  }
  message_box::information(this, QStringLiteral("저장 완료"), QStringLiteral("보고서를 저장했습니다:\n%1").arg(path));
}
