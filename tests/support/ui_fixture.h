#pragma once

#include "configuration/app_config.h"
#include "store/auth_manager.h"
#include "store/data_store.h"
#include "store/db_manager.h"
#include "store/store_client.h"
#include "ui/navigator.h"
#include "support/temp_database.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <optional>
#include <vector>

// Readable QString values in assertion messages.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

// A fresh SQLite database made the run's database, a store on it (direct
// route) and a session for the windows, an instruments.json of the test's
// own, and helpers to seed accounts and the characteristic master. Every top-level window left open is closed and
// deleted after the test.
class UiTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Re-initialises the run's configuration on the same database, with a
  // new store on it (earlier stores stay alive for the windows that use
  // them).
  void configure(bool test_mode, std::optional<QString> initial_password);

  // A new store client on the same database whose route stores a
  // re-measure as a save and a deletion (as against a relay that does not
  // offer it in one transaction); the windows opened next use it.
  void use_route_without_one_transaction_remeasure();

  // What the windows are given: the store client on the test database and
  // the session (the store itself is for seeding and checking in tests).
  // store() is used on the test's thread; client() runs the same database
  // on its worker, as the program does.
  DataStore& store() { return *stores_.back(); }
  StoreClient& client() { return *clients_.back(); }
  navigator::Run run() { return run_on(client()); }
  // The run's context with another store client (a relay's, say).
  RunContext run_on(StoreClient& c) { return {db_manager::config(), c, session_}; }
  auth_manager::Session& session() { return session_; }

  void add_user(const QString& id, const QString& password, const QVariant& groups,
                const QString& is_admin = QStringLiteral("N"),
                const QString& is_active = QStringLiteral("Y"));
  void add_char(int char_id, const QString& group, const QString& type, const QString& name,
                int sample_size, bool use_weight_ref = false,
                std::optional<double> usl = 10.0, std::optional<double> lsl = 0.0,
                const QString& unit = QStringLiteral("mm"));
  // Logs the account in through the store and fills the session, as the
  // login window does.
  void login(const QString& id, const QString& password);

  void write_instruments(const QJsonArray& instruments);
  static QJsonObject instrument(const QString& id, const QString& name, const QString& driver,
                                const QString& port = QString());

  QString text_of(const QString& sql, const QVariantList& params = {});

  // The one visible top-level window of type T, or null.
  template <typename T>
  static T* visible_window() {
    T* found = nullptr;
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* t = qobject_cast<T*>(w); t != nullptr && t->isVisible()) {
        EXPECT_EQ(found, nullptr) << "more than one visible window of this type";
        found = t;
      }
    }
    return found;
  }

  std::unique_ptr<TempDatabase> db_;
  std::vector<std::unique_ptr<DataStore>> stores_;
  std::vector<std::unique_ptr<StoreClient>> clients_;
  auth_manager::Session session_;
  QTemporaryDir config_dir_;
};

// The colours the style sheet draws w in: its background and its text
// (#rrggbb).
QString background_of(QWidget* w);
QString text_colour_of(QWidget* w);

// Lets posted deletions and queued signals run.
void process_events();
