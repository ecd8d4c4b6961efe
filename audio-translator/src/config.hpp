// The translator's configuration record and its reader, which fails with
// TRANSLATOR_ERROR_CONFIG errors.
#pragma once

#include <glib.h>

#include "translator_error.hpp"

// What AudioConfig holds where the configuration says nothing (or nothing usable).
inline constexpr gint32 AUDIO_DEFAULT_SAMPLERATE = 48000;
inline constexpr gint32 AUDIO_DEFAULT_BITRATE = 32000;
inline constexpr double AUDIO_DEFAULT_VOLUME = 2.0;
inline constexpr const char *AUDIO_DEFAULT_SRC_TARGET_OBJECT = "AudioDevice0Input0.Unprocessed";
inline constexpr const char *AUDIO_DEFAULT_SINK_TARGET_OBJECT = "AudioDevice0Output0";

struct AudioConfig {
  gint32 samplerate;         // Hz
  gint32 bitrate;            // bit/s
  double volume;             // linear gain of playback
  char *src_target_object;   // PipeWire node name of the capture source
  char *sink_target_object;  // PipeWire node name of the playback sink
};

struct TranslatorConfig {
  char *token;  // bearer token of the cloud service: a secret, never logged
  char *endpoint;
  char *wearer_language;
  AudioConfig audio;
};

// Fills a zeroed (or cleared) record from the token file and the config file. On failure
// the strings copied so far stay in the record until config_clear.
gboolean config_parse(TranslatorConfig *cfg, const char *token_file, const char *cfg_file,
                      GError **err);

// Frees the strings and zeroes every field; safe on a partly filled record.
void config_clear(TranslatorConfig *cfg);
