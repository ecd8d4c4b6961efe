// Replies played on the speaker of a private PipeWire and captured back from its monitor,
// and the player's refusals and failures.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include <camera/guards.hpp>

#include "audio_start.hpp"
#include "case_name.hpp"
#include "files.hpp"
#include "log_capture.hpp"
#include "player.hpp"
#include "private_pipewire.hpp"
#include "process.hpp"
#include "temp_dir.hpp"
#include "translator_error.hpp"

namespace {

using testsupport::PrintTo;
using BytesPtr = camera::Owned<GBytes, g_bytes_unref>;
using PlayerPtr = camera::Owned<Player, player_free>;

// What the completion callback reported.
struct Completion {
  // Counted, not just flagged, so that a second report for the same reply would show.
  int calls = 0;
  bool success = false;
  std::string error;
  // Quit by on_completed(), so it must be set before a reply whose end is awaited.
  GMainLoop *loop = nullptr;
};

void on_completed(gboolean success, gpointer user_data, const GError *error) {
  auto *c = static_cast<Completion *>(user_data);
  c->calls++;
  c->success = success;
  // Copies the text, because the error belongs to the player and is only lent for the call.
  c->error = error ? error->message : "";
  g_main_loop_quit(c->loop);
}

class PlayerTest : public testing::Test {
protected:
  // GStreamer has to be initialised before the first player is made; once for the suite is enough.
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override { completion_.loop = loop_.get(); }

  // A WAV file of a 440 Hz tone at the given peak (full scale 1.0).
  BytesPtr tone_wav(double peak, double seconds) {
    // Each call overwrites the same file. The bytes returned are a copy, so an earlier tone stays
    // intact.
    const std::string path = dir_.file("tone.wav");
    auto made = testsupport::run_process({"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", path,
                                          "synth", std::to_string(seconds), "sine", "440", "vol",
                                          std::to_string(peak)});
    EXPECT_TRUE(made.exited_with(0)) << made;
    const std::string data = testsupport::read_file(path);
    return BytesPtr(g_bytes_new(data.data(), data.size()));
  }

  // Plays a reply on the speaker while its monitor is recorded (the recording starts first)
  // and returns the peak of what the speaker played.
  double play_on_speaker(Player *player, GBytes *reply) {
    // The recording needs a thread of its own, because this one runs the main loop that delivers
    // the player's completion.
    std::thread capture(
        [&] { pipewire_.capture(testsupport::kSpeaker, dir_.file("monitor.wav"), 60, true); });
    camera::ErrorPtr error;
    const bool started = player_play(player, reply, on_completed, &completion_, camera::out(error));
    wait_for_completion();
    // The recording must be finished before its peak is read, and a std::thread destroyed without
    // a join ends the program.
    capture.join();
    EXPECT_TRUE(started) << (error ? error->message : "");
    return testsupport::peak_amplitude(dir_.file("monitor.wav"));
  }

  // Runs the main loop until the completion callback, with a limit.
  void wait_for_completion() {
    guint limit = g_timeout_add_seconds(
        20,
        [](gpointer loop) {
          g_main_loop_quit(static_cast<GMainLoop *>(loop));
          return G_SOURCE_REMOVE;
        },
        loop_.get());
    g_main_loop_run(loop_.get());
    // The limit's source is gone once it has fired.
    if (completion_.calls > 0)
      g_source_remove(limit);
  }

  // Declared first, so the audio server is there before everything else in the fixture and goes
  // last. The players are locals of the tests and are freed before it.
  testsupport::PrivatePipeWire pipewire_;
  testsupport::TempDir dir_{"player"};
  camera::Owned<GMainLoop, g_main_loop_unref> loop_{g_main_loop_new(nullptr, FALSE)};
  Completion completion_;
};

struct VolumeCase {
  const char *name;
  double volume;
  // Expected peak on the monitor: the tone's 0.25 times the volume, so 0.5 at a gain of 2.0 and
  // 0.25 at 1.0.
  double played_peak;
};

class PlayerVolume : public PlayerTest, public testing::WithParamInterface<VolumeCase> {};

TEST_P(PlayerVolume, PlaysOnTheSpeakerAtTheGain) {
  const auto &c = GetParam();
  BytesPtr reply = tone_wav(0.25, 3);
  PlayerPtr player(player_new(testsupport::kSpeaker, c.volume));
  const double peak = play_on_speaker(player.get(), reply.get());
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_TRUE(completion_.success) << completion_.error;
  // A leftover pipeline would make the next player_play() answer "busy".
  EXPECT_EQ(player->pipeline, nullptr) << "a finished reply keeps no pipeline";
  EXPECT_NEAR(peak, c.played_peak, 0.02);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerVolume,
                         testing::Values(VolumeCase{"default_gain_doubles", 2.0, 0.5},
                                         VolumeCase{"unity_gain", 1.0, 0.25}),
                         testsupport::CaseName());

TEST_F(PlayerTest, ReplyIsPlayedFromItsFirstSample) {
  // A 50 ms burst at the start, well above what follows: the speaker hears it only if the
  // reply's start is played.
  const std::string burst = dir_.file("burst.wav"), rest = dir_.file("rest.wav"),
                    marked = dir_.file("marked.wav");
  // The third command joins the two files: 0.05 s of burst and 0.95 s of quiet tone make one
  // second.
  for (const auto &argv : std::vector<std::vector<std::string>>{
           {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", burst, "synth", "0.05", "sine",
            "1000", "vol", "0.25"},
           {"sox", "-n", "-r", "16000", "-c", "1", "-b", "16", rest, "synth", "0.95", "sine", "440",
            "vol", "0.05"},
           {"sox", burst, rest, marked}}) {
    auto made = testsupport::run_process(argv);
    ASSERT_TRUE(made.exited_with(0)) << made;
  }
  const std::string data = testsupport::read_file(marked);
  BytesPtr reply(g_bytes_new(data.data(), data.size()));
  PlayerPtr player(player_new(testsupport::kSpeaker, 2.0));
  const double peak = play_on_speaker(player.get(), reply.get());
  EXPECT_TRUE(completion_.success) << completion_.error;
  // The burst at twice its level, not only the rest (0.1).
  EXPECT_NEAR(peak, 0.5, 0.05);
}

TEST_F(PlayerTest, EmptyReplyIsRefusedAndLeavesNoPipeline) {
  PlayerPtr player(player_new(testsupport::kSpeaker, 2.0));
  BytesPtr empty(g_bytes_new(nullptr, 0));
  camera::ErrorPtr error;
  // Refused at once through the return value and the error; with no callback stored, no completion
  // can follow.
  EXPECT_FALSE(
      player_play(player.get(), empty.get(), on_completed, &completion_, camera::out(error)));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_PIPELINE));
  EXPECT_STREQ(error->message, "Empty audio data");
  // All three fields are as they were before the call, so the refusal does not count as a reply in
  // progress.
  EXPECT_EQ(player->pipeline, nullptr);
  EXPECT_EQ(player->bus_watch_id, 0u);
  EXPECT_EQ(player->callback, nullptr);
}

TEST_F(PlayerTest, SecondReplyWhilePlayingIsBusyAndTheFirstCompletes) {
  PlayerPtr player(player_new(testsupport::kSpeaker, 2.0));
  BytesPtr first = tone_wav(0.25, 1), second = tone_wav(0.5, 1);
  camera::ErrorPtr error;
  ASSERT_TRUE(
      player_play(player.get(), first.get(), on_completed, &completion_, camera::out(error)));
  // Kept to show that the refused second call leaves the running pipeline in place.
  GstElement *playing = player->pipeline;

  // A completion of its own for the refused reply, whose callback must not run. It has no loop,
  // since nothing waits for it.
  Completion other;
  EXPECT_FALSE(player_play(player.get(), second.get(), on_completed, &other, camera::out(error)));
  ASSERT_TRUE(error);
  EXPECT_TRUE(g_error_matches(error.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_BUSY));
  EXPECT_STREQ(error->message, "Playback already in progress");
  EXPECT_EQ(player->pipeline, playing);

  wait_for_completion();
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_TRUE(completion_.success) << completion_.error;
  EXPECT_EQ(other.calls, 0);
}

TEST_F(PlayerTest, ReplyThatIsNotAudioFailsThroughTheCallback) {
  testsupport::LogCapture log;
  PlayerPtr player(player_new(testsupport::kSpeaker, 2.0));
  const std::string text = "<html><body>Service unavailable</body></html>";
  BytesPtr reply(g_bytes_new(text.data(), text.size()));
  camera::ErrorPtr error;
  // Starting succeeds: that the bytes are not audio comes out only when the pipeline decodes them,
  // so the failure arrives through the callback.
  ASSERT_TRUE(
      player_play(player.get(), reply.get(), on_completed, &completion_, camera::out(error)));
  wait_for_completion();
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_FALSE(completion_.success);
  ASSERT_FALSE(completion_.error.empty());
  // The warning and the callback carry the same text.
  EXPECT_TRUE(log.has(G_LOG_LEVEL_WARNING, "Playback error: " + completion_.error))
      << completion_.error;
  EXPECT_EQ(player->pipeline, nullptr);
}

TEST_F(PlayerTest, ReplyStuckInPipeWireFailsInTimeAndTheNextOnePlays) {
  testsupport::LogCapture log;
  PlayerPtr player(player_new(testsupport::kSpeaker, 2.0));
  BytesPtr reply = tone_wav(0.25, 0.5);
  // An audio server that no longer answers: the sink waits for its stream for 30 s.
  pipewire_.pause_daemon();
  camera::ErrorPtr error;
  const gint64 started = g_get_monotonic_time();
  ASSERT_TRUE(
      player_play(player.get(), reply.get(), on_completed, &completion_, camera::out(error)));
  wait_for_completion();
  const double waited_s = (g_get_monotonic_time() - started) / 1e6;
  // Resumed before the checks, so that the second reply below finds a working server.
  pipewire_.resume_daemon();
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_FALSE(completion_.success);
  EXPECT_EQ(completion_.error, "Playback did not end in time");
  EXPECT_TRUE(log.has(G_LOG_LEVEL_WARNING, "Playback error: Playback did not end in time"));
  // The reply's length and the margin, not the sink's own 30 s.
  const double limit_s = 0.5 + PLAYER_END_MARGIN_MS / 1000.0;
  EXPECT_GE(waited_s, limit_s - 0.05);
  EXPECT_LT(waited_s, limit_s + 2);
  EXPECT_EQ(player->pipeline, nullptr);
  // The player's own timer must be cleared as well, or it could cut off the next reply.
  EXPECT_EQ(player->end_limit_id, 0u);

  // Starts again from zero calls, so the count of 1 below belongs to the second reply. The reset
  // also clears the loop, which is why it is set again.
  completion_ = Completion();
  completion_.loop = loop_.get();
  ASSERT_TRUE(
      player_play(player.get(), reply.get(), on_completed, &completion_, camera::out(error)))
      << error->message;
  wait_for_completion();
  EXPECT_EQ(completion_.calls, 1);
  EXPECT_TRUE(completion_.success) << completion_.error;
}

// The PipeWire sink deadlocks with PipeWire's loop when it activates its own pool on the
// streaming thread; the player activates it before any data. With the audio server stopped,
// no data reaches the sink, so only the player can have activated it.
TEST_F(PlayerTest, SinkPoolIsActiveBeforeAnyDataReachesTheSink) {
  PlayerPtr player(player_new(testsupport::kSpeaker, 2.0));
  BytesPtr reply = tone_wav(0.25, 0.5);
  pipewire_.pause_daemon();
  camera::ErrorPtr error;
  ASSERT_TRUE(
      player_play(player.get(), reply.get(), on_completed, &completion_, camera::out(error)));
  // The pool comes with a reference of its own, released by the guard.
  camera::Owned<GstBufferPool, gst_object_unref> pool(player_sink_pool(player->pipeline));
  ASSERT_TRUE(pool);
  EXPECT_TRUE(gst_buffer_pool_is_active(pool.get()));
  // With the server running again the reply can finish, which shows that activating the pool early
  // does not get in the way of playback.
  pipewire_.resume_daemon();
  wait_for_completion();
  EXPECT_TRUE(completion_.success) << completion_.error;
}

// The length of a reply by its header, or a bound by its size when the header does not tell.
struct DurationCase {
  const char *name;
  std::string bytes;
  guint64 ms;
};

// Low byte first, as RIFF stores its numbers: 32000 is 0x7D00 and becomes 00 7D.
std::string le16(guint16 v) { return {char(v & 0xff), char(v >> 8)}; }

// Low half first: 48000 is 0x0000BB80 and becomes 80 BB 00 00.
std::string le32(guint32 v) { return le16(v & 0xffff) + le16(v >> 16); }

// A RIFF WAVE file of 16-bit mono: a "fmt " chunk with the byte rate, the chunks given, and a
// "data" chunk declaring data_length and holding data_bytes.
std::string wav(guint32 byte_rate, guint32 data_length, size_t data_bytes,
                const std::string &chunks_before_data = "") {
  // PCM, one channel, sample rate, byte rate, 2 bytes per frame, 16 bits: 16 bytes in all. With
  // two bytes per sample the sample rate is half the byte rate, so 32000 bytes/s means 16000 Hz.
  const std::string fmt =
      le16(1) + le16(1) + le32(byte_rate / 2) + le32(byte_rate) + le16(2) + le16(16);
  // The declared length and the bytes really present are separate arguments, so a case can make
  // the header disagree with the contents.
  const std::string body = "WAVEfmt " + le32(fmt.size()) + fmt + chunks_before_data + "data" +
                           le32(data_length) + std::string(data_bytes, '\0');
  // The RIFF size counts what follows it. Without extra chunks the header takes 12 + 24 + 8 = 44
  // bytes, the 44 in the "no_byte_rate" case.
  return "RIFF" + le32(body.size()) + body;
}

class PlayerReplyDuration : public testing::TestWithParam<DurationCase> {};

TEST_P(PlayerReplyDuration, ComesFromTheHeaderOrTheSize) {
  const auto &c = GetParam();
  BytesPtr bytes(g_bytes_new(c.bytes.data(), c.bytes.size()));
  EXPECT_EQ(player_reply_duration_ms(bytes.get()), c.ms);
}

// With a usable header the length is data over byte rate: 48000 / 32000 is 1500 ms. A declared
// length beyond the end is cut to the bytes present: 16000 / 32000 is 500 ms. Otherwise the whole
// size counts at 8000 bytes/s, rounded down: 16044 bytes give 2005 ms, and the 20 bytes of
// "chunk_past_the_end" give 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerReplyDuration,
    testing::Values(
        DurationCase{"plain", wav(32000, 48000, 48000), 1500},
        // An odd-length chunk is padded to an even length.
        DurationCase{"chunk_before_data",
                     wav(32000, 48000, 48000, "LIST" + le32(3) + std::string("abc\0", 4)), 1500},
        DurationCase{"length_past_the_end", wav(32000, 0xffffffff, 16000), 500},
        DurationCase{"no_byte_rate", wav(0, 16000, 16000), (16000 + 44) * 1000 / 8000},
        DurationCase{"not_a_wav", std::string(16000, 'x'), 2000},
        DurationCase{"chunk_past_the_end", "RIFF" + le32(100) + "WAVEfmt " + le32(1000), 2},
        DurationCase{"empty", "", 0}),
    testsupport::CaseName());

// The decoder's new pads: only an audio stream reaches audioconvert, and only the first.
struct PadCase {
  const char *name;
  const char *caps;
  // Whether another audio pad holds the converter's sink before the new pad arrives.
  bool sink_already_linked;
  bool linked;
};

class PlayerPadAdded : public testing::TestWithParam<PadCase> {
protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }
};

TEST_P(PlayerPadAdded, LinksOnlyAudioToAFreeSink) {
  const auto &c = GetParam();
  // A new element has a floating reference; taking it over makes the guard its real owner.
  camera::Owned<GstElement, gst_object_unref> convert(
      GST_ELEMENT(gst_object_ref_sink(gst_element_factory_make("audioconvert", nullptr))));
  ASSERT_TRUE(convert);
  // A pad without current caps answers the caps query with its template's caps.
  auto new_pad = [](const char *caps) {
    camera::Owned<GstCaps, gst_caps_unref> template_caps(gst_caps_from_string(caps));
    camera::Owned<GstPadTemplate, gst_object_unref> templ(
        gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, template_caps.get()));
    GstPad *pad = gst_pad_new_from_template(templ.get(), "src");
    return camera::Owned<GstPad, gst_object_unref>(GST_PAD(gst_object_ref_sink(pad)));
  };
  // Made in every case but linked only in the last one, where it occupies the converter's only
  // sink pad.
  auto earlier = new_pad("audio/x-raw");
  camera::Owned<GstPad, gst_object_unref> sink(gst_element_get_static_pad(convert.get(), "sink"));
  if (c.sink_already_linked) {
    ASSERT_EQ(gst_pad_link(earlier.get(), sink.get()), GST_PAD_LINK_OK);
  }

  auto pad = new_pad(c.caps);
  // Calls the signal handler directly, with the converter as its user data. No decoder is passed,
  // so the handler must not depend on one.
  on_decodebin_pad_added(nullptr, pad.get(), convert.get());
  camera::Owned<GstPad, gst_object_unref> peer(gst_pad_get_peer(pad.get()));
  // An unlinked pad has a null peer. In the case with a taken sink the peer is null too, since the
  // sink stays with the earlier pad.
  EXPECT_EQ(peer.get() == sink.get(), c.linked);
}

INSTANTIATE_TEST_SUITE_P(Cases, PlayerPadAdded,
                         testing::Values(PadCase{"audio_is_linked", "audio/x-raw", false, true},
                                         PadCase{"video_is_not", "video/x-raw", false, false},
                                         PadCase{"subtitles_are_not", "text/x-raw", false, false},
                                         PadCase{"second_audio_is_not", "audio/x-raw", true,
                                                 false}),
                         testsupport::CaseName());

struct PreconditionCase {
  const char *name;
  std::function<void()> call;
  const char *expression;
};

class PlayerPrecondition : public testing::TestWithParam<PreconditionCase> {};

// Needs neither an audio server nor a main loop: the calls are refused on their arguments alone.
TEST_P(PlayerPrecondition, LogsCriticalNamingTheExpression) {
  testsupport::LogCapture log;
  GetParam().call();
  EXPECT_NE(log.find(std::string("assertion '") + GetParam().expression + "' failed"), "");
}

// The user data is null and on_completed() would dereference it, so these calls also rely on the
// callback not running.
void play_with(Player *player, GBytes *audio, GError **err) {
  EXPECT_FALSE(player_play(player, audio, on_completed, nullptr, err));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerPrecondition,
    testing::Values(
        PreconditionCase{"new_without_sink", [] { EXPECT_EQ(player_new(nullptr, 2.0), nullptr); },
                         "sink_target_object != NULL"},
        PreconditionCase{"new_with_zero_volume",
                         [] { EXPECT_EQ(player_new("AudioDevice0Output0", 0.0), nullptr); },
                         "volume > 0.0"},
        PreconditionCase{"play_without_player",
                         [] {
                           // Non-null audio, so that the missing player is the only condition that
                           // can fail.
                           BytesPtr audio(g_bytes_new("RIFF", 4));
                           play_with(nullptr, audio.get(), nullptr);
                         },
                         "ctx != NULL"},
        PreconditionCase{"play_without_audio",
                         [] {
                           PlayerPtr player(player_new("AudioDevice0Output0", 2.0));
                           play_with(player.get(), nullptr, nullptr);
                         },
                         "audio_data != NULL"},
        PreconditionCase{"play_with_error_set",
                         [] {
                           PlayerPtr player(player_new("AudioDevice0Output0", 2.0));
                           BytesPtr audio(g_bytes_new("RIFF", 4));
                           // Passed by its own address, so the refused call must neither replace
                           // nor free it: the text is still "x" afterwards and the test frees it.
                           GError *earlier =
                               g_error_new_literal(TRANSLATOR_ERROR, TRANSLATOR_ERROR_HTTP, "x");
                           play_with(player.get(), audio.get(), &earlier);
                           EXPECT_STREQ(earlier->message, "x");
                           g_error_free(earlier);
                         },
                         "err == NULL || *err == NULL"}),
    testsupport::CaseName());

// Start failures, through the playback driver so that each case has a GStreamer of its own.
struct StartFailureCase {
  const char *name;
  std::vector<std::string> plugins;  // the only system plug-ins, or all when empty
  const char *message;
};

class PlayerStartFailure : public testing::TestWithParam<StartFailureCase> {};

TEST_P(PlayerStartFailure, ReportsWhatFailed) {
  const auto &c = GetParam();
  testsupport::TempDir dir("player-start");
  // Four bytes are enough: they are not empty, and each case fails while starting, before the
  // contents matter.
  testsupport::write_file(dir.file("reply.wav"), "RIFF");
  const translator_test::AudioStart start(dir, c.plugins, false);
  auto result =
      testsupport::run_process({PLAY_REPLY, dir.file("reply.wav").string()}, start.options());
  EXPECT_TRUE(result.exited_with(1)) << result;
  // The newline is part of the match, so nothing may follow the message on its line.
  EXPECT_NE(result.err.find(std::string("Playback failed: ") + c.message + "\n"), std::string::npos)
      << result.err;
}

// The first case leaves out the decoder's plug-in and the second has the others but not the
// PipeWire sink's, so creating an element fails. The third has all plug-ins, so the pipeline is
// built and fails only when it is set to play.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlayerStartFailure,
    testing::Values(StartFailureCase{"no_decoder", {"app"}, "Failed to create decodebin element"},
                    StartFailureCase{"no_pipewire_sink",
                                     {"app", "playback", "audioconvert", "audioresample", "volume"},
                                     "Failed to create pipewiresink element"},
                    StartFailureCase{"no_pipewire", {}, "Failed to set pipeline to PLAYING state"}),
    testsupport::CaseName());

}  // namespace
