// The capture on a private PipeWire: the buffer is ADTS at the configured format and stays
// within about a minute of audio; the buffer's rules are driven faster than real time by
// feeding the sink callback from a pipeline of the test's own.
#include <gst/app/gstappsrc.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <chrono>
#include <functional>
#include <thread>

#include <camera/guards.hpp>

#include "adts.hpp"
#include "audio_start.hpp"
#include "case_name.hpp"
#include "log_capture.hpp"
#include "private_pipewire.hpp"
#include "process.hpp"
#include "recorder.hpp"
#include "translator_error.hpp"

namespace {

using testsupport::PrintTo;
using translator_test::adts_frames;
using translator_test::AdtsFrame;
using BytesPtr = camera::Owned<GBytes, g_bytes_unref>;
using ElementPtr = camera::Owned<GstElement, gst_object_unref>;

constexpr auto kTimeout = std::chrono::seconds(20);

AudioConfig audio_config(gint32 samplerate = AUDIO_DEFAULT_SAMPLERATE,
                         gint32 bitrate = AUDIO_DEFAULT_BITRATE) {
  return {samplerate, bitrate, AUDIO_DEFAULT_VOLUME,
          const_cast<char *>(AUDIO_DEFAULT_SRC_TARGET_OBJECT),
          const_cast<char *>(AUDIO_DEFAULT_SINK_TARGET_OBJECT)};
}

guint64 buffered(Recorder *rec) {
  g_mutex_lock(&rec->lock);
  guint64 bytes = rec->buffered_bytes;
  g_mutex_unlock(&rec->lock);
  return bytes;
}

// Waits, with a limit, until the capture has buffered at least `bytes`.
void wait_for_buffered(Recorder *rec, guint64 bytes) {
  const auto deadline = std::chrono::steady_clock::now() + kTimeout;
  while (buffered(rec) < bytes && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

std::vector<AdtsFrame> frames_of(GBytes *bytes) {
  gsize size = 0;
  const auto *data = static_cast<const uint8_t *>(g_bytes_get_data(bytes, &size));
  auto frames = adts_frames(data, size);
  EXPECT_TRUE(frames.has_value()) << size << " bytes are not a whole ADTS stream";
  return frames.value_or(std::vector<AdtsFrame>{});
}

void expect_mono_mpeg4_at(const std::vector<AdtsFrame> &frames, int rate) {
  ASSERT_FALSE(frames.empty());
  for (const AdtsFrame &frame : frames) {
    EXPECT_TRUE(frame.mpeg4);
    EXPECT_EQ(frame.channels, 1);
    EXPECT_EQ(frame.rate, rate);
  }
}

class RecorderTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    // One heap for every thread, so that the heap's statistics see the streaming threads'
    // chunks too (the memory test reads them).
    mallopt(M_ARENA_MAX, 1);
    gst_init(nullptr, nullptr);
  }

  // A recorder on the private PipeWire whose capture is paused and buffer emptied, so that
  // only what the test feeds reaches the buffer.
  Recorder *start_quiet(const AudioConfig &cfg) {
    camera::ErrorPtr error;
    Recorder *rec = recorder_start(&cfg, camera::out(error));
    EXPECT_NE(rec, nullptr) << (error ? error->message : "") << pipewire_.state_report();
    if (rec == nullptr)
      return nullptr;
    gst_element_set_state(rec->pipeline, GST_STATE_PAUSED);
    gst_element_get_state(rec->pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
    recorder_discard_buffer(rec);
    return rec;
  }

  // Runs a pipeline of the test's own, described as for gst-launch and ending in an appsink
  // named "feed", to its end, handing each of its samples to the recorder's callback; then
  // calls after_sample (on the streaming thread) after each.
  static void feed(Recorder *rec, const std::string &description,
                   const std::function<void(GstElement *)> &prepare = {},
                   std::function<void()> after_sample = {}) {
    camera::ErrorPtr error;
    ElementPtr pipeline(gst_parse_launch(description.c_str(), camera::out(error)));
    ASSERT_TRUE(pipeline) << description << ": " << (error ? error->message : "");
    ElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "feed"));
    struct Hook {
      Recorder *rec;
      std::function<void()> after_sample;
    } hook{rec, std::move(after_sample)};
    GstAppSinkCallbacks callbacks = {};
    callbacks.new_sample = [](GstAppSink *appsink, gpointer data) {
      auto *h = static_cast<Hook *>(data);
      GstFlowReturn result = on_new_sample(appsink, h->rec);
      if (h->after_sample)
        h->after_sample();
      return result;
    };
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, &hook, nullptr);
    ASSERT_NE(gst_element_set_state(pipeline.get(), GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    if (prepare)
      prepare(pipeline.get());
    camera::Owned<GstBus, gst_object_unref> bus(gst_element_get_bus(pipeline.get()));
    camera::Owned<GstMessage, gst_message_unref> end(gst_bus_timed_pop_filtered(
        bus.get(), 120 * GST_SECOND,
        static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
    gst_element_set_state(pipeline.get(), GST_STATE_NULL);
    ASSERT_TRUE(end) << "the feed did not end";
    ASSERT_EQ(GST_MESSAGE_TYPE(end.get()), GST_MESSAGE_EOS);
  }

  // Feeds chunks of the given sizes; chunk i is filled with the byte i.
  static void feed_chunks(Recorder *rec, const std::vector<size_t> &sizes) {
    feed(rec, "appsrc name=chunks ! appsink name=feed sync=false", [&](GstElement *pipeline) {
      ElementPtr src(gst_bin_get_by_name(GST_BIN(pipeline), "chunks"));
      for (size_t i = 0; i < sizes.size(); i++) {
        GstBuffer *buffer = gst_buffer_new_allocate(nullptr, sizes[i], nullptr);
        gst_buffer_memset(buffer, 0, static_cast<guint8>(i), sizes[i]);
        ASSERT_EQ(gst_app_src_push_buffer(GST_APP_SRC(src.get()), buffer), GST_FLOW_OK);
      }
      gst_app_src_end_of_stream(GST_APP_SRC(src.get()));
    });
  }

  // Encodes `seconds` of noise at the configuration's format as the capture does, as fast
  // as the machine can.
  static std::string encoded_noise(const AudioConfig &cfg, int seconds) {
    return "audiotestsrc wave=pink-noise samplesperbuffer=1024 num-buffers=" +
           std::to_string(seconds * cfg.samplerate / 1024) +
           " ! audio/x-raw,rate=" + std::to_string(cfg.samplerate) +
           ",channels=1 ! fdkaacenc bitrate=" + std::to_string(cfg.bitrate) +
           " ! aacparse ! audio/mpeg,mpegversion=4,stream-format=adts ! appsink name=feed "
           "sync=false";
  }

  testsupport::PrivatePipeWire pipewire_;
};

struct CaptureCase {
  const char *name;
  gint32 samplerate, bitrate;
};

class RecorderCapture : public RecorderTest, public testing::WithParamInterface<CaptureCase> {};

// The microphone delivers 48 kHz; other rates are the resampler's work.
TEST_P(RecorderCapture, BuffersMonoAdtsAtConfiguredRateAndBitrate) {
  const auto &c = GetParam();
  pipewire_.feed_tone(440, 0.5);
  const AudioConfig cfg = audio_config(c.samplerate, c.bitrate);
  camera::ErrorPtr error;
  Recorder *rec = recorder_start(&cfg, camera::out(error));
  ASSERT_NE(rec, nullptr) << error->message << pipewire_.state_report();
  EXPECT_EQ(rec->max_bytes, static_cast<guint64>(c.bitrate) * 60 / 8);

  // Two seconds of audio at the bitrate, waited for with a limit.
  const guint64 wanted = static_cast<guint64>(c.bitrate) / 8 * 2;
  wait_for_buffered(rec, wanted);
  BytesPtr taken(recorder_get_buffer(rec));
  wait_for_buffered(rec, wanted / 4);
  BytesPtr rest(recorder_stop(rec));
  ASSERT_GE(g_bytes_get_size(taken.get()), wanted) << "the capture delivered too little";

  const auto frames = frames_of(taken.get());
  expect_mono_mpeg4_at(frames, c.samplerate);
  // Each frame holds 1024 samples; the size per second of audio follows the bitrate.
  const double seconds = frames.size() * 1024.0 / c.samplerate;
  EXPECT_NEAR(g_bytes_get_size(taken.get()) * 8 / seconds, c.bitrate, c.bitrate * 0.25);
  // What arrived after the first take is a stream of its own.
  expect_mono_mpeg4_at(frames_of(rest.get()), c.samplerate);
}

INSTANTIATE_TEST_SUITE_P(Cases, RecorderCapture,
                         testing::Values(CaptureCase{"default_48k_32kbit", 48000, 32000},
                                         CaptureCase{"resampled_16k_24kbit", 16000, 24000},
                                         CaptureCase{"resampled_22k_64kbit", 22050, 64000}),
                         testsupport::CaseName());

// Minutes of audio through the real encoder, fed faster than real time: the buffer never
// holds more than a minute at the bitrate, ends on whole frames, and the heap does not grow
// with the length of the capture once the buffer is full.
TEST_F(RecorderTest, LongCaptureStaysWithinAMinuteOfAudioAndBoundedMemory) {
  const AudioConfig cfg = audio_config();
  Recorder *rec = start_quiet(cfg);
  ASSERT_NE(rec, nullptr);
  ASSERT_EQ(rec->max_bytes, 240000u);

  constexpr int kSeconds = 300;
  const size_t baseline = mallinfo2().uordblks;
  size_t samples = 0, peak = 0, peak_second_minute = 0, peak_last_minute = 0;
  guint64 most_buffered = 0;
  const size_t per_minute = 60 * cfg.samplerate / 1024;
  feed(rec, encoded_noise(cfg, kSeconds), {}, [&] {
    const size_t in_use = mallinfo2().uordblks;
    peak = std::max(peak, in_use);
    const size_t minute = samples++ / per_minute;
    if (minute == 1)
      peak_second_minute = std::max(peak_second_minute, in_use);
    if (minute == kSeconds / 60 - 1)
      peak_last_minute = std::max(peak_last_minute, in_use);
    most_buffered = std::max(most_buffered, buffered(rec));
  });
  ASSERT_GE(samples, per_minute * kSeconds / 60);
  EXPECT_LE(most_buffered, rec->max_bytes);

  BytesPtr taken(recorder_get_buffer(rec));
  const auto frames = frames_of(taken.get());
  expect_mono_mpeg4_at(frames, cfg.samplerate);
  size_t largest_chunk = 0;
  for (const AdtsFrame &frame : frames)
    largest_chunk = std::max(largest_chunk, frame.length);
  // Full: less than one chunk short of the bound.
  EXPECT_GT(g_bytes_get_size(taken.get()) + largest_chunk, rec->max_bytes);

  // The encoder's and the pipelines' own allocations are the fixed part.
  constexpr size_t kFixedOverhead = 1024 * 1024;
  const size_t growth = peak - baseline;
  std::printf("heap growth at peak over %d s of capture: %zu bytes (bound %llu + chunk %zu + "
              "%zu); last minute %zd bytes above the second\n",
              kSeconds, growth, static_cast<unsigned long long>(rec->max_bytes), largest_chunk,
              kFixedOverhead,
              static_cast<ssize_t>(peak_last_minute) - static_cast<ssize_t>(peak_second_minute));
  RecordProperty("heap_growth_bytes", std::to_string(growth));
  EXPECT_LE(growth, rec->max_bytes + largest_chunk + kFixedOverhead);
  EXPECT_LT(peak_last_minute, peak_second_minute + 64 * 1024);
  g_bytes_unref(recorder_stop(rec));
}

struct ChunkCase {
  const char *name;
  std::vector<size_t> sizes;  // of the chunks fed, in order
  std::vector<guint8> kept;   // the fill bytes of the chunks left, oldest first
};

class RecorderChunks : public RecorderTest, public testing::WithParamInterface<ChunkCase> {};

TEST_P(RecorderChunks, TrimsWholeChunksFromTheHead) {
  const auto &c = GetParam();
  Recorder *rec = start_quiet(audio_config());
  ASSERT_NE(rec, nullptr);
  feed_chunks(rec, c.sizes);
  size_t expected_size = 0;
  for (guint8 index : c.kept)
    expected_size += c.sizes[index];
  EXPECT_EQ(buffered(rec), expected_size);

  BytesPtr taken(recorder_get_buffer(rec));
  gsize size = 0;
  const auto *data = static_cast<const guint8 *>(g_bytes_get_data(taken.get(), &size));
  ASSERT_EQ(size, expected_size);
  std::vector<guint8> order;
  for (gsize pos = 0; pos < size; pos += c.sizes[data[pos]])
    order.push_back(data[pos]);
  EXPECT_EQ(order, c.kept);
  g_bytes_unref(recorder_stop(rec));
}

constexpr size_t kMax = 240000;  // the default configuration's bound
INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderChunks,
    testing::Values(ChunkCase{"larger_than_bound_is_dropped_at_once", {kMax + 1}, {}},
                    ChunkCase{"exactly_the_bound_is_kept", {kMax}, {0}},
                    ChunkCase{"oldest_goes_first", {kMax / 2, kMax / 2, kMax / 2}, {1, 2}},
                    ChunkCase{"one_over_drops_the_head", {kMax / 2, kMax / 2, 1}, {1, 2}},
                    ChunkCase{"large_chunk_empties_the_buffer", {100, 200, kMax + 1}, {}}),
    testsupport::CaseName());

TEST_F(RecorderTest, SecondGetAndGetAfterDiscardAreEmpty) {
  Recorder *rec = start_quiet(audio_config());
  ASSERT_NE(rec, nullptr);
  feed_chunks(rec, {10, 20});
  BytesPtr first(recorder_get_buffer(rec)), second(recorder_get_buffer(rec));
  EXPECT_EQ(g_bytes_get_size(first.get()), 30u);
  EXPECT_EQ(g_bytes_get_size(second.get()), 0u);

  feed_chunks(rec, {10, 20});
  recorder_discard_buffer(rec);
  EXPECT_EQ(buffered(rec), 0u);
  BytesPtr after_discard(recorder_stop(rec));
  EXPECT_EQ(g_bytes_get_size(after_discard.get()), 0u);
}

struct PreconditionCase {
  const char *name;
  std::function<void()> call;
  const char *expression;
};

class RecorderPrecondition : public testing::TestWithParam<PreconditionCase> {};

TEST_P(RecorderPrecondition, LogsCriticalNamingTheExpression) {
  testsupport::LogCapture log;
  GetParam().call();
  EXPECT_NE(log.find(std::string("assertion '") + GetParam().expression + "' failed"), "");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderPrecondition,
    testing::Values(
        PreconditionCase{"start_without_config",
                         [] { EXPECT_EQ(recorder_start(nullptr, nullptr), nullptr); },
                         "cfg != NULL"},
        PreconditionCase{"start_with_error_set",
                         [] {
                           const AudioConfig cfg = audio_config();
                           GError *earlier =
                               g_error_new_literal(TRANSLATOR_ERROR, TRANSLATOR_ERROR_HTTP, "x");
                           EXPECT_EQ(recorder_start(&cfg, &earlier), nullptr);
                           EXPECT_STREQ(earlier->message, "x");
                           g_error_free(earlier);
                         },
                         "err == NULL || *err == NULL"},
        PreconditionCase{"get_buffer", [] { EXPECT_EQ(recorder_get_buffer(nullptr), nullptr); },
                         "rec != NULL"},
        PreconditionCase{"discard_buffer", [] { recorder_discard_buffer(nullptr); }, "rec != NULL"},
        PreconditionCase{"stop", [] { EXPECT_EQ(recorder_stop(nullptr), nullptr); },
                         "rec != NULL"}),
    testsupport::CaseName());

// Start failures, through the capture driver so that each case has a GStreamer of its own.
struct StartFailureCase {
  const char *name;
  std::vector<std::string> plugins;  // the only system plug-ins, or all when empty
  bool stand_ins;                    // the encoder stand-in is found
  const char *message;
};

class RecorderStartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(RecorderStartFailure, ReportsWhatFailed) {
  const auto &c = GetParam();
  testsupport::TempDir dir("recorder-start");
  const translator_test::AudioStart start(dir, c.plugins, c.stand_ins);
  auto result = testsupport::run_process({RECORD_AUDIO, "--seconds", "0", dir.file("out").string()},
                                         start.options());
  EXPECT_TRUE(result.exited_with(1)) << result;
  EXPECT_NE(result.err.find(std::string("Failed to setup audio recorder: ") + c.message + "\n"),
            std::string::npos)
      << result.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecorderStartFailure,
    testing::Values(StartFailureCase{"no_encoder", {}, false, "Failed to create fdkaacenc element"},
                    StartFailureCase{"no_caps_filter",
                                     {"pipewire", "audioconvert", "audioresample"},
                                     true,
                                     "Failed to create raw capsfilter element"},
                    StartFailureCase{"no_pipewire", {}, true, "Failed to start audio pipeline"}),
    testsupport::CaseName());

}  // namespace
