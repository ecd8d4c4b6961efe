// The calibration model: the field table, the limits from the plug-in's schema file,
// and the values in stored settings and product configurations.
#include "avc_calibration.hpp"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>

#include "avc_guards.hpp"
#include "avc_log.hpp"

extern "C" {
// A row's position is the index used everywhere: the loops below pair row i with
// settings->calibration[i] and with the limits' values[i], and the two find functions return it.
// Moving a row therefore changes what an index means to callers that keep one.
const avc_calibration_field avc_calibration_fields[] = {
    {"attenuation_range_db", "attenuationRangeDb", "AttenuationRangeDb"},
    {"ref_min_db", "refMinDb", "RefMinDb"},
    {"attack_db_s", "attackDbS", "AttackDbS"},
    {"release_db_s", "releaseDbS", "ReleaseDbS"},
    {"gain_ratio", "gainRatio", "GainRatio"},
};
// Taken from the table, 5 rows now, so the loops follow when a row is added; the arrays they walk
// must be at least this long.
const uint64_t AVC_CALIBRATION_FIELD_COUNT = std::size(avc_calibration_fields);
}

namespace {

constexpr const char *kSchemaFolder = "/usr/share/sonbus/plugin_schemas";

// A field the schema does not bound takes any number, but is never stored.
bool is_unbounded(const avc_calibration_value &value) {
  // Exact comparison is enough, because the schema loader stores these same two constants for a
  // field it does not find.
  return value.minimum == -FLT_MAX && value.maximum == FLT_MAX;
}

// Reads one bound of a schema field; false when it is absent or not a number.
bool read_bound(json_t *field, const char *name, float *bound) {
  json_t *member = json_object_get(field, name);
  // Integers count as numbers too, so a bound written as 3 works like 3.0. On failure *bound keeps
  // its old value.
  if (!json_is_number(member))
    return false;
  *bound = avc_calibration_narrow(json_number_value(member));
  return true;
}

}  // namespace

float avc_calibration_narrow(double number) {
  // Half a unit above the largest float: doubles from here up round to infinity, and
  // converting them directly is undefined.
  constexpr double kOverflow = 0x1.ffffffp+127;
  if (number >= kOverflow)
    return std::numeric_limits<float>::infinity();
  if (number <= -kOverflow)
    return -std::numeric_limits<float>::infinity();
  // NaN fails both comparisons above and arrives here, staying NaN; avc_calibration_accepts then
  // refuses it.
  return static_cast<float>(number);
}

bool avc_calibration_accepts(const avc_calibration_value &field, float number) {
  // Written so that NaN, which compares false with everything, is refused.
  return number >= field.minimum && number <= field.maximum;
}

// Fills only minimum and maximum, never the value itself. With null values it just checks that the
// schema file can be loaded. A failure part-way leaves the earlier fields with their new limits:
// if the third field is bad, the first two are already overwritten.
bool avc_settings_load_schema_calibration_limits(const char *plugin_name,
                                                 avc_calibration_value *values) {
  char path[256];
  int length = plugin_name ? snprintf(path, sizeof path, "%s/%s%s", kSchemaFolder, plugin_name,
                                      "_plugin_schema.json")
                           : -1;
  // snprintf returns the length the whole path needs without its terminator, so 255 still fits and
  // 256 means it was cut short. A null plugin name takes the same exit through -1.
  if (length < 0 || static_cast<size_t>(length) >= sizeof path) {
    avc_log(AVC_LOG_WARNING, "Failed to construct AVC schema path\n");
    return false;
  }

  json_error_t parse_error;
  // A key given twice makes the load fail instead of one of the two silently winning. The schema
  // owns the whole tree; the objects fetched from it below are borrowed and must not be released.
  JsonPtr schema(json_load_file(path, JSON_REJECT_DUPLICATES, &parse_error));
  if (!schema) {
    avc_log(AVC_LOG_WARNING, "Failed to load AVC plugin schema %s: %s\n", path, parse_error.text);
    return false;
  }
  if (!values)
    return true;

  json_t *properties = json_object_get(schema.get(), "properties");
  if (!json_is_object(properties)) {
    avc_log(AVC_LOG_WARNING, "AVC plugin schema is missing 'properties' object\n");
    return false;
  }

  for (uint64_t i = 0; i < AVC_CALIBRATION_FIELD_COUNT; ++i) {
    const char *name = avc_calibration_fields[i].settings_name;
    json_t *field = json_object_get(properties, name);
    if (!json_is_object(field)) {
      avc_log(AVC_LOG_INFO, "AVC schema missing calibration field '%s', skipping\n", name);
      // A field missing altogether is left unbounded, while one that is present but lacks a bound
      // fails the whole load.
      values[i].minimum = -FLT_MAX;
      values[i].maximum = FLT_MAX;
      continue;
    }
    float minimum = 0, maximum = 0;
    if (!read_bound(field, "minimum", &minimum)) {
      avc_log(AVC_LOG_WARNING, "AVC schema field '%s' is missing minimum\n", name);
      return false;
    }
    if (!read_bound(field, "maximum", &maximum)) {
      avc_log(AVC_LOG_WARNING, "AVC schema field '%s' is missing maximum\n", name);
      return false;
    }
    // Equal bounds pass and leave exactly one acceptable value.
    if (minimum > maximum) {
      avc_log(AVC_LOG_WARNING, "AVC schema field '%s' has invalid bounds\n", name);
      return false;
    }
    values[i].minimum = minimum;
    values[i].maximum = maximum;
  }
  return true;
}

// False does not mean that nothing changed: each acceptable value is stored as it is met, and the
// others keep what they had. If only the second of five bounded fields is a string, the other four
// are still taken and the result is false.
bool avc_settings_parse_calibration(avc_settings *settings, json_t *object) {
  if (!settings || !object)
    return false;
  if (!settings->calibration) {
    avc_log(AVC_LOG_ERR, "Calibration data is missing\n");
    return false;
  }

  bool all_taken = true;
  for (uint64_t i = 0; i < AVC_CALIBRATION_FIELD_COUNT; ++i) {
    const avc_calibration_field &field = avc_calibration_fields[i];
    avc_calibration_value &value = settings->calibration[i];
    // The second name is tried only when the first is absent. A first name with an unusable value,
    // JSON null included, counts as a failure even if the second name holds a good one.
    json_t *member = json_object_get(object, field.settings_name);
    if (!member)
      member = json_object_get(object, field.key);
    // Unbounded fields are never stored, so stored settings always lack them; counting
    // that as a failure would replace every stored value by the product's at each start.
    if (!member && is_unbounded(value))
      continue;
    // A bounded field that is absent ends here as well, since a null member is not a number.
    if (!json_is_number(member)) {
      all_taken = false;
      continue;
    }
    float number = avc_calibration_narrow(json_number_value(member));
    // Even an unbounded field refuses infinity: 1e39 narrows to infinity, which is above FLT_MAX.
    if (!avc_calibration_accepts(value, number)) {
      all_taken = false;
      continue;
    }
    value.value = number;
  }
  return all_taken;
}

bool avc_settings_serialize_calibration(avc_settings *settings, json_t *object) {
  if (!settings || !object) {
    avc_log(AVC_LOG_ERR, "Invalid arguments when writing AVC calibration\n");
    return false;
  }
  if (!settings->calibration) {
    avc_log(AVC_LOG_ERR, "Calibration data is missing\n");
    return false;
  }
  for (uint64_t i = 0; i < AVC_CALIBRATION_FIELD_COUNT; ++i) {
    const avc_calibration_value &value = settings->calibration[i];
    if (is_unbounded(value))
      continue;
    const char *name = avc_calibration_fields[i].settings_name;
    // The object takes over the new number even when setting fails, so there is nothing to
    // release. json_real gives null for NaN or infinity, which makes the call fail. Keys set
    // before a failure stay in the object.
    if (json_object_set_new(object, name, json_real(value.value)) != 0) {
      avc_log(AVC_LOG_ERR, "Failed to set calibration key '%s'\n", name);
      return false;
    }
  }
  return true;
}

namespace {

// The member pointer chooses which column to compare, so both lookups share one loop. The match is
// exact, case included; a null or unknown name gives -1, which callers must check before indexing.
int find_index(const char *name, const char *avc_calibration_field::*column) {
  if (!name)
    return -1;
  for (uint64_t i = 0; i < AVC_CALIBRATION_FIELD_COUNT; ++i) {
    if (strcmp(avc_calibration_fields[i].*column, name) == 0)
      return static_cast<int>(i);
  }
  return -1;
}

}  // namespace

int avc_settings_find_calibration_index_by_key(const char *key) {
  return find_index(key, &avc_calibration_field::key);
}

int avc_settings_find_calibration_index_by_dbus_key(const char *property) {
  return find_index(property, &avc_calibration_field::dbus_property);
}
