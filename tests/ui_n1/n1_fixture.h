#pragma once

#include "support/pty_pair.h"
#include "ui/input_layout.h"
#include "ui/main_window.h"
#include "support/ui_fixture.h"

#include <QComboBox>
#include <QPointer>
#include <QTableWidget>

#include <functional>

// A logged-in administrator's main window on a fresh SQLite database, with
// a torque meter on a pseudo-terminal, a second serial instrument whose
// value pattern is broken (every read raises), and the manual instrument.
class N1Test : public UiTest {
 protected:
  // Characteristics of group DT (PROCESS unless noted).
  static constexpr int kPlain = 301;       // LSL 0, USL 10, mm
  static constexpr int kOnlyLsl = 302;     // LSL 1.5, no USL
  static constexpr int kReversed = 303;    // USL 1 below LSL 5
  static constexpr int kNoUnit = 304;      // no unit, no limits
  static constexpr int kFive = 305;        // sample size 5
  static constexpr int kReference = 401;   // QUALITY, weight reference, no limits
  static constexpr int kJitterDt = 501;    // the all-group name in DT
  static constexpr int kJitterAio = 502;   // ... and in AIO

  void SetUp() override;
  void TearDown() override;

  // The store client the window is given (the fixture's own by default).
  virtual StoreClient& window_client() { return client(); }

  void open();
  void choose(QComboBox* combo, const QVariant& data);
  void choose_char(const QString& group, const QString& type, int char_id);
  void choose_instrument(const QString& id);
  void connection_test();
  void click_mode(bool automatic);

  // A widget of the current input layout by object name.
  template <typename T>
  T* in_layout(const char* name) {
    InputLayout* l = window_ ? window_->input_layout() : nullptr;
    T* w = l != nullptr ? l->findChild<T*>(QString::fromLatin1(name)) : nullptr;
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  template <typename T>
  T* in_window(const char* name) {
    T* w = window_->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(w, nullptr) << name;
    return w;
  }

  // Waits until the window's store client has answered every request (the
  // chains of a save included), then lets queued events run.
  void settle(int timeout_ms = 5000);

  int saved_count(int char_id);
  static bool wait_for(const std::function<bool()>& condition, int timeout_ms = 5000);

  PtyPair meter_;
  PtyPair broken_;
  QPointer<MainWindow> window_;
};
