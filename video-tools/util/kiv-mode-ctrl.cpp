// kiv-mode-ctrl: collects mode changes from the command line into one map, applies it in
// one call, and dumps the mode's info.
#include "kiv_util.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

namespace {

// Option state, filled by the parser and read once after it.
gboolean dump_info;
gboolean print_capture_modes;
// Allocated by the parser and owned by mode_ctrl_main, which frees it when the run ends.
gchar *select_keys;
gboolean json;

// A failed number conversion inside a callback: kept here and rethrown once the parser
// has returned, so the exception never crosses GLib's C frames.
std::exception_ptr callback_failure;

// Every failure of this applet reads as its name and the error's text.
int mode_ctrl_report(const GError *error) { return report_failure(error, "kiv-mode-ctrl: {}\n"); }

// The parser hands a callback the option as typed, dashes included, so both spellings are
// compared. A null short name stands for an option that has only the long one.
bool option_is(const char *name, const char *short_name, const char *long_name) {
  return (short_name && strcmp(name, short_name) == 0) || strcmp(name, long_name) == 0;
}

// Low 32 bits of the value read as a decimal integer.
guint32 read_low32(const char *value) {
  // Unlike strtol, std::stol throws when there is no number or it does not fit. Trailing text is
  // ignored: "12abc" gives 12. "-1" wraps to 4294967295, and "0x10" gives 0 because the base is
  // ten.
  return static_cast<guint32>(static_cast<unsigned long>(std::stol(value)));
}

// Stores one option's value under its key. Number conversions may throw, which mode_option
// catches. Text values go in unchecked, and a name that matches no branch stores nothing.
void mode_set_entry(KivMap *mode, const char *name, const char *value) {
  if (option_is(name, "-v", "--set-view-mode"))
    kiv_map_set_string(mode, "view", value);
  else if (option_is(name, "-c", "--set-capture-mode"))
    kiv_map_set_string(mode, "capture_mode", value);
  else if (option_is(name, "-A", "--set-alps"))
    kiv_map_set_boolean(mode, "alps", static_cast<gboolean>(read_low32(value)));
  else if (option_is(name, nullptr, "--set-alps-channels"))
    kiv_map_set_uint32(mode, "alps.channels", read_low32(value));
  else if (option_is(name, "-L", "--set-low-latency"))
    kiv_map_set_boolean(mode, "low_latency", std::stoul(value) != 0);
  else if (option_is(name, "-s", "--set-sobel"))
    kiv_map_set_boolean(mode, "sobel", static_cast<gboolean>(read_low32(value)));
  else if (option_is(name, "-R", "--set-raw"))
    kiv_map_set_string(mode, "raw", value);
  else if (option_is(name, "-O", "--set-overlays"))
    kiv_map_set_boolean(mode, "overlays", static_cast<gboolean>(read_low32(value)));
}

// Callback for all mode options: it only collects changes in the map, which mode_ctrl_main applies
// after a successful parse. A failure on any option therefore leaves the mode unchanged.
gboolean mode_option(const gchar *name, const gchar *value, gpointer data, GError **error) {
  auto *mode = static_cast<KivMap *>(data);
  // Every option opens the mode handle, so a platform that cannot give one stops parsing
  // at the first option.
  ModePtr handle(kiv_mode_new(error));
  if (!handle)
    return FALSE;
  // Has to come before the null check: --auto takes no argument, so its value is null by design. A
  // later -v replaces the "auto" stored here, since both write "view".
  if (option_is(name, "-a", "--auto")) {
    kiv_map_set_string(mode, "view", "auto");
    return TRUE;
  }
  if (!value) {
    g_set_error(error, kiv_error_quark(), kiv_error_code_invalid_argument,
                "Failed parsing option '%s'", name);
    return FALSE;
  }
  try {
    mode_set_entry(mode, name, value);
  } catch (const std::exception &) {
    // Only the copy kept here carries the original exception out of the parser; the FALSE below
    // makes the parser stop.
    callback_failure = std::current_exception();
    g_set_error(error, kiv_error_quark(), kiv_error_code_invalid_argument,
                "Failed parsing option '%s'", name);
    return FALSE;
  }
  return TRUE;
}

// The entries share one callback, which tells them apart by name, so a new option needs a branch
// in mode_set_entry as well. Without one it would be accepted and store nothing.
const GOptionEntry main_entries[] = {
    {"auto", 'a', G_OPTION_FLAG_IN_MAIN | G_OPTION_FLAG_NO_ARG, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option), "Auto-configure kiv", nullptr},
    {"set-view-mode", 'v', G_OPTION_FLAG_IN_MAIN, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option), "Set view mode", nullptr},
    {"set-capture-mode", 'c', G_OPTION_FLAG_IN_MAIN, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option), "Set capture mode", nullptr},
    {"set-alps", 'A', G_OPTION_FLAG_IN_MAIN, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option), "Set ALPS on/off", nullptr},
    {"set-alps-channels", 0, G_OPTION_FLAG_IN_MAIN, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option), "Set ALPS channels", nullptr},
    {"set-low-latency", 'L', G_OPTION_FLAG_IN_MAIN, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option), "Set low latency on/off", nullptr},
    {"set-sobel", 's', G_OPTION_FLAG_IN_MAIN, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option), "Set Sobel on/off", nullptr},
    {"set-raw", 'R', G_OPTION_FLAG_IN_MAIN, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option),
     "Set different raw options, such as off, capture, rgb and nv12", nullptr},
    {"set-overlays", 'O', G_OPTION_FLAG_IN_MAIN, G_OPTION_ARG_CALLBACK,
     reinterpret_cast<gpointer>(mode_option), "Set overlays on/off", nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

// The flags are 0, so these appear in the help of the debug group and not in the main list.
const GOptionEntry debug_entries[] = {
    {"dump-info", 'I', 0, G_OPTION_ARG_NONE, &dump_info, "Dump info map", nullptr},
    {"print-capture-modes", 'C', 0, G_OPTION_ARG_NONE, &print_capture_modes,
     "Print all capture modes", nullptr},
    {"select", 0, 0, G_OPTION_ARG_STRING, &select_keys, select_option_description, nullptr},
    {"json", 0, 0, G_OPTION_ARG_NONE, &json, json_option_description, nullptr},
    {nullptr, 0, 0, G_OPTION_ARG_NONE, nullptr, nullptr, nullptr},
};

}  // namespace

int mode_ctrl_main(int argc, char **argv) {
  // The state is process-wide; clearing it keeps a second run in the same process from inheriting
  // options, or an exception, from the first.
  dump_info = FALSE;
  print_capture_modes = FALSE;
  select_keys = nullptr;
  json = FALSE;
  callback_failure = nullptr;

  OptionContextPtr context(g_option_context_new(nullptr));
  if (!context)
    return 1;
  // Collects what the callbacks store. The groups get it as user data with a null destroy
  // function, so it stays owned here.
  MapPtr mode_map(kiv_map_new());
  OptionGroupPtr debug(g_option_group_new("debug", "Debug options", "Options for dumping info map",
                                          mode_map.get(), nullptr));
  g_option_group_add_entries(debug.get(), debug_entries);
  // The context now owns the group; release() keeps the holder from freeing it a second time.
  g_option_context_add_group(context.get(), debug.release());
  OptionGroupPtr main_group(g_option_group_new("main", "", "", mode_map.get(), nullptr));
  g_option_group_add_entries(main_group.get(), main_entries);
  g_option_context_add_group(context.get(), main_group.release());

  ErrorPtr error;
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  // Taken over before any exit, so the text is freed on a failed parse and when the exception
  // below is rethrown.
  TextPtr select_owned(select_keys);
  // The parser's own error for a callback that threw is not shown: the exception is.
  if (callback_failure)
    std::rethrow_exception(std::exchange(callback_failure, nullptr));
  // Reached only when no callback threw, so the error is the parser's own or comes from a callback
  // that failed without an exception.
  if (!parsed)
    return mode_ctrl_report(error.get());

  // A handle of its own: those opened in the callback are closed again when it returns.
  ModePtr mode(kiv_mode_new(camera::out(error)));
  if (!mode)
    return mode_ctrl_report(error.get());
  // Without mode options the map is empty and nothing is applied, so a run with only -I or -C just
  // reads.
  if (!kiv_map_empty(mode_map.get()) &&
      !kiv_mode_apply(mode.get(), mode_map.get(), camera::out(error)))
    return mode_ctrl_report(error.get());
  if (dump_info) {
    // Fetched after the changes were applied, and fetched again for the capture modes, so each
    // output works without the other.
    MapPtr info(kiv_mode_get_info(mode.get(), camera::out(error)));
    if (!info)
      return mode_ctrl_report(error.get());
    dump_map(info.get(), json, select_keys);
  }
  if (print_capture_modes) {
    MapPtr info(kiv_mode_get_info(mode.get(), camera::out(error)));
    if (!info)
      return mode_ctrl_report(error.get());
    // The empty default turns a missing key into a blank line; a null pointer must not reach the
    // %s of printf.
    printf("%s\n", kiv_map_get_string(info.get(), "available_capture_modes", nullptr, ""));
  }
  return 0;
}
