/*
 * Builds a control chart from stored samples and renders it as JSON. load reads the samples and
 * limit sets and hands both to compute, which leaves the statistics to spc_stats. load_events then
 * needs the finished chart, because its first point decides how far back events are read, and
 * to_json joins chart, events and plan. Failing to read limit sets or events only thins the
 * result, while failing to read samples ends the load. No state is kept between calls.
 */
#include "store/chart_data.h"

#include "base/log.h"
#include "base/spc_error.h"
#include "store/data_logic.h"
#include "store/data_store.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <cstdio>
#include <exception>

namespace chart_data {
namespace {

// Writes the UTF-8 bytes unchanged, without passing through a locale conversion, and flushes so
// that the text is out before the process ends.
void print(FILE* stream, const QByteArray& bytes) {
  std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stream);
  std::fflush(stream);
}

// SpcError carries its text as a QString, so it is taken directly; what() of other exceptions is
// read as UTF-8.
QString error_text(const std::exception& e) {
  if (const auto* spc = dynamic_cast<const SpcError*>(&e)) {
    return spc->message();
  }
  return QString::fromUtf8(e.what());
}

// A computed figure as stored values are kept: six decimals, so that the
// output reads 9.93464 and not 9.934639999999998.
QJsonValue six(const std::optional<double>& v) {
  // An absent figure skips the rounding and stays absent.
  return json_number(v ? std::optional<double>(data_logic::round6(*v)) : std::nullopt);
}

}  // namespace

std::vector<spc_stats::SampleInput> inputs(const QList<StoredSample>& samples) {
  std::vector<spc_stats::SampleInput> out;
  out.reserve(static_cast<size_t>(samples.size()));
  for (const StoredSample& s : samples) {
    spc_stats::SampleInput in;
    in.group_id = s.group_id;
    in.measure_dt = s.measure_dt;
    for (const auto& v : s.vals) {
      // Empty cells are dropped and the rest close up: 5.1, empty, 5.3 becomes two values, so an
      // index here is not the VAL_n column number.
      if (v) {
        in.values.push_back(*v);
      }
    }
    // The stored representative value is passed on as it is, not recalculated from the values.
    in.rep_val = s.rep_val;
    out.push_back(std::move(in));
  }
  return out;
}

spc_stats::Chart compute(const CharRecord& c, const QList<StoredSample>& samples, const std::set<int>& tests,
                         const QList<LimitSet>& sets) {
  // The chart type follows from the characteristic's sample size and weight reference flag, not
  // from how many values the samples hold.
  return spc_stats::compute(spc_stats::chart_type_for(c.sample_size, c.use_weight_ref),
                            inputs(samples), c.usl, c.lsl, tests, fixed_limits(sets));
}

ControlPlan load_plan(DataStore& store, int char_id) {
  try {
    return store.load_control_plan(char_id);
  } catch (const std::exception& e) {
    // Logged at debug level only, as a database without these tables would come through here on
    // every load. The empty plan makes compute fall back to the window's own limits.
    qCDebug(lc_db) << "limit sets of the chart not read:" << e.what();
    return {};
  }
}

spc_stats::Chart load(DataStore& store, const CharRecord& c, int subgroups, const std::set<int>& tests,
                      ControlPlan* plan) {
  // Outside any try block, so a failure here reaches the caller, unlike one in load_plan.
  const QList<StoredSample> samples = store.load_recent_samples(c.char_id, subgroups);
  const ControlPlan p = load_plan(store, c.char_id);
  if (plan) {
    *plan = p;
  }
  return compute(c, samples, tests, p.sets);
}

const LimitSet* limits_now(const ControlPlan& plan, const spc_stats::Chart& chart) {
  const LimitSet* s = plan.current();
  // A set made for another chart type does not count: its limits would not fit the figures drawn,
  // and to_json then reports "moving".
  return s && s->chart == chart.type ? s : nullptr;
}

QList<OocEvent> load_events(DataStore& store, int char_id, const spc_stats::Chart& chart) {
  // front() on an empty vector is undefined, so this test has to come first.
  if (chart.points.empty()) {
    return {};
  }
  try {
    // Samples run oldest first, so the first point's group_id marks the start of the window.
    return store.load_events(char_id, chart.points.front().group_id);
  } catch (const std::exception& e) {
    qCDebug(lc_db) << "events of the chart not read:" << e.what();
    return {};
  }
}

QJsonObject to_json(int char_id, const spc_stats::Chart& chart, const QList<OocEvent>& events,
                    const ControlPlan& plan) {
  QJsonArray points;
  for (const spc_stats::Point& p : chart.points) {
    QJsonArray rules;
    for (int r : p.rules) {
      rules.append(r);
    }
    // Figures pass through six, so a missing one becomes null and its key stays. limit_set is null
    // for a point judged by the window's own limits, which can differ from point to point.
    points.append(QJsonObject{{QStringLiteral("group_id"), p.group_id},
                              {QStringLiteral("measure_dt"), p.measure_dt},
                              {QStringLiteral("n"), p.n},
                              {QStringLiteral("x"), six(p.x)},
                              {QStringLiteral("r"), six(p.r)},
                              {QStringLiteral("cl"), six(p.cl)},
                              {QStringLiteral("limit_set"), p.limit_set ? QJsonValue(*p.limit_set) : QJsonValue()},
                              {QStringLiteral("ucl"), six(p.ucl)},
                              {QStringLiteral("lcl"), six(p.lcl)},
                              {QStringLiteral("r_ucl"), six(p.r_ucl)},
                              {QStringLiteral("r_lcl"), six(p.r_lcl)},
                              {QStringLiteral("r_cl"), six(p.r_cl)},
                              {QStringLiteral("rules"), rules}});
  }
  QJsonArray event_list;
  for (const OocEvent& e : events) {
    QJsonObject o = e.to_json();
    o.insert(QStringLiteral("state"), e.open() ? QStringLiteral("open") : QStringLiteral("recorded"));
    event_list.append(o);
  }
  // Moving is the default. A set in force replaces the whole object, so "kind" has to be inserted
  // after that assignment or it would be lost.
  QJsonObject limits{{QStringLiteral("kind"), QStringLiteral("moving")}};
  if (const LimitSet* now = limits_now(plan, chart)) {
    limits = now->to_json();
    limits.insert(QStringLiteral("kind"), QStringLiteral("fixed"));
  }
  const spc_stats::Capability& c = chart.capability;
  return {{QStringLiteral("char_id"), char_id},
          {QStringLiteral("limits"), limits},
          {QStringLiteral("events"), event_list},
          {QStringLiteral("chart"), spc_stats::chart_type_name(chart.type)},
          {QStringLiteral("center"), six(chart.center)},
          {QStringLiteral("sigma_within"), six(chart.sigma_within)},
          {QStringLiteral("r_center"), six(chart.r_center)},
          {QStringLiteral("points"), points},
          {QStringLiteral("capability"),
           QJsonObject{{QStringLiteral("usl"), six(c.usl)},
                       {QStringLiteral("lsl"), six(c.lsl)},
                       {QStringLiteral("cp"), six(c.cp)},
                       {QStringLiteral("cpk"), six(c.cpk)},
                       {QStringLiteral("pp"), six(c.pp)},
                       {QStringLiteral("ppk"), six(c.ppk)}}}};
}

int run_command(DataStore& store, int char_id, int subgroups, const std::set<int>& tests) {
  try {
    // An unknown characteristic comes back as an empty optional rather than an exception, so it
    // gets its own message.
    const std::optional<CharRecord> c = store.load_char_record(char_id);
    if (!c) {
      print(stderr, QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID %1\n").arg(char_id).toUtf8());
      return 1;
    }
    ControlPlan plan;
    const spc_stats::Chart chart = load(store, *c, subgroups, tests, &plan);
    // The document is complete before anything is printed, so a failure on the way leaves stdout
    // empty and goes to stderr with exit code 1.
    print(stdout, QJsonDocument(to_json(char_id, chart, load_events(store, char_id, chart), plan))
                      .toJson(QJsonDocument::Indented));
    return 0;
  } catch (const std::exception& e) {
    print(stderr, (error_text(e) + QLatin1Char('\n')).toUtf8());
    return 1;
  }
}

}  // namespace chart_data
