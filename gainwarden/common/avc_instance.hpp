// The instance's life, the same for every variant: every descriptor names these two as
// its create and destroy.
#pragma once

#include <camera/guards.hpp>

#include "avc_settings.h"

// Starts an instance by the rules of avc_variant_ops.create; null when the plug-in must
// not start.
void *avc_instance_create(json_t *stored, sonbus_plugin_host *host, void *, json_t *product_config);
// Releases an instance, with its calibration values if it has any.
void avc_instance_destroy(void *instance);

using AvcSettingsPtr = camera::Owned<avc_settings, avc_instance_destroy>;
