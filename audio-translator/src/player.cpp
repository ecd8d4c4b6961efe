#include "player.hpp"

#include <gst/app/gstappsrc.h>

#include <cstring>
#include <utility>

#include "audio_pipeline.hpp"
#include "camera/error_text.hpp"
#include "camera/guards.hpp"
#include "translator_error.hpp"

namespace {

using CapsPtr = camera::Owned<GstCaps, gst_caps_unref>;
using PadPtr = camera::Owned<GstPad, gst_object_unref>;
using ElementPtr = camera::Owned<GstElement, gst_object_unref>;
using PoolPtr = camera::Owned<GstBufferPool, gst_object_unref>;

// Debian 12's PipeWire sink drops what it is given until PipeWire has linked its stream and
// started it, some 60 ms after the pipeline plays: the first syllable of every reply was lost.
// The sink renders this much later than the clock says, so the first samples find the stream
// running (kept 10 of 10 times idle and under heavy load; 0 of 10 without).
constexpr gint64 kSinkRenderOffsetNs = 100 * GST_MSECOND;

// Ends the watches on the current reply and hands its pipeline, if any, to the caller.
GstElement *player_take_pipeline(Player *ctx) {
  g_clear_handle_id(&ctx->bus_watch_id, g_source_remove);
  g_clear_handle_id(&ctx->end_limit_id, g_source_remove);
  return std::exchange(ctx->pipeline, nullptr);
}

gpointer bring_down_pipeline(gpointer pipeline) {
  gst_element_set_state(GST_ELEMENT(pipeline), GST_STATE_NULL);
  gst_object_unref(pipeline);
  return nullptr;
}

void player_reset(Player *ctx) {
  if (GstElement *pipeline = player_take_pipeline(ctx))
    bring_down_pipeline(pipeline);
  gst_clear_object(&ctx->appsrc);
  ctx->callback = nullptr;
  ctx->user_data = nullptr;
}

// As player_reset, but the pipeline is brought down on a thread of its own: a reply that did
// not end may be stuck in a library, and its teardown with it, which must not stop the main
// loop. The thread ends when the teardown does.
void player_abandon(Player *ctx) {
  if (GstElement *pipeline = player_take_pipeline(ctx))
    g_thread_unref(g_thread_new("player-teardown", bring_down_pipeline, pipeline));
  gst_clear_object(&ctx->appsrc);
  ctx->callback = nullptr;
  ctx->user_data = nullptr;
}

// The reply did not end in time: reported as a failure while playing, as a pipeline error is.
gboolean playback_overdue(gpointer user_data) {
  Player *ctx = static_cast<Player *>(user_data);
  ctx->end_limit_id = 0;
  camera::ErrorPtr error(g_error_new_literal(TRANSLATOR_ERROR, TRANSLATOR_ERROR_PIPELINE,
                                             "Playback did not end in time"));
  g_warning("Playback error: %s", error->message);
  // Abandoned first: the callback may start the next reply, which must not find this one.
  const PlayerCallback callback = ctx->callback;
  const gpointer callback_data = ctx->user_data;
  player_abandon(ctx);
  if (callback != nullptr)
    callback(FALSE, callback_data, error.get());
  return G_SOURCE_REMOVE;
}

gboolean playback_bus_callback(GstBus *, GstMessage *msg, gpointer user_data) {
  Player *ctx = static_cast<Player *>(user_data);
  g_return_val_if_fail(msg != NULL, G_SOURCE_REMOVE);
  g_return_val_if_fail(ctx != NULL, G_SOURCE_REMOVE);
  g_return_val_if_fail(ctx->pipeline != NULL, G_SOURCE_REMOVE);

  switch (GST_MESSAGE_TYPE(msg)) {
  case GST_MESSAGE_EOS:
    if (ctx->callback != nullptr)
      ctx->callback(TRUE, ctx->user_data, nullptr);
    break;
  case GST_MESSAGE_ERROR: {
    camera::ErrorPtr error;
    gst_message_parse_error(msg, camera::out(error), nullptr);
    g_warning("Playback error: %s", camera::error_message(error.get()));
    if (ctx->callback != nullptr)
      ctx->callback(FALSE, ctx->user_data, error.get());
    break;
  }
  default:
    return G_SOURCE_CONTINUE;
  }
  // Removes this watch too; the pipeline of a finished reply is not kept.
  player_reset(ctx);
  return G_SOURCE_REMOVE;
}

// Elements of the playback are named after their factory in messages.
GstElement *rx_pipeline_add_element(GstElement *pipeline, const char *factory, const char *name,
                                    GError **err) {
  return audio_pipeline_add_element(pipeline, "RX", factory, name, factory, err);
}

gboolean build_audio_rx_pipeline(Player *ctx, GError **err) {
  ElementPtr pipeline(gst_pipeline_new("audio-rx-pipeline"));
  if (!pipeline) {
    audio_pipeline_fail(err, "Failed to create RX pipeline");
    return FALSE;
  }
  struct Stage {
    const char *factory, *name;
    GstElement *element;
  };
  Stage stages[] = {{"appsrc", "source", nullptr},      {"decodebin", nullptr, nullptr},
                    {"audioconvert", nullptr, nullptr}, {"audioresample", nullptr, nullptr},
                    {"volume", nullptr, nullptr},       {"pipewiresink", nullptr, nullptr}};
  for (Stage &stage : stages) {
    stage.element = rx_pipeline_add_element(pipeline.get(), stage.factory, stage.name, err);
    if (stage.element == nullptr)
      return FALSE;
  }
  GstElement *source = stages[0].element, *decoder = stages[1].element,
             *convert = stages[2].element, *resample = stages[3].element,
             *volume = stages[4].element, *sink = stages[5].element;
  g_object_set(volume, "volume", ctx->volume, nullptr);
  g_object_set(sink, "target-object", ctx->sink_target_object, "ts-offset", kSinkRenderOffsetNs,
               nullptr);

  if (!gst_element_link(source, decoder)) {
    audio_pipeline_fail(err, "Failed to link appsrc to decodebin");
    return FALSE;
  }
  if (!gst_element_link_many(convert, resample, volume, sink, nullptr)) {
    audio_pipeline_fail(err, "Failed to link RX pipeline elements");
    return FALSE;
  }
  // The decoder's pads appear once it knows the stream.
  g_signal_connect(decoder, "pad-added", G_CALLBACK(on_decodebin_pad_added), convert);

  // From here on the player owns the pipeline and its reset releases it.
  ctx->pipeline = pipeline.release();
  ctx->appsrc = gst_bin_get_by_name(GST_BIN(ctx->pipeline), "source");
  if (ctx->appsrc == nullptr) {
    audio_pipeline_fail(err, "Failed to get appsrc element");
    return FALSE;
  }
  camera::Owned<GstBus, gst_object_unref> bus(gst_element_get_bus(ctx->pipeline));
  if (!bus) {
    audio_pipeline_fail(err, "Failed to get pipeline bus");
    return FALSE;
  }
  ctx->bus_watch_id = gst_bus_add_watch(bus.get(), playback_bus_callback, ctx);
  if (ctx->bus_watch_id == 0) {
    audio_pipeline_fail(err, "Failed to add pipeline bus watch");
    return FALSE;
  }
  return TRUE;
}

// A pool is activated only once configured, and the sink's pool wants caps in its
// configuration; any will do, since it sizes its buffers from the format PipeWire settles on.
// They are made once for the process: the sink keeps a copy of its pool's configuration at
// each activation and never releases it.
gboolean configure_and_activate(GstBufferPool *pool) {
  static GstStaticCaps any_audio = GST_STATIC_CAPS("audio/x-raw");
  GstStructure *config = gst_buffer_pool_get_config(pool);
  guint size = 0, min_buffers = 0, max_buffers = 0;
  gst_buffer_pool_config_get_params(config, nullptr, &size, &min_buffers, &max_buffers);
  CapsPtr caps(gst_static_caps_get(&any_audio));
  gst_buffer_pool_config_set_params(config, caps.get(), size, min_buffers, max_buffers);
  return gst_buffer_pool_set_config(pool, config) && gst_buffer_pool_set_active(pool, TRUE);
}

// Debian 12's PipeWire sink activates its buffer pool when its first buffer arrives, on the
// streaming thread: the pool's activation then takes PipeWire's loop lock under the pool's
// lock, while PipeWire's loop thread, once the stream's format arrives, holds the loop lock and
// asks for the pool's, and the two wait for each other for ever. Activated here instead, on
// the main thread and before any data (so before the stream is connected and a format can
// arrive), the pool is already active when the first buffer comes and nothing takes the locks
// in that order. The sink exists only once the pipeline is PAUSED; a sink that proposes no pool
// is left as it is.
gboolean activate_sink_pool(GstElement *pipeline) {
  if (gst_element_set_state(pipeline, GST_STATE_PAUSED) == GST_STATE_CHANGE_FAILURE)
    return FALSE;
  PoolPtr pool(player_sink_pool(pipeline));
  if (!pool)
    return TRUE;
  return gst_buffer_pool_is_active(pool.get()) || configure_and_activate(pool.get());
}

gboolean push_audio_to_pipeline(Player *ctx, GBytes *audio_data, GError **err) {
  if (g_bytes_get_size(audio_data) == 0) {
    audio_pipeline_fail(err, "Empty audio data");
    return FALSE;
  }
  // The buffer shares the reply's memory; it holds its own reference to it.
  camera::Owned<GstBuffer, gst_buffer_unref> buffer(gst_buffer_new_wrapped_bytes(audio_data));
  CapsPtr caps(gst_caps_new_empty_simple("audio/x-wav"));
  g_object_set(ctx->appsrc, "caps", caps.get(), nullptr);
  if (!activate_sink_pool(ctx->pipeline) ||
      gst_element_set_state(ctx->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
    audio_pipeline_fail(err, "Failed to set pipeline to PLAYING state");
    return FALSE;
  }
  if (gst_app_src_push_buffer(GST_APP_SRC(ctx->appsrc), buffer.release()) != GST_FLOW_OK) {
    audio_pipeline_fail(err, "Failed to push audio buffer to pipeline");
    return FALSE;
  }
  if (gst_app_src_end_of_stream(GST_APP_SRC(ctx->appsrc)) != GST_FLOW_OK) {
    audio_pipeline_fail(err, "Failed to signal end-of-stream to pipeline");
    return FALSE;
  }
  return TRUE;
}

}  // namespace

GstBufferPool *player_sink_pool(GstElement *pipeline) {
  camera::Owned<GstIterator, gst_iterator_free> sinks(gst_bin_iterate_sinks(GST_BIN(pipeline)));
  GValue item = G_VALUE_INIT;
  const gboolean found = gst_iterator_next(sinks.get(), &item) == GST_ITERATOR_OK;
  if (!found)
    return nullptr;
  PadPtr pad(gst_element_get_static_pad(GST_ELEMENT(g_value_get_object(&item)), "sink"));
  g_value_unset(&item);
  camera::Owned<GstQuery, gst_query_unref> query(gst_query_new_allocation(nullptr, FALSE));
  PoolPtr pool;
  if (pad && gst_pad_query(pad.get(), query.get()) &&
      gst_query_get_n_allocation_pools(query.get()) > 0)
    gst_query_parse_nth_allocation_pool(query.get(), 0, camera::out(pool), nullptr, nullptr,
                                        nullptr);
  return pool.release();
}

guint64 player_reply_duration_ms(GBytes *audio_data) {
  gsize size = 0;
  const auto *data = static_cast<const guint8 *>(g_bytes_get_data(audio_data, &size));
  const auto le32 = [data](gsize at) {
    return guint32(data[at]) | guint32(data[at + 1]) << 8 | guint32(data[at + 2]) << 16 |
           guint32(data[at + 3]) << 24;
  };
  constexpr guint64 kLowestByteRate = 8000;
  guint64 byte_rate = 0;
  if (size >= 12 && memcmp(data, "RIFF", 4) == 0 && memcmp(data + 8, "WAVE", 4) == 0) {
    // Chunks: a four-letter id, a 32-bit length, the body padded to an even length.
    for (gsize at = 12; size - at >= 8;) {
      const guint64 length = le32(at + 4);
      const gsize body = at + 8;
      if (memcmp(data + at, "fmt ", 4) == 0 && length >= 16 && size - body >= 16) {
        byte_rate = le32(body + 8);
      } else if (memcmp(data + at, "data", 4) == 0) {
        if (byte_rate == 0)
          break;
        // A stream written before its length was known may give more than the file holds.
        return MIN(length, size - body) * 1000 / byte_rate;
      }
      if (length + (length & 1) > size - body)
        break;
      at = body + length + (length & 1);
    }
  }
  return guint64(size) * 1000 / kLowestByteRate;
}

void on_decodebin_pad_added(GstElement *, GstPad *src_pad, GstElement *audioconvert) {
  g_return_if_fail(src_pad != NULL);
  g_return_if_fail(audioconvert != NULL);
  PadPtr sink_pad(gst_element_get_static_pad(audioconvert, "sink"));
  if (!sink_pad || gst_pad_is_linked(sink_pad.get()))
    return;
  CapsPtr caps(gst_pad_get_current_caps(src_pad));
  if (!caps)
    caps.reset(gst_pad_query_caps(src_pad, nullptr));
  if (!caps)
    return;
  // Only audio is played; any other stream of the file stays unlinked.
  if (gst_caps_get_size(caps.get()) > 0 &&
      g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)), "audio/") &&
      GST_PAD_LINK_FAILED(gst_pad_link(src_pad, sink_pad.get())))
    g_warning("on_decodebin_pad_added: failed to link audio pad");
}

Player *player_new(const char *sink_target_object, double volume) {
  g_return_val_if_fail(sink_target_object != NULL, nullptr);
  g_return_val_if_fail(volume > 0.0, nullptr);
  Player *ctx = g_new0(Player, 1);
  ctx->sink_target_object = g_strdup(sink_target_object);
  ctx->volume = volume;
  return ctx;
}

void player_free(Player *ctx) {
  if (ctx == nullptr)
    return;
  player_reset(ctx);
  g_free(ctx->sink_target_object);
  g_free(ctx);
}

gboolean player_play(Player *ctx, GBytes *audio_data, PlayerCallback callback, gpointer user_data,
                     GError **err) {
  g_return_val_if_fail(ctx != NULL, FALSE);
  g_return_val_if_fail(audio_data != NULL, FALSE);
  g_return_val_if_fail(err == NULL || *err == NULL, FALSE);

  if (ctx->pipeline != nullptr) {
    GstState current = GST_STATE_VOID_PENDING, pending = GST_STATE_VOID_PENDING;
    gst_element_get_state(ctx->pipeline, &current, &pending, 0);
    if (current == GST_STATE_PLAYING || pending == GST_STATE_PLAYING) {
      g_set_error_literal(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_BUSY,
                          "Playback already in progress");
      return FALSE;
    }
  }
  player_reset(ctx);
  ctx->callback = callback;
  ctx->user_data = user_data;
  if (!build_audio_rx_pipeline(ctx, err) || !push_audio_to_pipeline(ctx, audio_data, err)) {
    player_reset(ctx);
    return FALSE;
  }
  const guint64 limit_ms = player_reply_duration_ms(audio_data) + PLAYER_END_MARGIN_MS;
  ctx->end_limit_id = g_timeout_add(guint(MIN(limit_ms, G_MAXUINT)), playback_overdue, ctx);
  return TRUE;
}
