// Saving a sample from any input layout, and the verdict on the stored value.
#include "ui/main_window.h"

#include "ui/ooc_form.h"

#include "store/auth_manager.h"
#include "store/data_store.h"
#include "store/request_ledger.h"
#include "store/store_client.h"
#include "ui/chart_panel.h"
#include "base/spc_error.h"
#include "ui/figures.h"
#include "ui/message_box.h"
#include "ui/style.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPointer>

bool MainWindow::_refused_for_open_events(QObject* receiver, const CharRecord& c,
                                          const std::function<void(const QString&)>& fail) {
  if (!ooc_form->blocks(c.char_id)) {
    return false;
  }
  // Refused before any request; answered like one, through the event loop.
  ooc_form->show_oldest();
  QMetaObject::invokeMethod(receiver, [fail] { fail(OocForm::BLOCKED_TEXT); }, Qt::QueuedConnection);
  return true;
}

void MainWindow::save(QObject* receiver, const CharRecord& c, const QVariantList& values,
                      const QString& lot_no, const QString& memo, std::function<void(double)> done,
                      std::function<void(const QString&)> fail) {
  if (_refused_for_open_events(receiver, c, fail)) {
    return;
  }
  SampleRequest request = _sample_request(c, values, lot_no, memo);
  {
    // The same save again after a failure partway keeps its groups' ids
    // (used by the store when it saves the sample to every product group).
    const QString key = QString::fromUtf8(
        QJsonDocument(QJsonArray{c.char_name, QJsonArray::fromVariantList(values), lot_no, memo, _user.user_id})
            .toJson(QJsonDocument::Compact));
    if (_all_group_retry.key != key || !_all_group_retry.ids) {
      _all_group_retry = {key, std::make_shared<QMap<QString, QString>>()};
    }
    // The map is filled on the store's worker and read here only after the
    // answer came back.
    request.group_request_ids = _all_group_retry.ids;
  }
  _client.call(
      receiver, [request](DataStore& s) { return s.save_sample(request); },
      [self = QPointer<MainWindow>(this), ids = request.group_request_ids, prod = request.prod,
       done](const SaveOutcome& saved) {
        if (self && ids && self->_all_group_retry.ids == ids) {
          self->_all_group_retry = {};
        }
        if (self) {
          self->_last_save = {saved.verdict, saved.kept, saved.reference, prod,
                              saved.kept ? saved.request_id : QString(), false};
        }
        done(saved.rep_val);
      },
      fail);
}

std::optional<qint64> MainWindow::last_saved_group_id() const {
  return _last_save.verdict && _last_save.verdict->group_id > 0 ? std::optional<qint64>(_last_save.verdict->group_id)
                                                                 : std::nullopt;
}

void MainWindow::save_replacing(QObject* receiver, const CharRecord& c, const QVariantList& values,
                                const QString& lot_no, const QString& memo, qint64 replaced_group_id,
                                std::function<void(double, qint64)> done, std::function<void(const QString&)> fail) {
  if (_refused_for_open_events(receiver, c, fail)) {
    return;
  }
  SampleRequest request = _sample_request(c, values, lot_no, memo);
  request.replaces = replaced_group_id;
  _client.call(
      receiver, [request](DataStore& s) { return s.save_sample(request); },
      [self = QPointer<MainWindow>(this), done](const SaveOutcome& saved) {
        if (self) {
          self->_last_save = {saved.verdict, false, std::nullopt, QString(), QString(), false};
        }
        done(saved.rep_val, saved.group_id);
      },
      fail);
}

SampleRequest MainWindow::_sample_request(const CharRecord& c, const QVariantList& values, const QString& lot_no,
                                          const QString& memo) const {
  SampleRequest r;
  r.characteristic = c;
  r.prd_grp_1 = selected_prd_grp();
  r.worker_id = _user.user_id;
  r.values = values;
  r.lot_no = lot_no;
  r.memo = memo;
  r.prod = c.use_weight_ref && input_layout() ? input_layout()->product_number() : QString();
  r.request_id = request_ledger::new_id();
  return r;
}

void MainWindow::check_alert(double rep_val, const CharRecord& c, std::function<void(bool)> then) {
  // The verdict goes to the layout that saved; when another layout stands
  // there by the time the chart is in, nothing is written and `then` is not
  // run (its layout is gone).
  const QPointer<InputLayout> layout(input_layout());
  const SaveFacts facts = _last_save;
  auto verdict = [self = QPointer<MainWindow>(this), layout, rep_val, c, facts,
                  then = std::move(then)](bool chart_current) {
    if (!self || !layout || self->input_layout() != layout) {
      return;
    }
    self->_write_verdict(rep_val, c, facts);
    if (self && then) {
      then(chart_current);
    }
  };
  if (!cur_char() || cur_char()->char_id != c.char_id || facts.verdict) {
    // The store's verdict needs nothing more than the save's answer: it is
    // shown at once, and the chart follows with the history.
    verdict(false);
    return;
  }
  // Judged here (a relay that does not judge): the chart first, so that a
  // run-test flag on the new point joins the verdict; the history refresh
  // that follows hears that the chart is current.
  chart_panel_->show_chart(*cur_char(), [verdict] { verdict(true); });
}

// A sample stored out of specification or whose point broke a run test
// gets its event, and the form asks for cause and action. The sample is the
// chart's newest point, the chart having been reloaded for the verdict; a
// sample kept at the station (not stored yet) or a chart that could not be
// read opens none.
void MainWindow::_open_event_after_save(const CharRecord& c, bool out_of_spec, const SaveFacts& facts) {
  if (facts.verdict) {
    // The store judged the sample and opened its event in the save's
    // transaction: the form asks about that event, whatever the chart's
    // newest point is by now (another station's sample, say).
    if (facts.verdict->event_id > 0) {
      ooc_form->show_event(facts.verdict->event_id, c.char_id);
    }
    return;
  }
  const auto& chart = chart_panel_->chart();
  if (facts.kept || facts.forwarded || !cur_char() || cur_char()->char_id != c.char_id ||
      chart_panel_->char_id() != c.char_id || !chart || chart->points.empty()) {
    return;
  }
  const spc_stats::Point& newest = chart->points.back();
  const QString kind = ooc::event_kind(out_of_spec, !newest.rules.empty());
  if (kind.isEmpty()) {
    return;
  }
  ooc_form->open_for(newest.group_id, c.char_id, kind, QList<int>(newest.rules.begin(), newest.rules.end()));
}

void MainWindow::_write_verdict(double rep_val, const CharRecord& c, const SaveFacts& facts) {
  // A run-test flag on the new point follows the verdict on the same line:
  // as the store judged it, or read off the reloaded chart.
  const std::optional<SampleVerdict>& verdict = facts.verdict;
  const bool kept = facts.kept;
  const QString rules = verdict ? ChartPanel::control_alert(verdict->rules, verdict->range_out)
                               : _chart_alert_after_save(c);
  QString tail = rules.isEmpty() ? QString() : QStringLiteral("\n") + rules;
  if (kept) {
    tail += QStringLiteral("\n") + KEPT_TEXT;
  }
  const bool over = verdict ? verdict->rep_over : c.usl && rep_val > *c.usl;
  const bool under = verdict ? verdict->rep_under : c.lsl && rep_val < *c.lsl;
  // Single values beyond a limit while the representative value is within
  // (beyond it, the verdict names the representative value alone, as ever).
  const QStringList values_out = verdict && !over && !under ? verdict->value_texts : QStringList();
  _open_event_after_save(c, over || under, facts);
  _kept_on_line = kept && !facts.request_id.isEmpty() ? KeptOnLine{facts.request_id, c, input_layout()} : KeptOnLine{};
  QLabel* alert = input_layout() ? input_layout()->alert_label() : nullptr;
  if (alert != nullptr && !tail.isEmpty()) {
    alert->setWordWrap(true);  // the longer text wraps instead of widening the layout
  }
  const QString value = figures::stored(rep_val);
  if (over || under || !values_out.isEmpty()) {
    const QString direction = over    ? QStringLiteral("USL(%1) 초과").arg(figures::limit(c.usl))
                              : under ? QStringLiteral("LSL(%1) 미달").arg(figures::limit(c.lsl))
                                      : values_out.join(QStringLiteral(", "));
    if (alert != nullptr) {
      alert->setWordWrap(true);
      alert->setText(QStringLiteral("⚠ 규격 이탈!  REP_VAL=%1  %2").arg(value, direction) + tail);
      alert->setProperty(InputLayout::WARNING_VERDICT, alert->text());
      style::set_state(alert, style::VERDICT, QStringLiteral("bad"));
    }
    _show_reference_note(facts);
    // One box at a time: values saved while it is open (it runs its own
    // event loop) show their verdict on the alert line only. A forwarded
    // sample had its box when it was kept.
    if (_spec_box_open || facts.forwarded) {
      return;
    }
    _spec_box_open = true;
    const QPointer<MainWindow> self(this);
    const QString what = over || under ? QStringLiteral("측정 대푯값이 규격을 벗어났습니다!")
                                       : QStringLiteral("규격을 벗어난 측정값이 있습니다!\n") +
                                             values_out.join(QStringLiteral("\n"));
    message_box::warning(this, QStringLiteral("⚠ 규격 이탈"),
                         QStringLiteral("%5\n\nREP_VAL : %1\nLSL: %2  /  "
                                        "USL: %3\n\n%4 담당자에게 보고하세요.")
                             .arg(value, figures::limit(c.lsl), figures::limit(c.usl),
                                  kept ? QStringLiteral("이 PC에 보관 완료 (연결되면 자동 전송).")
                                                  : QStringLiteral("저장 완료."),
                                  what));
    if (self) {
      _spec_box_open = false;
    }
    return;
  }
  if (alert != nullptr) {
    // A kept sample is within its limits but not stored yet.
    alert->setText((kept ? QStringLiteral("✅ 규격 내  REP_VAL = %1") : QStringLiteral("✅ 정상 저장  REP_VAL = %1"))
                       .arg(value) +
                   tail);
    // Within its limits but flagged on the chart, or kept: a warning colour.
    style::set_state(alert, style::VERDICT, rules.isEmpty() && !kept ? QStringLiteral("ok") : QStringLiteral("warn"));
    alert->setProperty(InputLayout::WARNING_VERDICT, tail.isEmpty() ? QString() : alert->text());
  }
  _show_reference_note(facts);
}

void MainWindow::_on_samples_forwarded(const QList<ForwardedSample>& samples) {
  if (_kept_on_line.request_id.isEmpty() || !_kept_on_line.layout || input_layout() != _kept_on_line.layout) {
    return;
  }
  for (const ForwardedSample& s : samples) {
    if (s.request_id == _kept_on_line.request_id) {
      const CharRecord c = _kept_on_line.characteristic;
      SaveFacts facts;
      facts.verdict = s.verdict;
      facts.forwarded = true;
      _write_verdict(s.rep_val, c, facts);
      return;
    }
  }
}

// The weight-reference route also reports the reference: shown under the
// verdict, where the operator sees both.
void MainWindow::_show_reference_note(const SaveFacts& facts) {
  QLabel* note = input_layout() ? input_layout()->reference_label() : nullptr;
  if (note == nullptr) {
    return;
  }
  if (!facts.reference) {
    note->clear();
    style::set_state(note, style::VERDICT, QString());
    return;
  }
  const ReferenceSaveResult& r = *facts.reference;
  if (r.is_first_registration) {
    note->setText(QStringLiteral("⚖ PROD '%1' 초도 등록 완료 (REF_VAL = %2)")
                      .arg(facts.reference_prod, figures::column(r.ref_val)));
    style::set_state(note, style::VERDICT, QStringLiteral("first"));
  } else {
    note->setText(QStringLiteral("⚖ ΔW = %1%2  (REF = %3)")
                      .arg(r.rep_val >= 0 ? QStringLiteral("+") : QString(),
                           figures::column(r.rep_val), figures::column(r.ref_val)));
    style::set_state(note, style::VERDICT, QStringLiteral("delta"));
  }
}
