#pragma once

#include "configuration/app_config.h"

#include <QString>

#include <optional>

class DbConnection;

// The Gage R&R studies: their list with status and progress, and the HTML
// report of a finished one (the page `study report --format html` writes).
namespace web_studies {

QString render_list(DbConnection& conn, const DatabaseConfig& db, bool test_set);

// The report of the finished study study_id, or null when there is no
// finished study of that id.
std::optional<QString> report(DbConnection& conn, const DatabaseConfig& db, bool test_set, qint64 study_id);

}  // namespace web_studies
