/* The codec's controls through ALSA's simple mixer, in decibels (ALSA's hundredths of a
 * decibel converted with a factor of 100). Exported from the codec-mixer plug-in; every
 * function logs what failed and returns false. */
#ifndef GAINWARDEN_AMIXER_HELPER_H
#define GAINWARDEN_AMIXER_HELPER_H

#include <stdbool.h>

#include <alsa/asoundlib.h>

#include "avc_settings.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Opens the mixer of the device and loads its elements; on failure nothing stays open. */
AVC_EXPORT bool amixer_helper_load_mixer(const char *device, snd_mixer_t **mixer);
/* A null mixer succeeds. */
AVC_EXPORT bool amixer_helper_close_mixer(snd_mixer_t *mixer);
/* Writes front left, then front right when the control has it; a value outside the
 * control's dB range is refused before it is written. */
AVC_EXPORT bool amixer_helper_set_playback_dB(snd_mixer_t *mixer, const char *control, int index,
                                              double decibels);
/* Gives front left's value; a different front right is only warned about. */
AVC_EXPORT bool amixer_helper_get_playback_dB(snd_mixer_t *mixer, const char *control, int index,
                                              double *decibels);
/* Selects the first item whose name is the text, or the text's part before a comma or a
 * newline. */
AVC_EXPORT bool amixer_helper_set_enum_control(snd_mixer_t *mixer, const char *control, int index,
                                               const char *item);

#ifdef __cplusplus
}
#endif

#endif /* GAINWARDEN_AMIXER_HELPER_H */
