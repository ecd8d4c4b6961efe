/*
 * Records mono audio from a PipeWire node as AAC and keeps about the last minute of it in memory.
 * The pipeline's streaming thread delivers encoded chunks to on_new_sample, which queues them and
 * drops the oldest beyond a byte limit, while the owner takes or discards what has gathered. The
 * queue and its byte count are shared between those threads and change together under the
 * recorder's lock. recorder_start creates the recorder, and recorder_stop ends it, returns the
 * remaining audio and frees it.
 */
#include "recorder.hpp"

#include "audio_pipeline.hpp"
#include "camera/guards.hpp"

namespace {

using BytesPtr = camera::Owned<GBytes, g_bytes_unref>;
using CapsPtr = camera::Owned<GstCaps, gst_caps_unref>;
using ElementPtr = camera::Owned<GstElement, gst_object_unref>;
using SamplePtr = camera::Owned<GstSample, gst_sample_unref>;

// The label is separate from the factory name because two stages are both a capsfilter and an
// error has to tell them apart.
GstElement *tx_pipeline_add_element(GstElement *pipeline, const char *factory, const char *name,
                                    const char *label, GError **err) {
  return audio_pipeline_add_element(pipeline, "TX", factory, name, label, err);
}

// Drains the queue into one bytes object, oldest chunk first.
GBytes *samples_to_bytes(GQueue *samples) {
  // The queue is shared with the streaming thread, so the caller holds the lock, and it must also
  // set buffered_bytes to 0 afterwards.
  g_assert(samples != NULL);
  // The sizes are summed first so that the array is allocated once. An empty queue gives a bytes
  // object of length 0, not null.
  gsize total = 0;
  for (GList *link = samples->head; link != nullptr; link = link->next)
    total += g_bytes_get_size(static_cast<GBytes *>(link->data));
  GByteArray *joined = g_byte_array_sized_new(static_cast<guint>(total));
  // Each popped chunk is owned by the loop variable and released once copied; the null popped from
  // an empty queue ends the loop.
  while (BytesPtr chunk{static_cast<GBytes *>(g_queue_pop_head(samples))}) {
    gsize size = 0;
    const guint8 *data = static_cast<const guint8 *>(g_bytes_get_data(chunk.get(), &size));
    g_byte_array_append(joined, data, static_cast<guint>(size));
  }
  return g_byte_array_free_to_bytes(joined);
}

}  // namespace

GstFlowReturn on_new_sample(GstAppSink *sink, gpointer user_data) {
  auto *rec = static_cast<Recorder *>(user_data);
  SamplePtr sample(gst_app_sink_pull_sample(sink));
  // There is no sample once the stream has ended or the sink is stopping.
  if (!sample)
    return GST_FLOW_OK;
  GstBuffer *buffer = gst_sample_get_buffer(sample.get());
  GstMapInfo map;
  // An unreadable sample is dropped; the capture goes on.
  if (buffer == nullptr || !gst_buffer_map(buffer, &map, GST_MAP_READ))
    return GST_FLOW_OK;
  // The data is copied, so the GStreamer buffer can be unmapped and go back at once. The copy is
  // made before the lock is taken, which keeps the locked part short.
  GBytes *chunk = g_bytes_new(map.data, map.size);
  gst_buffer_unmap(buffer, &map);

  g_mutex_lock(&rec->lock);
  g_queue_push_tail(rec->samples, chunk);
  rec->buffered_bytes += g_bytes_get_size(chunk);
  // Whole chunks go, so the buffer always starts at a frame boundary.
  while (rec->buffered_bytes > rec->max_bytes) {
    // With a limit of 480000 bytes, 479800 held and a new chunk of 400, the total is 480200;
    // dropping an oldest chunk of 400 brings it back to 479800. The count equals the sum of the
    // queued sizes, so the queue cannot run empty while the loop still goes on. A single chunk
    // above the limit is itself dropped.
    BytesPtr oldest(static_cast<GBytes *>(g_queue_pop_head(rec->samples)));
    rec->buffered_bytes -= g_bytes_get_size(oldest.get());
  }
  g_mutex_unlock(&rec->lock);
  return GST_FLOW_OK;
}

Recorder *recorder_start(const AudioConfig *cfg, GError **err) {
  g_return_val_if_fail(cfg != NULL, nullptr);
  g_return_val_if_fail(err == NULL || *err == NULL, nullptr);

  ElementPtr pipeline(gst_pipeline_new("audio-tx-pipeline"));
  if (!pipeline) {
    audio_pipeline_fail(err, "Failed to create TX pipeline");
    return nullptr;
  }

  struct Stage {
    const char *factory, *name, *label;
    GstElement *element;
  };
  // The order here is the order of linking, and the stages configured below are picked by index,
  // so inserting or moving a row means changing those indexes too.
  Stage stages[] = {
      {"pipewiresrc", nullptr, "pipewiresrc", nullptr},
      {"audioconvert", nullptr, "audioconvert", nullptr},
      {"audioresample", nullptr, "audioresample", nullptr},
      {"capsfilter", nullptr, "raw capsfilter", nullptr},
      {"queue", nullptr, "queue", nullptr},
      {"fdkaacenc", nullptr, "fdkaacenc", nullptr},
      {"aacparse", nullptr, "aacparse", nullptr},
      {"capsfilter", nullptr, "ADTS capsfilter", nullptr},
      {"appsink", "sink", "appsink", nullptr},
  };
  for (Stage &stage : stages) {
    stage.element =
        tx_pipeline_add_element(pipeline.get(), stage.factory, stage.name, stage.label, err);
    if (stage.element == nullptr)
      return nullptr;
  }
  GstElement *source = stages[0].element, *raw_filter = stages[3].element,
             *encoder = stages[5].element, *adts_filter = stages[7].element,
             *appsink = stages[8].element;

  // Sits between the resampler and the encoder: the two converters before it turn whatever the
  // node delivers into one channel at the configured rate.
  CapsPtr raw_caps(gst_caps_new_simple("audio/x-raw", "rate", G_TYPE_INT, cfg->samplerate,
                                       "channels", G_TYPE_INT, 1, nullptr));
  // In ADTS each AAC frame carries its own header, so a recording whose oldest chunks were dropped
  // can still be decoded from where it now begins.
  CapsPtr adts_caps(gst_caps_new_simple("audio/mpeg", "mpegversion", G_TYPE_INT, 4, "stream-format",
                                        G_TYPE_STRING, "adts", nullptr));
  if (!raw_caps || !adts_caps) {
    audio_pipeline_fail(err, "Failed to create TX pipeline caps");
    return nullptr;
  }

  g_object_set(source, "target-object", cfg->src_target_object, nullptr);
  g_object_set(raw_filter, "caps", raw_caps.get(), nullptr);
  g_object_set(encoder, "bitrate", static_cast<gint>(cfg->bitrate), nullptr);
  g_object_set(adts_filter, "caps", adts_caps.get(), nullptr);
  // Samples arrive through the callbacks set below, so the signals are not needed.
  g_object_set(appsink, "emit-signals", FALSE, nullptr);

  for (gsize i = 0; i + 1 < G_N_ELEMENTS(stages); i++) {
    if (!gst_element_link(stages[i].element, stages[i + 1].element)) {
      audio_pipeline_fail(err, "Failed to link TX pipeline elements");
      return nullptr;
    }
  }
  raw_caps.reset();
  adts_caps.reset();

  // From here on the recorder owns the pipeline and recorder_stop releases both.
  Recorder *rec = g_new0(Recorder, 1);
  rec->pipeline = pipeline.release();
  rec->samples = g_queue_new();
  rec->buffered_bytes = 0;
  // Sixty seconds of encoded audio, from bits per second to bytes: a bitrate of 64000 gives 64000
  // * 60 / 8 = 480000. The cast makes the product 64-bit.
  rec->max_bytes = static_cast<guint64>(cfg->bitrate) * 60 / 8;
  g_mutex_init(&rec->lock);

  ElementPtr sink(gst_bin_get_by_name(GST_BIN(rec->pipeline), "sink"));
  if (!sink) {
    audio_pipeline_fail(err, "Failed to find appsink element in pipeline");
    g_bytes_unref(recorder_stop(rec));
    return nullptr;
  }
  // The sink copies this struct, so a local will do, but it keeps rec as a bare pointer. The
  // callbacks are set before PLAYING, when the queue and the lock are ready and no sample has yet
  // come.
  GstAppSinkCallbacks callbacks = {};
  callbacks.new_sample = on_new_sample;
  gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, rec, nullptr);

  if (gst_element_set_state(rec->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    audio_pipeline_fail(err, "Failed to start audio pipeline");
    g_bytes_unref(recorder_stop(rec));
    return nullptr;
  }
  return rec;
}

// Takes the audio rather than copying it: capture goes on, and the next call returns only what
// arrived since. The streaming thread waits for the lock while the chunks are joined.
GBytes *recorder_get_buffer(Recorder *rec) {
  g_return_val_if_fail(rec != NULL, nullptr);
  g_mutex_lock(&rec->lock);
  GBytes *bytes = samples_to_bytes(rec->samples);
  rec->buffered_bytes = 0;
  g_mutex_unlock(&rec->lock);
  return bytes;
}

void recorder_discard_buffer(Recorder *rec) {
  g_return_if_fail(rec != NULL);
  g_mutex_lock(&rec->lock);
  g_queue_clear_full(rec->samples, reinterpret_cast<GDestroyNotify>(g_bytes_unref));
  rec->buffered_bytes = 0;
  g_mutex_unlock(&rec->lock);
}

GBytes *recorder_stop(Recorder *rec) {
  g_return_val_if_fail(rec != NULL, nullptr);
  // Wait for the streaming thread to end, so no callback can run on a freed recorder.
  gst_element_set_state(rec->pipeline, GST_STATE_NULL);
  gst_element_get_state(rec->pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
  // With streaming over, this collects the last chunks and leaves the queue empty. The caller owns
  // the returned bytes, and rec must not be used after this call.
  GBytes *bytes = recorder_get_buffer(rec);
  gst_object_unref(rec->pipeline);
  g_queue_free_full(rec->samples, reinterpret_cast<GDestroyNotify>(g_bytes_unref));
  g_mutex_clear(&rec->lock);
  g_free(rec);
  return bytes;
}
