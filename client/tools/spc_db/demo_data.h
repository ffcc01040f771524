#pragma once

#include <QString>
#include <QStringList>

class DbConnection;
namespace db_manager {
struct TableSet;
}

namespace demo_data {

struct DemoAccount {
  QString user_id;
  QString user_name;
  QString password;  // generated, shown once
  bool is_admin;
};

// Fills one table set with the demo characteristics and accounts, unless it
// already holds characteristics. Returns the accounts it created (empty when
// it left the set alone).
QList<DemoAccount> load(DbConnection& conn, const db_manager::TableSet& tables,
                        const QList<DemoAccount>& accounts);

// Accounts with freshly generated passwords.
QList<DemoAccount> new_accounts();

}  // namespace demo_data
