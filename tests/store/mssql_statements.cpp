// Writes the statements the data services send to SQL Server, each once, in
// the order first sent, as a JSON array of strings:
//
//   spc_mssql_statements DEMO.db OUT.json
//
// The services run as on the mssql engine over MssqlRehearsalDriver, on a
// copy of a database made by `spc-db create --demo`, through the
// operator's and the administrator's calls. Exits 1 when a call failed
// (a statement SQLite could not run in its translated form, or a store
// fault), naming it.
#include "base/spc_error.h"
#include "store/db_manager.h"
#include "store/ooc_records.h"
#include "store/request_ledger.h"
#include "store/sql_store.h"
#include "support/mssql_rehearsal.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 3) {
    std::fprintf(stderr, "usage: spc_mssql_statements DEMO.db OUT.json\n");
    return 2;
  }
  QTemporaryDir dir;
  const QString db_path = dir.filePath(QStringLiteral("demo.db"));
  if (!QFile::copy(QString::fromLocal8Bit(argv[1]), db_path)) {
    std::fprintf(stderr, "cannot copy %s\n", argv[1]);
    return 2;
  }

  QStringList statements;
  const auto sink = [&statements](const QString& s) {
    if (!statements.contains(s)) {
      statements << s;
    }
  };
  QSqlDatabase sqlite = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("rehearsal"));
  sqlite.setDatabaseName(db_path);
  if (!sqlite.open() || !sqlite.exec(QStringLiteral("PRAGMA foreign_keys = ON")).isActive()) {
    std::fprintf(stderr, "cannot open %s\n", qUtf8Printable(db_path));
    return 2;
  }
  DatabaseConfig cfg;
  cfg.engine = Engine::MsSql;
  SqlStore store(
      [&](int) { return DbConnection::adopt(new MssqlRehearsalDriver(sqlite, sink), Engine::MsSql); },
      db_manager::table_set(cfg, false), QStringLiteral("capture"));

  int failures = 0;
  const auto step = [&failures](const char* name, const std::function<void()>& call) {
    try {
      call();
    } catch (const std::exception& e) {
      ++failures;
      std::fprintf(stderr, "%s: %s\n", name, qUtf8Printable(error_text(e)));
    }
  };
  const auto id = [] { return request_ledger::new_id(); };
  const QString user = QStringLiteral("capture01");
  const QString pw = QStringLiteral("pw-1234!");

  step("load_char_master", [&] { store.load_char_master(QStringLiteral("DT")); });
  step("load_char_record", [&] { store.load_char_record(101); });
  step("find_all_char_ids_by_name",
       [&] { store.find_all_char_ids_by_name(QStringLiteral("[1공정] 체결 토크")); });
  step("register_user", [&] {
    store.register_user(user, QStringLiteral("캡처"), pw, QStringLiteral("DT"), QStringLiteral("N"), id());
  });
  step("authenticate", [&] { store.authenticate(user, pw); });
  step("check_password", [&] { store.check_password(user, pw); });
  step("reset_password", [&] { store.reset_password(user, QStringLiteral("pw-5678!"), id()); });
  step("update_user_status", [&] { store.update_user_status(user, QStringLiteral("N"), id()); });
  step("get_all_users", [&] { store.get_all_users(); });

  const QVariantList in_spec = {10.1, 10.0, 9.9, 10.2, 10.0};
  const QVariantList out_of_spec = {13.0, 13.1, 12.9, 13.2, 13.0};
  // (A request id sent again is recognised by the unique key's violation,
  // whose SQLSTATE only an ODBC driver reports: that path is not taken here.)
  step("save_measurement", [&] {
    store.save_measurement(101, QStringLiteral("DT"), user, in_spec, {}, QStringLiteral("메모"), std::nullopt, id());
  });
  step("save_measurement (out of specification)", [&] {
    store.save_measurement(101, QStringLiteral("DT"), user, out_of_spec, QStringLiteral("LOT-1"), {},
                           std::nullopt, id());
  });
  QList<TodayRecord> today;
  step("load_today_records", [&] { today = store.load_today_records(101); });
  step("load_today_cycles", [&] { store.load_today_cycles(101); });
  step("load_recent_samples", [&] { store.load_recent_samples(101, 10); });
  // The two samples just stored: in specification (its representative value
  // below 12) and out of it.
  qint64 in_group = 0;
  qint64 out_group = 0;
  for (const TodayRecord& r : today) {
    if (r.group_id && r.rep_val) {
      (*r.rep_val < 12.0 ? in_group : out_group) = *r.group_id;
    }
  }

  step("load_reason_codes", [&] { store.load_reason_codes(QLatin1String(ooc::CAUSE), QStringLiteral("DT")); });
  step("save_reason_code", [&] {
    store.save_reason_code({QLatin1String(ooc::CAUSE), QStringLiteral("C99"), QStringLiteral("캡처 원인"), true, {}},
                           id());
  });
  QList<OocEvent> open;
  step("load_open_events", [&] { open = store.load_open_events(101); });
  step("record_event", [&] {
    if (open.isEmpty()) {
      throw SpcError(QStringLiteral("no open event after an out-of-specification sample"));
    }
    store.record_event(open.first().event_id, QStringLiteral("C99"), QStringLiteral("A01"),
                       QStringLiteral("캡처"), id());
  });
  step("open_event", [&] { store.open_event(out_group, 101, QStringLiteral("SPEC"), {1}, id()); });
  step("load_events", [&] { store.load_events(101, 0); });

  step("find_cycle_index", [&] { store.find_cycle_index(101, in_group); });
  step("save_replacing",
       [&] { store.save_replacing(101, QStringLiteral("DT"), user, in_spec, {}, {}, in_group, id()); });
  step("delete_cycle_record",
       [&] { store.delete_cycle_record(101, QStringLiteral("DT"), 0, std::nullopt, id()); });
  step("fetch_reference", [&] { store.fetch_reference(QStringLiteral("P-100"), 106); });
  step("save_measurement_with_reference", [&] {
    store.save_measurement_with_reference(106, QStringLiteral("DT"), user, QStringLiteral("P-100"),
                                          {0.1, 0.0, -0.1, 0.2, 0.0}, {}, {}, id());
  });

  QFile out(QString::fromLocal8Bit(argv[2]));
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
    std::fprintf(stderr, "cannot write %s\n", argv[2]);
    return 2;
  }
  out.write(QJsonDocument(QJsonArray::fromStringList(statements)).toJson());
  std::printf("%lld statements, %d failed calls\n", static_cast<long long>(statements.size()), failures);
  return failures == 0 ? 0 : 1;
}
