// spc-db: creates the SPC tables (live and _TEST) on the embedded SQLite
// database or on PostgreSQL, and optionally loads the demo data; lists the
// trail of replaced samples and account changes on any engine.
//
//   spc-db --config FILE create [--demo]
//   spc-db --config FILE audit [--test] [--since YYYY-MM-DD] [--format text|csv]
//   spc-db --config FILE codes import|export --kind cause|action [--test] FILE.csv
//   spc-db --config FILE limits set|list|end --char CHAR_ID [--test] ...
//   spc-db --config FILE chars export|import [--test] ... FILE.csv
#include "demo_data.h"
#include "master_commands.h"

#include "base/csv_field.h"
#include "configuration/app_config.h"
#include "store/audit_trail.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "store/db_schema.h"
#include "store/reason_code_csv.h"
#include "store/sql_store.h"

#include <QCoreApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

// Writes the UTF-8 bytes by their length, so Korean text comes out the same whatever the C locale
// is.
void print(FILE* stream, const QString& text) {
  const QByteArray b = text.toUtf8();
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stream);
}

// Returns the exit code as well as printing, so a caller can end with `return usage()`. 2 marks a
// wrong command line, 1 a command that was understood but failed.
int usage() {
  print(stderr, QStringLiteral("usage: spc-db --config FILE create [--demo]\n"
                               "       spc-db --config FILE audit [--test] [--since YYYY-MM-DD] "
                               "[--format text|csv]\n"
                               "       spc-db --config FILE codes import|export --kind cause|action [--test] "
                               "FILE.csv\n"
                               "       spc-db --config FILE limits set|list|end --char CHAR_ID [--test] ...\n"
                               "       spc-db --config FILE chars export|import [--test] ... FILE.csv\n"));
  return 2;
}

// Loads a list of causes or actions from a CSV file (every row checked
// before anything is written), or writes the list to one.
int codes(const AppConfig& cfg, bool test, const QString& direction, const QString& kind, const QString& path) {
  const db_manager::TableSet tables = db_manager::table_set(cfg.db, test);
  // The word for the messages only. main has let through just CAUSE and ACTION, so the second
  // branch can only mean an action.
  const QString name = kind == QLatin1String(ooc::CAUSE) ? QStringLiteral("원인") : QStringLiteral("조치");
  DbConnection conn = DbConnection::open(cfg.db, 5);
  if (direction == QLatin1String("export")) {
    // The store opens its own connections through this function, which holds cfg by reference; the
    // store must not outlive cfg. conn above serves the import alone.
    SqlStore store([&cfg](int timeout) { return DbConnection::open(cfg.db, timeout); }, tables);
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
      print(stderr, QStringLiteral("파일을 쓸 수 없습니다: %1 (%2)\n").arg(path, out.errorString()));
      return 1;
    }
    const QList<ReasonCode> list = store.load_reason_codes(kind, QString());
    out.write(reason_code_csv::write(list));
    // The path goes in last because chained arg() calls search the text put in before them: a "%3"
    // inside an earlier value would be taken for a place marker.
    print(stdout, QStringLiteral("%1 코드 %2개를 %3에 썼습니다.\n").arg(name).arg(list.size()).arg(path));
    return 0;
  }
  QFile in(path);
  if (!in.open(QIODevice::ReadOnly)) {
    print(stderr, QStringLiteral("파일을 읽을 수 없습니다: %1 (%2)\n").arg(path, in.errorString()));
    return 1;
  }
  QList<ReasonCode> list;
  try {
    // The inner catch is there to put the file's path before the message and to say that nothing
    // was stored. An error from the import further down goes to main's catch instead, which prints
    // the message alone.
    list = reason_code_csv::parse(in.readAll(), kind);
  } catch (const SpcError& e) {
    print(stderr, QStringLiteral("%1: %2\n아무것도 저장하지 않았습니다.\n").arg(path, e.message()));
    return 1;
  }
  const auto [added, updated] = reason_code_csv::import(conn, tables, list);
  print(stdout, QStringLiteral("%1 코드: %2개 추가, %3개 갱신\n").arg(name).arg(added).arg(updated));
  return 0;
}

// The trail of the live or the _TEST tables, oldest first.
int list_audit(const AppConfig& cfg, bool test, const QString& since, bool csv) {
  DbConnection conn = DbConnection::open(cfg.db, 5);
  const QList<audit_trail::Entry> trail =
      audit_trail::load(conn, db_manager::table_set(cfg.db, test), since);
  if (csv) {
    // The header comes out even for an empty trail, so a reader of the CSV finds its columns; the
    // "no records" line belongs to the text format. The fields below must keep this order.
    print(stdout, QStringLiteral("AUDIT_DT,KIND,ACTOR_ID,ACTION,SUBJECT,DETAIL\r\n"));
    for (const audit_trail::Entry& e : trail) {
      print(stdout, QStringList{csv::field(e.audit_dt), csv::text(e.kind), csv::text(e.actor_id),
                                csv::text(e.action), csv::text(e.subject), csv::text(e.detail)}
                            .join(QLatin1Char(',')) +
                        QStringLiteral("\r\n"));
    }
    return 0;
  }
  if (trail.isEmpty()) {
    print(stdout, QStringLiteral("기록이 없습니다.\n"));
    return 0;
  }
  for (const audit_trail::Entry& e : trail) {
    // Anything that is neither SAMPLE nor CHAR is worded as an account change, so a new kind of
    // entry needs its own branch here.
    const QString what = e.kind == QLatin1String("SAMPLE")
                             ? QStringLiteral("측정 삭제(%1) GROUP_ID %2").arg(e.action, e.subject)
                         : e.kind == QLatin1String("CHAR") ? QStringLiteral("특성 %1 CHAR_ID %2").arg(e.action, e.subject)
                                                          : QStringLiteral("계정 %1 %2").arg(e.action, e.subject);
    // One arg() call with all four strings fills the places in a single pass. A detail that itself
    // contains "%1" is therefore printed as it stands, which chained calls would not ensure.
    print(stdout, QStringLiteral("%1  %2  %3  %4\n")
                      .arg(e.audit_dt, e.actor_id.isEmpty() ? QStringLiteral("-") : e.actor_id, what,
                           e.detail));
  }
  return 0;
}

}  // namespace

// Reads the arguments in one pass, then branches in three steps: limits and chars go to
// master_commands with their words unparsed, codes is checked and run next, and what remains must
// be create or audit. Each branch checks its command line before it loads the configuration, and
// calls db_manager::init before it asks for a table set or a connection; keep that order in a new
// command.
int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString config_file;
  bool demo = false;
  bool test = false;
  QString since;
  QString format = QStringLiteral("text");
  QString command;
  QString kind;
  QStringList operands;
  for (int i = 0; i < args.size(); ++i) {
    // Worked out anew for each argument, since the command word may come after --config. From then
    // on only --config and --test are taken here. `limits set --char 7 --test` leaves the operands
    // set, --char, 7 and sets test; a --char before the command word ends in usage().
    const bool master = command == QLatin1String("limits") || command == QLatin1String("chars");
    // An option that is the last word has no value and matches no option branch. It then falls
    // through to usage(), or, after limits or chars, into the operands, where options() turns it
    // down.
    if (args[i] == QLatin1String("--config") && i + 1 < args.size()) {
      config_file = args[++i];
    } else if (args[i] == QLatin1String("--test")) {
      test = true;
    } else if (master) {
      operands << args[i];  // the command's own options
    } else if (args[i] == QLatin1String("--demo")) {
      demo = true;
    } else if (args[i] == QLatin1String("--since") && i + 1 < args.size()) {
      since = args[++i];
    } else if (args[i] == QLatin1String("--format") && i + 1 < args.size()) {
      format = args[++i];
    } else if (args[i] == QLatin1String("--kind") && i + 1 < args.size()) {
      // The usage text spells the kinds in lower case, while the check further down compares
      // exactly with ooc::CAUSE and ooc::ACTION.
      kind = args[++i].toUpper();
    } else if (command.isEmpty() && !args[i].startsWith(QLatin1Char('-'))) {
      // The first word without a dash is the command. A second one is accepted only for codes (and
      // for limits and chars above); `create extra` ends in usage().
      command = args[i];
    } else if (command == QLatin1String("codes") && !args[i].startsWith(QLatin1Char('-'))) {
      operands << args[i];
    } else {
      return usage();
    }
  }
  if (command == QLatin1String("limits") || command == QLatin1String("chars")) {
    if (config_file.isEmpty()) {
      return usage();
    }
    try {
      const AppConfig cfg = app_config::load(config_file);
      db_manager::init(cfg);
      return command == QLatin1String("limits") ? master_commands::limits(cfg, test, operands)
                                                : master_commands::chars(cfg, test, operands);
    } catch (const SpcError& e) {
      print(stderr, e.message() + QLatin1Char('\n'));
      return 1;
    }
  }
  const bool create = command == QLatin1String("create");
  const bool audit = command == QLatin1String("audit");
  const bool code_list = command == QLatin1String("codes");
  if (code_list) {
    // The two operands are the direction and the file, in that order. The size is tested first, so
    // operands[0] is read only when it exists.
    if (config_file.isEmpty() || operands.size() != 2 ||
        (operands[0] != QLatin1String("import") && operands[0] != QLatin1String("export")) ||
        (kind != QLatin1String(ooc::CAUSE) && kind != QLatin1String(ooc::ACTION)) || demo || !since.isEmpty()) {
      return usage();
    }
    try {
      const AppConfig cfg = app_config::load(config_file);
      db_manager::init(cfg);
      return codes(cfg, test, operands[0], kind, operands[1]);
    } catch (const SpcError& e) {
      print(stderr, e.message() + QLatin1Char('\n'));
      return 1;
    }
  }
  // create refuses --test because it always prepares both the live and the _TEST tables; --since
  // has a meaning for audit only, --demo for create only.
  if (config_file.isEmpty() || (!create && !audit) || (create && (test || !since.isEmpty())) ||
      (audit && demo) || (format != QLatin1String("text") && format != QLatin1String("csv"))) {
    return usage();
  }
  // Checks the calendar as well as the form, so a 30 February is refused. This happens before the
  // configuration is read; an empty since means that no start was given.
  if (!since.isEmpty() && !QDate::fromString(since, QStringLiteral("yyyy-MM-dd")).isValid()) {
    print(stderr, QStringLiteral("날짜는 YYYY-MM-DD 형식이어야 합니다: %1\n").arg(since));
    return 2;
  }

  try {
    const AppConfig cfg = app_config::load(config_file);
    db_manager::init(cfg);
    if (audit) {
      return list_audit(cfg, test, since, format == QLatin1String("csv"));
    }
    if (cfg.db.engine == Engine::Sqlite) {
      // SQLite refuses to open a missing file through the normal route (so
      // that a wrong path is reported instead of creating an empty
      // database); creating the database is the one place where it is made.
      db_schema::create_sqlite_file(cfg.db.path);
    }
    DbConnection conn = DbConnection::open(cfg.db, 5);
    db_schema::create(conn, cfg.db);
    db_schema::create_studies(conn, cfg.db);
    print(stdout, QStringLiteral("테이블 준비 완료 (%1, 실 테이블과 _TEST 테이블)\n")
                      .arg(engine_name(cfg.db.engine)));
    if (demo) {
      // Made once, ahead of the loop, so both table sets are offered the same accounts and
      // passwords and one printed list serves for both.
      const QList<demo_data::DemoAccount> accounts = demo_data::new_accounts();
      QList<demo_data::DemoAccount> created;
      // This test hides the outer one, which is false here since create refuses --test.
      for (bool test : {false, true}) {
        const auto set = db_manager::table_set(cfg.db, test);
        const auto made = demo_data::load(conn, set, accounts);
        // Keeps the first list that is not empty. If the live set already held characteristics,
        // load returns nothing for it and the accounts made in the _TEST set are shown; created
        // stays empty only when neither set gave any.
        if (created.isEmpty()) {
          created = made;
        }
      }
      if (created.isEmpty()) {
        print(stdout, QStringLiteral("데모 데이터가 이미 있어 그대로 둡니다.\n"));
      } else {
        print(stdout, QStringLiteral("\n데모 데이터를 넣었습니다. 데모 계정 "
                                     "(비밀번호는 지금 한 번만 표시됩니다):\n"));
        // The passwords were generated in this run, so this output is where the user gets to read
        // them.
        for (const auto& a : created) {
          print(stdout, QStringLiteral("  %1  아이디: %2  비밀번호: %3\n")
                            .arg(a.is_admin ? QStringLiteral("관리자") : QStringLiteral("작업자"),
                                 a.user_id, a.password));
        }
        print(stdout, QStringLiteral("\n"));
      }
    }
  } catch (const SpcError& e) {
    print(stderr, e.message() + QLatin1Char('\n'));
    return 1;
  }
  return 0;
}
