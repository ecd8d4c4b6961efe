// The codec's controls through ALSA's simple mixer: open and load a device's mixer, read
// and write playback dB per channel with range checks, select enumerated items by name.
#include "amixer_helper.h"

#include <cmath>
#include <cstring>

#include <camera/guards.hpp>

#include "avc_log.hpp"

namespace {

// The longest item name compared, without its terminator.
constexpr size_t kItemNameSize = 64;

bool amixer_helper_find_control(snd_mixer_t *mixer, const char *control, int index,
                                snd_mixer_elem_t **element) {
  snd_mixer_selem_id_t *id = nullptr;
  snd_mixer_selem_id_alloca(&id);
  snd_mixer_selem_id_set_name(id, control);
  snd_mixer_selem_id_set_index(id, static_cast<unsigned>(index));
  *element = mixer ? snd_mixer_find_selem(mixer, id) : nullptr;
  if (!*element) {
    avc_log(AVC_LOG_ERR, "Unable to find mixer control '%s',%d\n", control, index);
    return false;
  }
  return true;
}

bool amixer_helper_set_channel_dB(snd_mixer_elem_t *element, const char *control,
                                  snd_mixer_selem_channel_id_t channel, double decibels) {
  // Rounded and compared as a double: a value no long can hold, or not a number, has no
  // defined conversion (on ARM cores NaN converts to 0, a valid gain) and must be refused.
  double value = std::round(decibels * 100);
  // A mono control has no front right: there is nothing to write there.
  if (!snd_mixer_selem_has_playback_channel(element, channel))
    return true;
  long min = 0;
  long max = 0;
  int r = snd_mixer_selem_get_playback_dB_range(element, &min, &max);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to get range for playback dB %s on channel %d: %s\n", control,
            channel, snd_strerror(r));
    return false;
  }
  // ALSA would clamp the value to the range; a value the codec cannot take is refused.
  if (!(value >= static_cast<double>(min) && value <= static_cast<double>(max))) {
    avc_log(
        AVC_LOG_ERR,
        "Value %f is out of range for playback dB control %s. Value has to be between %f and %f\n",
        decibels, control, static_cast<double>(min) / 100, static_cast<double>(max) / 100);
    return false;
  }
  r = snd_mixer_selem_set_playback_dB(element, channel, static_cast<long>(value), 0);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to set playback dB (%f) for control %s on channel id %d: %s\n",
            decibels, control, channel, snd_strerror(r));
    return false;
  }
  return true;
}

// False when the channel exists but cannot be read; exists tells whether it exists.
bool amixer_helper_get_channel_dB(snd_mixer_elem_t *element, snd_mixer_selem_channel_id_t channel,
                                  bool *exists, double *decibels) {
  *exists = snd_mixer_selem_has_playback_channel(element, channel);
  if (!*exists)
    return true;
  long value = 0;
  int r = snd_mixer_selem_get_playback_dB(element, channel, &value);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to get playback dB for channel id %d: %s\n", channel,
            snd_strerror(r));
    return false;
  }
  *decibels = static_cast<double>(value) / 100;
  return true;
}

bool select_enum_item(snd_mixer_elem_t *element, const char *control, const char *text) {
  int count = snd_mixer_selem_get_enum_items(element);
  if (count < 0)
    avc_log(AVC_LOG_ERR, "Unable to get enum items for control '%s': %s\n", control,
            snd_strerror(count));
  if (count <= 0)
    return false;
  for (int i = 0; i < count; ++i) {
    char name[kItemNameSize] = "";
    if (snd_mixer_selem_get_enum_item_name(element, static_cast<unsigned>(i), sizeof name, name) <
        0)
      continue;
    // The item's whole name must be the text's first word: "On" is not "Onward", but
    // "On,x" and "On\n" select "On".
    size_t length = strlen(name);
    char next = strncmp(text, name, length) == 0 ? text[length] : 'x';
    if (next != '\0' && next != ',' && next != '\n')
      continue;
    int r =
        snd_mixer_selem_set_enum_item(element, SND_MIXER_SCHN_FRONT_LEFT, static_cast<unsigned>(i));
    if (r < 0) {
      avc_log(AVC_LOG_ERR, "Unable to set enum item '%s' for control '%s': %s\n", name, control,
              snd_strerror(r));
      return false;
    }
    return true;
  }
  avc_log(AVC_LOG_ERR, "No matching enum item '%s' found for control '%s'\n", text, control);
  return false;
}

}  // namespace

bool amixer_helper_load_mixer(const char *device, snd_mixer_t **mixer) {
  // Closed without a word when loading fails half-way; only a loaded mixer is handed on.
  camera::Owned<snd_mixer_t, snd_mixer_close> opened;
  int r = snd_mixer_open(camera::out(opened), 0);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to open mixer: %s\n", snd_strerror(r));
    return false;
  }
  if ((r = snd_mixer_attach(opened.get(), device)) < 0) {
    avc_log(AVC_LOG_ERR, "Failed to attach %s to mixer element: %s\n", device, snd_strerror(r));
  } else if ((r = snd_mixer_selem_register(opened.get(), nullptr, nullptr)) < 0) {
    avc_log(AVC_LOG_ERR, "Unable to register mixer element class %s\n", snd_strerror(r));
  } else if ((r = snd_mixer_load(opened.get())) < 0) {
    avc_log(AVC_LOG_ERR, "Unable to load mixer element: %s\n", snd_strerror(r));
  } else {
    *mixer = opened.release();
    return true;
  }
  return false;
}

bool amixer_helper_close_mixer(snd_mixer_t *mixer) {
  if (!mixer)
    return true;
  int r = snd_mixer_close(mixer);
  if (r < 0) {
    avc_log(AVC_LOG_ERR, "Unable to close mixer: %s\n", snd_strerror(r));
    return false;
  }
  return true;
}

bool amixer_helper_set_playback_dB(snd_mixer_t *mixer, const char *control, int index,
                                   double decibels) {
  snd_mixer_elem_t *element = nullptr;
  if (!amixer_helper_find_control(mixer, control, index, &element) ||
      !amixer_helper_set_channel_dB(element, control, SND_MIXER_SCHN_FRONT_LEFT, decibels) ||
      !amixer_helper_set_channel_dB(element, control, SND_MIXER_SCHN_FRONT_RIGHT, decibels)) {
    avc_log(AVC_LOG_ERR, "Unable to set playback dB %f for control '%s' at index %d\n", decibels,
            control, index);
    return false;
  }
  return true;
}

bool amixer_helper_get_playback_dB(snd_mixer_t *mixer, const char *control, int index,
                                   double *decibels) {
  snd_mixer_elem_t *element = nullptr;
  bool ok = amixer_helper_find_control(mixer, control, index, &element);
  bool left_exists = false;
  double left = 0;
  ok = ok && amixer_helper_get_channel_dB(element, SND_MIXER_SCHN_FRONT_LEFT, &left_exists, &left);
  const char *left_name = snd_mixer_selem_channel_name(SND_MIXER_SCHN_FRONT_LEFT);
  if (ok && !left_exists) {
    avc_log(AVC_LOG_ERR, "Channel %s missing\n", left_name);
    ok = false;
  }
  bool right_exists = false;
  double right = 0;
  ok = ok &&
       amixer_helper_get_channel_dB(element, SND_MIXER_SCHN_FRONT_RIGHT, &right_exists, &right);
  if (!ok) {
    avc_log(AVC_LOG_ERR, "Unable to get playback volume for control '%s' at index %d\n", control,
            index);
    return false;
  }
  if (right_exists && right != left)
    avc_log(
        AVC_LOG_WARNING,
        "Playback channel %s and %s does not have the same value. Selecting channel %s with value %f\n",
        left_name, snd_mixer_selem_channel_name(SND_MIXER_SCHN_FRONT_RIGHT), left_name, left);
  *decibels = left;
  return true;
}

bool amixer_helper_set_enum_control(snd_mixer_t *mixer, const char *control, int index,
                                    const char *item) {
  snd_mixer_elem_t *element = nullptr;
  if (!amixer_helper_find_control(mixer, control, index, &element) ||
      !select_enum_item(element, control, item)) {
    avc_log(AVC_LOG_ERR, "Unable to set enum value for control '%s' at index %d\n", control, index);
    return false;
  }
  return true;
}
