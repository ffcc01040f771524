/*
 * Routes one operator sample to the save its characteristic needs and gathers the result into a
 * single SaveOutcome. The saves themselves are virtual calls, so the same routing serves each kind
 * of store. The all-groups save runs one ordinary save per product group and files each verdict by
 * CHAR_ID, which save_sample reads back afterwards.
 */
#include "store/data_store.h"

#include "base/spc_error.h"
#include "store/request_ledger.h"

const QStringList ALL_GROUP_CHAR_NAMES = {QStringLiteral("[4공정] 네트워크 응답 변동성 (Jitter)")};

SaveOutcome DataStore::save_sample(const SampleRequest& r) {
  const CharRecord& c = r.characteristic;
  SaveOutcome out;
  if (r.replaces) {
    // Tested first, so a re-measure stays with the chosen group even for a characteristic that
    // otherwise uses a reference weight or saves to all groups.
    const auto [rep, lot] = save_replacing(c.char_id, r.prd_grp_1, r.worker_id, r.values, r.lot_no, r.memo,
                                           *r.replaces, r.request_id);
    out.rep_val = rep;
    out.lot_no = lot;
  } else if (c.use_weight_ref) {
    if (r.prod.trimmed().isEmpty()) {
      throw SpcError(QStringLiteral("제품품번(PROD)을 입력하세요."));
    }
    const ReferenceSaveResult saved = save_measurement_with_reference(c.char_id, r.prd_grp_1, r.worker_id, r.prod,
                                                                      r.values, r.lot_no, r.memo, r.request_id);
    out.rep_val = saved.rep_val;
    out.lot_no = saved.lot_no;
    out.reference = saved;
  } else if (saves_to_all_groups(c)) {
    out.groups = save_measurement_all_groups(c.char_name, r.worker_id, r.values, r.lot_no, r.memo,
                                             r.group_request_ids.get());
    // Once one group's save was kept, the later ones queue behind it: the
    // last group tells whether any was. The verdict is that of the
    // characteristic on screen (each group's sample has its own, and its
    // own event); each group's save had a request id of its own.
    out.rep_val = out.groups.first().rep_val;
    // first() needs a non-empty list: save_measurement_all_groups throws when no group matches.
    out.lot_no = out.groups.first().lot_no;
  } else {
    const auto [rep, lot] =
        save_measurement(c.char_id, r.prd_grp_1, r.worker_id, r.values, r.lot_no, r.memo, std::nullopt, r.request_id);
    out.rep_val = rep;
    out.lot_no = lot;
  }
  const bool all_groups = !out.groups.isEmpty();
  out.kept = kept_locally();
  out.request_id = all_groups ? QString() : r.request_id;
  out.verdict = all_groups ? group_verdict(c.char_id) : last_verdict();
  if (out.verdict) {
    out.group_id = out.verdict->group_id;
  }
  return out;
}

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
  // Cleared only once groups are found; after a failure midway, the map holds just the groups
  // saved in this run.
  verdicts_.clear();
  QMap<QString, QString> own_ids;
  QMap<QString, QString>& ids = request_ids != nullptr ? *request_ids : own_ids;
  QList<GroupSaveResult> out;
  for (const CharGroup& p : pairs) {
    // A reference into the caller's map, so a new id is kept there before the save can throw. If
    // the second of three groups fails, a retry resends the first two under their old ids and
    // makes one only for the third.
    QString& id = ids[p.prd_grp_1];
    if (id.isEmpty()) {
      id = request_ledger::new_id();
    }
    const auto [rep, lot] =
        save_measurement(p.char_id, p.prd_grp_1, worker_id, values, lot_no, memo, std::nullopt, id);
    out.append({rep, lot, p.prd_grp_1, p.char_id});
    // Read before the next pass, whose save replaces last_verdict().
    verdicts_.insert(p.char_id, last_verdict());
  }
  return out;
}
