// The study tables of SQL Server (created by the database administrator from
// db/mssql/schema.sql) against those the relay creates on SQLite and
// PostgreSQL: the relay's statements are the same on every engine, so every
// table needs the same columns and the keys that its refusals rely on.
#include "relay/grr_store.h"
#include "store/db_connection.h"
#include "support/temp_database.h"

#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QStringList>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

// Table name → its column names in order, for the study tables of a file.
QMap<QString, QStringList> study_tables(const QString& path, QString* text = nullptr) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << path.toStdString();
  const QString sql = QString::fromUtf8(f.readAll());
  if (text != nullptr) {
    *text = sql;
  }
  static const QRegularExpression table(
      QStringLiteral(R"(CREATE TABLE (?:IF NOT EXISTS )?(?:\{P\}\.|dbo\.)?(GRR_\w+)\{S\} \((.*?)\n\);)"),
      QRegularExpression::DotMatchesEverythingOption);
  static const QRegularExpression column(QStringLiteral(R"(^\s+([A-Z_]+)\s)"));
  static const QStringList not_columns{QStringLiteral("CONSTRAINT"), QStringLiteral("PRIMARY"),
                                       QStringLiteral("FOREIGN"), QStringLiteral("UNIQUE"),
                                       QStringLiteral("REFERENCES")};
  QMap<QString, QStringList> out;
  auto it = table.globalMatch(sql);
  while (it.hasNext()) {
    const auto m = it.next();
    QStringList cols;
    for (const QString& line : m.captured(2).split(QLatin1Char('\n'))) {
      const auto c = column.match(line);
      if (c.hasMatch() && !not_columns.contains(c.captured(1))) {
        cols << c.captured(1);
      }
    }
    out.insert(m.captured(1), cols);
  }
  return out;
}

TEST(GrrSchema, SqlServerTablesMatchTheRelaysOwn) {
  QString mssql_text;
  const auto mssql = study_tables(QStringLiteral(SPC_SOURCE_DIR "/db/mssql/schema.sql"), &mssql_text);
  const auto pg = study_tables(QStringLiteral(SPC_SOURCE_DIR "/relay/sql/postgresql.sql"));
  const auto lite = study_tables(QStringLiteral(SPC_SOURCE_DIR "/relay/sql/sqlite.sql"));
  ASSERT_EQ(pg.keys(), (QStringList{"GRR_MEASUREMENT", "GRR_OPERATOR", "GRR_STUDY"}));
  EXPECT_EQ(mssql, pg);
  EXPECT_EQ(lite, pg);
  // A second study with the same code, or a second value in a cell, must
  // be an integrity violation there too.
  EXPECT_TRUE(mssql_text.contains(QStringLiteral("UNIQUE (STUDY_CODE)")));
  EXPECT_TRUE(mssql_text.contains(QStringLiteral("UNIQUE (STUDY_ID, OPERATOR_ID, PART_NO, TRIAL_NO)")));
  EXPECT_TRUE(mssql_text.contains(QStringLiteral("PRIMARY KEY (STUDY_ID, OPERATOR_ID)")));
}

// Several relays started at once on a new database each create the study
// tables: every one of them must come up.
TEST(GrrSchema, CreatedByThreeRelaysAtOnceOnANewDatabase) {
  for (int round = 0; round < 3; ++round) {
    const auto db = TempDatabase::create(Engine::PostgreSql);
    constexpr int kRelays = 3;
    std::vector<std::string> errors(kRelays);
    std::vector<std::thread> relays;
    for (int i = 0; i < kRelays; ++i) {
      relays.emplace_back([&, i] {
        try {
          DbConnection c = DbConnection::open(db->db(), 5);
          grr_store::create_schema(c, db->db());
        } catch (const std::exception& e) {
          errors[static_cast<size_t>(i)] = e.what();
        }
      });
    }
    for (auto& t : relays) {
      t.join();
    }
    for (int i = 0; i < kRelays; ++i) {
      EXPECT_EQ(errors[static_cast<size_t>(i)], "") << "round " << round << ", relay " << i;
    }
  }
}

}  // namespace
