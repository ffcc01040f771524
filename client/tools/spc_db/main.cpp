// spc-db: creates the SPC tables (live and _TEST) on the embedded SQLite
// database or on PostgreSQL, and optionally loads the demo data.
//
//   spc-db --config FILE create [--demo]
#include "demo_data.h"

#include "core/app_config.h"
#include "core/db_connection.h"
#include "core/db_manager.h"
#include "core/db_schema.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cstdio>

namespace {

void print(FILE* stream, const QString& text) {
  const QByteArray b = text.toUtf8();
  std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stream);
}

int usage() {
  print(stderr, QStringLiteral("usage: spc-db --config FILE create [--demo]\n"));
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  QStringList args = app.arguments().mid(1);
  QString config_file;
  bool demo = false;
  QString command;
  for (int i = 0; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--config") && i + 1 < args.size()) {
      config_file = args[++i];
    } else if (args[i] == QLatin1String("--demo")) {
      demo = true;
    } else if (command.isEmpty() && !args[i].startsWith(QLatin1Char('-'))) {
      command = args[i];
    } else {
      return usage();
    }
  }
  if (config_file.isEmpty() || command != QLatin1String("create")) {
    return usage();
  }

  try {
    const AppConfig cfg = app_config::load(config_file);
    db_manager::init(cfg);
    if (cfg.db.engine == Engine::Sqlite) {
      // SQLite refuses to open a missing file through the normal route (so
      // that a wrong path is reported instead of creating an empty
      // database); creating the database is the one place where it is made.
      db_schema::create_sqlite_file(cfg.db.path);
    }
    DbConnection conn = DbConnection::open(cfg.db, 5);
    db_schema::create(conn, cfg.db);
    print(stdout, QStringLiteral("테이블 준비 완료 (%1, 실 테이블과 _TEST 테이블)\n")
                      .arg(engine_name(cfg.db.engine)));
    if (demo) {
      const QList<demo_data::DemoAccount> accounts = demo_data::new_accounts();
      QList<demo_data::DemoAccount> created;
      for (bool test : {false, true}) {
        const auto set = db_manager::table_set(cfg.db, test);
        const auto made = demo_data::load(conn, set, accounts);
        if (created.isEmpty()) {
          created = made;
        }
      }
      if (created.isEmpty()) {
        print(stdout, QStringLiteral("데모 데이터가 이미 있어 그대로 둡니다.\n"));
      } else {
        print(stdout, QStringLiteral("\n데모 데이터를 넣었습니다. 데모 계정 "
                                     "(비밀번호는 지금 한 번만 표시됩니다):\n"));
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
