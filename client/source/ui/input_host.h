#pragma once

#include "store/records.h"

#include <QString>
#include <QVariantList>

#include <optional>

class DataStore;
class InstrumentSession;
class QWidget;

// What an input layout uses of the window that holds it. The layouts depend
// on this, never on the window itself. Every member is called on the UI
// thread.
class InputHost {
 public:
  virtual ~InputHost() = default;

  // The characteristic being measured, or none.
  virtual const std::optional<CharRecord>& cur_char() const = 0;
  // The window's instrument: an automatic layout starts and stops its runs
  // here and ends them when the session lets go of its driver.
  virtual InstrumentSession& session() = 0;
  // The store the window works on: the layouts load and delete through it.
  virtual DataStore& store() = 0;
  virtual QString selected_prd_grp() const = 0;
  virtual QString selected_instrument_id() const = 0;
  // The parent of the layouts' message boxes.
  virtual QWidget* dialog_parent() = 0;

  // Saves one sample of characteristic c through the route it needs and
  // returns the stored representative value. Raises the services' errors.
  virtual double do_save(const CharRecord& c, const QVariantList& values, const QString& lot_no,
                          const QString& memo) = 0;
  // Writes the verdict of a stored value on the current layout's alert line
  // and warns when it is out of specification.
  virtual void check_alert(double rep_val, const CharRecord& c) = 0;
  // Reloads today's samples of the current characteristic.
  virtual void refresh_history() = 0;
};
