/*
 * Draws the control chart of one characteristic as two views, single values or means above and
 * ranges below, with title, limits and capability as text over them. show_chart fetches points,
 * events and control plan in one request, the answer is kept in _chart, events_ and plan_, and
 * _draw builds everything from those members. Each view is drawn in a fixed order: reset, series,
 * axes, line labels. The axes attach only to series already in the chart, and the labels need the
 * vertical axis to find their heights. When the plot area changes, point numbers and labels are
 * fitted again without a redraw.
 */
#include "ui/chart_panel.h"

#include "store/chart_data.h"
#include "base/spc_error.h"
#include "store/store_client.h"
#include "ui/figures.h"
#include "ui/style.h"

#include <QtCharts/QChart>
#include <QtCharts/QChartView>
#include <QtCharts/QLegend>
#include <QtCharts/QLegendMarker>
#include <QtCharts/QLineSeries>
#include <QtCharts/QScatterSeries>
#include <QtCharts/QValueAxis>
#include <QFontMetricsF>
#include <QGraphicsSimpleTextItem>
#include <QHelpEvent>
#include <QPen>
#include <QLabel>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <exception>

namespace {

const QString kNoCharHint = QStringLiteral("③ 특성명을 선택하면 관리도가 나타납니다.");
const QString kLoadingHint = QStringLiteral("관리도를 불러오는 중…");
const QString kFewPointsHint =
    QStringLiteral("저장된 샘플이 2개 이상이면 관리도와 관리한계가 표시됩니다. (현재 %1개)");

// Narrower than this, the upper chart shows no legend.
constexpr int kLegendMinWidth = 420;

const QColor kPointColor(QStringLiteral("#0073b7"));
const QColor kFlagColor(QStringLiteral("#e53935"));
const QColor kCenterColor(QStringLiteral("#2e7d32"));
const QColor kLimitColor(QStringLiteral("#c62828"));
const QColor kSpecColor(QStringLiteral("#ef6c00"));
const QColor kSetStartColor(QStringLiteral("#6a1b9a"));
// A sample the station keeps, not stored yet: as the history marks it.
const QColor kKeptColor(QStringLiteral("#e65100"));

// "X̄" as rich text: an overlined X. The combining macron is drawn beside
// the X by the Korean fonts, so it read as X′.
const QString kXbarHtml = QStringLiteral("<span style=\"text-decoration:overline\">X</span>");
const QString kKeptText = QStringLiteral("미전송");

// A line written beside the plot: its name, its value and its colour; a
// specification limit is written as it was loaded.
struct LineValue {
  QString name;
  double value;
  QColor color;
  bool limit = false;
};

// The labels are children of their chart, told apart from Qt's own items
// by this mark; the second slot holds the line's value.
constexpr int kMarkSlot = 0;
constexpr int kValueSlot = 1;
const QString kLineLabelMark = QStringLiteral("line_label");
// The gap between the plot's right edge and the labels.
constexpr double kLabelGap = 4.0;

// The cast relies on set_line_labels being the one place that sets the mark, and it sets it on
// simple text items. The result is a list of its own, so callers may delete the items while
// walking it.
QList<QGraphicsSimpleTextItem*> labels_of(const QChart* chart) {
  QList<QGraphicsSimpleTextItem*> out;
  for (QGraphicsItem* item : chart->childItems()) {
    if (item->data(kMarkSlot).toString() == kLineLabelMark) {
      out << static_cast<QGraphicsSimpleTextItem*>(item);
    }
  }
  return out;
}

// Tops for labels of the given heights that would be centred at `centres`
// (top to bottom), such that none overlaps the next and each is as near its
// line as the others let it be: labels that collide move apart as a block
// around their lines' mean height, inside [lo, hi] as far as they fit.
std::vector<double> spread(const std::vector<double>& centres, const std::vector<double>& heights, double lo,
                           double hi) {
  // A run of labels stacked without gaps, starting at index first. Its ideal top is wanted /
  // count, the mean of what its members ask for.
  struct Block {
    size_t first, count;
    double height;
    double wanted;  // the sum of the tops each member asks of the block
    double top;
  };
  // The lower bound is applied last, so a block taller than the space starts at lo and runs over
  // hi.
  const auto clamp = [lo, hi](const Block& b) { return std::max(lo, std::min(b.wanted / b.count, hi - b.height)); };
  std::vector<Block> blocks;
  for (size_t i = 0; i < centres.size(); ++i) {
    // Two labels of height 10 centred at 50 and 54 ask for tops 45 and 49. The first would end at
    // 55, so they join: wanted is 45 + 49 - 10 = 84 and the top is 84 / 2 = 42. The labels land at
    // 42 and 52, centred around 52, the mean of their lines.
    Block b{i, 1, heights[i], centres[i] - heights[i] / 2.0, 0.0};
    b.top = clamp(b);
    // A loop and not a single test, because a joined block is taller and may have moved up into
    // the block before it. Labels that just touch are left as they are.
    while (!blocks.empty() && blocks.back().top + blocks.back().height > b.top) {
      const Block& prev = blocks.back();
      // The members of b sit prev.height lower in the joined block.
      Block joined{prev.first, prev.count + b.count, prev.height + b.height,
                   prev.wanted + b.wanted - prev.height * static_cast<double>(b.count), 0.0};
      joined.top = clamp(joined);
      // prev refers to the last element, so the joined block has to be complete before this
      // removes it.
      blocks.pop_back();
      b = joined;
    }
    blocks.push_back(b);
  }
  std::vector<double> tops(centres.size());
  for (const Block& b : blocks) {
    double top = b.top;
    for (size_t i = b.first; i < b.first + b.count; ++i) {
      tops[i] = top;
      top += heights[i];
    }
  }
  return tops;
}

// Numbers the points as densely as the plot's width lets their labels
// stand apart: every point, every second, ...
void fit_point_numbers(QChart* chart) {
  auto* axis = qobject_cast<QValueAxis*>(chart->axes(Qt::Horizontal).value(0));
  // An empty chart has no axis yet, and its plot area can change all the same.
  if (axis == nullptr) {
    return;
  }
  // set_axes ends the axis half a step after the last point, so a maximum of 25.5 gives back 25
  // points.
  const int count = static_cast<int>(std::lround(axis->max() - 0.5));
  const QFontMetricsF metrics(axis->labelsFont());
  // The highest number is the widest, and two blanks keep neighbours apart. With 25 points, a plot
  // of 300 px and 20 px a label, 15 labels fit and the interval is (25 + 14) / 15 = 2, rounded up
  // from 1.67. Both results are held at 1 or more, so a plot narrower than one label does not
  // cause a division by zero.
  const double label = metrics.horizontalAdvance(QString::number(count)) + metrics.horizontalAdvance(QStringLiteral("  "));
  const int fitting = std::max(1, static_cast<int>(chart->plotArea().width() / label));
  const int interval = std::max(1, (count + fitting - 1) / fitting);
  // This runs on every change of the plot area, and a new interval can itself cause one, so an
  // unchanged value is not set again.
  if (static_cast<int>(axis->tickInterval()) != interval) {
    axis->setTickInterval(interval);
  }
}

// Puts the chart's line labels at the heights of their lines, right of the
// plot, moved apart where they would overlap.
void place_line_labels(QChart* chart) {
  auto* axis = qobject_cast<QValueAxis*>(chart->axes(Qt::Vertical).value(0));
  QList<QGraphicsSimpleTextItem*> labels = labels_of(chart);
  // The span of the axis is the divisor below and must be positive.
  if (axis == nullptr || labels.isEmpty() || !(axis->max() > axis->min())) {
    return;
  }
  // Highest value first, because spread expects its centres from top to bottom and y grows
  // downwards.
  std::sort(labels.begin(), labels.end(), [](auto* a, auto* b) {
    return a->data(kValueSlot).toDouble() > b->data(kValueSlot).toDouble();
  });
  const QRectF plot = chart->plotArea();
  std::vector<double> centres, heights;
  for (const QGraphicsSimpleTextItem* label : labels) {
    const double v = label->data(kValueSlot).toDouble();
    // Maps the value linearly onto the plot. On an axis from 0 to 10, with the plot's bottom at
    // 200 and a height of 180, the value 7.5 lies at 200 - 0.75 * 180 = 65.
    centres.push_back(plot.bottom() - (v - axis->min()) / (axis->max() - axis->min()) * plot.height());
    heights.push_back(label->boundingRect().height());
  }
  // The labels may use the full height of the chart, not just that of the plot, which leaves more
  // room to move them apart.
  const std::vector<double> tops = spread(centres, heights, 0.0, chart->size().height());
  for (int i = 0; i < labels.size(); ++i) {
    labels[i]->setPos(plot.right() + kLabelGap, tops[static_cast<size_t>(i)]);
  }
}

// Writes the lines' names and values beside the chart's plot, replacing
// those written before; the right margin makes room for the widest.
void set_line_labels(QChart* chart, const std::vector<LineValue>& lines, const QFont& font) {
  qDeleteAll(labels_of(chart));
  double widest = 0.0;
  for (const LineValue& line : lines) {
    auto* label = new QGraphicsSimpleTextItem(
        QStringLiteral("%1 %2").arg(line.name, line.limit ? figures::stored(line.value) : figures::statistic(line.value)),
        chart);
    label->setData(kMarkSlot, kLineLabelMark);
    label->setData(kValueSlot, line.value);
    label->setFont(font);
    label->setBrush(line.color);
    label->setZValue(100);
    widest = std::max(widest, label->boundingRect().width());
  }
  QMargins margins = chart->margins();
  // Rounded up so that the widest label is not cut: 61.3 px plus the gap of 4 gives 66, and 4 more
  // px stay free at the edge.
  margins.setRight(static_cast<int>(std::ceil(widest + kLabelGap)) + 4);
  chart->setMargins(margins);
  // Called directly as well, because unchanged margins leave the plot area as it is and then no
  // signal would place the new labels.
  place_line_labels(chart);
}

QChartView* make_view(QWidget* parent) {
  auto* chart = new QChart();
  chart->setBackgroundRoundness(0);
  chart->setMargins(QMargins(4, 2, 8, 2));
  chart->legend()->setVisible(false);
  // With the chart as context the connection ends when the chart is deleted. The view made below
  // takes ownership of the chart.
  QObject::connect(chart, &QChart::plotAreaChanged, chart, [chart] {
    fit_point_numbers(chart);
    place_line_labels(chart);
  });
  auto* view = new QChartView(chart, parent);
  view->setRenderHint(QPainter::Antialiasing);
  // The whole view is painted on every change: a redraw while a dialog is
  // open leaves no pixels of the labels it replaced.
  view->setViewportUpdateMode(QGraphicsView::FullViewportUpdate);
  view->setMinimumHeight(90);
  return view;
}

// Creates a styled line and adds it to the chart at once, but without axes. Callers must therefore
// make their lines before set_axes, or the lines would not be scaled with the rest.
QLineSeries* line(QChart* chart, const QString& name, const QColor& color, Qt::PenStyle style,
                  double width) {
  auto* s = new QLineSeries(chart);
  s->setName(name);
  QPen pen(color);
  pen.setStyle(style);
  pen.setWidthF(width);
  s->setPen(pen);
  chart->addSeries(s);
  return s;
}

// A limit that may change from point to point (the subgroup size varies):
// drawn as steps centred on the points.
void add_steps(QLineSeries* s, const std::vector<std::pair<int, double>>& values) {
  // Index i is drawn at x = i + 1. Index 1 with 5.2 covers 1.5 to 2.5, and index 2 with 5.4 starts
  // at 2.5 again, so the change appears as an upright step halfway between the points.
  for (const auto& [i, v] : values) {
    s->append(i + 1 - 0.5, v);
    s->append(i + 1 + 0.5, v);
  }
}

// The legend has markers only for series the chart already holds, so this must follow addSeries.
void hide_from_legend(QChart* chart, QAbstractSeries* s) {
  for (QLegendMarker* m : chart->legend()->markers(s)) {
    m->setVisible(false);
  }
}

// Starts inverted, so the first value added sets both ends. A range that got no value keeps hi
// below lo, which set_axes recognises.
struct Range {
  double lo = std::numeric_limits<double>::infinity();
  double hi = -std::numeric_limits<double>::infinity();
  void add(double v) {
    lo = std::min(lo, v);
    hi = std::max(hi, v);
  }
  void add(const std::optional<double>& v) {
    if (v) {
      add(*v);
    }
  }
};

// from_zero: a range chart, whose axis starts at 0.
void set_axes(QChart* chart, int count, Range y, const QFont& font, bool from_zero = false) {
  auto* ax = new QValueAxis(chart);
  // Half a step of room on both sides, so the first and last points stand clear of the edges and
  // their limit steps fit in full.
  ax->setRange(0.5, count + 0.5);
  ax->setLabelFormat(QStringLiteral("%d"));
  // Ticks are counted from 1 in steps of the interval, which puts the numbers on points even
  // though the axis starts at 0.5. The interval set here is a first estimate; fit_point_numbers
  // corrects it at the end.
  ax->setTickType(QValueAxis::TicksDynamic);
  ax->setTickAnchor(1.0);
  ax->setTickInterval(std::max(1, static_cast<int>(std::ceil(count / 10.0))));
  ax->setLabelsFont(font);
  ax->setTruncateLabels(false);
  ax->setGridLineVisible(false);
  auto* ay = new QValueAxis(chart);
  // A flat or empty range would give an axis without height. Values that are all 5.0 get 0.25 on
  // each side, 4.75 to 5.25; all zero, or no value at all, gives -1 to 1.
  if (!(y.hi > y.lo)) {
    const double pad = y.hi == 0.0 || !std::isfinite(y.hi) ? 1.0 : std::fabs(y.hi) * 0.05;
    y.lo = (std::isfinite(y.lo) ? y.lo : 0.0) - pad;
    y.hi = (std::isfinite(y.hi) ? y.hi : 0.0) + pad;
  }
  const double margin = (y.hi - y.lo) * 0.08;
  ay->setRange(from_zero ? 0.0 : y.lo - margin, y.hi + margin);
  ay->setLabelsFont(font);
  ay->setTickCount(5);
  ay->applyNiceNumbers();
  // Rounding to nice numbers may move the lower end, so zero is set once more.
  if (from_zero) {
    ay->setMin(0.0);
  }
  ay->setGridLineColor(QColor(QStringLiteral("#eeeeee")));
  ay->setTruncateLabels(false);  // "…" says nothing; a narrow plot is better
  chart->addAxis(ax, Qt::AlignBottom);
  chart->addAxis(ay, Qt::AlignLeft);
  // Axes must belong to the chart before a series can attach to them, and every series shares this
  // one pair.
  for (QAbstractSeries* s : chart->series()) {
    s->attachAxis(ax);
    s->attachAxis(ay);
  }
  fit_point_numbers(chart);
}

// removeAllSeries deletes the series, but removeAxis hands the axis back to the caller, so it is
// deleted here. Title, margins and legend settings stay until the next drawing sets them.
void reset(QChart* chart) {
  qDeleteAll(labels_of(chart));
  chart->removeAllSeries();
  for (QAbstractAxis* a : chart->axes()) {
    chart->removeAxis(a);
    delete a;
  }
}

}  // namespace

ChartPanel::ChartPanel(StoreClient& client, int subgroups, std::set<int> tests, QWidget* parent)
    : QWidget(parent), load_(client, this), subgroups_(subgroups), tests_(std::move(tests)) {
  setObjectName(QStringLiteral("chart_panel"));
  auto* lay = new QVBoxLayout(this);
  lay->setContentsMargins(0, 0, 0, 0);
  lay->setSpacing(4);

  lbl_title = style::label(QString(), true, 10, QStringLiteral("#0073b7"), this);
  lbl_title->setTextFormat(Qt::RichText);
  lbl_title->setObjectName(QStringLiteral("lbl_chart_title"));
  lbl_stats = style::label(QString(), false, 9, QStringLiteral("#333"), this);
  lbl_stats->setObjectName(QStringLiteral("lbl_chart_stats"));
  lbl_stats->setWordWrap(true);
  lbl_limits = style::label(QString(), false, 9, QStringLiteral("#6a1b9a"), this);
  lbl_limits->setObjectName(QStringLiteral("lbl_chart_limits"));
  lbl_limits->setWordWrap(true);
  lbl_rule = style::label(QString(), true, 9, QStringLiteral("white"), this);
  lbl_rule->setObjectName(QStringLiteral("lbl_chart_rule"));
  lbl_rule->setWordWrap(true);
  lbl_rule->hide();
  lbl_hint = style::label(kNoCharHint, false, 10, QStringLiteral("#aaa"), this);
  lbl_hint->setObjectName(QStringLiteral("lbl_chart_hint"));
  lbl_hint->setAlignment(Qt::AlignCenter);
  lbl_hint->setWordWrap(true);

  x_view_ = make_view(this);
  x_view_->setObjectName(QStringLiteral("chart_x"));
  r_view_ = make_view(this);
  r_view_->setObjectName(QStringLiteral("chart_r"));
  // Tooltip events of a graphics view arrive at its viewport, so the filter sits there and not on
  // the view.
  x_view_->viewport()->installEventFilter(this);
  r_view_->viewport()->installEventFilter(this);

  auto* head = new QHBoxLayout();
  head->addWidget(lbl_title);
  head->addStretch();
  lay->addLayout(head);
  lay->addWidget(lbl_limits);
  lay->addWidget(lbl_stats);
  lay->addWidget(lbl_rule);
  lay->addWidget(lbl_hint, 1);
  lay->addWidget(x_view_, 3);
  lay->addWidget(r_view_, 2);
  // Brings the finished widgets into the empty state, so it must follow the creation of all of
  // them.
  clear();
}

void ChartPanel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Fewer than two points show the hint instead of the charts, so there is no legend to adjust.
  if (_chart && _chart->points.size() >= 2) {
    x_view_->chart()->legend()->setVisible(width() >= kLegendMinWidth);
  }
}

void ChartPanel::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // Titles, axes and line labels take the panel's font while they are drawn, so a new font needs a
  // full redraw.
  if (event->type() == QEvent::FontChange && _chart && _chart->points.size() >= 2) {
    _draw_x(x_view_->chart());
    _draw_r(r_view_->chart());
  }
}

// Sorted by position from top to bottom as placed, whatever order the chart keeps its children in.
QList<QGraphicsSimpleTextItem*> ChartPanel::line_labels(const QChart* chart) {
  QList<QGraphicsSimpleTextItem*> labels = labels_of(chart);
  std::sort(labels.begin(), labels.end(), [](auto* a, auto* b) { return a->y() < b->y(); });
  return labels;
}

int ChartPanel::_point_at(QChartView* view, const QPoint& pos) const {
  QChart* chart = view->chart();
  // Any series will do for the conversion of coordinates, since all of them share the same axes.
  QAbstractSeries* any = chart->series().value(0);
  if (!_chart || any == nullptr) {
    return -1;
  }
  // Close enough to a marker (6 to 16 px wide) to mean it.
  constexpr double kReach = 8.0;
  int nearest = -1;
  double best = kReach;
  for (int i = 0; i < static_cast<int>(_chart->points.size()); ++i) {
    const spc_stats::Point& p = _chart->points[static_cast<size_t>(i)];
    // The lower view uses the point's range, which may be missing; such a point has no marker
    // there and is skipped.
    const std::optional<double> y = view == x_view_ ? std::optional<double>(p.x) : p.r;
    if (!y) {
      continue;
    }
    // Goes from chart to scene to viewport coordinates, the system in which the mouse position is
    // given.
    const QPointF at = view->mapFromScene(chart->mapToScene(chart->mapToPosition(QPointF(i + 1, *y), any)));
    const double d = std::hypot(at.x() - pos.x(), at.y() - pos.y());
    // A distance of exactly 8 px still counts, and of two points equally near the later one wins.
    if (d <= best) {
      best = d;
      nearest = i;
    }
  }
  return nearest;
}

// Qt asks for a tooltip when the mouse rests on a view; the scene has no
// item with one of its own, so the panel answers (and otherwise Qt would
// hide any tooltip shown).
bool ChartPanel::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    for (QChartView* view : {x_view_, r_view_}) {
      if (watched != view->viewport()) {
        continue;
      }
      auto* help = static_cast<QHelpEvent*>(event);
      const int i = _point_at(view, help->pos());
      if (i >= 0) {
        // Shown while the mouse stays on the point.
        QToolTip::showText(help->globalPos(), point_tooltip(i), view->viewport(),
                           QRect(help->pos() - QPoint(8, 8), QSize(16, 16)));
      } else {
        QToolTip::hideText();
        event->ignore();
      }
      return true;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void ChartPanel::clear() {
  load_.drop();  // a chart still on its way is not drawn
  _chart.reset();
  _char_id.reset();
  plan_ = {};
  lbl_title->hide();
  lbl_limits->hide();
  lbl_stats->hide();
  lbl_rule->hide();
  _show_hint(kNoCharHint);
  // next_due() has no value from here on, so listeners are told to ask again.
  emit schedule_changed();
}

// Hint and charts take turns: the charts are emptied and hidden here, and _draw hides the hint
// when it shows them.
void ChartPanel::_show_hint(const QString& text) {
  reset(x_view_->chart());
  reset(r_view_->chart());
  x_view_->hide();
  r_view_->hide();
  lbl_hint->setText(text);
  lbl_hint->show();
}

void ChartPanel::show_chart(const CharRecord& c, std::function<void()> then) {
  // _char_id names the characteristic last answered for. Reloading the same one keeps its chart on
  // screen until the answer comes; another one, or none so far, clears the panel first.
  if (_char_id != c.char_id) {
    // Another characteristic's chart never stands under this one's name.
    _chart.reset();
    events_.clear();
    _char_id.reset();
    plan_ = {};
    lbl_title->hide();
    lbl_limits->hide();
    lbl_stats->hide();
    lbl_rule->hide();
    _show_hint(kLoadingHint);
  }
  // Copies for the lambda that runs on the worker, which must not read members of a widget.
  const int subgroups = subgroups_;
  const std::set<int> tests = tests_;
  // `then` runs also when this answer is stale and not drawn.
  load_.ask(
      [c, subgroups, tests](DataStore& s) {
        ControlPlan plan;
        // load also fills the plan, and the events are looked up for the chart just loaded, so the
        // three belong together and travel back as one tuple.
        spc_stats::Chart chart = chart_data::load(s, c, subgroups, tests, &plan);
        QList<OocEvent> events = chart_data::load_events(s, c.char_id, chart);
        return std::make_tuple(std::move(chart), std::move(events), std::move(plan));
      },
      [this, c](std::tuple<spc_stats::Chart, QList<OocEvent>, ControlPlan> loaded) {
        // Comes before _draw, which reads the specification limits stored here.
        _take(c);
        _chart = std::move(std::get<0>(loaded));
        plan_ = std::move(std::get<2>(loaded));
        events_.clear();
        for (const OocEvent& e : std::get<1>(loaded)) {
          // Keyed by group, so that drawing and tooltips can look up the event of each point.
          events_.insert(e.group_id, e);
        }
        _draw();
        emit schedule_changed();
      },
      [this, c](const QString& error) {
        // A failed reload removes the earlier chart too, so that old points do not pass for
        // current ones.
        _take(c);
        _chart.reset();
        plan_ = {};
        events_.clear();
        lbl_limits->hide();
        lbl_stats->hide();
        lbl_rule->hide();
        _show_hint(QStringLiteral("관리도를 불러오지 못했습니다.\n%1").arg(error));
        emit schedule_changed();
      },
      std::move(then));
}

void ChartPanel::_take(const CharRecord& c) {
  _char_id = c.char_id;
  usl_ = c.usl;
  lsl_ = c.lsl;
  unit_ = c.unit;
}

// The time of the newest sample plus the plan's interval: measured at 08:30:00 with 120 minutes,
// the next is due at 10:30:00. There is no value without a sample or an interval, or when the time
// cannot be read.
std::optional<QDateTime> ChartPanel::next_due() const {
  if (!_chart || _chart->points.empty() || !plan_.interval_min) {
    return std::nullopt;
  }
  const QDateTime last =
      QDateTime::fromString(_chart->points.back().measure_dt.left(19), QStringLiteral("yyyy-MM-dd HH:mm:ss"));
  return last.isValid() ? std::optional<QDateTime>(last.addSecs(60LL * *plan_.interval_min)) : std::nullopt;
}

QString ChartPanel::limits_text(const ControlPlan& plan, const spc_stats::Chart& chart, int subgroups) {
  if (const LimitSet* s = chart_data::limits_now(plan, chart)) {
    return QStringLiteral("관리한계: 고정 (%1 기준 %2개 부분군)").arg(s->effective_from.left(10)).arg(s->subgroups);
  }
  return QStringLiteral("관리한계: 최근 %1개 기준 (이동)").arg(subgroups);
}

QString ChartPanel::newest_point_alert() const {
  if (!_chart || _chart->points.empty()) {
    return {};
  }
  const std::vector<int>& rules = _chart->points.back().rules;
  // Passes false for the range, so this text speaks of the point's rules alone.
  return control_alert(QList<int>(rules.begin(), rules.end()), false);
}

// Joins the broken rules, and the range where it applies, into one line. With nothing to report
// the text is empty, which _draw takes as the sign to hide its label.
QString ChartPanel::control_alert(const QList<int>& rules, bool range_out) {
  QStringList parts;
  for (int r : rules) {
    parts << QStringLiteral("%1 (%2)").arg(r).arg(spc_stats::rule_text(r));
  }
  if (range_out) {
    parts << QStringLiteral("범위(R/MR) 관리한계 이탈");
  }
  return parts.isEmpty() ? QString() : QStringLiteral("📈 관리도 규칙 위반: %1").arg(parts.join(QStringLiteral(", ")));
}

QString ChartPanel::point_tooltip(int i) const {
  // Indexes count from 0, while the number shown counts from 1 to agree with the axis.
  if (!_chart || i < 0 || i >= static_cast<int>(_chart->points.size())) {
    return {};
  }
  const spc_stats::Point& p = _chart->points[static_cast<size_t>(i)];
  const bool xbar = _chart->type == spc_stats::ChartType::XbarR;
  // A mean is calculated and written as a statistic; a single value is written in its stored form.
  QString text = QStringLiteral("#%1  %2\n%3 = %4").arg(i + 1).arg(p.measure_dt,
                                                               xbar ? QStringLiteral("X̄") : QStringLiteral("I"),
                                                               xbar ? figures::statistic(p.x) : figures::stored(p.x));
  if (xbar) {
    text += QStringLiteral("  (n=%1)").arg(p.n);
  }
  if (p.r) {
    text += QStringLiteral("\n%1 = %2").arg(xbar ? QStringLiteral("R") : QStringLiteral("MR"), figures::statistic(*p.r));
  }
  for (int r : p.rules) {
    text += QStringLiteral("\n규칙 %1: %2").arg(r).arg(spc_stats::rule_text(r));
  }
  if (p.group_id < 0) {
    text += QStringLiteral("\n%1: 이 PC에 보관 중, 연결되면 전송").arg(kKeptText);
  }
  const auto event = events_.constFind(p.group_id);
  if (event != events_.cend()) {
    if (event->open()) {
      text += QStringLiteral("\n%1 — 조치 미입력").arg(ooc::kind_text(event->kind));
    } else {
      // Reads the record without a check, so open() must be true for every event that has none.
      const OocRecord& r = *event->record;
      text += QStringLiteral("\n원인: %1 %2\n조치: %3 %4").arg(r.cause_code, r.cause_text, r.action_code, r.action_text);
      if (!r.comment.isEmpty()) {
        text += QStringLiteral("\n메모: %1").arg(r.comment);
      }
      text += QStringLiteral("\n기록: %1 (%2)").arg(r.recorded_by, r.recorded_dt.left(16));
    }
  }
  // As rich text, so that X̄ is an overlined X; lines and blanks stay as
  // written.
  return QStringLiteral("<p style=\"white-space:pre\">%1</p>")
      .arg(text.toHtmlEscaped().replace(QStringLiteral("X̄"), kXbarHtml));
}

// Needs _chart to be set. The text lines are written for any number of points, even none; the
// charts follow from two points on.
void ChartPanel::_draw() {
  const spc_stats::Chart& c = *_chart;
  const bool xbar = c.type == spc_stats::ChartType::XbarR;
  lbl_title->setText(QStringLiteral("%1  ·  최근 %2개 샘플 (전체 기간)")
                         .arg(xbar ? kXbarHtml + QStringLiteral("-R") : QStringLiteral("I-MR"))
                         .arg(subgroups_));
  lbl_title->show();
  lbl_limits->setText(limits_text(plan_, c, subgroups_));
  lbl_limits->show();
  const int count = static_cast<int>(c.points.size());
  QString n_text = QStringLiteral("1");
  // The smallest and largest subgroup size: 5, 4, 5 reads "4~5", and equal sizes give a single
  // number. A chart of single values keeps "1".
  if (xbar && count > 0) {
    const auto [lo, hi] = std::minmax_element(c.points.begin(), c.points.end(),
                                              [](const auto& a, const auto& b) { return a.n < b.n; });
    n_text = lo->n == hi->n ? QString::number(lo->n) : QStringLiteral("%1~%2").arg(lo->n).arg(hi->n);
  }
  const spc_stats::Capability& k = c.capability;
  // A narrow panel wraps the line only between its groups, never between a
  // name and its value.
  lbl_stats->setText(QStringLiteral("N=%1\u00A0\u00A0n=%2   |   Cp\u00A0%3\u00A0\u00A0 Cpk\u00A0%4   |   "
                                    "Pp\u00A0%5\u00A0\u00A0 Ppk\u00A0%6")
                         .arg(count)
                         .arg(n_text, figures::index(k.cp), figures::index(k.cpk), figures::index(k.pp),
                              figures::index(k.ppk)));
  lbl_stats->show();
  const QString rule = newest_point_alert();
  lbl_rule->setText(rule.isEmpty() ? QString() : QStringLiteral("최근 샘플: ") + rule);
  lbl_rule->setVisible(!rule.isEmpty());

  // Also protects the drawing methods, which take the last point without asking whether there is
  // one.
  if (count < 2) {
    _show_hint(kFewPointsHint.arg(count));
    return;
  }
  lbl_hint->hide();
  _draw_x(x_view_->chart());
  _draw_r(r_view_->chart());
  x_view_->show();
  r_view_->show();
}

// Rebuilds the upper chart from the loaded points. While the series are made, y gathers the
// values, control limits and specification limits the axis has to cover.
void ChartPanel::_draw_x(QChart* chart) {
  reset(chart);
  const spc_stats::Chart& c = *_chart;
  const bool xbar = c.type == spc_stats::ChartType::XbarR;
  chart->setTitle(xbar ? kXbarHtml + QStringLiteral(" 관리도") : QStringLiteral("I 관리도"));
  QFont title = font();
  title.setBold(true);
  chart->setTitleFont(title);
  Range y;

  std::vector<std::pair<int, double>> ucl, lcl, centre;
  std::vector<int> set_starts;  // points where a limit set takes over
  for (int i = 0; i < static_cast<int>(c.points.size()); ++i) {
    const auto& p = c.points[static_cast<size_t>(i)];
    y.add(p.x);
    if (p.cl) {
      centre.push_back({i, *p.cl});
    }
    // A set starts where a point has one and the point before has none or another. With none,
    // none, A, A, B the starts are the indexes 2 and 4. Going back to no set draws no line.
    if (p.limit_set && (i == 0 || c.points[static_cast<size_t>(i - 1)].limit_set != p.limit_set)) {
      set_starts.push_back(i);
    }
    // The pair is taken together or not at all, so both lines have steps at the same points.
    if (p.ucl && p.lcl) {
      ucl.push_back({i, *p.ucl});
      lcl.push_back({i, *p.lcl});
      y.add(*p.ucl);
      y.add(*p.lcl);
    }
  }
  // The same ends as the horizontal axis, so the specification lines cross the whole plot.
  const double x0 = 0.5;
  const double x1 = static_cast<double>(c.points.size()) + 0.5;
  if (!centre.empty()) {
    // Each point's own centre: the window's, or the set's it is judged with.
    add_steps(line(chart, QStringLiteral("CL"), kCenterColor, Qt::SolidLine, 1.2), centre);
  }
  if (!ucl.empty()) {
    add_steps(line(chart, QStringLiteral("UCL/LCL"), kLimitColor, Qt::SolidLine, 1.0), ucl);
    QLineSeries* l = line(chart, QStringLiteral("LCL"), kLimitColor, Qt::SolidLine, 1.0);
    add_steps(l, lcl);
    // One legend entry stands for both limits; the second line would only repeat its colour.
    hide_from_legend(chart, l);
  }
  bool spec_named = false;
  for (const std::optional<double>& limit : {usl_, lsl_}) {
    if (!limit) {
      continue;
    }
    QLineSeries* s = line(chart, QStringLiteral("USL/LSL"), kSpecColor, Qt::DashLine, 1.2);
    s->append(x0, *limit);
    s->append(x1, *limit);
    y.add(*limit);
    // The first limit present keeps the legend entry, which also works when there is just an LSL.
    if (spec_named) {
      hide_from_legend(chart, s);
    }
    spec_named = true;
  }

  // line() adds this series immediately, while the marker series are filled first and added
  // further down, after all the lines.
  QLineSeries* path = line(chart, xbar ? QStringLiteral("평균") : QStringLiteral("I"), kPointColor,
                           Qt::SolidLine, 1.2);
  auto* dots = new QScatterSeries(chart);
  dots->setName(path->name());
  dots->setMarkerSize(6);
  dots->setColor(kPointColor);
  dots->setBorderColor(kPointColor);
  auto* flagged = new QScatterSeries(chart);
  flagged->setObjectName(QStringLiteral("flagged"));
  flagged->setName(QStringLiteral("규칙 위반"));
  flagged->setMarkerSize(9);
  flagged->setColor(kFlagColor);
  flagged->setBorderColor(kFlagColor);
  // A point with an open event wears a ring: cause and action are still
  // to be recorded. Handled or only flagged, it is plain red.
  auto* open_ring = new QScatterSeries(chart);
  open_ring->setObjectName(QStringLiteral("open_events"));
  open_ring->setName(QStringLiteral("조치 미입력"));
  open_ring->setMarkerSize(16);
  open_ring->setColor(Qt::transparent);
  open_ring->setBorderColor(kFlagColor);
  open_ring->setPen(QPen(kFlagColor, 2.0));
  // A sample kept at the station (a GROUP_ID below zero) wears a square:
  // it is drawn and judged, but not stored yet.
  auto* kept = new QScatterSeries(chart);
  kept->setObjectName(QStringLiteral("kept_samples"));
  kept->setName(kKeptText);
  kept->setMarkerShape(QScatterSeries::MarkerShapeRectangle);
  kept->setMarkerSize(13);
  kept->setColor(Qt::transparent);
  kept->setBorderColor(kKeptColor);
  kept->setPen(QPen(kKeptColor, 2.0));
  for (int i = 0; i < static_cast<int>(c.points.size()); ++i) {
    const auto& p = c.points[static_cast<size_t>(i)];
    path->append(i + 1, p.x);
    if (p.group_id < 0) {
      kept->append(i + 1, p.x);
    }
    // An event colours its point red even if no rule flags the point now. Ring and square are
    // extra markers at the same place, so one point can wear several.
    const auto event = events_.constFind(p.group_id);
    const bool has_event = event != events_.cend();
    (p.rules.empty() && !has_event ? dots : flagged)->append(i + 1, p.x);
    if (has_event && event->open()) {
      open_ring->append(i + 1, p.x);
    }
  }
  if (!set_starts.empty()) {
    // Where the fixed limits start: a dashed line before the set's first point.
    const double lo = std::isfinite(y.lo) ? y.lo : 0.0;
    const double hi = std::isfinite(y.hi) ? y.hi : 0.0;
    // The same share as the margin in set_axes, so the line reaches beyond the data. The padded
    // ends are not added to y, or the axis would grow with them.
    const double pad = (hi - lo) * 0.08;
    bool named = false;
    for (int i : set_starts) {
      QLineSeries* s = line(chart, QStringLiteral("관리한계 설정"), kSetStartColor, Qt::DashLine, 1.2);
      s->setObjectName(QStringLiteral("limit_set_start"));
      // Index i is drawn at i + 1, so i + 0.5 lies halfway between it and the point before.
      s->append(i + 0.5, lo - pad);
      s->append(i + 0.5, hi + pad);
      if (named) {
        hide_from_legend(chart, s);
      }
      named = true;
    }
  }
  chart->addSeries(dots);
  chart->addSeries(flagged);
  chart->addSeries(open_ring);
  chart->addSeries(kept);
  hide_from_legend(chart, path);
  hide_from_legend(chart, dots);
  // Marker kinds that do not occur in this chart get no legend entry.
  if (flagged->count() == 0) {
    hide_from_legend(chart, flagged);
  }
  if (open_ring->count() == 0) {
    hide_from_legend(chart, open_ring);
  }
  if (kept->count() == 0) {
    hide_from_legend(chart, kept);
  }
  chart->legend()->setVisible(width() >= kLegendMinWidth);
  chart->legend()->setAlignment(Qt::AlignTop);
  chart->legend()->setFont(font());
  // Must follow the last addSeries, because a series added later would stay without axes.
  set_axes(chart, static_cast<int>(c.points.size()), y, font());
  std::vector<LineValue> values;
  // Labels can name one value for each line, so where the limits change along the chart they give
  // those of the newest point.
  const spc_stats::Point& newest = c.points.back();
  if (newest.cl) {
    values.push_back({QStringLiteral("CL"), *newest.cl, kCenterColor});
  }
  if (newest.ucl && newest.lcl) {
    values.push_back({QStringLiteral("UCL"), *newest.ucl, kLimitColor});
    values.push_back({QStringLiteral("LCL"), *newest.lcl, kLimitColor});
  }
  if (usl_) {
    values.push_back({QStringLiteral("USL"), *usl_, kSpecColor, true});
  }
  if (lsl_) {
    values.push_back({QStringLiteral("LSL"), *lsl_, kSpecColor, true});
  }
  set_line_labels(chart, values, font());
}

// Rebuilds the lower chart in the same order as the upper one. Its legend stays hidden, as
// make_view left it, so the line labels alone tell the lines apart.
void ChartPanel::_draw_r(QChart* chart) {
  reset(chart);
  const spc_stats::Chart& c = *_chart;
  const bool xbar = c.type == spc_stats::ChartType::XbarR;
  chart->setTitle(xbar ? QStringLiteral("R 관리도") : QStringLiteral("MR 관리도"));
  QFont title = font();
  title.setBold(true);
  chart->setTitleFont(title);
  Range y;
  // Zero belongs to the range from the start, since the axis of this chart begins there.
  y.add(0.0);
  std::vector<std::pair<int, double>> ucl, lcl, cl;
  QLineSeries* path = line(chart, xbar ? QStringLiteral("R") : QStringLiteral("MR"), kPointColor,
                           Qt::SolidLine, 1.2);
  auto* dots = new QScatterSeries(chart);
  dots->setMarkerSize(5);
  dots->setColor(kPointColor);
  dots->setBorderColor(kPointColor);
  for (int i = 0; i < static_cast<int>(c.points.size()); ++i) {
    const auto& p = c.points[static_cast<size_t>(i)];
    // A point without a range adds no marker, and the path runs straight on to the next point that
    // has one.
    if (p.r) {
      path->append(i + 1, *p.r);
      dots->append(i + 1, *p.r);
      y.add(*p.r);
    }
    // Taken only when all three are present. The upper limit is enough for the axis, as the other
    // two lie between zero and it.
    if (p.r_ucl && p.r_lcl && p.r_cl) {
      ucl.push_back({i, *p.r_ucl});
      lcl.push_back({i, *p.r_lcl});
      cl.push_back({i, *p.r_cl});
      y.add(*p.r_ucl);
    }
  }
  chart->addSeries(dots);
  if (!cl.empty()) {
    add_steps(line(chart, QStringLiteral("CL"), kCenterColor, Qt::SolidLine, 1.2), cl);
  }
  if (!ucl.empty()) {
    add_steps(line(chart, QStringLiteral("UCL"), kLimitColor, Qt::SolidLine, 1.0), ucl);
    add_steps(line(chart, QStringLiteral("LCL"), kLimitColor, Qt::SolidLine, 1.0), lcl);
  }
  set_axes(chart, static_cast<int>(c.points.size()), y, font(), true);
  const spc_stats::Point& newest = c.points.back();
  std::vector<LineValue> values;
  if (newest.r_ucl && newest.r_lcl && newest.r_cl) {
    values = {{QStringLiteral("CL"), *newest.r_cl, kCenterColor},
              {QStringLiteral("UCL"), *newest.r_ucl, kLimitColor},
              {QStringLiteral("LCL"), *newest.r_lcl, kLimitColor}};
  }
  // Called even when there are no values; the right margin then shrinks back to its minimum.
  set_line_labels(chart, values, font());
}
