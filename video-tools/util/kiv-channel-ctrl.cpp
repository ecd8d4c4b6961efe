// kiv-channel-ctrl: lists, inspects and changes the video channels. One run performs at
// most one action, the first that the given options ask for.
#include "kiv-channel-ctrl.hpp"
#include "table.hpp"

#include <cfloat>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

// Turns a description such as input1 into the selector map {'input': 1}: the text before the first
// digit is the key and the number after it the value. Gives null when there is no name, no digit,
// or a name longer than 30 bytes.
MapPtr channel_desc_parse(const char *desc) {
  const size_t name_length = strcspn(desc, "0123456789");
  const size_t digits = strspn(desc + name_length, "0123456789");
  if (name_length == 0 || name_length > 30 || digits == 0)
    return nullptr;
  // At most two digits are used: input7 gives 7 and input12 gives 1 * 10 + 2 = 12. Digits after
  // the second and text after the number are ignored, so input123 also gives 12.
  guint32 number = static_cast<guint32>(desc[name_length] - '0');
  if (digits > 1)
    number = number * 10 + static_cast<guint32>(desc[name_length + 1] - '0');
  MapPtr selector(kiv_map_new());
  kiv_map_set_uint32(selector.get(), std::string(desc, name_length).c_str(), number);
  return selector;
}

namespace {

// The frame rate nobody asks for: it marks the option as not given, so that any real
// value, 0 included, is a request.
constexpr double framerate_unset = FLT_MAX;

// Option state, filled by the parser and read once after it.
gint channel_id;
// GLib allocates the string options. channel_ctrl_main takes them over after parsing, and the
// actions read them through these pointers.
gchar *channel_desc;
gboolean print_info;
gboolean print_settings;  // leads to the crop summary, as no option at all does
// The four crop values use 0 for not given, so a crop is requested only when at least one of them
// is not 0.
gint crop_x;
gint crop_y;
gint crop_width;
gint crop_height;
gboolean demo;
gdouble framerate;
gboolean dump_info;
gboolean dump_debug;
gboolean dump_settings;
gboolean global_info;
gchar *profile_name;
gchar *profile_format;
gboolean get_crop;
gboolean get_profile;
gchar *select_keys;
gboolean json;
// Holds -1 when not given, because 0 is the request to disable the channel.
gint enable;
// For the three maps, being non-null is the sign that the option was given. They must therefore be
// empty before parsing starts.
MapPtr list_filter;
MapPtr resolution_filter;
MapPtr profile_settings;

// One callback serves the three options that take a map and tells them apart by name, which GLib
// passes as the user wrote it, short or long. That is why each test has both spellings. The
// argument is optional, so value is null when the option stands alone. A new map option needs its
// own branch here as well as its table entry.
gboolean parse_map_option(const gchar *name, const gchar *value, gpointer, GError **error) {
  if (strcmp(name, "-r") == 0 || strcmp(name, "--resolutions") == 0)
    return settings_option_store(value, resolution_filter, error);
  if (strcmp(name, "-l") == 0 || strcmp(name, "--list") == 0)
    return settings_option_store(value, list_filter, error);
  if (strcmp(name, "-P") == 0 || strcmp(name, "--set-profile") == 0)
    return settings_option_store(value, profile_settings, error);
  return FALSE;
}

// GLib keeps the target of an entry as a plain data pointer, even for a callback, so the function
// has to be cast.
const gpointer map_option = reinterpret_cast<gpointer>(parse_map_option);

// Each entry ties an option to the variable or callback that receives it, and the parser writes
// straight into those variables. The entry with a null name ends the table and must stay last. The
// order here affects only the help text: which action wins is decided in channel_ctrl_main and
// channel_act.
const GOptionEntry option_entries[] = {
    {"list", 'l', G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK, map_option,
     "List all channels with optional filter", nullptr},
    {"channel id", 'c', 0, G_OPTION_ARG_INT, &channel_id,
     "Channel ID (default to the first enabled channel)", nullptr},
    {"channel desc", 'C', 0, G_OPTION_ARG_STRING, &channel_desc,
     "Channel description (e.g. input1, virtual1)", nullptr},
    {"info", 'i', 0, G_OPTION_ARG_NONE, &print_info, "Print info", nullptr},
    {"settings", 's', 0, G_OPTION_ARG_NONE, &print_settings, "Print settings", nullptr},
    {"x", 'x', 0, G_OPTION_ARG_INT, &crop_x, "The crop area x coordinate", nullptr},
    {"y", 'y', 0, G_OPTION_ARG_INT, &crop_y, "The crop area y coordinate", nullptr},
    {"width", 'w', 0, G_OPTION_ARG_INT, &crop_width, "The crop area width", nullptr},
    {"height", 'h', 0, G_OPTION_ARG_INT, &crop_height, "The crop area height", nullptr},
    {"demo", 'd', 0, G_OPTION_ARG_NONE, &demo, "Jozzle the dptz around", nullptr},
    {"framerate", 'f', 0, G_OPTION_ARG_DOUBLE, &framerate, "The channel framerate", nullptr},
    {"dump-info", 'I', 0, G_OPTION_ARG_NONE, &dump_info, "Dump info", nullptr},
    {"dump-debug", 'D', 0, G_OPTION_ARG_NONE, &dump_debug, "Dump debug", nullptr},
    {"dump-settings", 'S', 0, G_OPTION_ARG_NONE, &dump_settings, "Dump settings", nullptr},
    {"global-info", 0, 0, G_OPTION_ARG_NONE, &global_info, "Dump global info", nullptr},
    {"resolutions", 'r', G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK, map_option,
     "Print valid resolutions with optional filter", nullptr},
    {"profile", 'p', 0, G_OPTION_ARG_STRING, &profile_name, "Profile name (default \"default\")",
     nullptr},
    {"format", 't', 0, G_OPTION_ARG_STRING, &profile_format, "Profile format", nullptr},
    {"get-crop", 0, 0, G_OPTION_ARG_NONE, &get_crop, "Get channel crop", nullptr},
    {"get-profile", 'g', 0, G_OPTION_ARG_NONE, &get_profile, "Get profile settings", nullptr},
    {"set-profile", 'P', G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK, map_option,
     "Set profile settings", nullptr},
    {"select", 0, 0, G_OPTION_ARG_STRING, &select_keys, select_option_description, nullptr},
    {"json", 0, 0, G_OPTION_ARG_NONE, &json, json_option_description, nullptr},
    {"enable", 'e', 0, G_OPTION_ARG_INT, &enable, "Enable or disable a channel", nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

const char description[] =
    "Examples:\n"
    "  kiv-channel-ctrl -l\n"
    "  kiv-channel-ctrl -l \"{ 'key': <'input1'> }\"\n"
    "  kiv-channel-ctrl -l \"{ 'key': <'view'>, 'source': <uint32 1> }\"\n"
    "  kiv-channel-ctrl -c 1 -s\n"
    "  kiv-channel-ctrl -c 1 -e 1\n"
    "  kiv-channel-ctrl -C input1 -s\n"
    "  kiv-channel-ctrl -c 1 -r\n"
    "  kiv-channel-ctrl -c 1 -r \"{ 'aspect_ratio': <'16:9'>, 'select': <'minmax'> }\"\n"
    "  kiv-channel-ctrl -c 1 -r \"{ 'format': <uint32 3>, 'select': <'minmax'> }\"\n"
    "  kiv-channel-ctrl -c 1 -r \"{ 'format': <uint32 3>, 'pixel.limit': <uint32 400000> }\"\n"
    "  kiv-channel-ctrl -c 1 -r \"{ 'format': <uint32 1>, 'select': <'default'> }\"\n"
    "  kiv-channel-ctrl -c 1 -x 100 -y 100\n"
    "  kiv-channel-ctrl -c 1 \"{ 'enabled': <boolean false> }\"\n"
    "  kiv-channel-ctrl -c 1 -p default -t h265 -g\n"
    "  kiv-channel-ctrl -c 1 -p default -t h265 -P \"{ 'mirror': <true> }\"\n"
    "  kiv-channel-ctrl -c 1 -p default -t h265 -P \"{ 'bitrate[1]': <uint32 50000000> }\"\n"
    "  kiv-channel-ctrl -c 1 -p default -t h264 -P \"{ 'image.fit': <'scale'> }\"\n";

// Puts each option back to its not-given value, so that a second run in the same process does not
// inherit requests from the first. It must run before parsing, which writes only the options it
// meets. The strings are set to null without being freed because the previous run already handed
// them to owners of its own.
void options_reset() {
  channel_id = -1;
  channel_desc = nullptr;
  print_info = print_settings = FALSE;
  crop_x = crop_y = crop_width = crop_height = 0;
  demo = FALSE;
  framerate = framerate_unset;
  dump_info = dump_debug = dump_settings = global_info = FALSE;
  profile_name = nullptr;
  profile_format = nullptr;
  get_crop = get_profile = FALSE;
  select_keys = nullptr;
  json = FALSE;
  enable = -1;
  list_filter.reset();
  resolution_filter.reset();
  profile_settings.reset();
}

// The profile name has a default, while the format does not and must be given.
const char *profile() { return profile_name ? profile_name : "default"; }

// The value of the format enumeration whose nickname --format names.
bool lookup_profile_format(guint32 &out) {
  if (!profile_format) {
    report_failure("Error: Need format for profile!\n");
    return false;
  }
  // The enumeration class has to stay referenced while its values are used, because the value
  // found points into it. The number is copied out before the reference goes.
  const EnumClassPtr formats(static_cast<GEnumClass *>(g_type_class_ref(kiv_format_get_type())));
  const GEnumValue *value = g_enum_get_value_by_nick(formats.get(), profile_format);
  if (!value) {
    report_failure("Error: Unknown format '{}'!\n", profile_format);
    return false;
  }
  out = static_cast<guint32>(value->value);
  return true;
}

// A channel's row of the listing; on failure prints why and gives nothing.
std::optional<ChannelRow> channel_row(KivChannel *channel) {
  const guint32 id = kiv_channel_get_id(channel);
  ErrorPtr error;
  MapPtr settings(kiv_channel_get_settings(channel, camera::out(error)));
  if (!settings) {
    report_failure(error.get(), "Failed getting channel {} settings: {}", id);
    return std::nullopt;
  }
  MapPtr info(kiv_channel_get_info(channel, camera::out(error)));
  if (!info) {
    report_failure(error.get(), "Failed getting channel {} info: {}", id);
    return std::nullopt;
  }
  // The size limit and the current crop are read for channels without crop support too, so a
  // failure of either call drops the row whatever the channel can do.
  guint32 max_w = 0, max_h = 0;
  if (!kiv_channel_get_crop_max(channel, &max_w, &max_h, camera::out(error))) {
    report_failure(error.get(), "Failed getting channel {} crop-max: {}\n", id);
    return std::nullopt;
  }
  guint32 x = 0, y = 0, w = 0, h = 0;
  if (!kiv_channel_get_crop(channel, &x, &y, &w, &h, camera::out(error))) {
    report_failure(error.get(), "Failed getting channel {} crop: {}\n", id);
    return std::nullopt;
  }
  // The four crop fields start empty, which the table shows as blank cells.
  ChannelRow row{id,
                 kiv_map_get_string(info.get(), "key", nullptr, ""),
                 kiv_map_get_boolean(settings.get(), "enabled", FALSE) != FALSE,
                 kiv_map_get_boolean(info.get(), "crop.possible", FALSE) != FALSE,
                 max_w,
                 max_h,
                 {},
                 {},
                 {},
                 {}};
  // A static crop counts as well as a changeable one. The Crop column reports only crop.possible,
  // so a static view says no there and still shows its rectangle.
  if (kiv_map_get_boolean(info.get(), "crop.static", FALSE) ||
      kiv_map_get_boolean(info.get(), "crop.possible", FALSE)) {
    row.crop_x = x;
    row.crop_y = y;
    row.crop_width = w;
    row.crop_height = h;
  }
  return row;
}

// Lists what it can and returns 1 if even one channel could not be read, so a partial table comes
// with a failing status.
int channel_list() {
  ErrorPtr error;
  ObjectListPtr channels(kiv_channel_get_filtered(list_filter.get(), camera::out(error)));
  // A GList with no elements is a null pointer. Only null together with an error is a failure, and
  // null alone prints a table with no rows.
  if (!channels && error)
    return report_failure(error.get(), "Failed to get all channels: {}");
  std::vector<ChannelRow> rows;
  int status = 0;
  for (GList *l = channels.get(); l; l = l->next) {
    // A channel that cannot be read is left out; the others are still listed.
    if (auto row = channel_row(static_cast<KivChannel *>(l->data)))
      rows.push_back(std::move(*row));
    else
      status = 1;
  }
  // Rendering waits until all rows are collected, since the column widths and the optional columns
  // depend on all of them.
  render_table(stdout, rows, table_style_default);
  return status;
}

int channel_global_info() {
  ErrorPtr error;
  // A null channel asks for the global info, so this action needs no channel to be opened or
  // chosen.
  MapPtr info(kiv_channel_get_info(nullptr, camera::out(error)));
  if (!info)
    return report_failure(error.get(), "Failed to dump global info: {}\n");
  dump_map(info.get(), json, select_keys);
  return 0;
}

// The channel the remaining actions work on; on failure prints why and gives nothing.
ChannelPtr channel_open() {
  ErrorPtr error;
  // The description takes precedence: with both -C and -c given, the channel number is not looked
  // at.
  if (channel_desc) {
    MapPtr selector(channel_desc_parse(channel_desc));
    if (!selector) {
      report_failure("Invalid channel desc: {}\n", channel_desc);
      return nullptr;
    }
    ChannelPtr channel(kiv_channel_get_ex(selector.get(), camera::out(error)));
    if (!channel)
      report_failure(error.get(), "Failed to get channel: {}\n");
    return channel;
  }
  // A negative number, whether from the reset or the command line, means that a default has to be
  // chosen.
  if (channel_id < 0) {
    auto chosen = choose_default_channel();
    if (!chosen)
      return nullptr;
    channel_id = static_cast<gint>(*chosen);
    // Printed only for a chosen default, so that the user knows which channel the action touches.
    // It goes to stdout ahead of the action's own output, where a script reading a dump will meet
    // it.
    printf("Using channel %d\n", channel_id);
  }
  ChannelPtr channel(kiv_channel_get(static_cast<guint32>(channel_id), camera::out(error)));
  if (!channel)
    report_failure(error.get(), "Failed to get channel: {}\n");
  return channel;
}

// Dumps one of the channel's maps, named by what ("info", "debug", "settings").
int channel_dump(KivChannel *channel, KivMap *(*get)(KivChannel *, GError **), const char *what) {
  ErrorPtr error;
  MapPtr map(get(channel, camera::out(error)));
  if (!map)
    return report_failure(error.get(), "Failed to dump {} for channel {}: {}\n", what,
                          kiv_channel_get_id(channel));
  dump_map(map.get(), json, select_keys);
  return 0;
}

int channel_info(KivChannel *channel) {
  const guint32 id = kiv_channel_get_id(channel);
  ErrorPtr error;
  MapPtr info(kiv_channel_get_info(channel, camera::out(error)));
  if (!info)
    return report_failure(error.get(), "failed to get channel {} info: {}\n", id);
  // A key that is absent from the info reads as FALSE and so prints "is not".
  const auto is = [&](const char *key) {
    return kiv_map_get_boolean(info.get(), key, FALSE) ? "is" : "is not";
  };
  printf("Crop %s possible for channel %u\n", is("crop.possible"), id);
  printf("Mirroring %s possible for channel %u\n", is("mirror.possible"), id);
  printf("Available rotations on channel %u: %s\n", id,
         kiv_map_get_string(info.get(), "available_rotations", nullptr, ""));
  return 0;
}

int channel_resolutions(KivChannel *channel) {
  ErrorPtr error;
  void *block = kiv_channel_get_resolutions(channel, resolution_filter.get(), camera::out(error));
  // No block and no error means that no resolution matched, which prints nothing and succeeds.
  // Only an error makes it a failure.
  if (!block && error)
    return report_failure(error.get(), "Print resolutions: {}\n");
  for (const KivSize &size : kiv_resolutions_take(block))
    printf("%ux%u\n", size.width, size.height);
  return 0;
}

// Runs the demo if asked and then sets the crop from the options. Info decides which is allowed:
// the demo needs crop.possible, while setting a crop also works on a channel with crop.static.
int channel_crop(KivChannel *channel) {
  ErrorPtr error;
  // A channel whose settings cannot be read is not touched.
  MapPtr settings(kiv_channel_get_settings(channel, camera::out(error)));
  if (!settings)
    return report_failure(error.get(), "error: {}\n");
  MapPtr info(kiv_channel_get_info(channel, camera::out(error)));
  if (!info)
    return report_failure(error.get(), "error: {}\n");
  const bool possible = kiv_map_get_boolean(info.get(), "crop.possible", FALSE);
  const bool fixed = kiv_map_get_boolean(info.get(), "crop.static", FALSE);
  if (demo) {
    if (!possible)
      return report_failure("dptz is not possible on this channel\n");
    guint32 max_w = 0, max_h = 0;
    if (!kiv_channel_get_crop_max(channel, &max_w, &max_h, camera::out(error)))
      return report_failure(error.get(), "Demo failed: {}\n");
    // A quarter of the frame, kept to even widths and heights of multiples of 4, slides
    // across the vertical middle from the left edge to the right.
    const guint32 w = (max_w / 4) & ~1u;
    const guint32 h = (max_h / 4) & ~3u;
    const guint32 y = max_h / 2 - h / 2;
    // With those numbers x runs from 0 to 1436 in 360 steps, and at 10 ms each the slide takes at
    // least 3.6 seconds. The window is at most a quarter of the frame, so max_w - w cannot wrap
    // below zero. The first step that fails ends the demo.
    for (guint32 x = 0; x < max_w - w; x += 4) {
      if (!kiv_channel_set_crop(channel, x, y, w, h, camera::out(error)))
        return report_failure(error.get(), "Demo failed: {}\n");
      usleep(10 * 1000);
    }
  }
  if (!possible && !fixed)
    return report_failure("dptz is not possible on this channel\n");
  // The four values go out as one rectangle, with 0 for an option that was not given: -x 100 -y
  // 100 sends 100, 100, 0, 0. This also follows a completed demo.
  if (!kiv_channel_set_crop(channel, static_cast<guint32>(crop_x), static_cast<guint32>(crop_y),
                            static_cast<guint32>(crop_width), static_cast<guint32>(crop_height),
                            camera::out(error)))
    return report_failure(error.get(), "error: {}\n");
  return 0;
}

int channel_get_profile(KivChannel *channel) {
  guint32 format = 0;
  // A missing or unknown format stops here, before the channel is asked, and its message has
  // already been printed.
  if (!lookup_profile_format(format))
    return 1;
  ErrorPtr error;
  MapPtr settings(kiv_channel_get_stream_profile(channel, profile(), format, camera::out(error)));
  if (!settings)
    return report_failure(error.get(), "Failed to get settings for profile '{}': {}\n", profile());
  // Obeys --select but not --json, unlike the dumps.
  print_selected_keys(settings.get(), select_keys);
  return 0;
}

// Relies on channel_act calling it only when -P has stored a map. The profile is addressed by name
// and format together, so the format is required here as well.
int channel_set_profile(KivChannel *channel) {
  guint32 format = 0;
  if (!lookup_profile_format(format))
    return 1;
  ErrorPtr error;
  if (!kiv_channel_set_stream_profile(channel, profile(), format, profile_settings.get(),
                                      camera::out(error)))
    return report_failure(error.get(), "Failed to set settings for profile '{}': {}\n", profile());
  return 0;
}

int channel_get_crop(KivChannel *channel) {
  ErrorPtr error;
  guint32 x = 0, y = 0, w = 0, h = 0;
  if (!kiv_channel_get_crop(channel, &x, &y, &w, &h, camera::out(error)))
    return report_failure(error.get(), "Failed getting crop: {}\n");
  // The rectangle is packed into a map only to be printed in the same notation as other maps.
  // --select and --json have no effect on it.
  MapPtr map(kiv_map_new());
  kiv_map_set_quad32u(map.get(), "crop", x, y, w, h);
  kiv_map_dump(map.get());
  return 0;
}

// The action for -s, and for a run that names no other one. It reads everything before printing,
// so a failing call leaves no half-written summary on stdout.
int channel_crop_summary(KivChannel *channel) {
  const guint32 id = kiv_channel_get_id(channel);
  ErrorPtr error;
  MapPtr info(kiv_channel_get_info(channel, camera::out(error)));
  if (!info)
    return report_failure(error.get(), "Print settings[{}]: {}\n", id);
  MapPtr settings(kiv_channel_get_settings(channel, camera::out(error)));
  if (!settings)
    return report_failure(error.get(), "Print settings[{}]: {}\n", id);
  const bool fixed = kiv_map_get_boolean(info.get(), "crop.static", FALSE);
  // A channel without any crop is an ordinary answer, not a failure, so the status is 0 and the
  // crop itself is never asked for.
  if (!fixed && !kiv_map_get_boolean(info.get(), "crop.possible", FALSE)) {
    printf("Crop is not possible for channel %u\n", id);
    return 0;
  }
  guint32 x = 0, y = 0, w = 0, h = 0, max_w = 0, max_h = 0;
  if (!kiv_channel_get_crop(channel, &x, &y, &w, &h, camera::out(error)))
    return report_failure(error.get(), "Print settings[{}]: {}\n", id);
  if (!kiv_channel_get_crop_max(channel, &max_w, &max_h, camera::out(error)))
    return report_failure(error.get(), "Print settings[{}]: {}\n", id);
  if (fixed)
    printf("Static viewarea %u\n", id);
  // The tabs line the values up in one column: with stops at every eight, each label ends at
  // column 16 and a space follows. A longer label would need its tabs chosen again.
  printf("crop_max_width:\t %u\n", max_w);
  printf("crop_max_height: %u\n", max_h);
  printf("crop_x:\t\t %u\n", x);
  printf("crop_y:\t\t %u\n", y);
  printf("crop_width:\t %u\n", w);
  printf("crop_height:\t %u\n", h);
  return 0;
}

// Handles the settings given as a bare argument, such as { 'enabled': <boolean false> }. Text that
// does not parse is reported and nothing is sent to the channel.
int channel_apply_settings(KivChannel *channel, const char *text) {
  ErrorPtr error;
  MapPtr settings(parse_settings_text(text, camera::out(error)));
  if (!settings)
    return report_failure(error.get(), "Failed to parse settings argument: {}\n");
  if (!kiv_channel_set_settings(channel, settings.get(), camera::out(error)))
    return report_failure(error.get(), "Failed to set channel settings: {}\n");
  return 0;
}

// Every action after the list and the global info, on the opened channel, by precedence.
int channel_act(KivChannel *channel, GOptionContext *context, int argc, char **argv) {
  ErrorPtr error;
  if (dump_info)
    return channel_dump(channel, kiv_channel_get_info, "info");
  if (dump_debug)
    return channel_dump(channel, kiv_channel_get_debug, "debug");
  if (dump_settings)
    return channel_dump(channel, kiv_channel_get_settings, "settings");
  if (print_info)
    return channel_info(channel);
  if (resolution_filter)
    return channel_resolutions(channel);
  // Explicit zeros cannot be told from options not given: -x 0 -y 0 by itself does not count as a
  // crop request and falls through to the later tests.
  if (demo || crop_x || crop_y || crop_width || crop_height)
    return channel_crop(channel);
  // An exact comparison works here because the marker is stored unchanged by the reset, and a
  // float's maximum is represented exactly in a double.
  if (framerate != framerate_unset) {
    if (!kiv_channel_set_framerate(channel, framerate, camera::out(error)))
      return report_failure(error.get(), "Failed to set framerate for channel[{:08x}]: {}\n",
                            static_cast<unsigned>(channel_id));
    return 0;
  }
  // 0 disables and any positive number enables, so -e 2 acts like -e 1. A negative number counts
  // as not given.
  if (enable >= 0) {
    MapPtr settings(kiv_map_new());
    kiv_map_set_boolean(settings.get(), "enabled", enable != 0);
    if (!kiv_channel_set_settings(channel, settings.get(), camera::out(error)))
      return report_failure(error.get(), "Failed to set channel settings: {}");
    return 0;
  }
  // Reading comes before writing: with both -g and -P the profile is printed and not changed.
  if (get_profile)
    return channel_get_profile(channel);
  if (profile_settings)
    return channel_set_profile(channel);
  if (get_crop)
    return channel_get_crop(channel);
  // Parsing has removed the options, so argc counts the program name and what is left over.
  // Exactly 1 means no bare argument, and this is also where -s ends up.
  if (argc == 1)
    return channel_crop_summary(channel);
  if (argc == 2)
    return channel_apply_settings(channel, argv[1]);
  // More than one bare argument is taken as a usage error, often a settings text whose quotes were
  // missing so that the shell split it. The whole help is reported and the status is a failure.
  TextPtr help(g_option_context_get_help(context, FALSE, nullptr));
  return report_failure("{}", help.get());
}

}  // namespace

// Runs one invocation: reset the options, parse, take over what parsing allocated, then perform
// the first action asked for. The list and the global info come before channel_open, so they
// neither need a channel nor choose a default one. Returns 0 on success and 1 when no context or
// channel could be had.
int channel_ctrl_main(int argc, char **argv) {
  options_reset();
  OptionContextPtr context(g_option_context_new(""));
  if (!context)
    return 1;
  g_option_context_set_summary(context.get(), "Query and control kiv channels");
  g_option_context_set_description(context.get(), description);
  g_option_context_add_main_entries(context.get(), option_entries, nullptr);

  ErrorPtr error;
  // Parsing also takes the recognised options out of argv and lowers argc. channel_act depends on
  // this when it counts the bare arguments.
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  // Ownership is taken before the result is checked, so each way out below releases the strings.
  // They live until this function returns, which keeps the global pointers usable while an action
  // runs.
  TextPtr desc_owned(channel_desc), profile_owned(profile_name), format_owned(profile_format),
      select_owned(select_keys);
  // This value stands when channel_open gives nothing, as the reason has been printed there and no
  // branch below sets a status.
  int status = 1;
  if (!parsed)
    status = report_failure(error.get(), "{}\n");
  else if (list_filter)
    status = channel_list();
  else if (global_info)
    status = channel_global_info();
  else if (ChannelPtr channel = channel_open())
    status = channel_act(channel.get(), context.get(), argc, argv);
  // The maps made while parsing live in process-wide slots: release them with this run.
  list_filter.reset();
  resolution_filter.reset();
  profile_settings.reset();
  // Pushes out what printf still holds in its buffer before control goes back to the caller.
  fflush(stdout);
  return status;
}
