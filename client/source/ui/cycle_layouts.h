#pragma once

#include "ui/input_layout.h"

class MainWindow;

// The five-sample cycle grids (automatic, manual) for the window's current
// characteristic.
InputLayout* create_cycle_layout(InputLayoutKind kind, MainWindow* window, QWidget* parent);
