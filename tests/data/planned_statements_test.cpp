// Statements run again and again on one connection (a save's): the same
// answers as exec on every engine; on PostgreSQL prepared on the server
// from the second run on, and prepared again when the server lost them.
#include "data_fixture.h"

#include <QSqlQuery>

namespace {

class PlannedStatements : public DataTest {
 protected:
  // The master rows of group through exec_planned, by CHAR_ID.
  QList<int> ids(DbConnection& c, const QString& group, double usl_above) {
    QSqlQuery q = c.exec_planned(QStringLiteral("SELECT CHAR_ID FROM %1 WHERE PRD_GRP_1 = ? AND USL > ? "
                                                "AND CHAR_NAME <> '?' ORDER BY CHAR_ID")
                                     .arg(tables().master),
                                 {group, usl_above});
    QList<int> out;
    while (q.next()) {
      out.append(q.value(0).toInt());
    }
    return out;
  }
  int prepared(DbConnection& c) {
    if (c.engine() != Engine::PostgreSql) {
      return 0;
    }
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM pg_prepared_statements WHERE name LIKE 'spc_%'"));
    return q.next() ? q.value(0).toInt() : -1;
  }
};

TEST_P(PlannedStatements, AnswerAsExecAndArePreparedFromTheSecondRun) {
  add_char(1, QStringLiteral("DT"), QStringLiteral("a"), 10.0);
  add_char(2, QStringLiteral("DT"), QStringLiteral("b"), 20.0);
  add_char(3, QStringLiteral("AIO"), QStringLiteral("c"), 20.0);
  const bool pg = GetParam() == Engine::PostgreSql;
  DbConnection c = connection();
  EXPECT_EQ(ids(c, QStringLiteral("DT"), 5.0), (QList<int>{1, 2}));
  EXPECT_EQ(prepared(c), 0) << "one run is not prepared";
  EXPECT_EQ(ids(c, QStringLiteral("DT"), 15.0), (QList<int>{2}));
  EXPECT_EQ(prepared(c), pg ? 1 : 0);
  EXPECT_EQ(ids(c, QStringLiteral("AIO"), 5.0), (QList<int>{3}));
  EXPECT_EQ(prepared(c), pg ? 1 : 0) << "the same statement, prepared once";
  if (pg) {
    c.exec(QStringLiteral("DEALLOCATE ALL"));
  }
  EXPECT_EQ(ids(c, QStringLiteral("DT"), 5.0), (QList<int>{1, 2})) << "prepared again when the server lost it";
  EXPECT_EQ(prepared(c), pg ? 1 : 0);
  // A failing statement fails as exec does, with the server's reason.
  for (int i = 0; i < 2; ++i) {
    EXPECT_THROW(c.exec_planned(QStringLiteral("SELECT NO_SUCH_COLUMN FROM %1 WHERE CHAR_ID = ?").arg(tables().master),
                                {1}),
                 DbError);
  }
}

SPC_INSTANTIATE_ENGINES(PlannedStatements);

}  // namespace
