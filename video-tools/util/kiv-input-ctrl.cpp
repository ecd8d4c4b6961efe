// kiv-input-ctrl: changes the settings of one video input given as options, starts,
// stops and waits for it, prints what it reports, and lists all inputs. Every requested
// action runs, in a fixed order, in one run; the options offered depend on the platform.
#include "kiv_util.hpp"
#include "table.hpp"

#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

// Option state, filled by the parser and read once after it.
gint input_number;
gboolean start_input;
gboolean stop_input;
gboolean wait_started;
gboolean wait_events;
// Zero is a rotation one can wait for, so "not asked" is -1, set by input_ctrl_reset; input_act
// waits for values of 0 and up.
gint wait_rotation;
gboolean get_crop;
// Only whether this is set counts: -r takes a string, but input_act tests the pointer and does not
// read the text. The parser allocates it and input_ctrl_main frees it.
gchar *resolution_text;
gchar *resolution_unrotated_text;
gboolean test_palette;
gint sensor_offset_x;
gint sensor_offset_y;
gboolean dump_settings;
gboolean dump_info;
gboolean dump_palette;
gboolean dump_rotation;
gboolean print_sensor;
gboolean print_all_sensors;
// Keys given with --select, or null for none. input_dump reads the global while input_ctrl_main
// holds the ownership, so the text stays valid until the run returns.
gchar *select_keys;
gboolean json;
MapPtr list_filter;  // set by -l: marks the listing as requested

// Attempts times interval bounds the rotation wait: 100 sleeps of 100000 microseconds make about
// ten seconds, plus the time the calls themselves take.
constexpr int rotation_attempts = 100;
constexpr gulong rotation_interval_us = 100000;

// A failed listing or rotation wait ends the run with 255 rather than 1: scripts tell
// these from a failed call by it.
constexpr int input_ctrl_incomplete = 255;

// Every failed call ends the run, reported as the applet's name and the error's text.
int input_ctrl_report(const GError *error) { return report_failure(error, "kiv-input-ctrl: {}\n"); }

// How a setting option turns its text into a settings entry.
enum class SettingKind { number, real, boolean, wdr_mode };

// One row links an option to its settings key and to the way its text is read. The same rows serve
// both vendors; main_entries and debug_entries decide which options the parser offers.
struct SettingOption {
  // Zero when the option has only a long name.
  char short_name;
  const char *long_name;
  const char *key;
  SettingKind kind;
  // Rotation keys name the input unless it is input 0: this prefix and the number.
  const char *input_key;
};

// Each option built with setting_entry needs a row here under the same long name, because
// set_setting finds out what it was called for by searching this table. An option without a row
// would end the parse as a failed one.
const SettingOption setting_options[] = {
    {'f', "framerate", "framerate", SettingKind::real, nullptr},
    {'d', "max-framerate", "framerate.max", SettingKind::real, nullptr},
    {0, "limit-framerate", "framerate.limit", SettingKind::real, nullptr},
    {'w', "wdr-mode", "wdr_mode", SettingKind::wdr_mode, nullptr},
    {0, "sensor-rotation", "sensor_rotation", SettingKind::number, "sensor_rotation"},
    {'t', "input-rotation", "rotation", SettingKind::number, "rotation_input"},
    {0, "active-vin", "active_vin", SettingKind::number, nullptr},
    {'a', "warp-enabled", "warp.enabled", SettingKind::boolean, nullptr},
    {'u', "user-encode-enabled", "debug.user_encode.enabled", SettingKind::boolean, nullptr},
    {0, "video-type", "video_type", SettingKind::number, nullptr},
};

// The setting option named as typed on the command line ("-f" or "--framerate").
const SettingOption *setting_option_find(const char *name) {
  for (const SettingOption &option : setting_options) {
    // The test of name[1] against zero keeps a bare "-" from matching the rows whose short name is
    // 0, and it also makes reading name[2] valid. The last test demands exactly one letter after
    // the dash.
    if (name[0] == '-' && name[1] == option.short_name && name[1] != 0 && name[2] == 0)
      return &option;
    // The table holds long names without dashes, so the two leading ones are skipped:
    // "--framerate" is compared as "framerate".
    if (strncmp(name, "--", 2) == 0 && strcmp(name + 2, option.long_name) == 0)
      return &option;
  }
  // set_setting turns this null into an invalid-argument error.
  return nullptr;
}

// Numbers as the platform's tools have always read them: automatic base, no checks.
guint32 setting_number(const char *value) {
  // Base 0 follows the prefix: "16" and "0x10" both give 16, "010" gives 8. Text without a leading
  // number gives 0, and "-1" wraps to 4294967295 in the cast.
  return static_cast<guint32>(strtol(value, nullptr, 0));
}

// Parser callback shared by all setting options. It checks the value against what the input can do
// and only collects it in the map; nothing reaches the input until input_act applies the whole map
// in one call.
gboolean set_setting(const gchar *option_name, const gchar *value, gpointer data, GError **error) {
  // The group's user data: input_ctrl_main gives the same settings map to both option groups, so
  // options of either group end up in it.
  auto *settings = static_cast<KivMap *>(data);
  // A failed call fails the option, which ends the parse and so the run.
  InputPtr input(kiv_input_new(static_cast<guint32>(input_number), error));
  // The handle is opened for the input number as it stands when this option is reached, so an -i
  // placed earlier on the command line already counts.
  if (!input)
    return FALSE;
  MapPtr info(kiv_input_get_info(input.get(), error));
  if (!info)
    return FALSE;
  const SettingOption *option = setting_option_find(option_name);
  if (!value || !option) {
    g_set_error(error, kiv_error_quark(), kiv_error_code_invalid_argument,
                "failed to parse option '%s'", option_name);
    return FALSE;
  }
  // An input whose info lacks this key counts as having sensor control.
  const bool sensor_control = kiv_map_get_boolean(info.get(), "sensor.control", TRUE);
  switch (option->kind) {
  case SettingKind::wdr_mode: {
    const EnumClassPtr klass(static_cast<GEnumClass *>(g_type_class_ref(kiv_wdr_mode_get_type())));
    // The value must be one of the enum's nicks, the same words describe_enum lists in the help
    // text; a number is not accepted in their place.
    const GEnumValue *member = g_enum_get_value_by_nick(klass.get(), value);
    if (!member) {
      g_set_error(error, kiv_error_quark(), kiv_error_code_invalid_argument, "invalid WDR mode %s",
                  value);
      return FALSE;
    }
    // The cast moves negative members to the top of the unsigned range: -1 becomes 4294967295, the
    // form in which the check below compares it.
    const auto mode = static_cast<guint32>(member->value);
    // Without sensor control only the modes the sensor decides itself remain.
    if (!sensor_control && mode != 5 && mode != 4294967295u) {
      printf("Wdr set to %u not possible when sensor.control is disabled\n", mode);
      // Returning TRUE without storing anything drops just this setting; the parse goes on and the
      // other options still take effect.
      return TRUE;
    }
    kiv_map_set_uint32(settings, option->key, mode);
    return TRUE;
  }
  case SettingKind::real:
    // Text without a leading number is stored as 0.0, since strtod's end pointer is not asked for.
    kiv_map_set_double(settings, option->key, strtod(value, nullptr));
    return TRUE;
  case SettingKind::boolean:
    // Of the boolean options only this one depends on the input: a missing "user_encode.possible"
    // counts as not possible, and the option is dropped while the parse continues.
    if (strcmp(option->long_name, "user-encode-enabled") == 0 &&
        !kiv_map_get_boolean(info.get(), "user_encode.possible", FALSE)) {
      printf("User encode enable is not possible\n");
      return TRUE;
    }
    // Any non-zero number means on: "1", "2" and "0x1" switch on, while "0" and text without a
    // leading number switch off.
    kiv_map_set_boolean(settings, option->key, setting_number(value) != 0);
    return TRUE;
  case SettingKind::number:
    // Plain numbers leave the switch here; the other kinds have all returned, so the code below
    // deals with number options alone.
    break;
  }
  // Only the sensor's own rotation needs sensor control. The input rotation passes through
  // whatever "sensor.control" says.
  if (strcmp(option->long_name, "sensor-rotation") == 0 && !sensor_control) {
    printf("Sensor rotation not possible when sensor.control is disabled\n");
    return TRUE;
  }
  // Large enough for any input number: the longest prefix, "sensor_rotation", has 15 characters,
  // an int at most 11 with its sign, and the terminator brings it to 27.
  char key[32];
  // With -i 2 -t 90 the value 90 goes under "rotation_input2"; on input 0 it goes under
  // "rotation". Options without an input key, such as video-type, use the same key for every
  // input.
  if (option->input_key && input_number != 0)
    snprintf(key, sizeof key, "%s%d", option->input_key, input_number);
  else
    snprintf(key, sizeof key, "%s", option->key);
  kiv_map_set_uint32(settings, key, setting_number(value));
  return TRUE;
}

// The option's argument is optional, so value is null for a plain -l.
gboolean list_option(const gchar *, const gchar *value, gpointer, GError **error) {
  return settings_option_store(value, list_filter, error);
}

// Builds the type's name followed by its nicks in parentheses, as in "Type(a, b)", so the help
// text follows the enum without a list kept by hand.
std::string describe_enum(GType type) {
  // The class reference has to be held while the nicks are read and is given back on return.
  const EnumClassPtr klass(static_cast<GEnumClass *>(g_type_class_ref(type)));
  std::string text = std::string(g_type_name(type)) + "(";
  for (guint i = 0; i < klass->n_values; i++)
    text += std::string(i ? ", " : "") + klass->values[i].value_nick;
  return text + ")";
}

// GLib finds the end of an entry array by its null long name, so every list built below must
// finish with this entry.
constexpr GOptionEntry option_end{nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr};

// Makes a callback entry for set_setting. GLib keeps the function in the same untyped field that
// holds a variable's address for plain options, hence the cast.
GOptionEntry setting_entry(const char *long_name, char short_name, int flags,
                           const char *description, const char *arg_description = nullptr) {
  return {long_name,
          short_name,
          flags,
          G_OPTION_ARG_CALLBACK,
          reinterpret_cast<gpointer>(set_setting),
          description,
          arg_description};
}

// The entries keep the pointer wdr_description, not a copy of the text, so the caller's string
// must outlive every use of them.
std::vector<GOptionEntry> main_entries(const std::string &vendor, const std::string &chip,
                                       const char *wdr_description) {
  constexpr int in_main = G_OPTION_FLAG_IN_MAIN;
  std::vector<GOptionEntry> entries = {
      {"input", 'i', in_main, G_OPTION_ARG_INT, &input_number, "Input number (default 0)", nullptr},
      {"start", 's', in_main, G_OPTION_ARG_NONE, &start_input, "Start Input", nullptr},
      {"stop", 'p', in_main, G_OPTION_ARG_NONE, &stop_input, "Stop Input", nullptr},
      {"wait-started", 0, in_main, G_OPTION_ARG_NONE, &wait_started, "Wait for input to start",
       nullptr},
      {"wait-events", 0, in_main, G_OPTION_ARG_NONE, &wait_events, "Wait for events", nullptr},
      {"wait-rotation", 0, in_main, G_OPTION_ARG_INT, &wait_rotation,
       "Wait for a rotation to be set", nullptr},
      {"get-crop", 0, in_main, G_OPTION_ARG_NONE, &get_crop, "Get input crop", nullptr},
      {"resolution", 'r', in_main, G_OPTION_ARG_STRING, &resolution_text, "Get resolution",
       nullptr},
      {"resolution-unrotated", 'R', in_main, G_OPTION_ARG_STRING, &resolution_unrotated_text,
       "Get resolution unrotated", nullptr},
      {"list", 'l', G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK,
       reinterpret_cast<gpointer>(list_option), "List all inputs with optional filters", nullptr},
  };
  // An option left out here is unknown to the parser: giving --framerate on this vendor's platform
  // ends the run with a parse error instead of being ignored.
  if (vendor == "vesk") {
    entries.push_back(setting_entry("wdr-mode", 'w', in_main, "Input WDR mode", wdr_description));
    entries.push_back(
        setting_entry("video-type", 0, in_main, "Input video_type: 0, 1, 2 (none, pal, ntsc)"));
    entries.push_back({"test-palette", 'q', in_main, G_OPTION_ARG_NONE, &test_palette,
                       "Add a test palette map", nullptr});
  } else {
    entries.push_back(setting_entry("framerate", 'f', in_main, "Input framerate"));
    entries.push_back(setting_entry("max-framerate", 'd', in_main, "Maximum allowed framerate"));
    entries.push_back(
        setting_entry("limit-framerate", 0, in_main, "Limit maximum allowed framerate"));
    entries.push_back(setting_entry("wdr-mode", 'w', in_main, "Input WDR mode", wdr_description));
    entries.push_back(setting_entry("sensor-rotation", 0, in_main, "Sensor Rotation 0, 180"));
    entries.push_back(
        setting_entry("input-rotation", 't', in_main, "Input Rotation 0, 90, 180, 270"));
    // The row in setting_options exists for every chip; leaving out the entry is what keeps the
    // option from being used elsewhere.
    if (chip == "s6lm")
      entries.push_back(setting_entry("active-vin", 0, in_main, "Active vin_id"));
    entries.push_back({"sensor-offset-x", 'x', in_main, G_OPTION_ARG_INT, &sensor_offset_x,
                       "Sensor offset x", nullptr});
    entries.push_back({"sensor-offset-y", 'y', in_main, G_OPTION_ARG_INT, &sensor_offset_y,
                       "Sensor offset y", nullptr});
  }
  entries.push_back(option_end);
  return entries;
}

// Mostly switches for printing, but warp-enabled and user-encode-enabled change settings through
// set_setting. That is why this group, too, needs the settings map as its user data.
std::vector<GOptionEntry> debug_entries(const std::string &vendor) {
  std::vector<GOptionEntry> entries = {
      {"dump-settings", 'S', 0, G_OPTION_ARG_NONE, &dump_settings, "Dump settings map", nullptr},
      {"dump-info", 'I', 0, G_OPTION_ARG_NONE, &dump_info, "Dump info map", nullptr},
      {"select", 0, 0, G_OPTION_ARG_STRING, &select_keys, select_option_description, nullptr},
      {"json", 0, 0, G_OPTION_ARG_NONE, &json, json_option_description, nullptr},
  };
  if (vendor == "vesk") {
    entries.push_back(
        {"dump-palette", 'P', 0, G_OPTION_ARG_NONE, &dump_palette, "Dump palette map", nullptr});
  } else {
    entries.push_back({"print-sensor", 0, 0, G_OPTION_ARG_NONE, &print_sensor,
                       "Print vin0 sensor name", nullptr});
    entries.push_back({"print-all-sensors", 0, 0, G_OPTION_ARG_NONE, &print_all_sensors,
                       "Print all sensor names, one per line", nullptr});
    // The flag lists these two in the main part of the help although they belong to the debug
    // group.
    entries.push_back(
        setting_entry("warp-enabled", 'a', G_OPTION_FLAG_IN_MAIN, "Set warp enabled"));
    entries.push_back(setting_entry("user-encode-enabled", 'u', G_OPTION_FLAG_IN_MAIN,
                                    "Set user encode enabled"));
  }
  entries.push_back(
      {"dump-rotation", 0, 0, G_OPTION_ARG_NONE, &dump_rotation, "Dump rotation map", nullptr});
  entries.push_back(option_end);
  return entries;
}

// The option state is process-wide, so a second run in the same process would otherwise start with
// the choices of the first.
void input_ctrl_reset() {
  // The default for one vendor only; input_ctrl_main lowers it to 0 for the other once it has read
  // the platform's vendor, still before parsing.
  input_number = 1;
  start_input = stop_input = wait_started = wait_events = get_crop = test_palette = FALSE;
  dump_settings = dump_info = dump_palette = dump_rotation = print_sensor = print_all_sensors =
      FALSE;
  json = FALSE;
  wait_rotation = -1;
  sensor_offset_x = sensor_offset_y = 0;
  // Clearing without freeing is right here, because input_ctrl_main owns and frees the strings of
  // each run that got as far as parsing.
  resolution_text = resolution_unrotated_text = select_keys = nullptr;
  list_filter.reset();
}

// The table of all inputs. False when it could not be complete.
bool input_list() {
  ErrorPtr error;
  MapPtr query(kiv_map_new());
  kiv_map_set_string(query.get(), "key", "input");
  ObjectListPtr channels(kiv_channel_get_filtered(query.get(), camera::out(error)));
  // A null list without an error is simply an empty one: the table is then printed without rows
  // and the listing counts as complete.
  if (!channels && error) {
    report_failure(error.get(), "Failed to get all inputs: {}");
    return false;
  }
  bool complete = true;
  std::vector<InputRow> rows;
  for (GList *l = channels.get(); l; l = l->next) {
    // A channel whose info or input cannot be had is left out without a message and does not make
    // the listing incomplete, unlike failed settings or info of an opened input below.
    MapPtr channel_info(kiv_channel_get_info(static_cast<KivChannel *>(l->data), nullptr));
    if (!channel_info)
      continue;
    InputPtr input(kiv_input_new(kiv_map_get_uint32(channel_info.get(), "type.id", 1), nullptr));
    if (!input)
      continue;
    const guint32 id = kiv_input_get_id(input.get());
    // The settings are read only to see that the input answers.
    MapPtr settings(kiv_input_get_settings(input.get(), nullptr));
    if (!settings) {
      report_failure("failed to get input {} settings", id);
      // One failing input does not stop the listing; the rest are still shown, and the result is
      // remembered for the exit status.
      complete = false;
      continue;
    }
    MapPtr info(kiv_input_get_info(input.get(), nullptr));
    if (!info) {
      report_failure("failed to get input {} info", id);
      complete = false;
      continue;
    }
    // Rotation is optional: without a map the row shows 0 and the listing stays complete.
    MapPtr rotation(kiv_input_get_rotation(input.get(), nullptr));
    // The pair's first number sits in the low 32 bits and its second in the high ones: 1920x1080
    // arrives as 1080 * 4294967296 + 1920, which the cast and the shift take apart again.
    const guint64 resolution = kiv_map_get_pair32u(info.get(), "resolution", 0);
    rows.push_back({id, kiv_map_get_boolean(info.get(), "running", FALSE) != FALSE,
                    table_resolution_text(static_cast<guint32>(resolution),
                                          static_cast<guint32>(resolution >> 32)),
                    kiv_map_get_double(info.get(), "framerate.max", 0.0),
                    rotation ? kiv_map_get_uint32(rotation.get(), "default", 0) : 0,
                    kiv_map_get_boolean(info.get(), "crop.possible", FALSE) != FALSE});
  }
  // Printed even after failures, so the rows that could be read are shown before the caller ends
  // the run with 255.
  render_table(stdout, rows, table_style_default);
  return complete;
}

// Dumps the input's events as they come, until a call fails: the wait has no other end.
int input_wait_events(KivInput *input) {
  // Input 0 is refused before any call is made. The error is built by hand so that the refusal is
  // reported in the same form as a failed call.
  if (input_number == 0) {
    const ErrorPtr error(g_error_new(kiv_error_quark(), kiv_error_code_not_supported,
                                     "No rotation on input: %d", input_number));
    return input_ctrl_report(error.get());
  }
  for (;;) {
    // A fresh holder for each round, since GLib expects an error location to be empty when it is
    // handed to a call.
    ErrorPtr error;
    struct pollfd fd = {kiv_input_get_event_fd(input, camera::out(error)),
                        POLLIN | POLLERR | POLLHUP, 0};
    if (error)
      return input_ctrl_report(error.get());
    // The timeout of -1 blocks until something happens, and a signal just restarts the wait. Any
    // other poll failure leaves the loop, and fetching the event then decides whether the run
    // ends.
    while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
    MapPtr event(kiv_input_get_event(input, camera::out(error)));
    if (!event)
      return input_ctrl_report(error.get());
    kiv_map_dump(event.get());
    // Standard output is block-buffered when it is a pipe or a file, so without the flush a reader
    // would see events only once the buffer fills.
    fflush(stdout);
  }
}

// Waits until the input reports the wanted rotation and has started again.
bool input_wait_rotation(KivInput *input) {
  // Checks first and sleeps afterwards, so a rotation that is already right costs no delay.
  for (int attempt = 0; attempt < rotation_attempts; attempt++) {
    ErrorPtr error;
    const gint rotation = kiv_input_get_default_rotation(input, camera::out(error));
    // Here -1 marks a failed call, not a rotation, so it has to be tested before the comparison
    // with the wanted value.
    if (rotation == -1) {
      report_failure(error.get(), "Failed to get default rotation: {}\n");
      return false;
    }
    if (rotation == wait_rotation) {
      if (kiv_input_wait_for_started(input, camera::out(error)))
        return true;
      report_failure(error.get(), "Failed to wait for input started: {}");
      return false;
    }
    g_usleep(rotation_interval_us);
  }
  // Out of attempts. The caller treats this like the failed calls above: each false ends the run
  // with 255.
  return false;
}

// The input's info map, or nothing after reporting why.
MapPtr input_info(KivInput *input) {
  // The error is reported here, so callers only test for null and return 1.
  ErrorPtr error;
  MapPtr info(kiv_input_get_info(input, camera::out(error)));
  if (!info)
    input_ctrl_report(error.get());
  return info;
}

// The getter is passed in because all four dumps share one signature and differ in nothing else;
// the map it returns is owned and released here.
int input_dump(KivInput *input, KivMap *(*get)(KivInput *, GError **)) {
  ErrorPtr error;
  MapPtr map(get(input, camera::out(error)));
  if (!map)
    return input_ctrl_report(error.get());
  dump_map(map.get(), json, select_keys);
  return 0;
}

int input_print_resolution(KivInput *input,
                           gboolean (*get)(KivInput *, guint32 *, guint32 *, GError **)) {
  ErrorPtr error;
  guint32 width = 0;
  guint32 height = 0;
  if (!get(input, &width, &height, camera::out(error)))
    return input_ctrl_report(error.get());
  printf("%ux%u\n", width, height);
  return 0;
}

// The actions on the selected input after the listing, in their fixed order; the first
// failure ends them.
int input_act(KivInput *in, KivMap *settings) {
  // One holder serves all the calls below. That works because each failure returns at once, so no
  // call is handed an error left by an earlier one.
  ErrorPtr error;
  // The map is empty when no setting option stored anything, and the call is then skipped.
  // Settings go in before stop and start, so an input started by this run already has them.
  if (!kiv_map_empty(settings) && !kiv_input_set_settings(in, settings, camera::out(error)))
    return input_ctrl_report(error.get());
  // Stop comes before start, so -p and -s together restart the input whatever their order on the
  // command line.
  if (stop_input && !kiv_input_stop(in, camera::out(error)))
    return input_ctrl_report(error.get());
  if (start_input && !kiv_input_start(in, camera::out(error)))
    return input_ctrl_report(error.get());
  if (wait_started && !kiv_input_wait_for_started(in, camera::out(error)))
    return input_ctrl_report(error.get());
  // This wait ends only through a failure, so no later action runs when --wait-events is given.
  if (wait_events)
    return input_wait_events(in);
  if (wait_rotation >= 0 && !input_wait_rotation(in)) {
    report_failure("Timed out waiting for rotation {}\n", wait_rotation);
    return input_ctrl_incomplete;
  }
  if (test_palette) {
    MapPtr palette(kiv_map_new());
    kiv_map_set_uint32(palette.get(), "red", 0);
    kiv_map_set_uint32(palette.get(), "blue", 1);
    kiv_map_set_uint32(palette.get(), "green", 2);
    if (!kiv_input_set_palette(in, palette.get(), camera::out(error)))
      return input_ctrl_report(error.get());
  }
  if (get_crop) {
    guint32 x = 0, y = 0, width = 0, height = 0;
    if (!kiv_input_get_crop(in, &x, &y, &width, &height, camera::out(error))) {
      // Log readers match this failure twice: once naming the input, then as every
      // failed call reads.
      report_failure(error.get(), "Failed getting input {} crop: {}\n",
                     static_cast<guint32>(input_number));
      return input_ctrl_report(error.get());
    }
    // Printed with the plain dump, so --json and --select have no effect on the crop.
    MapPtr crop(kiv_map_new());
    kiv_map_set_pair32u(crop.get(), "crop.xy", x, y);
    kiv_map_set_pair32u(crop.get(), "crop.wh", width, height);
    kiv_map_dump(crop.get());
  }
  if (resolution_text)
    if (int status = input_print_resolution(in, kiv_input_get_resolution))
      return status;
  if (resolution_unrotated_text)
    if (int status = input_print_resolution(in, kiv_input_get_resolution_unrotated))
      return status;
  // An offset of 0 is the same as one not given, and both are needed: -x 8 -y 4 sets the pair, -x
  // 8 alone leaves the offset untouched.
  if (sensor_offset_x != 0 && sensor_offset_y != 0) {
    MapPtr info = input_info(in);
    if (!info)
      return 1;
    if (!kiv_map_get_boolean(info.get(), "sensor.offset.possible", FALSE)) {
      const ErrorPtr refusal(g_error_new(kiv_error_quark(), kiv_error_code_not_supported,
                                         "No sensor offset on input: %u",
                                         static_cast<guint32>(input_number)));
      return input_ctrl_report(refusal.get());
    }
    // The pair joins the map that was applied at the start, so the second call sends the earlier
    // settings again along with it. A negative offset goes in as its 32-bit pattern: -8 becomes
    // 4294967288.
    kiv_map_set_pair32u(settings, "sensor.offset", static_cast<guint32>(sensor_offset_x),
                        static_cast<guint32>(sensor_offset_y));
    if (!kiv_input_set_settings(in, settings, camera::out(error)))
      return input_ctrl_report(error.get());
    printf("sensor offset: xy[%u,%u]\n", static_cast<guint32>(sensor_offset_x),
           static_cast<guint32>(sensor_offset_y));
  }
  // The array fixes the order of the dumps, whatever the order of the options; the first one that
  // fails ends the run.
  const std::pair<gboolean, KivMap *(*)(KivInput *, GError **)> dumps[] = {
      {dump_settings, kiv_input_get_settings},
      {dump_info, kiv_input_get_info},
      {dump_palette, kiv_input_get_palette},
      {dump_rotation, kiv_input_get_rotation}};
  for (const auto &[wanted, get] : dumps)
    if (wanted)
      if (int status = input_dump(in, get))
        return status;
  if (print_sensor) {
    MapPtr info = input_info(in);
    if (!info)
      return 1;
    // The null default makes a missing name detectable. Here that is an error, whereas the list of
    // all sensors below just passes over missing names.
    const char *name = kiv_map_get_string(info.get(), "sensor_name0", nullptr, nullptr);
    if (!name) {
      const ErrorPtr missing(g_error_new_literal(kiv_error_quark(), kiv_error_code_invalid_argument,
                                                 "Error: 'sensor_name0' not in info map"));
      return input_ctrl_report(missing.get());
    }
    printf("%s\n", name);
  }
  if (print_all_sensors) {
    MapPtr info = input_info(in);
    if (!info)
      return 1;
    // Tries "sensor_name0" to "sensor_name3" without stopping at a gap, so names 0 and 2 are both
    // printed when 1 is missing.
    for (int n = 0; n <= 3; n++) {
      char key[32];
      snprintf(key, sizeof key, "sensor_name%d", n);
      if (const char *name = kiv_map_get_string(info.get(), key, nullptr, nullptr))
        printf("%s\n", name);
    }
  }
  return 0;
}

}  // namespace

int input_ctrl_main(int argc, char **argv) {
  input_ctrl_reset();
  ErrorPtr error;
  SystemPtr system(kiv_system_new(camera::out(error)));
  if (!system)
    return input_ctrl_report(error.get());
  MapPtr system_info(kiv_system_get_info(system.get(), camera::out(error)));
  if (!system_info)
    return input_ctrl_report(error.get());
  // The platform is queried before parsing because the vendor and the chip decide which options
  // exist.
  const char *vendor_text =
      kiv_map_get_string(system_info.get(), "platform.vendor", nullptr, nullptr);
  // A std::string must not be built from a null pointer, so a missing vendor becomes empty text
  // and is refused below as unknown.
  const std::string vendor = vendor_text ? vendor_text : "";
  const char *chip_text = kiv_map_get_string(system_info.get(), "platform.chip", nullptr, nullptr);
  const std::string chip = chip_text ? chip_text : "";
  if (vendor != "vesk" && vendor != "ambarella") {
    // Scripts read this refusal on standard output, where it has always been.
    printf("Unknown platform %s!\n", vendor.c_str());
    return 1;
  }
  // Has to come before the parse, so that an explicit -i still overrides it.
  if (vendor == "ambarella")
    input_number = 0;

  // Kept in a named variable because the entries point into its text; it is declared before the
  // context and so outlives it.
  const std::string wdr_description = describe_enum(kiv_wdr_mode_get_type());
  const std::vector<GOptionEntry> main_list = main_entries(vendor, chip, wdr_description.c_str());
  const std::vector<GOptionEntry> debug_list = debug_entries(vendor);
  OptionContextPtr context(g_option_context_new(nullptr));
  MapPtr settings(kiv_map_new());
  // The last argument is the destroy function for the user data: null, because the settings map
  // stays owned here and is needed after the parse.
  OptionGroupPtr main_group(g_option_group_new("main", "", "", settings.get(), nullptr));
  g_option_group_add_entries(main_group.get(), main_list.data());
  // The context takes over the group, so the holder must let go of it or it would be freed twice.
  g_option_context_add_group(context.get(), main_group.release());
  OptionGroupPtr debug(g_option_group_new("debug", "Debug options",
                                          "Options for dumping settings and info map",
                                          settings.get(), nullptr));
  g_option_group_add_entries(debug.get(), debug_list.data());
  g_option_context_add_group(context.get(), debug.release());
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  // The strings get their owners before the result is checked, so they are freed on the error path
  // as well.
  TextPtr resolution_owned(resolution_text);
  TextPtr unrotated_owned(resolution_unrotated_text);
  TextPtr select_owned(select_keys);
  // Moving the filter out empties the process-wide slot and ties its lifetime to this run; being
  // non-null is what asks for the listing.
  MapPtr filter_owned(std::move(list_filter));
  if (!parsed)
    return input_ctrl_report(error.get());

  // With --wait-started the system is awaited first, before the listing and before the input is
  // opened; input_act later waits for the input itself.
  if (wait_started && !kiv_system_wait_for_started(system.get(), camera::out(error)))
    return input_ctrl_report(error.get());
  if (filter_owned && !input_list())
    return input_ctrl_incomplete;

  // Opened on every run that gets here, so even a plain listing fails when the selected input
  // cannot be opened.
  InputPtr input(kiv_input_new(static_cast<guint32>(input_number), camera::out(error)));
  if (!input)
    return input_ctrl_report(error.get());
  return input_act(input.get(), settings.get());
}
