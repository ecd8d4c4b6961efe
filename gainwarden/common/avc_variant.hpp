// What a variant adds to the frame. Each plug-in defines exactly one avc_variant_ops,
// which the frame's Enabled setter reads.
#pragma once

#include "avc_settings.h"

struct avc_variant {
  // Brings the back end to the given state; false leaves the instance unchanged.
  bool (*apply_enabled)(avc_settings *settings, bool state);
  // Run after switching on, when the variant maximises the output gains; else null.
  bool (*maximize_outputs)();
};
extern const avc_variant avc_variant_ops;
