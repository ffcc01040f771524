#pragma once

#include "ui/input_layout.h"

class InputHost;

// The one-value layouts (manual, timed automatic) for the window's current
// characteristic.
InputLayout* create_n1_layout(InputLayoutKind kind, InputHost* host, QWidget* parent);
