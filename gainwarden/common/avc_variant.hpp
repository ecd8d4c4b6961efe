// What a variant adds to the frame: the step that switches its back end, its output gain
// maximiser, and the rules its instances start by. Each plug-in defines exactly one
// avc_variant_ops; the frame's Enabled setter and create read it.
#pragma once

#include "avc_settings.h"

// How a variant's create decides, read by avc_instance_create, which takes the steps in
// the same order for every variant and passes over what a variant leaves out. Texts are
// logged as errors, end in their own newline, and a null text logs nothing.
struct avc_create_rules {
  avc_backend backend;
  // The plug-in whose schema bounds the calibration values, which the instance then
  // holds; null for a variant without calibration.
  const char *calibration_schema;
  // Refuses to start without the product's defaults, even beside stored settings.
  bool needs_product_config;
  // A start with neither stored settings nor the product's defaults counts as new, so the
  // defaults it starts with are stored.
  bool new_without_source;
  // Logged when the source holds no readable flag, and (as information) when there is no
  // source at all.
  const char *flag_unreadable;
  const char *no_source;
  // Stores the settings again, with the flag off, when their flag is unreadable.
  bool stores_unreadable_flag;
  // Asks the back end for the state it holds when the settings give none; that state is
  // then kept and stored without being applied again. Null when the back end cannot tell.
  bool (*read_back_end_state)(avc_settings *settings, bool *enabled);
  // Logged when the back end cannot tell either, before starting with the flag off.
  const char *back_end_state_unknown;
  // Stores before the state is applied, instead of after applying and maximising.
  bool stores_before_applying;
  // Logged when applying the state, or storing the settings, stops the start.
  const char *apply_failed;
  const char *save_failed;
};

struct avc_variant {
  // Brings the back end to the given state; false leaves the instance unchanged.
  bool (*apply_enabled)(avc_settings *settings, bool state);
  // Run after switching on, when the variant maximises the output gains; else null.
  bool (*maximize_outputs)();
  avc_create_rules create;
};
extern const avc_variant avc_variant_ops;

// Runs the variant's output gain maximiser after switching on; false, and logged, when
// it fails. Nothing to run is success.
bool avc_variant_maximize_outputs(bool state);
