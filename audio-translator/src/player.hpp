// Plays one translated reply at a time: the WAV file from the cloud service, decoded in a
// fresh GStreamer pipeline per reply and played on the configured PipeWire sink at the
// configured gain, with completion reported on the main context.
#pragma once

#include <gst/gst.h>

#include "config.hpp"

// Completion of a reply: success when the stream ended, else the pipeline's error
// (borrowed for the call).
typedef void (*PlayerCallback)(gboolean success, gpointer user_data, const GError *error);

struct Player {
  GstElement *pipeline;      // "audio-rx-pipeline" of the current or last reply, or null
  GstElement *appsrc;        // the pipeline's source "source", or null
  char *sink_target_object;  // PipeWire node to play on
  double volume;             // linear gain, above 0.0
  PlayerCallback callback;   // completion of the current reply
  gpointer user_data;        // for callback
  guint bus_watch_id;        // watch on the pipeline's bus, 0 when none
  guint end_limit_id;        // timeout by which the current reply must have ended, 0 when none
};

// How long a reply may take past its own length before it counts as failed: time enough for
// PipeWire to link a new stream on a loaded device.
inline constexpr guint PLAYER_END_MARGIN_MS = 5000;

// A player without a pipeline, or null (after a critical) for a missing node or a gain
// that is not above 0.0.
Player *player_new(const char *sink_target_object, double volume);

// Tears down any pipeline and frees the player; null is accepted.
void player_free(Player *ctx);

// Starts playing a WAV file held in memory. TRUE when playback has started: callback then
// runs once on the main context when it ends or fails; a reply that has not ended
// PLAYER_END_MARGIN_MS after its own length fails with a TRANSLATOR_ERROR_PIPELINE error, and
// its pipeline is brought down on a thread of its own, since what holds it up may hold up its
// teardown as well. FALSE with a
// TRANSLATOR_ERROR_BUSY error while a reply is playing, or a TRANSLATOR_ERROR_PIPELINE one
// when the pipeline cannot be built or fed; callback is then never called.
gboolean player_play(Player *ctx, GBytes *audio_data, PlayerCallback callback, gpointer user_data,
                     GError **err);

// The buffer pool that a pipeline's sink offers upstream (a new reference), or null when the
// sink offers none or is not there yet (before PAUSED).
GstBufferPool *player_sink_pool(GstElement *pipeline);

// The length of the audio in a WAV file, in milliseconds, from its header (data size over
// byte rate). When the header does not tell, a bound that no reply of that size can exceed
// (8000 bytes a second, the lowest rate a WAV reply is sent at).
guint64 player_reply_duration_ms(GBytes *audio_data);

// The decoder's "pad-added" handler (user data: the audioconvert element), run on a
// streaming thread: links the first new pad whose caps are audio. Public so that tests can
// offer it pads of their own.
void on_decodebin_pad_added(GstElement *decodebin, GstPad *src_pad, GstElement *audioconvert);
