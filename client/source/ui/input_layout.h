#pragma once

#include <QString>
#include <QWidget>

class QLabel;

// The four layouts of the main window's input area.
enum class InputLayoutKind {
  N1Manual,  // one value typed per sample
  N1Auto,    // one value per sample, read from the instrument at an interval or continuously
  N5Auto,    // five-value cycles read from the instrument
  N5Manual,  // five-value cycles typed
};

// Which layout a characteristic gets: five-value cycles for a sample size
// of 2 or more (every such sample is entered as five values), one value
// otherwise; automatic only when AUTO is chosen and a driver is connected.
InputLayoutKind choose_input_layout(int sample_size, bool auto_mode, bool driver_held);

// The layout's heading as the operator sees it, e.g. "AUTO 입력  [n=5 차수별]".
QString input_layout_title(InputLayoutKind kind);

// One layout of the input area. The main window builds a fresh one into a
// fresh input container whenever the characteristic or the mode changes and
// discards the old one. A layout owns the timers and readers of its run:
// end_run() stops them, and the window calls it before discarding the
// layout (and on logout and close), so nothing of a replaced layout keeps
// reading, saving or touching widgets. A layout's destructor ends its run
// as well.
class InputLayout : public QWidget {
  Q_OBJECT

 public:
  explicit InputLayout(InputLayoutKind kind, QWidget* parent = nullptr);
  ~InputLayout() override;

  InputLayoutKind kind() const { return kind_; }

  // Stops the layout's timers and readers; the layout stays on screen but
  // idle. Safe to call more than once.
  virtual void end_run() {}

  // The product number typed in this layout, blanks removed; empty when the
  // layout has no such field (every automatic layout).
  virtual QString product_number() const { return {}; }
  // The layout's alert line, where the verdict of each save is written.
  virtual QLabel* alert_label() const { return nullptr; }
  // A property of the alert line: the text of the last verdict that warns
  // (out of specification, flagged on the chart, kept on this PC), empty
  // after a plain one. Progress written after it keeps it in view.
  static constexpr char WARNING_VERDICT[] = "warning_verdict";
  // The line under the alert line for the weight-reference note, if the
  // layout has one.
  virtual QLabel* reference_label() const { return nullptr; }

 private:
  InputLayoutKind kind_;
};

// Stands in for a layout whose screen is not part of this version: names
// the layout and the characteristic.
class PendingInputLayout : public InputLayout {
  Q_OBJECT

 public:
  PendingInputLayout(InputLayoutKind kind, const QString& char_name, QWidget* parent = nullptr);
};
