// What the capture and the playback pipelines build in the same way.
#pragma once

#include <gst/gst.h>

// Creates a factory's element (named when name is given) and adds it to the pipeline, which
// then holds the only reference. On failure sets a TRANSLATOR_ERROR_PIPELINE error,
// "Failed to create <label> element" or "Failed to add <label> element to <kind> pipeline",
// and returns null.
GstElement *audio_pipeline_add_element(GstElement *pipeline, const char *kind, const char *factory,
                                       const char *name, const char *label, GError **err);

// Sets a TRANSLATOR_ERROR_PIPELINE error with the message.
void audio_pipeline_fail(GError **err, const char *message);
