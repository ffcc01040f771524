/*
 * Gives each fault test a new database holding one characteristic and no samples, so that stored
 * samples can be counted exactly. SetUp needs its order: the table names come from the database,
 * and the insert needs the names. A subclass with its own SetUp must call this one first.
 */
#pragma once

#include "store/db_connection.h"
#include "store/db_manager.h"
#include "support/temp_database.h"

#include <QSqlQuery>

#include <gtest/gtest.h>

#include <memory>

// A fresh database on one engine with characteristic 8 of group DT (one
// value, limits 0 to 10), for the fault tests.
class FaultTest : public ::testing::TestWithParam<Engine> {
 protected:
  void SetUp() override {
    db_ = TempDatabase::create(GetParam());
    tables_ = db_manager::table_set(db_->db(), true);
    DbConnection c = DbConnection::open(db_->db(), 5);
    c.exec(QStringLiteral("INSERT INTO %1 (CHAR_ID, PRD_GRP_1, CHAR_TYPE, CHAR_NAME, SAMPLE_SIZE, "
                          "COLLECT_TYPE, USL, LSL, UNIT, IS_ACTIVE) VALUES (8, 'DT', 'PROCESS', 'x', 1, "
                          "'MANUAL', 10, 0, 'mm', 'Y')")
               .arg(tables_.master));
  }

  // Stored samples.
  int samples() {
    // Counts through a new connection, so uncommitted rows stay out; -1 means the query gave no
    // row.
    DbConnection c = DbConnection::open(db_->db(), 5);
    QSqlQuery q = c.exec(QStringLiteral("SELECT COUNT(*) FROM %1").arg(tables_.raw));
    return q.next() ? q.value(0).toInt() : -1;
  }

  std::unique_ptr<TempDatabase> db_;
  db_manager::TableSet tables_;
};

// Runs the suite once per engine, with the engine's name as test suffix.
#define SPC_FAULT_ENGINES(suite)                                                               \
  INSTANTIATE_TEST_SUITE_P(Engines, suite, ::testing::Values(Engine::Sqlite, Engine::PostgreSql), \
                           [](const ::testing::TestParamInfo<Engine>& i) {                     \
                             return engine_name(i.param).toStdString();                        \
                           })
