/*
 * Builds the automatic grid for N5Auto and the manual grid for any other kind.
 */
#include "ui/cycle_layouts.h"

#include "ui/cycle_auto_layout.h"
#include "ui/cycle_manual_layout.h"

InputLayout* create_cycle_layout(InputLayoutKind kind, InputHost* host, QWidget* parent) {
  if (kind == InputLayoutKind::N5Auto) {
    return new AutoCycleLayout(host, parent);
  }
  return new ManualCycleLayout(host, parent);
}
