#include "ui/n1_layouts.h"

#include "ui/main_window.h"
#include "ui/n1_auto_layout.h"
#include "ui/n1_manual_layout.h"

InputLayout* create_n1_layout(InputLayoutKind kind, MainWindow* window, QWidget* parent) {
  if (kind == InputLayoutKind::N1Auto) {
    return new N1AutoLayout(window, parent);
  }
  return new N1ManualLayout(window, parent);
}
