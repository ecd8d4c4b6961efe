#include "config.hpp"

#include <gio/gio.h>
#include <jansson.h>

#include <limits>
#include <tuple>

#include <camera/guards.hpp>

namespace {

using JsonPtr = camera::Owned<json_t, json_decref>;

// A control character (CR, LF among them) would end or split the Authorization header.
bool holds_control_character(const char *text) {
  for (const char *c = text; *c != '\0'; ++c)
    if (g_ascii_iscntrl(*c))
      return true;
  return false;
}

// Plain http is only for a service on this device (the local one of tests and demos): to any
// other host it would send the bearer token in the clear. A URL that does not parse is left
// to the client, which refuses it when it builds a request.
bool sends_token_in_clear(const char *endpoint) {
  camera::Owned<GUri, g_uri_unref> uri(g_uri_parse(endpoint, G_URI_FLAGS_NONE, nullptr));
  if (!uri || g_strcmp0(g_uri_get_scheme(uri.get()), "http") != 0)
    return false;
  const char *host = g_uri_get_host(uri.get());
  if (host == nullptr)
    return true;
  if (g_ascii_strcasecmp(host, "localhost") == 0)
    return false;
  camera::ObjectPtr<GInetAddress> address(g_inet_address_new_from_string(host));
  return !address || !g_inet_address_get_is_loopback(address.get());
}

gboolean read_token_file(TranslatorConfig *cfg, const char *token_file, GError **err) {
  json_error_t jerr;
  JsonPtr root(json_load_file(token_file, 0, &jerr));
  if (!root) {
    g_set_error_literal(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG,
                        "error loading the token config");
    return FALSE;
  }
  const char *token = nullptr;
  const char *endpoint = nullptr;
  if (json_unpack(root.get(), "{s:s, s:s}", "token", &token, "endpoint", &endpoint) != 0) {
    g_set_error_literal(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG,
                        "error unpacking the token config");
    return FALSE;
  }
  if (holds_control_character(token)) {
    g_set_error_literal(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG,
                        "error unpacking the token config: the token holds a control character");
    return FALSE;
  }
  if (sends_token_in_clear(endpoint)) {
    g_set_error_literal(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG,
                        "error unpacking the token config: an http endpoint would send the token "
                        "in the clear; use https (http is accepted only for a loopback address)");
    return FALSE;
  }
  cfg->token = g_strdup(token);
  cfg->endpoint = g_strdup(endpoint);
  return TRUE;
}

gboolean read_config_file(TranslatorConfig *cfg, const char *cfg_file, GError **err) {
  json_error_t jerr;
  JsonPtr root(json_load_file(cfg_file, 0, &jerr));
  if (!root) {
    g_set_error(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG, "error loading the config: %s",
                jerr.text);
    return FALSE;
  }
  const char *wearer_language = nullptr;
  if (json_unpack_ex(root.get(), &jerr, 0, "{s:s}", "wearer_language", &wearer_language) != 0) {
    g_set_error(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG, "error unpacking the config: %s",
                jerr.text);
    return FALSE;
  }

  AudioConfig *audio = &cfg->audio;
  const char *src_target_object = nullptr;
  const char *sink_target_object = nullptr;
  if (json_t *audio_json = json_object_get(root.get(), "audio")) {
    // Unpacked at JSON's width, so that a number too big for the record is refused rather
    // than cut to another value.
    json_int_t samplerate = 0;
    json_int_t bitrate = 0;
    // Strict: a misspelt member must fail loudly instead of silently taking a default.
    if (json_unpack_ex(audio_json, &jerr, JSON_STRICT, "{s?I, s?I, s?F, s?s, s?s}", "samplerate",
                       &samplerate, "bitrate", &bitrate, "volume", &audio->volume,
                       "src_target_object", &src_target_object, "sink_target_object",
                       &sink_target_object) != 0) {
      g_set_error(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG,
                  "error unpacking the audio config: %s", jerr.text);
      return FALSE;
    }
    for (auto [name, value, field] : {std::tuple{"samplerate", samplerate, &audio->samplerate},
                                      std::tuple{"bitrate", bitrate, &audio->bitrate}}) {
      if (value < std::numeric_limits<gint32>::min() ||
          value > std::numeric_limits<gint32>::max()) {
        g_set_error(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_CONFIG,
                    "error unpacking the audio config: %s %" JSON_INTEGER_FORMAT " is out of range",
                    name, value);
        return FALSE;
      }
      *field = static_cast<gint32>(value);
    }
  }

  cfg->wearer_language = g_strdup(wearer_language);
  audio->src_target_object =
      g_strdup(src_target_object ? src_target_object : AUDIO_DEFAULT_SRC_TARGET_OBJECT);
  audio->sink_target_object =
      g_strdup(sink_target_object ? sink_target_object : AUDIO_DEFAULT_SINK_TARGET_OBJECT);
  if (audio->samplerate <= 0)
    audio->samplerate = AUDIO_DEFAULT_SAMPLERATE;
  if (audio->bitrate <= 0)
    audio->bitrate = AUDIO_DEFAULT_BITRATE;
  if (audio->volume <= 0.0)
    audio->volume = AUDIO_DEFAULT_VOLUME;
  return TRUE;
}

}  // namespace

gboolean config_parse(TranslatorConfig *cfg, const char *token_file, const char *cfg_file,
                      GError **err) {
  g_return_val_if_fail(cfg != NULL, FALSE);
  g_return_val_if_fail(token_file != NULL, FALSE);
  g_return_val_if_fail(cfg_file != NULL, FALSE);
  g_return_val_if_fail(err == NULL || *err == NULL, FALSE);

  // Strings unpacked by jansson are copied with GLib's allocator; letting jansson allocate
  // with it too keeps one heap for everything the record and the documents own.
  json_set_alloc_funcs(g_malloc, g_free);

  return read_token_file(cfg, token_file, err) && read_config_file(cfg, cfg_file, err);
}

void config_clear(TranslatorConfig *cfg) {
  g_return_if_fail(cfg != NULL);
  g_free(cfg->token);
  g_free(cfg->endpoint);
  g_free(cfg->wearer_language);
  g_free(cfg->audio.src_target_object);
  g_free(cfg->audio.sink_target_object);
  *cfg = TranslatorConfig{};
}
