// What the calibration model offers the plug-in's own modules beside its exported
// functions.
#pragma once

#include "avc_settings.h"

// Narrows a number to a calibration value (beyond the float range: infinite).
float avc_calibration_narrow(double number);
// Whether a value lies within the field's bounds, both included.
bool avc_calibration_accepts(const avc_calibration_value &field, float number);
