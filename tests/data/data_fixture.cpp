/*
 * Builds the surroundings of a database test and gives it ways to seed, break and inspect the
 * tables. SetUp creates the database, then the table names, then the store, because each step uses
 * the one before. The helpers open a connection per call beside the store's, so they see what the
 * store has committed and hold no lock on it between calls.
 */
#include "data_fixture.h"

#include "store/auth_manager.h"
#include "store/sql_store.h"

// GoogleTest picks this up when it prints a test parameter, so failures show the engine's name and
// not a number.
void PrintTo(Engine e, std::ostream* os) { *os << engine_name(e).toStdString(); }

void DataTest::SetUp() {
  db_ = TempDatabase::create(GetParam());
  tables_ = db_manager::table_set(db_->db(), true);
  store_ = new_store();
}

std::unique_ptr<DataStore> DataTest::new_store() const {
  const DatabaseConfig db = db_->db();
  // The configuration is copied into the lambda, so the store does not depend on the fixture's
  // local variable. Each call opens a new connection, which lets stores on different threads work
  // without sharing one.
  return std::make_unique<SqlStore>(
      [db](int login_timeout_s) { return DbConnection::open(db, login_timeout_s); }, tables_);
}

DbConnection DataTest::connection() const { return DbConnection::open(db_->db(), 5); }

// Null arguments are bound as typed NULLs. The target is NULL and the unit mm for every
// characteristic, which some tests check.
void DataTest::add_char(int char_id, const QString& group, const QString& name,
                        std::optional<double> usl, std::optional<double> lsl, const QString& active,
                        const QVariant& use_weight_ref, const QVariant& sample_size,
                        const QVariant& collect_type, const QString& type) {
  DbConnection c = connection();
  c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                        "COLLECT_TYPE, USL, LSL, TARGET_VAL, UNIT, USE_WEIGHT_REFERENCE, IS_ACTIVE) "
                        "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)")
             .arg(tables_.master),
         {char_id, group, type, name,
          sample_size.isNull() ? QVariant(QMetaType::fromType<int>()) : sample_size,
          collect_type.isNull() ? null_text() : collect_type, number_or_null(usl),
          number_or_null(lsl), null_number(), QStringLiteral("mm"),
          use_weight_ref.isNull() ? null_text() : use_weight_ref, active});
}

void DataTest::add_user(const QString& id, const QString& password, const QVariant& groups,
                        const QString& is_admin, const QString& is_active) {
  DbConnection c = connection();
  c.exec(QStringLiteral("INSERT INTO %1 (USER_ID, USER_NAME, PASSWORD, PRD_GRP_1, IS_ADMIN, "
                        "IS_ACTIVE) VALUES (?, ?, ?, ?, ?, ?)")
             .arg(tables_.user),
         {id, QStringLiteral("이름 ") + id, auth_manager::hash_password(password),
          groups.isNull() ? null_text() : groups, is_admin, is_active});
}

int DataTest::scalar(const QString& sql, const QVariantList& params) {
  // The value must fit an int. A query without a row gives -1, which cannot be mistaken for a
  // count of 0.
  DbConnection c = connection();
  QSqlQuery q = c.exec(sql, params);
  return q.next() ? q.value(0).toInt() : -1;
}

// The condition is pasted into the trigger as SQL and refers to the new row as NEW. The trigger is
// named after the table, so call this once per table in a test.
void DataTest::fail_inserts(const QString& table, const QString& condition) {
  DbConnection c = connection();
  if (GetParam() == Engine::Sqlite) {
    c.exec(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE INSERT ON %1 WHEN %2 "
                          "BEGIN SELECT RAISE(ABORT, 'insert refused by test'); END")
               .arg(table, condition));
  } else {
    const QString schema = db_->db().schema;
    // Drops the schema, since a trigger name cannot carry one: s.raw becomes raw.
    const QString bare = table.section(QLatin1Char('.'), 1);
    // PostgreSQL needs a function for the trigger to call. Returning NEW lets rows that do not
    // match the condition go in unchanged.
    c.exec(QStringLiteral("CREATE FUNCTION %1.fail_%2() RETURNS trigger LANGUAGE plpgsql AS $$ "
                          "BEGIN IF %3 THEN RAISE EXCEPTION 'insert refused by test'; END IF; "
                          "RETURN NEW; END $$")
               .arg(schema, bare, condition));
    c.exec(QStringLiteral("CREATE TRIGGER fail_%1 BEFORE INSERT ON %2 FOR EACH ROW "
                          "EXECUTE FUNCTION %3.fail_%1()")
               .arg(bare, table, schema));
  }
}
