// The AVC plug-in for the automatic volume control built into the codec: switched through
// the codec's ALSA mixer controls on audiosource0. While it is on, the codec's input gain
// is lowered by as much as the boost exceeds the AGC's release maximum.
#include <cstdlib>

#include "amixer_helper.h"
#include "avc_frame_properties.hpp"
#include "avc_gain_maximiser.h"
#include "avc_instance.hpp"
#include "avc_log.hpp"
#include "avc_variant.hpp"

namespace {

constexpr const char *kPluginName = "gainwarden:ak7755";
constexpr const char *kMixerDevice = "audiosource0";
constexpr const char *kSwitchControl = "CRAM VCE Control";
constexpr const char *kBoostControl = "CRAM RX Boost";
constexpr const char *kReleaseMaxControl = "CRAM RX AGC Release Max";
constexpr const char *kInputGainControl = "CRAM RXIN Gain";
constexpr int kControlIndex = 0;

bool avc_codec_compensate_input_gain(snd_mixer_t *mixer, bool state) {
  double gain = 0;
  if (state) {
    double boost = 0;
    double release_max = 0;
    if (!amixer_helper_get_playback_dB(mixer, kBoostControl, kControlIndex, &boost) ||
        !amixer_helper_get_playback_dB(mixer, kReleaseMaxControl, kControlIndex, &release_max))
      return false;
    gain = boost > release_max ? release_max - boost : 0;
  }
  return amixer_helper_set_playback_dB(mixer, kInputGainControl, kControlIndex, gain);
}

bool avc_codec_apply_enabled(avc_settings *, bool state) {
  snd_mixer_t *mixer = nullptr;
  if (!amixer_helper_load_mixer(kMixerDevice, &mixer))
    return false;
  if (!avc_codec_compensate_input_gain(mixer, state)) {
    amixer_helper_close_mixer(mixer);
    return false;
  }
  if (!amixer_helper_set_enum_control(mixer, kSwitchControl, kControlIndex, state ? "On" : "Off")) {
    // The switch stayed as it was: so must the input gain.
    avc_codec_compensate_input_gain(mixer, !state);
    amixer_helper_close_mixer(mixer);
    return false;
  }
  amixer_helper_close_mixer(mixer);
  return true;
}

void *create(json_t *stored, sonbus_plugin_host *host, void *, json_t *product_config) {
  AvcSettingsPtr settings(static_cast<avc_settings *>(calloc(1, sizeof(avc_settings))));
  if (!settings)
    return nullptr;
  settings->backend = AVC_BACKEND_CODEC;
  settings->host = host;

  bool settings_new = !stored;
  bool enabled = false;
  if (stored || product_config) {
    if (!avc_settings_read_enabled(stored ? stored : product_config, &enabled)) {
      avc_log(AVC_LOG_ERR, "Failed to read settings. Use default value.\n");
      enabled = false;
    }
  } else {
    avc_log(AVC_LOG_INFO, "No setting or product specific conf found. Use default value.\n");
  }
  settings->enabled = enabled;

  if (!avc_codec_apply_enabled(settings.get(), enabled))
    return nullptr;
  if (enabled && !unmute_and_maximized_output_gains()) {
    avc_log(AVC_LOG_ERR, "Failed to maximize output gains after enabling AVC\n");
    return nullptr;
  }
  if (settings_new && !avc_settings_save(settings.get())) {
    avc_log(AVC_LOG_ERR, "Failed to save automatic volume control settings\n");
    return nullptr;
  }
  return settings.release();
}

const sonbus_plugin_descriptor kDescriptor = {
    kPluginName,          "gainwarden",         "1.0",   create,
    avc_instance_destroy, &avc_frame_interface, nullptr, nullptr,
};

}  // namespace

const avc_variant avc_variant_ops = {avc_codec_apply_enabled, unmute_and_maximized_output_gains};

const sonbus_plugin_descriptor *sonbus_declare_plugin(void) { return &kDescriptor; }
