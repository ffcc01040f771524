/*
 * Renders the change forms of a characteristic's page and carries out what they post. The two
 * section functions embed the session's form token and the characteristic's id; the three post
 * handlers pass through read_post first, which yields either a refusal page or checked fields, and
 * then hand their change as a lambda to carried_out, which runs it in one transaction. Both
 * success and refusal come back as a page from answer_page. The choice between live and test
 * tables travels in the query of the form's action and reaches the change through the visit.
 */
#include "relay/web/web_char_forms.h"

#include "relay/form_body.h"
#include "relay/pin_hash.h"
#include "relay/web/web_answers.h"
#include "relay/web/web_html.h"

#include "base/spc_error.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/limit_sets.h"
#include "store/sql_store.h"

namespace web_char_forms {
namespace {

using web_html::esc;
using web_sign_in::Visit;

// The query that keeps a post on the table set of the page it was sent from. It starts with '?',
// so it fits only an action path that has no query yet.
QString set_field(bool test_set) {
  return test_set ? QStringLiteral("?set=test") : QString();
}

// Only the value is escaped; the name goes in as it stands and has to be a literal of this code.
QString hidden(const QString& name, const QString& value) {
  return QStringLiteral("<input type=\"hidden\" name=\"%1\" value=\"%2\">").arg(name, esc(value));
}

// The page that answers a post: what was done, or why not, and the way back.
HttpAnswer answer_page(const Visit& v, int status, int char_id, const QString& title, const QString& text) {
  // The title and the text are escaped in this function, so callers pass plain text, never markup.
  web_html::Frame f;
  f.title = title;
  f.user_id = v.user;
  f.test_set = v.test_set;
  f.switch_path = QStringLiteral("/char?id=%1").arg(char_id);
  const QString body =
      QStringLiteral("<h1>%1</h1><p class=\"%2\">%3</p><p><a href=\"/char?id=%4%5\">특성 화면으로 돌아가기</a></p>")
          .arg(esc(title), status < 400 ? QStringLiteral("done") : QStringLiteral("error"), esc(text))
          .arg(char_id)
          .arg(web_html::set_query(v.test_set, false));
  return web_answers::html(status, web_html::page(f, body));
}

// A post's fields once it came from a page of this listener with the
// session's form token, or the page that refuses it.
struct Posted {
  // Set when the post is refused. The fields are then still empty, so a handler has to test this
  // before it reads any of them.
  std::optional<HttpAnswer> refusal;
  FormFields fields;
  // 0 when the id is missing, not a number or not positive. A refusal may still carry a valid id,
  // for the link back.
  int char_id = 0;
};

// Checks the origin, then the form, the token and the id, and returns at the first that fails. The
// fields are copied into the result only after the last check.
Posted read_post(const Visit& v) {
  Posted p;
  QString error;
  // A body of another content type is not parsed and ends as an unreadable form. startsWith lets a
  // parameter after the type through, such as "; charset=UTF-8".
  const auto form = QString::fromStdString(v.request.content_type)
                            .startsWith(QLatin1String("application/x-www-form-urlencoded"))
                        ? form_body::parse(QByteArray::fromStdString(v.request.body), &error)
                        : std::nullopt;
  bool ok = false;
  // The id is read ahead of the checks so that a refusal page can link back to the characteristic.
  // "12" gives 12, while "abc", "-3" and an absent id give 0, which is refused only after the
  // origin and the token have passed.
  const int id = form ? form->value(QStringLiteral("id")).toInt(&ok) : 0;
  p.char_id = ok && id > 0 ? id : 0;
  if (!web_answers::same_origin(v.request)) {
    p.refusal = answer_page(v, 403, p.char_id, QStringLiteral("요청을 받지 않았습니다"),
                            QStringLiteral("다른 사이트에서 보낸 요청은 받지 않습니다."));
    return p;
  }
  if (!form) {
    p.refusal = answer_page(v, 400, 0, QStringLiteral("요청을 받지 않았습니다"), QStringLiteral("양식을 읽을 수 없습니다."));
    return p;
  }
  const QString token = form->value(QStringLiteral("form_token"));
  // The empty test is needed on its own: without it a post with no token would match a visit whose
  // form token is empty.
  if (token.isEmpty() || !pin_hash::equal_secret(token.toUtf8(), v.form_token.toUtf8())) {
    p.refusal = answer_page(v, 403, p.char_id, QStringLiteral("요청을 받지 않았습니다"),
                            QStringLiteral("양식이 만료되었습니다. 특성 화면을 다시 열고 입력하세요."));
    return p;
  }
  if (p.char_id == 0) {
    p.refusal = answer_page(v, 400, 0, QStringLiteral("요청을 받지 않았습니다"),
                            QStringLiteral("특성 번호(id)가 올바르지 않습니다."));
    return p;
  }
  p.fields = *form;
  return p;
}

// A store for the lookup ahead of a change. The change itself does not go through it but uses the
// connection that carried_out opens.
SqlStore store_of(const WebContext& ctx, const Visit& v) {
  return SqlStore(ctx.source(v.worker), db_manager::table_set(ctx.db, v.test_set));
}

// Runs change on one connection in one transaction; its refusal (SpcError)
// is answered with a page, nothing written.
template <typename F>
HttpAnswer carried_out(const WebContext& ctx, const Visit& v, int char_id, const QString& title, F change) {
  try {
    DbConnection conn = ctx.source(v.worker)(5);
    Transaction tx(conn);
    // change returns the text of the success page, yet the page is built only after commit has
    // returned. A throw from change skips the commit.
    const QString done = change(conn, db_manager::table_set(ctx.db, v.test_set));
    tx.commit();
    return answer_page(v, 200, char_id, title, done);
  } catch (const DbError&) {
    throw;  // the listener's answer for a database that fails
  } catch (const SpcError& e) {
    // The message is shown to the user as it is, so an SpcError thrown inside a change has to be
    // worded for the administrator. The status is 400 whatever the reason, also for a
    // characteristic that edit does not find.
    return answer_page(v, 400, char_id, QStringLiteral("저장하지 않았습니다"), e.message());
  }
}

}  // namespace

// The history runs from the last set of the plan to the first. The form that sets new limits is
// always there, the one that ends them only while a set is in force.
QString limits_section(const ControlPlan& plan, int char_id, bool test_set, const QString& form_token) {
  QString out = QStringLiteral("<h2>관리한계 이력 <span class=\"note\">고정 관리한계는 설정한 때부터 적용되며, "
                               "이전에 측정된 점의 판정은 바뀌지 않습니다.</span></h2>");
  if (plan.sets.isEmpty()) {
    out += QStringLiteral("<p id=\"limit-history\">고정 관리한계가 없습니다. 관리도는 최근 샘플로 계산한 "
                          "이동 관리한계를 씁니다.</p>");
  } else {
    QString table = QStringLiteral("<table id=\"limit-history\"><thead><tr><th>SET</th><th>관리도</th>"
                          "<th class=\"num\">중심선</th><th class=\"num\">σ̂</th><th class=\"num\">R̄/MR̄</th>"
                          "<th>적용 시작</th><th>해제</th><th>기준 샘플</th><th>사유</th><th>설정자</th></tr></thead><tbody>");
    for (auto it = plan.sets.crbegin(); it != plan.sets.crend(); ++it) {
      const LimitSet& s = *it;
      // A set without an end time is shown as in force. The parts are escaped here because the
      // result goes into the row as finished markup.
      const QString ended = s.ended_at.isEmpty()
                                ? QStringLiteral("<span class=\"badge ok\">적용 중</span>")
                                : QStringLiteral("%1<br><span class=\"note\">%2</span>").arg(esc(s.ended_at), esc(s.end_reason));
      // The placeholders are filled in the order of the calls: the set id fills both places of %1,
      // the next call %2 to %9 in one pass, then %10, %11 and last %12 with %13. A new column
      // means renumbering those after it and keeping the calls in step.
      table += QStringLiteral("<tr data-set=\"%1\"><td>%1</td><td>%2</td><td class=\"num\">%3</td><td class=\"num\">%4</td>"
                            "<td class=\"num\">%5</td><td>%6</td><td class=\"wrap\">%7</td>"
                            "<td class=\"wrap\">%8 ~ %9<br><span class=\"note\">%10개 부분군, 제외 %11개</span></td>"
                            "<td class=\"wrap\">%12</td><td>%13</td></tr>")
                 .arg(s.set_id)
                 .arg(spc_stats::chart_type_name(s.chart), web_html::number(s.center, 4),
                      web_html::number(s.sigma_within, 4), web_html::number(s.r_center, 4), esc(s.effective_from),
                      ended, esc(s.base_from.left(16)), esc(s.base_to.left(16)))
                 .arg(s.subgroups)
                 .arg(s.excluded)
                 .arg(esc(s.reason), esc(s.by));
    }
    out += web_html::scroll_box(table + QStringLiteral("</tbody></table>"));
  }
  // Both forms need these two hidden fields, since read_post refuses a post without the token or
  // the id.
  const QString common = hidden(QStringLiteral("form_token"), form_token) + hidden(QStringLiteral("id"), QString::number(char_id));
  // The browser posts the count and the dates whichever radio button is chosen; mode tells
  // set_limits which of them to use. The min, max, maxlength and required attributes work in the
  // browser only and do not bind what arrives.
  out += QStringLiteral("<h2>고정 관리한계 설정</h2>"
                        "<form class=\"change\" id=\"limit-set-form\" method=\"post\" action=\"/char/limits%1\">%2"
                        "<label><span><input type=\"radio\" name=\"mode\" value=\"last\" checked> 최근 샘플 수</span>"
                        "<input type=\"number\" name=\"last\" min=\"2\" max=\"1000\" value=\"25\"></label>"
                        "<label><span><input type=\"radio\" name=\"mode\" value=\"range\"> 기간 시작일</span>"
                        "<input type=\"date\" name=\"from\"></label>"
                        "<label>기간 종료일<input type=\"date\" name=\"to\"></label>"
                        "<label><span><input type=\"checkbox\" name=\"exclude_events\" value=\"Y\"> 원인이 기록된 "
                        "이상 샘플 제외</span></label>"
                        "<label>사유<input name=\"reason\" maxlength=\"200\" required></label>"
                        "<button type=\"submit\">관리한계 설정</button></form>")
             .arg(set_field(test_set), common);
  if (plan.current()) {
    out += QStringLiteral("<form class=\"change\" id=\"limit-end-form\" method=\"post\" action=\"/char/limits/end%1\">%2"
                          "<label>해제 사유<input name=\"reason\" maxlength=\"200\" required></label>"
                          "<button type=\"submit\">적용 중인 관리한계 해제</button></form>")
               .arg(set_field(test_set), common);
  }
  return out;
}

// The form is filled with the stored values and posts all of them back, changed or not. edit takes
// over each of its six columns from the post, so an input removed here would reach it as empty
// text.
QString edit_section(const char_master::MasterRow& row, bool test_set, const QString& form_token) {
  // Fifteen significant digits show a stored 0.1 as "0.1" and bring back any decimal of up to 15
  // digits unchanged, so an untouched field posts the number it was given. An absent limit becomes
  // an empty input.
  const auto number = [](const std::optional<double>& v) { return v ? QString::number(*v, 'g', 15) : QString(); };
  // The last parameter is ready attribute text, for example a type with its min, and is set off by
  // a blank. Only the value is escaped.
  const auto field = [](const QString& label, const QString& name, const QString& value, const QString& type) {
    return QStringLiteral("<label>%1<input name=\"%2\" value=\"%3\"%4></label>")
        .arg(label, name, esc(value), type.isEmpty() ? QString() : QStringLiteral(" ") + type);
  };
  // With a stored value other than Y or N neither option is marked, and a browser then preselects
  // the first one, Y.
  const auto yn = [&](const QString& v) {
    return QStringLiteral("<label>사용<select name=\"is_active\"><option value=\"Y\"%1>Y (사용)</option>"
                          "<option value=\"N\"%2>N (중지)</option></select></label>")
        .arg(v == QLatin1String("Y") ? QStringLiteral(" selected") : QString(),
             v == QLatin1String("N") ? QStringLiteral(" selected") : QString());
  };
  return QStringLiteral("<h2>특성 수정 <span class=\"note\">변경한 항목마다 사유와 함께 기록됩니다.</span></h2>"
                        "<form class=\"change\" id=\"char-edit-form\" method=\"post\" action=\"/char/edit%1\">%2%3")
             .arg(set_field(test_set), hidden(QStringLiteral("form_token"), form_token),
                  hidden(QStringLiteral("id"), QString::number(row.char_id))) +
         field(QStringLiteral("LSL"), QStringLiteral("lsl"), number(row.lsl), QStringLiteral("inputmode=\"decimal\" size=\"8\"")) +
         field(QStringLiteral("USL"), QStringLiteral("usl"), number(row.usl), QStringLiteral("inputmode=\"decimal\" size=\"8\"")) +
         field(QStringLiteral("목표값"), QStringLiteral("target"), number(row.target), QStringLiteral("inputmode=\"decimal\" size=\"8\"")) +
         field(QStringLiteral("단위"), QStringLiteral("unit"), row.unit, QStringLiteral("maxlength=\"20\" size=\"6\"")) +
         yn(row.is_active) +
         field(QStringLiteral("측정 주기(분)"), QStringLiteral("interval_min"),
               row.interval_min ? QString::number(*row.interval_min) : QString(),
               QStringLiteral("type=\"number\" min=\"1\"")) +
         QStringLiteral("<label>사유<input name=\"reason\" maxlength=\"200\" required></label>"
                        "<button type=\"submit\">저장</button></form>");
}

// Looks the characteristic up before any transaction is opened, because limit_sets::create takes
// its record; an unknown id ends here with 404.
HttpAnswer set_limits(const WebContext& ctx, const Visit& v) {
  const Posted p = read_post(v);
  if (p.refusal) {
    return *p.refusal;
  }
  SqlStore store = store_of(ctx, v);
  const std::optional<CharRecord> c = store.load_char_record(p.char_id);
  if (!c) {
    return answer_page(v, 404, p.char_id, QStringLiteral("저장하지 않았습니다"),
                       QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID %1").arg(p.char_id));
  }
  limit_sets::Baseline b;
  // Every mode but "range" is read as a number of recent samples, an absent one included. The two
  // dates go on to limit_sets::create as the text that was posted.
  if (p.fields.value(QStringLiteral("mode")) == QLatin1String("range")) {
    b.from = p.fields.value(QStringLiteral("from"));
    b.to = p.fields.value(QStringLiteral("to"));
  } else {
    bool ok = false;
    b.last = p.fields.value(QStringLiteral("last")).toInt(&ok);
    // Catches only text that is no integer, such as an empty input. A number such as 1 passes this
    // test and goes on to limit_sets::create.
    if (!ok) {
      return answer_page(v, 400, p.char_id, QStringLiteral("저장하지 않았습니다"),
                         QStringLiteral("최근 샘플 수는 2 이상의 정수여야 합니다."));
    }
  }
  // A browser leaves an unticked checkbox out of the post, so an absent field means that nothing
  // is excluded.
  b.exclude_events = p.fields.value(QStringLiteral("exclude_events")) == QLatin1String("Y");
  // Capturing by reference is fine because carried_out calls the lambda before it returns, while
  // the post, the record and the baseline still exist.
  return carried_out(ctx, v, p.char_id, QStringLiteral("관리한계를 설정했습니다"),
                     [&](DbConnection& conn, const db_manager::TableSet& t) {
                       const LimitSet s = limit_sets::create(conn, t, *c, b, p.fields.value(QStringLiteral("reason")), v.user);
                       return QStringLiteral("SET %1: 중심선 %2, σ̂ %3 (%4개 부분군, 제외 %5개). %6부터 적용합니다.")
                           .arg(s.set_id)
                           .arg(web_html::number(s.center, 4), web_html::number(s.sigma_within, 4))
                           .arg(s.subgroups)
                           .arg(s.excluded)
                           .arg(s.effective_from);
                     });
}

// The form posts no set id: limit_sets::end is given the characteristic alone, and the answer
// names the set it returned.
HttpAnswer end_limits(const WebContext& ctx, const Visit& v) {
  const Posted p = read_post(v);
  if (p.refusal) {
    return *p.refusal;
  }
  return carried_out(ctx, v, p.char_id, QStringLiteral("관리한계를 해제했습니다"),
                     [&](DbConnection& conn, const db_manager::TableSet& t) {
                       const LimitSet s =
                           limit_sets::end(conn, t, p.char_id, p.fields.value(QStringLiteral("reason")), v.user);
                       return QStringLiteral("SET %1을(를) %2부터 해제했습니다. 이후 관리도는 이동 관리한계를 씁니다.")
                           .arg(s.set_id)
                           .arg(s.ended_at);
                     });
}

// Loads the row, lays the posted values over it, checks it and applies it, all on the connection
// and in the transaction of carried_out.
HttpAnswer edit(const WebContext& ctx, const Visit& v) {
  const Posted p = read_post(v);
  if (p.refusal) {
    return *p.refusal;
  }
  return carried_out(ctx, v, p.char_id, QStringLiteral("특성을 저장했습니다"),
                     [&](DbConnection& conn, const db_manager::TableSet& t) {
                       // The row is read anew rather than built from the post, so columns that the
                       // form does not show keep their stored values.
                       std::optional<char_master::MasterRow> row = char_master::load_one(conn, t, p.char_id);
                       if (!row) {
                         throw SpcError(QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID %1").arg(p.char_id));
                       }
                       // name is the posted field and column the name handed on with its text, for
                       // example "target" with "TARGET_VAL".
                       const auto number = [&](const char* name, const char* column) {
                         return char_master::number_cell(p.fields.value(QLatin1String(name)), QLatin1String(column));
                       };
                       row->usl = number("usl", "USL");
                       row->lsl = number("lsl", "LSL");
                       row->target = number("target", "TARGET_VAL");
                       row->unit = p.fields.value(QStringLiteral("unit")).trimmed();
                       row->is_active = p.fields.value(QStringLiteral("is_active")).trimmed();
                       row->interval_min =
                           char_master::int_cell(p.fields.value(QStringLiteral("interval_min")), char_master::INTERVAL_COLUMN);
                       // Has to come after the last assignment, so that the row is checked as it
                       // will be stored, and before apply, so that a throw leaves nothing to
                       // write.
                       char_master::check(*row);
                       const char_master::ChangeCount n = char_master::apply(
                           conn, t, {*row}, true, v.user, p.fields.value(QStringLiteral("reason")));
                       // With no traces the transaction is still committed and the answer is a 200
                       // that says nothing changed.
                       return n.traces == 0 ? QStringLiteral("바뀐 항목이 없어 아무것도 기록하지 않았습니다.")
                                            : QStringLiteral("%1개 항목을 바꾸고 기록했습니다.").arg(n.traces);
                     });
}

}  // namespace web_char_forms
