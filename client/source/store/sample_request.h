#pragma once

#include "store/records.h"
#include "store/sample_verdict.h"

#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantList>

#include <memory>
#include <optional>

// An operator's sample as the window hands it to the store, and what the
// store made of it (DataStore::save_sample). The store chooses how the
// sample is stored: against the product's reference weight, for every
// product group at once, or for the chosen group.

// Characteristics of these exact names are saved to every product group
// whose active master holds one of that name, whichever group is chosen.
extern const QStringList ALL_GROUP_CHAR_NAMES;
bool saves_to_all_groups(const CharRecord& c);

struct SampleRequest {
  CharRecord characteristic;  // as loaded from the master
  QString prd_grp_1;          // the chosen product group
  QString worker_id;
  QVariantList values;
  QString lot_no;
  QString memo;
  QString prod;  // the product number, for a weight reference
  // GROUP_ID of today's sample this one replaces (a re-measure, in the
  // save's transaction); none for a new sample.
  std::optional<qint64> replaces;
  // One id per operator action. A save to every product group keeps one id
  // per group in group_request_ids instead, filled as the groups are saved:
  // handing the same map in again after a failure partway stores only the
  // groups still missing.
  QString request_id;
  std::shared_ptr<QMap<QString, QString>> group_request_ids;
};

// A sample the station kept while its route was down, as the route stored
// it when the outbox forwarded it.
struct ForwardedSample {
  QString request_id;
  int char_id = 0;
  double rep_val = 0.0;
  std::optional<SampleVerdict> verdict;  // none from a relay that does not judge
};

struct SaveOutcome {
  double rep_val = 0.0;
  QString lot_no;
  qint64 group_id = 0;  // 0 when not known (kept at the station, or a relay that does not say)
  // The store's verdict on the sample (of the characteristic on screen, for
  // a save to every group); none when kept, or from a relay that does not judge.
  std::optional<SampleVerdict> verdict;
  bool kept = false;  // kept in the station's outbox, not stored yet
  QString request_id;  // the save's request id (the outbox keeps it under that id)
  std::optional<ReferenceSaveResult> reference;
  QList<GroupSaveResult> groups;  // a save to every group: one per group, in the store's order
};
