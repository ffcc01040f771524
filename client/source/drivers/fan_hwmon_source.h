#pragma once

#include "drivers/fan_source.h"

#include <string>

// The fans and fan controls of the Linux hwmon class folder:
//
//   {root}/hwmonN/name            chip name, the sensors' parent
//   {root}/hwmonN/fanK_input      fan speed in RPM; fanK_label its name
//   {root}/hwmonN/pwmK            drive 0..255; pwmK_enable 1 = manual,
//                                 2 and up = automatic (chip's own modes)
//
// Chips are taken in the order of their number, sensors in the order of K.
// A fan is named by fanK_label, or "fanK" without one. A control is a pwmK
// whose pwmK and pwmK_enable this process may write; it is named by
// pwmK_label, else by the label of fanK (the fan it normally drives), else
// "pwmK". Its value is pwmK as a percentage of 255.
//
// Driving to a value sets pwmK_enable to 1 and writes the drive; handing
// back writes the automatic mode the control had before it was first driven
// (2 when it had none); a control this source never drove is set to 2 only
// when it is not in an automatic mode already. Throws FanSourceError when the folder cannot be read.
std::unique_ptr<FanSensorSource> open_hwmon_source(const std::string& root);
