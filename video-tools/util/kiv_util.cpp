#include "kiv_util.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

KivMap *parse_settings_text(const char *text, GError **error) {
  // GLib's text parser lets invalid UTF-8 through to a failing string constructor, which
  // then returns no value and no error: refuse such text here.
  if (!g_utf8_validate(text, -1, nullptr)) {
    g_set_error_literal(error, G_VARIANT_PARSE_ERROR, G_VARIANT_PARSE_ERROR_INVALID_CHARACTER,
                        "Settings text is not valid UTF-8");
    return nullptr;
  }
  VariantPtr dict(g_variant_parse(G_VARIANT_TYPE_VARDICT, text, nullptr, nullptr, error));
  if (!dict)
    return nullptr;
  // The parser accepts value types the platform's maps cannot hold (arrays, nested
  // dictionaries); the conversion refuses those with an error instead of dropping them.
  return kiv_map_new_from_variant(dict.get(), error);
}

bool settings_option_store(const char *value, MapPtr &slot, GError **error) {
  // GLib hands an optional value that it could not convert on as none, with its error
  // already set: that is a bad value, not a missing one.
  if (!value && error && *error)
    return false;
  MapPtr map(value ? parse_settings_text(value, error) : kiv_map_new());
  if (!map)
    return false;
  slot = std::move(map);
  return true;
}

void dump_map(KivMap *map, bool json, const char *select) {
  if (json)
    kiv_map_dump_json(map);
  else if (select)
    print_selected_keys(map, select);
  else
    kiv_map_dump(map);
}

void print_selected_keys(KivMap *map, const char *select) {
  if (!select) {
    kiv_map_dump(map);
    return;
  }
  // The tenth piece keeps the rest of the text, commas included.
  StrvPtr pieces(g_strsplit(select, ",", 10));
  const guint count = g_strv_length(pieces.get());
  size_t longest = 0;
  for (guint i = 0; i < count; i++)
    longest = std::max(longest, strlen(pieces.get()[i]));
  for (guint i = 0; i < count; i++) {
    const char *key = pieces.get()[i];
    VariantPtr value(kiv_map_get_variant(map, key));
    if (!value)
      continue;
    if (count == 1) {
      TextPtr text(g_variant_print(value.get(), FALSE));
      printf("%s\n", text.get());
    } else {
      TextPtr text(g_variant_print(value.get(), TRUE));
      printf("'%s'%*c: <%s>\n", key, static_cast<int>(longest + 1 - strlen(key)), ' ', text.get());
    }
  }
  fflush(stdout);
}

std::optional<std::uint32_t> choose_default_channel() {
  ErrorPtr error;
  ObjectListPtr channels(kiv_channel_get_all(camera::out(error)));
  if (!channels && error) {
    report_failure(error.get(), "Failed to get any channels: {}");
    return std::nullopt;
  }
  for (GList *l = channels.get(); l; l = l->next) {
    auto *channel = static_cast<KivChannel *>(l->data);
    MapPtr settings(kiv_channel_get_settings(channel, camera::out(error)));
    if (!settings) {
      report_failure(error.get(), "Failed to get channel settings: {}\n");
      return std::nullopt;
    }
    if (kiv_map_get_boolean(settings.get(), "enabled", FALSE))
      return kiv_channel_get_id(channel);
  }
  report_failure("No channel id\n");
  return std::nullopt;
}

int report_failure_v(fmt::string_view format, fmt::format_args args) {
  fflush(stdout);
  fmt::vprint(stderr, format, args);
  return 1;
}
