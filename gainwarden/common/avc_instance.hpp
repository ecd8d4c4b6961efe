// The instance's life, the same for every variant.
#pragma once

#include <camera/guards.hpp>

#include "avc_settings.h"

// Releases an instance that a variant's create made, with its calibration values if it
// has any; every variant's descriptor names it as destroy.
void avc_instance_destroy(void *instance);

using AvcSettingsPtr = camera::Owned<avc_settings, avc_instance_destroy>;
