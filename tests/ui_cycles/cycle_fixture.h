#pragma once

#include "support/pty_pair.h"
#include "ui/main_window.h"
#include "support/ui_fixture.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>

#include <initializer_list>

// A logged-in main window over a characteristic measured in cycles (DT,
// PROCESS, char 102, n=5, limits 0 to 10, unit mm) and a torque meter on a
// pseudo-terminal as the instrument TORQUE_A.
class CycleTest : public UiTest {
 protected:
  static constexpr int kChar = 102;

  void SetUp() override;

  // Opens the window and chooses the cycle characteristic (MANUAL mode).
  void open_window();
  // Chooses TORQUE_A, runs the connection test and switches to AUTO.
  void connect_auto();
  // Stores a sample of today for the characteristic, as an earlier run did.
  void store_sample(std::initializer_list<double> values, int char_id = kChar);
  // Today's stored representative values of the characteristic, oldest first.
  QList<double> stored_reps(int char_id = kChar);
  // Deletes every stored sample: a fresh day for the next case.
  void clear_samples();
  // Makes the database refuse inserts into, or deletes from, the group table.
  void refuse(const char* what);
  // Makes every read of today's samples fail (the raw table goes away under
  // another name), or undoes it.
  void break_loads(bool broken);

  // Waits until the window's store client has answered every request (a
  // save's chain included), then lets queued events run.
  void settle(int timeout_ms = 5000);

  // The instrument sends one reading.
  void send(double value);

  template <typename T>
  T* child(const QString& name) {
    T* w = window_->findChild<T*>(name);
    EXPECT_NE(w, nullptr) << name.toStdString();
    return w;
  }
  QLabel* label(const QString& name) { return child<QLabel>(name); }

  // The store client the window is given: the fixture's own, unless a test
  // sets another (a relay's).
  StoreClient& window_client() { return window_client_ != nullptr ? *window_client_ : client(); }

  PtyPair pty_;
  QPointer<MainWindow> window_;
  StoreClient* window_client_ = nullptr;
};

// Waits (running the event loop) until pred holds; false after timeout_ms.
template <typename Pred>
bool wait_until(Pred pred, int timeout_ms = 5000);

#include <QTest>

template <typename Pred>
bool wait_until(Pred pred, int timeout_ms) {
  return QTest::qWaitFor(pred, timeout_ms);
}
