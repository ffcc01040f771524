#pragma once

#include "configuration/app_config.h"

#include <QTemporaryDir>

#include <memory>

// A fresh, empty database with the SPC tables (live and _TEST) for one
// test: a SQLite file in a temporary folder, or a schema of its own on the
// throwaway PostgreSQL cluster that the test command starts (host and port
// from SPC_TEST_PG_HOST / SPC_TEST_PG_PORT). Dropped again at the end.
class TempDatabase {
 public:
  static std::unique_ptr<TempDatabase> create(Engine engine);
  ~TempDatabase();

  const DatabaseConfig& db() const { return db_; }
  // A complete configuration around this database.
  AppConfig app_config(bool test_mode = true) const;

 private:
  TempDatabase() = default;
  QTemporaryDir dir_;
  DatabaseConfig db_;
};

// The PostgreSQL cluster's connection settings (database and schema not
// set). Throws SpcError with a hint when the cluster is not running.
DatabaseConfig test_cluster_config();
