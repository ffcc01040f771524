/*
 * Runs the study dialog's requests one after another and keeps their results for the screens. An
 * operator goes through look_up() and authenticate(), an administrator through list_studies(),
 * choose_study() and measure_for(); both paths set auth_ and meet in enter_step2(). From there the
 * design is loaded, then the cells done, and next() picks a cell; post() registers a value and
 * calls next() again until none is left. The lambda that talks to the store captures copies and
 * never the flow, while the answer lambdas update the members first and then emit.
 */
#include "ui/gage_rr_flow.h"

#include "base/log.h"
#include "store/request_ledger.h"
#include "store/store_client.h"

namespace {

// Has to stay lower case, because the constructor compares it with the trimmed, lower-cased user
// id: " Admin " matches. The administrator's store calls send this constant, not the session's
// spelling.
const QString kAdminId = QStringLiteral("admin");

// What step 1 hands to step 2: the study the relay let in (an OperatorEntry
// or a ProxyEntry) and the operator in whose name values are registered.
template <typename Entry>
StudyAuth study_auth(const Entry& study, const QString& operator_id, const QString& operator_name,
                     const QString& pin, bool is_proxy) {
  StudyAuth auth;
  auth.study_id = study.study_id;
  auth.study_code = study.study_code;
  auth.study_name = study.study_name;
  auth.operator_id = operator_id;
  auth.operator_name = operator_name;
  auth.pin = pin;
  auth.is_proxy = is_proxy;
  return auth;
}

}  // namespace

GageRRFlow::GageRRFlow(StoreClient& client, const auth_manager::Session& session, QObject* parent)
    : QObject(parent),
      user_(session),
      admin_(session.user_id.trimmed().toLower() == kAdminId),
      ticket_(client, this),
      status_(QStringLiteral("준비됨")) {}

bool GageRRFlow::via_relay() const { return ticket_.client().via_relay(); }

// The members are set before the signal, so a slot that reads status_text() or status_tone() sees
// the new values.
void GageRRFlow::set_status(const QString& text, Tone tone) {
  status_ = text;
  tone_ = tone;
  emit status_changed(text, tone);
}

// The drop comes first, so that a late answer cannot refill what is reset here. done_ and
// registered_ may keep old values, since entering step 2 resets them.
void GageRRFlow::restart() {
  drop();
  auth_.reset();
  meta_ = StudyMeta();
  target_.reset();
}

// ---------------------------------------------------------------- operator

void GageRRFlow::look_up(const QString& code) {
  set_status(QStringLiteral("측정자 목록 조회 중…"), Tone::Busy);
  ticket_.ask([code](StudyStore& studies) { return studies.get_study_operators(code); },
              [this](StudyRoster roster) {
                if (roster.operators.isEmpty()) {
                  emit roster_empty();
                  return;
                }
                // Stored before the signal because the screen reads it through roster(); the count
                // below has to come from roster_ too, as the local one has been moved from.
                roster_ = std::move(roster);
                set_status(QStringLiteral("%1명의 측정자 — PIN 입력 대기").arg(roster_.operators.size()));
                emit roster_found();
              },
              [this](const QString& message) {
                set_status(QStringLiteral("실패: %1").arg(message), Tone::Bad);
                emit lookup_failed(message);
              });
}

void GageRRFlow::authenticate(const QString& operator_id, const QString& pin) {
  set_status(QStringLiteral("PIN 인증 중…"), Tone::Busy);
  // The code comes from the roster, not from the input field: if the field was edited after the
  // lookup, the PIN still goes to the study whose operators are listed.
  ticket_.ask(
      [code = roster_.study_code, operator_id, pin](StudyStore& studies) {
        return studies.authenticate_operator(code, operator_id, pin);
      },
      [this, pin](OperatorEntry entry) {
        // The PIN is kept in auth_ because post() sends it again with each value of an operator.
        auth_ = study_auth(entry, entry.operator_id, entry.operator_name, pin, false);
        enter_step2();
      },
      [this](const QString& message) {
        set_status(QStringLiteral("인증 실패: %1").arg(message), Tone::Bad);
        emit auth_failed(message);
      });
}

// ---------------------------------------------------------------- administrator

void GageRRFlow::list_studies() {
  set_status(QStringLiteral("스터디 목록 조회 중…"), Tone::Busy);
  chosen_code_.clear();
  ticket_.ask([](StudyStore& studies) { return studies.list_my_studies(kAdminId); },
              [this](StudyLists lists) {
                open_ = std::move(lists.studies);
                finished_ = std::move(lists.finished_studies);
                if (open_.isEmpty()) {
                  set_status(QStringLiteral("측정 가능한 스터디 없음"));
                } else {
                  set_status(QStringLiteral("%1 건 — 스터디 선택").arg(open_.size()));
                }
                // One signal serves both outcomes: an empty text means the lists are in, even if
                // they hold no study.
                emit studies_listed(QString());
              },
              [this](const QString& message) {
                // Both lists are emptied on failure, so no row of an earlier listing can still be
                // chosen.
                open_.clear();
                finished_.clear();
                set_status(QStringLiteral("스터디 목록 조회 실패: %1").arg(message), Tone::Bad);
                emit studies_listed(message);
              });
}

// The index must be valid for open_, as at() does not tolerate one out of range. The status line
// is copied before the busy text replaces it, so after a refusal or an empty candidate list
// something like "3 건 — 스터디 선택" is shown again.
void GageRRFlow::choose_study(int index) {
  chosen_code_ = open_.at(index).study_code;
  // Refused: the list and its status line stay as they were.
  const QString shown = status_;
  const Tone tone = tone_;
  set_status(QStringLiteral("대리측정 인증 중…"), Tone::Busy);
  ticket_.ask([code = chosen_code_](StudyStore& studies) { return studies.authenticate_admin(code, kAdminId); },
              [this, shown, tone](ProxyEntry entry) {
                if (entry.candidates.isEmpty()) {
                  set_status(shown, tone);
                  emit proxy_empty();
                  return;
                }
                entry_ = std::move(entry);
                set_status(QStringLiteral("대리측정 명의 선택"));
                emit proxy_offered();
              },
              [this, shown, tone](const QString& message) {
                set_status(shown, tone);
                emit proxy_refused(message);
              });
}

// No request of its own is needed to authenticate: choose_study() has already filled entry_. The
// PIN is left empty because post() sends none in proxy mode.
void GageRRFlow::measure_for(int index) {
  const StudyOperator& c = entry_.candidates.at(index);
  auth_ = study_auth(entry_, c.operator_id, c.operator_name, QString(), true);
  enter_step2();
}

void GageRRFlow::ask_report(const StudyRow& study) {
  set_status(QStringLiteral("분석 결과 조회 중…"), Tone::Busy);
  // A refusal, an incomplete study and an answer that is no report alike.
  ticket_.ask(
      [study_id = study.study_id](StudyStore& studies) { return studies.get_report(study_id, kAdminId); },
      [this](gage_rr_report::Report report) {
        set_status(QStringLiteral("%1 분석 결과").arg(report.input.study_code), Tone::Ok);
        emit report_ready(report);
      },
      [this](const QString& message) {
        set_status(QStringLiteral("실패: %1").arg(message), Tone::Bad);
        emit report_failed(message);
      });
}

// ---------------------------------------------------------------- step 2

void GageRRFlow::enter_step2() {
  set_status(QStringLiteral("스터디 메타 로딩…"), Tone::Busy);
  // study_done() adds this to the count loaded with the design: 40 loaded and 3 registered here
  // give 43. A fresh load may already include earlier values, so carrying the old number over
  // would count them twice.
  registered_ = 0;
  ticket_.ask(
      [study_id = auth_->study_id, worker_id = user_.user_id](StudyStore& studies) {
        return studies.get_study_meta(study_id, worker_id);
      },
      [this](StudyMeta meta) {
        meta_ = std::move(meta);
        // Only now, since next() draws from meta_ and needs the design in place.
        load_done_cells();
      },
      [this](const QString& message) { emit meta_failed(message); });
}

// Fills done_ from one of two sources and then draws the first cell. A failed request does not end
// step 2: done_ is empty then, and the draw takes in the whole design.
void GageRRFlow::load_done_cells() {
  done_.clear();
  const StudyId study_id = auth_->study_id;
  if (auth_->is_proxy) {
    ticket_.ask([study_id](StudyStore& studies) { return studies.get_guard_verdict(study_id, kAdminId); },
                [this](QList<RegisteredCell> registered) {
                  for (const RegisteredCell& r : registered) {
                    // The answer can hold cells of several operators. With A measured, A(1,1),
                    // B(1,2), A(2,1) leave (1,1) and (2,1). This test comes before the one for a
                    // missing cell, so another operator's garbled element does not end the
                    // reading.
                    if (r.operator_id != auth_->operator_id) {
                      continue;
                    }
                    if (!r.cell) {
                      break;  // a garbled element ends the reading; earlier cells stay
                    }
                    done_.insert(*r.cell);
                  }
                  next(false, true);
                },
                [this](const QString& message) {
                  // Not reported: the relay refuses a cell registered twice anyway.
                  qCDebug(lc_ui) << "completed cells not checked:" << message;
                  next(false, true);
                });
  } else {
    ticket_.ask(
        [study_id, operator_id = auth_->operator_id](StudyStore& studies) {
          return studies.get_progress(study_id, operator_id);
        },
        [this](CellSet cells) {
          done_ = std::move(cells);
          next(false, true);
        },
        [this](const QString& message) {
          qCDebug(lc_ui) << "completed cells not loaded:" << message;
          done_.clear();
          next(false, true);
        });
  }
}

void GageRRFlow::next(bool after_registration, bool announce) {
  // Nothing comes back when every cell is done, and also for an empty design, which therefore ends
  // in finished() at once.
  target_ = gage_rr::pick_next_cell(meta_, done_);
  if (!target_) {
    set_status(QStringLiteral("완료 (%1 건)").arg(share()), Tone::Ok);
    emit finished();
    return;
  }
  // Without announce the status line is left alone, so the text about the value just registered
  // stays readable beside the next cell.
  if (announce) {
    set_status(QStringLiteral("측정 대기"), Tone::Busy);
  }
  emit cell_ready(after_registration);
}

// A skipped cell is not added to done_, so it stays among the remaining ones and can come up
// again; when it is the last one left, it does so immediately.
void GageRRFlow::draw() { next(false, false); }

// Needs auth_ and target_ to be set, as both are dereferenced unchecked. The cell is copied, so
// the answer marks the one that was sent even if target_ has changed meanwhile.
void GageRRFlow::post(double value) {
  const StudyAuth& auth = *auth_;
  const Cell cell = *target_;
  set_status(QStringLiteral("서버 등록 중…"), Tone::Busy);
  MeasurementPost post;
  post.study_id = auth.study_id;
  post.cell = cell;
  post.measured_value = gage_rr::shortest_decimal(value);
  // An administrator's value names two people, who entered it and for whom; an operator's value
  // carries the operator's own id and PIN.
  if (auth.is_proxy) {
    post.worker_id = kAdminId;
    post.proxy_operator_id = auth.operator_id;
  } else {
    post.worker_id = auth.operator_id;
    post.pin = auth.pin;
  }
  // Made once, outside the lambda, and carried inside the captured post, so the request keeps one
  // id; another call of post() gets a new one.
  post.request_id = request_ledger::new_id();
  ticket_.ask([post](StudyStore& studies) { return studies.post_measurement(post); },
              [this, cell](PostProgress progress) {
                done_.insert(cell);
                ++registered_;
                // The relay's count wins. The fallback is read after the insert above, so with 4
                // cells done before, it gives 5.
                const int done = progress.my_done.value_or(this->done());
                const int total = progress.my_total.value_or(0);
                set_status(QStringLiteral("✅ 등록 완료 (Part %1 · Trial %2) — 진행률 %3/%4")
                               .arg(cell.first)
                               .arg(cell.second)
                               .arg(done)
                               .arg(total),
                           Tone::Ok);
                next(true, false);
              },
              [this](const QString& message) {
                // done_ and target_ are untouched here, so the same cell can be posted again.
                set_status(QStringLiteral("등록 실패: %1").arg(message), Tone::Bad);
                emit post_failed(message);
              });
}
