/*
 * Runs the limits and chars commands: parses the words main left over, checks them, and works on
 * the live or _TEST tables that `test` selects. Both commands split their words with options() and
 * answer a malformed line with usage(), a missing reason or user with refuse(). Changes to the
 * database run inside a Transaction, and their result is printed only after commit(), so a success
 * message never precedes the stored change. A SpcError from the database work ends in the catch at
 * the foot of each command, which passes its message to refuse().
 */
#include "master_commands.h"

#include "base/spc_error.h"
#include "store/char_master.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/limit_sets.h"
#include "store/sql_store.h"

#include <QFile>
#include <QHash>
#include <QJsonDocument>

#include <cstdio>

namespace master_commands {
namespace {

void print(FILE* stream, const QString& text) {
  const QByteArray b = text.toUtf8();
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stream);
}

// Adds the line that nothing was stored, so it belongs only on paths where no commit has taken
// place. Failures to open a CSV file print their own message instead.
int refuse(const QString& text) {
  print(stderr, text + QStringLiteral("\n아무것도 저장하지 않았습니다.\n"));
  return 1;
}

int usage() {
  print(stderr, QStringLiteral(
                    "usage: spc-db --config FILE limits set --char CHAR_ID [--test] (--last K | --from YYYY-MM-DD "
                    "--to YYYY-MM-DD) [--exclude-events] --reason TEXT --by USER_ID\n"
                    "       spc-db --config FILE limits list --char CHAR_ID [--test]\n"
                    "       spc-db --config FILE limits end --char CHAR_ID [--test] --reason TEXT --by USER_ID\n"
                    "       spc-db --config FILE chars export [--test] FILE.csv\n"
                    "       spc-db --config FILE chars import [--test] --by USER_ID --reason TEXT FILE.csv\n"));
  return 2;
}

// Options with a value, flags without one, and the operands, of args;
// nullopt when an option lacks its value or is not among `valued`/`flags`.
struct Options {
  // Keyed by the option as typed, dashes included: "--char", not "char".
  QHash<QString, QString> values;
  QStringList flags;
  QStringList operands;
};

// Goes through args once, from left to right. `set --char 7 --exclude-events` gives the operand
// set, the value 7 under --char and one flag.
std::optional<Options> options(const QStringList& args, const QStringList& valued, const QStringList& flags) {
  Options o;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& a = args.at(i);
    if (valued.contains(a)) {
      // A repeated option is refused too, so that neither of two values wins unnoticed.
      if (i + 1 >= args.size() || o.values.contains(a)) {
        return std::nullopt;
      }
      // The next word is taken whatever it looks like: in `--reason --by kim` the reason becomes
      // "--by" and kim an operand.
      o.values.insert(a, args.at(++i));
    } else if (flags.contains(a)) {
      o.flags << a;
    } else if (a.startsWith(QLatin1String("--"))) {
      // Only a double dash marks an unknown option; a word such as "-x" counts as an operand.
      return std::nullopt;
    } else {
      o.operands << a;
    }
  }
  return o;
}

SqlStore store_of(const AppConfig& cfg, const db_manager::TableSet& tables) {
  // The function keeps a reference to cfg, so the returned store must be used only while the
  // caller's cfg lives.
  return SqlStore([&cfg](int timeout) { return DbConnection::open(cfg.db, timeout); }, tables);
}

}  // namespace

int limits(const AppConfig& cfg, bool test, const QStringList& args) {
  const std::optional<Options> o =
      options(args, {QStringLiteral("--char"), QStringLiteral("--last"), QStringLiteral("--from"),
                     QStringLiteral("--to"), QStringLiteral("--reason"), QStringLiteral("--by")},
              {QStringLiteral("--exclude-events")});
  if (!o || o->operands.size() != 1) {
    return usage();
  }
  const QString action = o->operands.first();
  bool id_ok = false;
  // A missing --char gives an empty string, which toInt rejects like any other text that is no
  // number; both end in usage().
  const int char_id = o->values.value(QStringLiteral("--char")).toInt(&id_ok);
  if (!id_ok) {
    return usage();
  }
  const db_manager::TableSet tables = db_manager::table_set(cfg.db, test);
  try {
    if (action == QLatin1String("list")) {
      // Listing only reads, so it needs no transaction and is handled before the reason and the
      // user are looked at.
      DbConnection conn = DbConnection::open(cfg.db, 5);
      print(stdout, QString::fromUtf8(QJsonDocument(limit_sets_json(limit_sets::load(conn, tables, char_id)))
                                          .toJson(QJsonDocument::Indented)));
      return 0;
    }
    // Trimmed first, so a value of blanks counts as missing.
    const QString reason = o->values.value(QStringLiteral("--reason")).trimmed();
    const QString by = o->values.value(QStringLiteral("--by")).trimmed();
    if (action == QLatin1String("end")) {
      if (reason.isEmpty() || by.isEmpty()) {
        return refuse(QStringLiteral("사유(--reason)와 사용자(--by)를 입력하세요."));
      }
      DbConnection conn = DbConnection::open(cfg.db, 5);
      Transaction tx(conn);
      const LimitSet s = limit_sets::end(conn, tables, char_id, reason, by);
      tx.commit();
      print(stdout, QStringLiteral("특성 %1의 고정 관리한계(SET_ID %2)를 %3부터 해제했습니다.\n")
                        .arg(char_id)
                        .arg(s.set_id)
                        .arg(s.ended_at));
      return 0;
    }
    if (action != QLatin1String("set")) {
      return usage();
    }
    limit_sets::Baseline b;
    const bool by_last = o->values.contains(QStringLiteral("--last"));
    const bool by_dates = o->values.contains(QStringLiteral("--from")) || o->values.contains(QStringLiteral("--to"));
    // Equal means both ways of naming the baseline were given, or neither; exactly one is wanted.
    // `--last 25 --to ...` is refused as well, because one of the two dates is enough to set
    // by_dates.
    if (by_last == by_dates) {
      return usage();
    }
    if (by_last) {
      bool ok = false;
      b.last = o->values.value(QStringLiteral("--last")).toInt(&ok);
      if (!ok) {
        return usage();
      }
    } else {
      // With only one of the dates given, the other goes on as an empty string.
      b.from = o->values.value(QStringLiteral("--from"));
      b.to = o->values.value(QStringLiteral("--to"));
    }
    b.exclude_events = o->flags.contains(QStringLiteral("--exclude-events"));
    if (reason.isEmpty() || by.isEmpty()) {
      return refuse(QStringLiteral("사유(--reason)와 사용자(--by)를 입력하세요."));
    }
    SqlStore store = store_of(cfg, tables);
    // Read through the store's own connection before the transaction begins. create() below needs
    // the record itself, so an unknown CHAR_ID has to end here.
    const std::optional<CharRecord> c = store.load_char_record(char_id);
    if (!c) {
      return refuse(QStringLiteral("특성을 찾을 수 없습니다: CHAR_ID %1").arg(char_id));
    }
    DbConnection conn = DbConnection::open(cfg.db, 5);
    Transaction tx(conn);
    const LimitSet s = limit_sets::create(conn, tables, *c, b, reason, by);
    tx.commit();
    print(stdout, QString::fromUtf8(QJsonDocument(s.to_json()).toJson(QJsonDocument::Indented)));
    return 0;
  } catch (const SpcError& e) {
    return refuse(e.message());
  }
}

int chars(const AppConfig& cfg, bool test, const QStringList& args) {
  // No flags are known here, so any other word with a double dash ends in usage().
  const std::optional<Options> o = options(args, {QStringLiteral("--reason"), QStringLiteral("--by")}, {});
  if (!o || o->operands.size() != 2) {
    return usage();
  }
  const QString action = o->operands.at(0);
  const QString path = o->operands.at(1);
  const db_manager::TableSet tables = db_manager::table_set(cfg.db, test);
  try {
    if (action == QLatin1String("export")) {
      // An export changes nothing in the database, so --reason and --by are turned down rather
      // than ignored.
      if (!o->values.isEmpty()) {
        return usage();
      }
      DbConnection conn = DbConnection::open(cfg.db, 5);
      // Loaded before the file is opened: opening truncates it, and a failed query would otherwise
      // cost the user the previous export.
      const QList<char_master::MasterRow> rows = char_master::load_all(conn, tables);
      QFile out(path);
      if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        print(stderr, QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)\n").arg(path, out.errorString()));
        return 1;
      }
      out.write(char_master::write_csv(rows));
      print(stdout, QStringLiteral("특성 %1개를 %2에 썼습니다.\n").arg(rows.size()).arg(path));
      return 0;
    }
    if (action != QLatin1String("import")) {
      return usage();
    }
    const QString reason = o->values.value(QStringLiteral("--reason")).trimmed();
    const QString by = o->values.value(QStringLiteral("--by")).trimmed();
    if (reason.isEmpty() || by.isEmpty()) {
      return refuse(QStringLiteral("사유(--reason)와 사용자(--by)를 입력하세요."));
    }
    QFile in(path);
    if (!in.open(QIODevice::ReadOnly)) {
      print(stderr, QStringLiteral("파일을 읽을 수 없습니다: %1 (%2)\n").arg(path, in.errorString()));
      return 1;
    }
    char_master::Parsed parsed;
    try {
      // The whole file is parsed before a connection is opened, so a malformed one never reaches
      // the database. The inner catch adds the path to the message.
      parsed = char_master::parse_csv(in.readAll());
    } catch (const SpcError& e) {
      return refuse(QStringLiteral("%1: %2").arg(path, e.message()));
    }
    DbConnection conn = DbConnection::open(cfg.db, 5);
    Transaction tx(conn);
    // All rows share one transaction and a single commit. has_interval comes from the same parse
    // as the rows and must be passed along with them.
    const char_master::ChangeCount n = char_master::apply(conn, tables, parsed.rows, parsed.has_interval, by, reason);
    tx.commit();
    print(stdout, QStringLiteral("특성: %1개 추가, %2개 갱신, %3개 그대로 (변경 기록 %4건)\n")
                      .arg(n.added)
                      .arg(n.updated)
                      .arg(n.unchanged)
                      .arg(n.traces));
    return 0;
  } catch (const SpcError& e) {
    return refuse(e.message());
  }
}

}  // namespace master_commands
