// The cycle grids at the sizes operators use, down to the window's smallest:
// with three rows done, a fourth out of specification (its verdict on the
// alert line) and the cause-and-action form open below the grid, no row
// lies on another, every cell keeps its height, the verdict and the next
// row are in view with the whole verdict shown, and today's history shows
// several rows.
#include "cycle_fixture.h"
#include "support/modal_answerer.h"
#include "ui/cycle_auto_layout.h"
#include "ui/cycle_manual_layout.h"
#include "ui/input_area.h"
#include "ui/input_layout.h"
#include "ui/measuring_splitter.h"
#include "ui/ooc_form.h"

#include <QLineEdit>
#include <QTest>
#include <QTableWidget>

#include <algorithm>
#include <climits>
#include <ostream>
#include <string>
#include <tuple>

namespace {

struct Size {
  int width;
  int height;
};
void PrintTo(const Size& s, std::ostream* os) { *os << s.width << "x" << s.height; }

class CycleLayoutSizeTest : public CycleTest, public ::testing::WithParamInterface<std::tuple<bool, Size>> {
 protected:
  bool automatic() const { return std::get<0>(GetParam()); }
  Size size() const { return std::get<1>(GetParam()); }

  // The cells of grid row n (1 to 5), whatever the layout.
  QList<QWidget*> row_cells(int n) {
    QList<QWidget*> cells;
    if (auto* manual = qobject_cast<ManualCycleLayout*>(window_->input_layout())) {
      const auto& r = manual->manual_cycle_rows().at(n - 1);
      cells << r.lbl_row << r.rep_label << r.btn_save;
      for (QLineEdit* f : r.val_inputs) {
        cells << f;
      }
    } else if (auto* automatic = qobject_cast<AutoCycleLayout*>(window_->input_layout())) {
      const auto& r = automatic->cycle_rows().at(n - 1);
      cells << r.btn << r.rep_label << r.status_label;
      for (QLabel* l : r.val_labels) {
        cells << l;
      }
    }
    return cells;
  }

  // The rectangle of w in window coordinates.
  QRect in_window(const QWidget* w) const { return QRect(w->mapTo(window_, QPoint(0, 0)), w->size()); }

  // The part of w not clipped away by any of its parents.
  QRect shown_part(const QWidget* w) const {
    QRect shown = in_window(w);
    for (const QWidget* p = w->parentWidget(); p != nullptr && p != window_; p = p->parentWidget()) {
      shown &= in_window(p);
    }
    return shown;
  }

  // The span from the top of row n's highest cell to the bottom of its lowest.
  std::pair<int, int> row_span(int n) {
    int top = INT_MAX;
    int bottom = INT_MIN;
    for (QWidget* c : row_cells(n)) {
      top = std::min(top, in_window(c).top());
      bottom = std::max(bottom, in_window(c).bottom());
    }
    return {top, bottom};
  }

  // A label shows its whole text: as high as its text needs at its width.
  static void expect_whole_text(const QLabel* l, const char* what) {
    const int needed = l->wordWrap() ? l->heightForWidth(l->width()) : l->sizeHint().height();
    EXPECT_GE(l->height(), needed) << what << ": " << l->text().toStdString();
    if (!l->wordWrap()) {
      EXPECT_GE(l->width(), l->sizeHint().width()) << what << ": " << l->text().toStdString();
    }
  }
};

TEST_P(CycleLayoutSizeTest, RowsVerdictFormAndHistoryStayReadable) {
  for (int i = 0; i < 3; ++i) {
    store_sample({5.0, 5.5, 6.0, 5.0, 5.5});
  }
  store().save_reason_code({"CAUSE", "C1", "공구 마모", true, {}});
  store().save_reason_code({"ACTION", "A1", "공구 교체", true, {}});
  open_window();
  window_->resize(size().width, size().height);
  if (automatic()) {
    connect_auto();
  }
  settle();
  {
    ModalAnswerer answerer;  // the out-of-specification box
    const QList<double> values = {5.0, 6.0, 10.6, 5.5, 6.5};  // one value beyond USL 10
    if (auto* grid = qobject_cast<AutoCycleLayout*>(window_->input_layout())) {
      QPushButton* btn = grid->cycle_rows().at(3).btn;
      ASSERT_TRUE(wait_until([&] { return btn->isEnabled(); }));
      btn->click();
      ASSERT_TRUE(wait_until([&] { return window_->read_thread() != nullptr; }, 2000));
      QTest::qWait(50);  // the reader is in its first read
      for (double v : values) {
        send(v);
      }
    } else {
      auto* manual = qobject_cast<ManualCycleLayout*>(window_->input_layout());
      ASSERT_NE(manual, nullptr);
      const auto& r = manual->manual_cycle_rows().at(3);
      ASSERT_TRUE(wait_until([&] { return r.btn_save->isEnabled(); }));
      for (int k = 0; k < values.size(); ++k) {
        r.val_inputs[static_cast<size_t>(k)]->setText(QString::number(values.at(k)));
      }
      r.btn_save->click();
    }
    auto* form = child<OocForm>(QStringLiteral("ooc_form"));
    ASSERT_TRUE(wait_until([&] { return form->shown_event().has_value(); }));
    settle();
    ASSERT_EQ(answerer.seen().size(), 1);
  }
  auto* history = child<QTableWidget>(QStringLiteral("hist_table"));
  ASSERT_TRUE(wait_until([&] { return history->rowCount() == 4; }));
  process_events();

  QLabel* alert = window_->input_layout()->alert_label();
  ASSERT_TRUE(alert->text().startsWith(QStringLiteral("⚠ 규격 이탈!"))) << alert->text().toStdString();
  for (int n = 1; n <= 5; ++n) {
    const auto [top, bottom] = row_span(n);
    if (n < 5) {
      EXPECT_LT(bottom, row_span(n + 1).first) << "row " << n << " runs into row " << n + 1;
    } else {
      EXPECT_LT(bottom, in_window(alert).top()) << "the verdict lies over the last row";
    }
    for (QWidget* c : row_cells(n)) {
      EXPECT_GE(c->height(), c->minimumSizeHint().height()) << c->objectName().toStdString();
    }
  }
  // The verdict and the row to enter next are in view, whole.
  EXPECT_EQ(shown_part(alert), in_window(alert)) << "verdict clipped";
  expect_whole_text(alert, "verdict");
  for (QWidget* c : row_cells(5)) {
    EXPECT_EQ(shown_part(c), in_window(c)) << c->objectName().toStdString() << " not in view";
  }
  auto* form = child<OocForm>(QStringLiteral("ooc_form"));
  EXPECT_EQ(shown_part(form), in_window(form)) << "the form is not in view";
  expect_whole_text(child<QLabel>(QStringLiteral("lbl_ooc_event")), "form");
  const int field = child<QWidget>(QStringLiteral("inp_ooc_comment"))->height();
  for (const char* name : {"cmb_ooc_cause", "cmb_ooc_action", "btn_ooc_record", "btn_ooc_later"}) {
    auto* w = child<QWidget>(QString::fromLatin1(name));
    EXPECT_GE(w->height(), w->minimumSizeHint().height()) << name;
    EXPECT_GE(w->height(), field) << name << " lower than the memo field beside it";
  }
  // Today's history: at least three whole rows below its header.
  EXPECT_GE(history->viewport()->height(), 3 * history->rowHeight(0))
      << "history shows " << history->viewport()->height() / std::max(1, history->rowHeight(0)) << " rows";
}

// The divider between the grid and today's history leaves the grid the
// height it needs where the history keeps its smallest height, at every
// window size, until the operator moves it; then the operator's division
// stays.
TEST_F(CycleTest, TheGridGetsTheHeightItNeedsUntilTheOperatorMovesTheDivider) {
  store_sample({5.0, 5.5, 6.0, 5.0, 5.5});
  open_window();
  auto* splitter = child<MeasuringSplitter>(QStringLiteral("splitter"));
  auto* input = child<InputArea>(QStringLiteral("input_frame"));
  auto* history = child<QWidget>(QStringLiteral("hist_box"));
  for (const Size s : {Size{1280, 800}, Size{1100, 760}, Size{1920, 1080}}) {
    window_->resize(s.width, s.height);
    settle();
    const int total = splitter->height() - splitter->handleWidth();
    const int history_min = std::max(history->minimumSizeHint().height(), history->minimumHeight());
    EXPECT_GE(input->height(), std::min(input->needed_height(), total - history_min)) << s.width << "x" << s.height;
    EXPECT_GE(history->height(), history_min) << s.width << "x" << s.height;
  }
  // The operator gives the history more room; a new window size keeps the division.
  splitter->setSizes({200, splitter->height() - splitter->handleWidth() - 200});
  emit splitter->splitterMoved(200, 1);
  window_->resize(1280, 800);
  settle();
  const QList<int> sizes = splitter->sizes();
  ASSERT_EQ(sizes.size(), 2);
  EXPECT_LT(sizes.at(0), input->needed_height()) << "the operator's division was replaced";
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<bool, Size>>& info) {
  const Size s = std::get<1>(info.param);
  return std::string(std::get<0>(info.param) ? "Auto" : "Manual") + "At" + std::to_string(s.width) + "x" +
         std::to_string(s.height);
}

INSTANTIATE_TEST_SUITE_P(Sizes, CycleLayoutSizeTest,
                         ::testing::Combine(::testing::Bool(),
                                            ::testing::Values(Size{1100, 760}, Size{1024, 700}, Size{960, 700})),
                         case_name);

}  // namespace
