#include "store/data_store.h"

#include "base/spc_error.h"
#include "store/request_ledger.h"

QList<GroupSaveResult> DataStore::save_measurement_all_groups(const QString& char_name,
                                                              const QString& worker_id,
                                                              const QVariantList& values,
                                                              const QString& lot_no,
                                                              const QString& memo,
                                                              QMap<QString, QString>* request_ids) {
  const QList<CharGroup> pairs = find_all_char_ids_by_name(char_name);
  if (pairs.isEmpty()) {
    throw SpcError(QStringLiteral("CHAR_NAME '%1' 에 해당하는 특성이 없습니다.").arg(char_name));
  }
  verdicts_.clear();
  QMap<QString, QString> own_ids;
  QMap<QString, QString>& ids = request_ids != nullptr ? *request_ids : own_ids;
  QList<GroupSaveResult> out;
  for (const CharGroup& p : pairs) {
    QString& id = ids[p.prd_grp_1];
    if (id.isEmpty()) {
      id = request_ledger::new_id();
    }
    const auto [rep, lot] =
        save_measurement(p.char_id, p.prd_grp_1, worker_id, values, lot_no, memo, std::nullopt, id);
    out.append({rep, lot, p.prd_grp_1, p.char_id});
    verdicts_.insert(p.char_id, last_verdict());
  }
  return out;
}
