// The always-on capture of the wearer's microphone: a GStreamer pipeline encoding to ADTS
// AAC into a bounded in-memory buffer of about the last minute, from which the session
// takes the speech before and during a recording.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/gst.h>

#include "config.hpp"

struct Recorder {
  GstElement *pipeline;    // "audio-tx-pipeline", playing from start to recorder_stop
  GQueue *samples;         // GBytes chunks, one per parser buffer, oldest at the head
  guint64 buffered_bytes;  // sum of the sizes of the chunks in samples
  GMutex lock;             // guards samples and buffered_bytes
  guint64 max_bytes;       // bitrate × 60 / 8: about a minute of encoded audio
};

// Builds the capture pipeline on cfg's source and sets it playing; null with a
// TRANSLATOR_ERROR_PIPELINE error when it cannot be built or started.
Recorder *recorder_start(const AudioConfig *cfg, GError **err);

// Every buffered chunk in one bytes object, oldest first (empty when there is none); the
// buffer is left empty. Release with g_bytes_unref.
GBytes *recorder_get_buffer(Recorder *rec);

// Drops every buffered chunk.
void recorder_discard_buffer(Recorder *rec);

// Stops the pipeline, frees the recorder and returns what was buffered, as
// recorder_get_buffer does.
GBytes *recorder_stop(Recorder *rec);

// The sink's new-sample callback (user_data: the Recorder), run on the streaming thread:
// appends the sample's bytes and trims whole chunks from the head down to max_bytes.
// Public so that tests can drive the buffer from a pipeline of their own, faster than the
// microphone delivers.
GstFlowReturn on_new_sample(GstAppSink *sink, gpointer user_data);
