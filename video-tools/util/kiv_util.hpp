// What the applets of kiv-util-applet share: ownership guards for the platform's
// objects, the settings text, the map dump convention and the default channel rule.
#pragma once

#include "kiv_platform.hpp"

#include <fmt/format.h>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>

#include <cstdint>
#include <optional>

using camera::ErrorPtr;
using camera::StrvPtr;
using camera::TextPtr;
using camera::VariantPtr;
using MapPtr = camera::ObjectPtr<KivMap>;
using SystemPtr = camera::ObjectPtr<KivSystem>;
using ChannelPtr = camera::ObjectPtr<KivChannel>;
using InputPtr = camera::ObjectPtr<KivInput>;
using ModePtr = camera::ObjectPtr<KivMode>;
using StreamPtr = camera::ObjectPtr<KivStream>;
using DynamicPtr = camera::Owned<KivDynamic, kiv_dynamic_destroy>;
using OptionContextPtr = camera::Owned<GOptionContext, g_option_context_free>;
// A group leaves its guard when the context takes it over (g_option_context_add_group).
using OptionGroupPtr = camera::Owned<GOptionGroup, g_option_group_unref>;
using EnumClassPtr = camera::Owned<GEnumClass, g_type_class_unref>;

inline void object_list_free(GList *list) { g_list_free_full(list, g_object_unref); }
// A list of handles from the platform, released with its elements.
using ObjectListPtr = camera::Owned<GList, object_list_free>;

// Entry functions of the five applets, chosen by the dispatcher from the command name.
int channel_ctrl_main(int argc, char **argv);
int input_ctrl_main(int argc, char **argv);
int mode_ctrl_main(int argc, char **argv);
int res_finder_main(int argc, char **argv);
int stream_ctrl_main(int argc, char **argv);

// Help texts of the shared dump options --select and --json.
inline constexpr const char *select_option_description =
    "Specify keys to print values for (separated by commas)";
inline constexpr const char *json_option_description = "Use json as dump format";

// A settings text of type "a{sv}" ("{ 'key': <'input1'> }") as a new map, or nullptr with
// the parser's error.
KivMap *parse_settings_text(const char *text, GError **error);

// The rule of every option that takes an optional settings text (a filter or settings):
// with a value, the parsed map (a parse failure fails the option with the parser's
// error); without one, a new empty map; a value GLib could not convert (passed on as none
// with its error set) fails the option. The stored map, empty or not, marks the option as
// given. Returns whether a map was stored.
bool settings_option_store(const char *value, MapPtr &slot, GError **error);

// Prints a map by the dump convention: JSON when json is set, else the selected keys
// when select is given, else the platform's text dump.
void dump_map(KivMap *map, bool json, const char *select);

// Prints the values of the keys in select (comma-separated, at most ten pieces); without
// select, the whole map as text.
void print_selected_keys(KivMap *map, const char *select);

// The id of the first listed channel whose settings say "enabled", for applets that were
// given no channel. On failure prints why to standard error and returns nothing.
std::optional<std::uint32_t> choose_default_channel();

// What both forms of report_failure below print through; call those instead.
int report_failure_v(fmt::string_view format, fmt::format_args args);

// The applets' one way of reporting a failure: prints the message formatted from args to
// standard error, after what standard output holds so far, and returns the failure status 1.
// Each applet's formats are whole lines as its users match them: its own prefix (or none)
// and its own line ending (or none).
template <class... Args> int report_failure(fmt::format_string<Args...> format, Args &&...args) {
  return report_failure_v(format, fmt::make_format_args(args...));
}

// The same for a failed call: the error's text ("Unknown error" when the platform set none)
// fills the format's last placeholder. The caller keeps the error.
template <class... Args>
int report_failure(const GError *error, fmt::format_string<Args..., const char *> format,
                   Args &&...args) {
  const char *message = camera::error_message(error);
  return report_failure_v(format, fmt::make_format_args(args..., message));
}
