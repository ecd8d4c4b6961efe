// The AVC plug-in for the automatic volume control built into the codec: switched through
// the codec's ALSA mixer controls on audiosource0. While it is on, the codec's input gain
// is lowered by as much as the boost exceeds the AGC's release maximum.
#include <camera/guards.hpp>

#include "amixer_helper.h"
#include "avc_frame_properties.hpp"
#include "avc_gain_maximiser.h"
#include "avc_instance.hpp"
#include "avc_variant.hpp"

namespace {

constexpr const char *kPluginName = "gainwarden:ak7755";
constexpr const char *kMixerDevice = "audiosource0";
constexpr const char *kSwitchControl = "CRAM VCE Control";
constexpr const char *kBoostControl = "CRAM RX Boost";
constexpr const char *kReleaseMaxControl = "CRAM RX AGC Release Max";
constexpr const char *kInputGainControl = "CRAM RXIN Gain";
constexpr int kControlIndex = 0;

// Closed however applying ends; a close that fails is logged and changes nothing else.
using MixerPtr = camera::Owned<snd_mixer_t, amixer_helper_close_mixer>;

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
  MixerPtr mixer;
  if (!amixer_helper_load_mixer(kMixerDevice, camera::out(mixer)))
    return false;
  if (!avc_codec_compensate_input_gain(mixer.get(), state))
    return false;
  if (!amixer_helper_set_enum_control(mixer.get(), kSwitchControl, kControlIndex,
                                      state ? "On" : "Off")) {
    // The switch stayed as it was: so must the input gain.
    avc_codec_compensate_input_gain(mixer.get(), !state);
    return false;
  }
  return true;
}

const sonbus_plugin_descriptor kDescriptor = {
    kPluginName,          "gainwarden",         "1.0",   avc_instance_create,
    avc_instance_destroy, &avc_frame_interface, nullptr, nullptr,
};

}  // namespace

const avc_variant avc_variant_ops = {
    .apply_enabled = avc_codec_apply_enabled,
    .maximize_outputs = unmute_and_maximized_output_gains,
    .create =
        {
            .backend = AVC_BACKEND_CODEC,
            .calibration_schema = nullptr,
            .needs_product_config = false,
            .new_without_source = true,
            .flag_unreadable = "Failed to read settings. Use default value.\n",
            .no_source = "No setting or product specific conf found. Use default value.\n",
            .stores_unreadable_flag = false,
            .read_back_end_state = nullptr,
            .back_end_state_unknown = nullptr,
            .stores_before_applying = false,
            .apply_failed = nullptr,
            .save_failed = "Failed to save automatic volume control settings\n",
        },
};

const sonbus_plugin_descriptor *sonbus_declare_plugin(void) { return &kDescriptor; }
