// kiv-res-finder: answers one question about a channel's resolutions and prints the
// answer as a bare value, without a line feed, for scripts to read.
#include "kiv_util.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Option state, filled by the parser and read once after it.
gboolean aspect_ratio;
gint channel_id;
gboolean default_res;
gboolean overview;
gboolean motion;
gboolean json;  // accepted for symmetry with the other applets; changes nothing
MapPtr resolution_filter;

// The options that ask for a resolution list; the list options read their value as a
// filter, --max_resolution accepts one and ignores it.
gboolean resolution_option(const gchar *name, const gchar *value, gpointer, GError **error) {
  // A value GLib could not convert arrives as none, with the error set.
  if (!value && error && *error)
    return FALSE;
  if (strcmp(name, "-r") == 0 || strcmp(name, "--resolutions") == 0 ||
      strcmp(name, "--resolutions_all_codecs") == 0)
    return settings_option_store(value, resolution_filter, error);
  if (strcmp(name, "--max_resolution") == 0) {
    resolution_filter.reset(kiv_map_new());
    kiv_map_set_string(resolution_filter.get(), "select", "max");
    return TRUE;
  }
  return FALSE;
}

const gpointer resolution_callback = reinterpret_cast<gpointer>(resolution_option);

const GOptionEntry option_entries[] = {
    {"aspect_ratio", 0, 0, G_OPTION_ARG_NONE, &aspect_ratio, "Get aspect ratio", nullptr},
    {"channel", 'c', 0, G_OPTION_ARG_INT, &channel_id,
     "Channel ID (default to the first enabled channel)", nullptr},
    {"default_res", 0, 0, G_OPTION_ARG_NONE, &default_res, "Get default resolution", nullptr},
    {"max_resolution", 0, G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK, resolution_callback,
     "Get max resolution", nullptr},
    {"overview_res", 0, 0, G_OPTION_ARG_NONE, &overview, "Get overview resolution", nullptr},
    {"motion", 0, 0, G_OPTION_ARG_NONE, &motion, "Get motion resolution", nullptr},
    {"privacy_mask_resolution", 0, 0, G_OPTION_ARG_NONE, &overview, "Get privacy mask resolution",
     nullptr},
    {"resolutions", 'r', G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK, resolution_callback,
     "Print valid resolutions with optional filter", nullptr},
    {"resolutions_all_codecs", 0, G_OPTION_FLAG_OPTIONAL_ARG, G_OPTION_ARG_CALLBACK,
     resolution_callback, "Print valid resolutions with optional filter", nullptr},
    {"json", 0, 0, G_OPTION_ARG_NONE, &json, json_option_description, nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

const char description[] = "Examples:\n"
                           "  kiv-res-finder -c 1 --resolutions\n"
                           "  kiv-res-finder -c 1 --max_resolution\n"
                           "  kiv-res-finder -c 1 --default_res\n"
                           "  kiv-res-finder -c 1 --overview_res\n"
                           "  kiv-res-finder -c 1 --motion\n"
                           "  kiv-res-finder -c 1 --privacy_mask_resolution\n"
                           "  kiv-res-finder -c 1 --resolutions_all_codecs\n";

void options_reset() {
  aspect_ratio = default_res = overview = motion = json = FALSE;
  channel_id = -1;
  resolution_filter.reset();
}

// Whether the map holds key as a string equal to text (a value of another type never
// matches).
bool map_has_string(KivMap *map, const char *key, const char *text) {
  const std::string *value = kiv_map_native_lookup<std::string>(map, key);
  return value && *value == text;
}

// The resolutions that pass the filter, comma-joined, with nothing after the last one.
int print_resolutions(KivChannel *channel, KivMap *filter) {
  ErrorPtr error;
  const std::vector<KivSize> sizes =
      kiv_resolutions_take(kiv_channel_get_resolutions(channel, filter, camera::out(error)));
  if (error)
    return report_failure(error.get(), "Failed to get resolutions: {}\n");
  for (size_t i = 0; i < sizes.size(); i++)
    g_print(i + 1 < sizes.size() ? "%ux%u," : "%ux%u", sizes[i].width, sizes[i].height);
  return 0;
}

// The channel's default stream profile of the platform's format 2.
MapPtr default_profile(KivChannel *channel) {
  ErrorPtr error;
  MapPtr profile(kiv_channel_get_stream_profile(channel, "default", 2, camera::out(error)));
  if (!profile)
    report_failure(error.get(), "Failed to get stream profile: {}\n");
  return profile;
}

// Answers the first question asked, by precedence.
int res_finder_answer(KivChannel *channel, KivMap *channel_info, KivMap *input_info) {
  if (aspect_ratio) {
    const guint64 ratio = kiv_map_get_pair32u(channel_info, "aspect_ratio", 0);
    g_print("%u:%u", static_cast<guint32>(ratio), static_cast<guint32>(ratio >> 32));
    return 0;
  }
  if (motion) {
    const guint32 type = kiv_map_contains(input_info, "video_type")
                             ? kiv_map_get_uint32(input_info, "video_type", 0)
                             : 0;
    g_print("%s", type == 1 ? "176x144" : type == 2 ? "160x120" : "80x60");
    return 0;
  }
  if (overview) {
    if (map_has_string(channel_info, "input.type", "thermal")) {
      const guint64 resolution = kiv_map_get_pair32u(input_info, "resolution", 0);
      g_print("%ux%u", static_cast<guint32>(resolution), static_cast<guint32>(resolution >> 32));
      return 0;
    }
    MapPtr profile = default_profile(channel);
    if (!profile)
      return 1;
    // The largest resolution of the default stream's shape ("1920:1080", not reduced).
    const std::string shape = fmt::format("{}:{}", kiv_map_get_uint32(profile.get(), "width", 0),
                                          kiv_map_get_uint32(profile.get(), "height", 0));
    resolution_filter.reset(kiv_map_new());
    kiv_map_set_string(resolution_filter.get(), "select", "max");
    kiv_map_set_string(resolution_filter.get(), "aspect_ratio", shape.c_str());
    return print_resolutions(channel, resolution_filter.get());
  }
  if (resolution_filter) {
    // An input channel that can crop offers only the windows the crop can make.
    if (map_has_string(channel_info, "type", "input") &&
        kiv_map_get_boolean(channel_info, "crop.possible", FALSE))
      kiv_map_set_boolean(resolution_filter.get(), "dptz", TRUE);
    return print_resolutions(channel, resolution_filter.get());
  }
  if (default_res) {
    MapPtr profile = default_profile(channel);
    if (!profile)
      return 1;
    g_print("%ux%u", kiv_map_get_uint32(profile.get(), "width", 0),
            kiv_map_get_uint32(profile.get(), "height", 0));
  }
  return 0;
}

int res_finder_run() {
  ErrorPtr error;
  MapPtr global(kiv_channel_get_info(nullptr, camera::out(error)));
  if (!global)
    return report_failure(error.get(), "Failed to get global channel info: {}\n");

  // A channel beyond the platform's count falls back to the first one.
  const guint32 count = kiv_map_get_uint32(global.get(), "channel.count", 0);
  if (static_cast<gint32>(count) < channel_id) {
    channel_id = 1;
  } else if (channel_id < 0) {
    auto chosen = choose_default_channel();
    if (!chosen)
      return 1;
    channel_id = static_cast<gint>(*chosen);
  }

  // Channels map to inputs one to one only on platforms with several inputs.
  const guint32 inputs = kiv_map_get_uint32(global.get(), "input.count", 0);
  const guint32 input_number =
      inputs > 1 && channel_id >= 1 && static_cast<guint32>(channel_id) <= inputs
          ? static_cast<guint32>(channel_id)
          : 1;

  ChannelPtr channel;
  if (aspect_ratio) {
    MapPtr selector(kiv_map_new());
    kiv_map_set_uint32(selector.get(), "input", input_number);
    channel.reset(kiv_channel_get_ex(selector.get(), camera::out(error)));
  } else {
    channel.reset(kiv_channel_get(static_cast<guint32>(channel_id), camera::out(error)));
  }
  if (!channel)
    return report_failure(error.get(), "Failed to get channel: {}\n");

  MapPtr channel_info(kiv_channel_get_info(channel.get(), camera::out(error)));
  if (!channel_info)
    return report_failure(error.get(), "Failed to get channel info: {}\n");
  InputPtr input(kiv_input_new(input_number, camera::out(error)));
  if (!input)
    return report_failure(error.get(), "Failed to get input: {}\n");
  MapPtr input_info(kiv_input_get_info(input.get(), camera::out(error)));
  if (!input_info)
    return report_failure(error.get(), "Failed to get input info: {}\n");

  return res_finder_answer(channel.get(), channel_info.get(), input_info.get());
}

}  // namespace

int res_finder_main(int argc, char **argv) {
  options_reset();
  OptionContextPtr context(g_option_context_new(""));
  if (!context)
    return 1;
  g_option_context_set_summary(context.get(), "Query resolutions from kiv");
  g_option_context_set_description(context.get(), description);
  g_option_context_add_main_entries(context.get(), option_entries, nullptr);

  ErrorPtr error;
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  const int status = parsed ? res_finder_run() : report_failure(error.get(), "{}\n");
  // The filter made while parsing lives in a process-wide slot: release it with this run.
  resolution_filter.reset();
  fflush(stdout);
  return status;
}
