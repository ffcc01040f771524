#include "ui/n1_layouts.h"

#include "ui/main_window.h"

InputLayout* create_n1_layout(InputLayoutKind kind, MainWindow* window, QWidget* parent) {
  return new PendingInputLayout(kind, window->cur_char()->char_name, parent);
}
