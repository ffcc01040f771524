#pragma once

#include <QCursor>
#include <QGuiApplication>

// Shows the busy cursor while a blocking database, relay or device call runs
// on the UI thread; the previous cursor comes back when the guard goes out
// of scope, also when the call throws. Guards nest.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
};
