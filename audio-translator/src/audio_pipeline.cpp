#include "audio_pipeline.hpp"

#include "translator_error.hpp"

GstElement *audio_pipeline_add_element(GstElement *pipeline, const char *kind, const char *factory,
                                       const char *name, const char *label, GError **err) {
  GstElement *element = gst_element_factory_make(factory, name);
  if (element == nullptr) {
    g_set_error(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_PIPELINE, "Failed to create %s element",
                label);
    return nullptr;
  }
  // A reference of our own, so that a refused element is released whatever the bin did
  // with the floating one.
  gst_object_ref_sink(element);
  gboolean added = gst_bin_add(GST_BIN(pipeline), element);
  gst_object_unref(element);
  if (!added) {
    g_set_error(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_PIPELINE,
                "Failed to add %s element to %s pipeline", label, kind);
    return nullptr;
  }
  return element;
}

void audio_pipeline_fail(GError **err, const char *message) {
  g_set_error_literal(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_PIPELINE, message);
}
