#pragma once

#include "store/records.h"

#include <QString>
#include <QVariantList>

#include <functional>
#include <optional>

class InstrumentSession;
class QObject;
class QWidget;
class StoreClient;

// What an input layout uses of the window that holds it. The layouts depend
// on this, never on the window itself. Every member is called on the UI
// thread, and every callback runs there.
//
// Nothing here waits on the store: a save, and the chart reload before its
// verdict, run on the store client's worker and answer later through the
// event loop. A layout shows that it waits, keeps its save control disabled
// until the answer came, and guards its callbacks itself (they are dropped
// when their receiver is gone).
class InputHost {
 public:
  virtual ~InputHost() = default;

  // The characteristic being measured, or none.
  virtual const std::optional<CharRecord>& cur_char() const = 0;
  // The window's instrument: an automatic layout starts and stops its runs
  // here and ends them when the session lets go of its driver.
  virtual InstrumentSession& session() = 0;
  // The store client the window works on: the layouts load and delete
  // through it (StoreClient::call).
  virtual StoreClient& store() = 0;
  virtual QString selected_prd_grp() const = 0;
  virtual QString selected_instrument_id() const = 0;
  // The parent of the layouts' message boxes.
  virtual QWidget* dialog_parent() = 0;

  // Saves one sample of characteristic c through the route it needs. Later,
  // never before it returns, done(rep_val) gets the stored representative
  // value, or fail(text) the text of the services' error (the texts the
  // screens showed for a thrown error); neither runs once receiver is gone.
  virtual void save(QObject* receiver, const CharRecord& c, const QVariantList& values,
                    const QString& lot_no, const QString& memo,
                    std::function<void(double rep_val)> done,
                    std::function<void(const QString& message)> fail) = 0;
  // The GROUP_ID of the sample the last save's answer stored, as the store
  // said it (read in done); none when the sample was kept at the station or
  // the route does not say.
  virtual std::optional<qint64> last_saved_group_id() const = 0;
  // True once the route is known to store a re-measure in one transaction
  // (save_replacing); until then, and on a relay that does not offer it, a
  // re-measure is a save followed by a deletion.
  virtual bool replaces_in_one_transaction() const = 0;
  // A re-measure in one transaction: saves a sample of c in place of the
  // stored sample replaced_group_id (the replaced one is deleted and traced
  // in the same transaction, or nothing happens); done(rep_val, group_id)
  // gets the new sample's GROUP_ID too. Answered as save is.
  virtual void save_replacing(QObject* receiver, const CharRecord& c, const QVariantList& values,
                              const QString& lot_no, const QString& memo, qint64 replaced_group_id,
                              std::function<void(double rep_val, qint64 group_id)> done,
                              std::function<void(const QString& message)> fail) = 0;
  // Reloads the control chart of c and then writes the verdict of a stored
  // value on the current layout's alert line (with the chart's run-test flag
  // of the new point) and warns when it is outside its limits; then runs
  // `then`, telling it whether the chart was just reloaded for the verdict
  // (chart_current, to be handed on to refresh_history). `then` does not run
  // when the layout that asked is no longer the window's layout (the
  // characteristic or mode changed meanwhile).
  virtual void check_alert(double rep_val, const CharRecord& c, std::function<void(bool chart_current)> then) = 0;
  // Reloads today's samples of the current characteristic, and its chart
  // unless chart_current (check_alert just loaded it); the table shows that
  // it loads.
  virtual void refresh_history(bool chart_current) = 0;
};
