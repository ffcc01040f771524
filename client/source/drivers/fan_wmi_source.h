#pragma once

// Windows only: the WMI sources of the CPU fan driver. No Qt here, so that
// the file also compiles with a cross compiler that has no Qt for Windows.

#include "drivers/fan_source.h"

// The hardware monitor's namespace root\LibreHardwareMonitor: its Sensor
// instances of SensorType "Fan" and "Control"; controls are driven through
// the method SetValue (no value hands a control back to automatic control).
// Throws FanSourceError when the namespace cannot be reached.
std::unique_ptr<FanSensorSource> open_wmi_hardware_monitor();

// The default namespace (root\cimv2) and its Win32_Fan instances (Name,
// DesiredSpeed); no controls. Throws FanSourceError when it cannot be reached.
std::unique_ptr<FanSensorSource> open_wmi_win32_fan();
