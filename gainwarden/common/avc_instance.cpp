// Create and destroy of every variant's instance. Create is one table of steps that every
// variant goes through in the same order; what a variant decides differently is in its
// rules, and a step that a variant's rules leave out passes.
#include "avc_instance.hpp"

#include <cstdlib>

#include "avc_log.hpp"
#include "avc_variant.hpp"

namespace {

// What create has found out so far, handed from step to step.
struct Start {
  const avc_create_rules &rules;
  json_t *stored;
  json_t *product_config;
  AvcSettingsPtr settings;
  // Where the flag (and the calibration) is read from: the stored settings, else the
  // product's defaults, else nothing.
  json_t *source = nullptr;
  bool must_save = false;
  // The back end already holds the state: applying it again would change nothing.
  bool back_end_holds_state = false;
};

// One step of create; false stops the plug-in from starting.
using Step = bool (*)(Start &start);

void log_error(const char *text) {
  if (text)
    avc_log(AVC_LOG_ERR, "%s", text);
}

bool prepare_calibration(Start &start) {
  const char *schema = start.rules.calibration_schema;
  if (!schema)
    return true;
  start.settings->calibration = static_cast<avc_calibration_value *>(
      calloc(AVC_CALIBRATION_FIELD_COUNT, sizeof(avc_calibration_value)));
  if (!start.settings->calibration)
    return false;
  if (!avc_settings_load_schema_calibration_limits(schema, start.settings->calibration)) {
    avc_log(AVC_LOG_ERR, "Failed to initialize AVC calibration from plugin schema\n");
    return false;
  }
  return true;
}

bool require_product_config(Start &start) {
  if (!start.rules.needs_product_config || start.product_config)
    return true;
  avc_log(AVC_LOG_ERR, "No product specific default config\n");
  return false;
}

bool read_enabled(Start &start) {
  const avc_create_rules &rules = start.rules;
  // The product's defaults stand in for settings never stored, which are then stored.
  start.source = start.stored ? start.stored : start.product_config;
  start.must_save = !start.stored && (start.product_config || rules.new_without_source);

  bool enabled = false;
  bool flag_read = start.source && avc_settings_read_enabled(start.source, &enabled);
  if (start.source && !flag_read)
    log_error(rules.flag_unreadable);
  else if (!start.source && rules.no_source)
    avc_log(AVC_LOG_INFO, "%s", rules.no_source);

  if (!flag_read && rules.stores_unreadable_flag)
    start.must_save = true;
  if (!flag_read && rules.read_back_end_state) {
    if (rules.read_back_end_state(start.settings.get(), &enabled)) {
      start.back_end_holds_state = true;
      start.must_save = true;
    } else {
      log_error(rules.back_end_state_unknown);
      enabled = false;
    }
  }
  start.settings->enabled = enabled;
  return true;
}

bool read_calibration(Start &start) {
  avc_settings *settings = start.settings.get();
  if (!settings->calibration || avc_settings_parse_calibration(settings, start.source))
    return true;
  if (start.source == start.product_config ||
      !avc_settings_parse_calibration(settings, start.product_config)) {
    avc_log(AVC_LOG_ERR, "Product config contains invalid calibration values\n");
    return false;
  }
  // The stored values were unusable and the product's replaced them: store those.
  start.must_save = true;
  return true;
}

bool store(Start &start) {
  if (!start.must_save || avc_settings_save(start.settings.get()))
    return true;
  log_error(start.rules.save_failed);
  return false;
}

bool store_before_applying(Start &start) {
  return !start.rules.stores_before_applying || store(start);
}

bool apply_enabled(Start &start) {
  if (start.back_end_holds_state ||
      avc_variant_ops.apply_enabled(start.settings.get(), start.settings->enabled))
    return true;
  log_error(start.rules.apply_failed);
  return false;
}

bool maximize_outputs(Start &start) {
  return avc_variant_maximize_outputs(start.settings->enabled);
}

bool store_after_applying(Start &start) {
  return start.rules.stores_before_applying || store(start);
}

constexpr Step kCreateSteps[] = {
    prepare_calibration,   require_product_config, read_enabled,     read_calibration,
    store_before_applying, apply_enabled,          maximize_outputs, store_after_applying,
};

}  // namespace

void *avc_instance_create(json_t *stored, sonbus_plugin_host *host, void *,
                          json_t *product_config) {
  const avc_create_rules &rules = avc_variant_ops.create;
  Start start{rules, stored, product_config,
              AvcSettingsPtr(static_cast<avc_settings *>(calloc(1, sizeof(avc_settings))))};
  if (!start.settings)
    return nullptr;
  start.settings->backend = rules.backend;
  start.settings->host = host;
  start.settings->demo_mode = AVC_DEMO_MODE_OFF;
  for (Step step : kCreateSteps) {
    if (!step(start))
      return nullptr;
  }
  return start.settings.release();
}

void avc_instance_destroy(void *instance) {
  auto *settings = static_cast<avc_settings *>(instance);
  if (!settings)
    return;
  free(settings->calibration);
  free(settings);
}
