#pragma once

#include "ui/input_layout.h"

class InputHost;
class QWidget;

// The five-sample cycle grids (automatic, manual) for the window's current
// characteristic. What the grids share is their kit, cycle_grid_kit.h.
InputLayout* create_cycle_layout(InputLayoutKind kind, InputHost* host, QWidget* parent);
