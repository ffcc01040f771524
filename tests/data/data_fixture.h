#pragma once

#include "store/data_store.h"
#include "store/db_connection.h"
#include "store/db_manager.h"
#include "support/temp_database.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

void PrintTo(Engine e, std::ostream* os);

// A fresh database on one engine with a SQL store on its _TEST tables (a
// new connection per operation, as the client's direct route works), and
// helpers to seed and inspect it.
class DataTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override;

  // The store under test.
  DataStore& store() { return *store_; }
  // Another client's store on the same database and tables (one per thread).
  std::unique_ptr<DataStore> new_store() const;
  const db_manager::TableSet& tables() const { return tables_; }
  // A new connection of the test's own, beside the store's.
  DbConnection connection() const;

  void add_char(int char_id, const QString& group, const QString& name,
                std::optional<double> usl = 10.0, std::optional<double> lsl = 0.0,
                const QString& active = QStringLiteral("Y"),
                const QVariant& use_weight_ref = QStringLiteral("N"),
                const QVariant& sample_size = 5, const QVariant& collect_type = QStringLiteral("AUTO"),
                const QString& type = QStringLiteral("PROCESS"));
  void add_user(const QString& id, const QString& password, const QVariant& groups,
                const QString& is_admin, const QString& is_active);

  int scalar(const QString& sql, const QVariantList& params = {});
  // Makes every INSERT into table fail while condition holds on NEW.
  void fail_inserts(const QString& table, const QString& condition);

  std::unique_ptr<TempDatabase> db_;

 private:
  db_manager::TableSet tables_;
  std::unique_ptr<DataStore> store_;
};

// All engines the tests run on.
#define SPC_INSTANTIATE_ENGINES(suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Engines, suite,                                              \
                           ::testing::Values(Engine::Sqlite, Engine::PostgreSql),       \
                           [](const ::testing::TestParamInfo<Engine>& i) {              \
                             return engine_name(i.param).toStdString();                 \
                           })
