/*
 * Picks the one-value layout: N1Auto gives the automatic one, any other kind the manual one.
 */
#include "ui/n1_layouts.h"

#include "ui/input_host.h"
#include "ui/n1_auto_layout.h"
#include "ui/n1_manual_layout.h"

InputLayout* create_n1_layout(InputLayoutKind kind, InputHost* host, QWidget* parent) {
  if (kind == InputLayoutKind::N1Auto) {
    return new N1AutoLayout(host, parent);
  }
  return new N1ManualLayout(host, parent);
}
