// The session controller driven as the wearer drives it: the buttons and the network on a
// private system bus, the microphone and the speaker on a private PipeWire, the requests
// answered by the local cloud service. Its timers run scaled down: a minute passes in half a
// minute, or in three seconds in the tests of the limits.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <camera/guards.hpp>

#include "case_name.hpp"
#include "cloud_service.hpp"
#include "device_services.hpp"
#include "files.hpp"
#include "input.hpp"
#include "log_capture.hpp"
#include "lumo_state.hpp"
#include "main_context.hpp"
#include "network.hpp"
#include "private_bus.hpp"
#include "private_pipewire.hpp"
#include "session.hpp"
#include "temp_dir.hpp"

namespace {

// Milliseconds that one second of a controller timer lasts in this program. By default
// long enough that no limit of the controller (the shortest, a recording's minute, lasts
// 30 s) ends a step of a test on a loaded machine; the tests of the limits shorten it.
constexpr guint kDefaultTimerScaleMs = 500;
constexpr guint kShortTimerScaleMs = 50;
guint timer_scale_ms = kDefaultTimerScaleMs;
// The cloud client's requests: made so far, and still to complete.
std::atomic<int> requests_made{0};
std::atomic<int> requests_outstanding{0};

}  // namespace

// The program is linked with --wrap=g_timeout_add_seconds and --wrap=g_task_new. --wrap
// redirects only the calls of the objects linked into this program (the controller's and
// the cloud client's), never GLib's or libsoup's own, so the shipped code runs unchanged:
// its timers are armed in whole seconds and run here at timer_scale_ms a second, and the
// client's requests are counted while they live, so that a test can wait for every
// completion before releasing the controller they call back. The shared libraries on the
// link line name these symbols too, hence their visibility; at run time they still reach
// GLib's own, as the dynamic linker knows nothing of --wrap.
#define WRAPPED extern "C" __attribute__((visibility("default")))

WRAPPED guint __wrap_g_timeout_add_seconds(guint interval, GSourceFunc function, gpointer data) {
  return g_timeout_add(interval * timer_scale_ms, function, data);
}

extern "C" GTask *__real_g_task_new(gpointer source_object, GCancellable *cancellable,
                                    GAsyncReadyCallback callback, gpointer callback_data);

WRAPPED GTask *__wrap_g_task_new(gpointer source_object, GCancellable *cancellable,
                                 GAsyncReadyCallback callback, gpointer callback_data) {
  GTask *task = __real_g_task_new(source_object, cancellable, callback, callback_data);
  requests_made++;
  requests_outstanding++;
  // A task lives until its callback has returned.
  g_object_weak_ref(
      G_OBJECT(task), [](gpointer, GObject *) { requests_outstanding--; }, nullptr);
  return task;
}

namespace {

using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::IsEmpty;
using testsupport::PrintTo;
using translator_test::CloudRequest;
using translator_test::iterate_until;

const std::string kToken = "session-test-token";

// The indicator's history lines for the translator's entity.
std::string shown(const std::string &state) { return "AUDIO_TRANSLATION " + state; }

// The network manager's facts when it starts.
struct NetworkFacts {
  bool has_address = true;
  int submode = 1;  // 0: no network mode configured
};

class SessionTest : public testing::Test {
protected:
  static void SetUpTestSuite() { gst_init(nullptr, nullptr); }

  void SetUp() override {
    timer_scale_ms = kDefaultTimerScaleMs;
    requests_made = 0;
    cfg_.token = const_cast<char *>(kToken.c_str());
    cfg_.wearer_language = const_cast<char *>("en-US");
    cfg_.audio = {AUDIO_DEFAULT_SAMPLERATE, AUDIO_DEFAULT_BITRATE, AUDIO_DEFAULT_VOLUME,
                  const_cast<char *>(testsupport::kMicrophone),
                  const_cast<char *>(testsupport::kSpeaker)};
  }

  void TearDown() override {
    g_clear_pointer(&input_, input_free);
    if (session_ != nullptr) {
      // What is still on its way is cancelled, as the release would do, and its completion
      // run now: it calls back into the controller. A timer may send another request
      // meanwhile, so the cancellation is repeated until none is left.
      EXPECT_TRUE(iterate_until([&] {
        for (GCancellable *c : {session_->start_cancellable, session_->translate_cancellable})
          if (c != nullptr)
            g_cancellable_cancel(c);
        return requests_outstanding == 0;
      })) << requests_outstanding
          << " requests did not complete";
      // The controller then holds the last reference: the tracker calls no one afterwards.
      g_clear_pointer(&network_, network_unref);
      g_clear_pointer(&session_, session_free);
    }
    g_clear_pointer(&network_, network_unref);
    g_clear_pointer(&lumo_, lumo_state_unref);
    // Completions of the device's requests that the releases cut short are queued by now;
    // they run here rather than in the next test.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
  }

  // The cloud service with its options, the device's services with the network's facts,
  // the microphone hearing a tone, and the links to the device; not the controller.
  void start_device(const std::vector<std::string> &cloud_options, const NetworkFacts &facts) {
    cloud_.emplace(cloud_options);
    endpoint_ = cloud_->url();
    cfg_.endpoint = endpoint_.data();
    testsupport::write_file(services_.folder() / "network.state",
                            std::string(R"({"enabled": 0, "has_address": )") +
                                (facts.has_address ? "true" : "false") +
                                ", \"submode\": " + std::to_string(facts.submode) + "}");
    services_.ctl({"start"});
    pipewire_.feed_tone(440, 0.5);

    camera::ErrorPtr error;
    network_ = network_init(camera::out(error));
    ASSERT_NE(network_, nullptr) << error->message;
    // The facts are fetched once the tracker sees the service.
    ASSERT_TRUE(iterate_until([&] { return !log_.messages(G_LOG_LEVEL_MESSAGE).empty(); }));
    input_ = input_init(on_session_button, on_microphone_button, this, camera::out(error));
    ASSERT_NE(input_, nullptr) << error->message;
    lumo_ = lumo_state_init(camera::out(error));
    ASSERT_NE(lumo_, nullptr) << error->message;
  }

  // Everything above and the controller.
  void start(const std::vector<std::string> &cloud_options = {}, const NetworkFacts &facts = {}) {
    ASSERT_NO_FATAL_FAILURE(start_device(cloud_options, facts));
    camera::ErrorPtr error;
    session_ = session_new(network_, lumo_, &cfg_, camera::out(error));
    ASSERT_NE(session_, nullptr) << error->message << pipewire_.state_report();
  }

  // Presses a button on the device and waits until the controller has handled it.
  void press(const std::string &button) {
    const int &handled = button == "session" ? session_presses_ : microphone_presses_;
    const int before = handled;
    services_.ctl({"press", button});
    ASSERT_TRUE(iterate_until([&] { return handled > before; })) << button << " press lost";
  }

  // The device gets or loses its IP address; returns once the controller has heard of it.
  void set_address(bool on) {
    services_.ctl({"address", on ? "on" : "off"});
    ASSERT_TRUE(iterate_until([&] { return network_has_ip_address(network_) == on; }));
  }

  // Runs the main context until done() holds, also looking at files that other processes
  // write (which wake nothing here).
  static bool poll_until(const std::function<bool()> &done,
                         std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const guint poll = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
    const bool held = iterate_until(done, timeout);
    g_source_remove(poll);
    return held;
  }

  size_t count(GLogLevelFlags level, const std::string &text) const {
    const auto messages = log_.messages(level);
    return static_cast<size_t>(std::count(messages.begin(), messages.end(), text));
  }
  bool wait_for(GLogLevelFlags level, const std::string &text, size_t times = 1) {
    return poll_until([&] { return count(level, text) >= times; });
  }

  std::vector<std::string> indicator() const { return services_.history("indicator"); }
  std::vector<std::string> network_requests() const { return services_.history("network"); }
  // Waits until the indicator's last state is this one.
  bool wait_for_indicator(const std::string &state) {
    return poll_until([&] {
      const auto history = indicator();
      return !history.empty() && history.back() == shown(state);
    });
  }

  std::vector<CloudRequest> requests_to(const std::string &suffix) const {
    std::vector<CloudRequest> found;
    for (const CloudRequest &request : cloud_->requests())
      if (request.path.size() >= suffix.size() &&
          request.path.compare(request.path.size() - suffix.size(), suffix.size(), suffix) == 0)
        found.push_back(request);
    return found;
  }
  std::vector<CloudRequest> creates() const { return requests_to("/sessions"); }
  std::vector<CloudRequest> translations() const { return requests_to("/translate"); }
  bool wait_for_translations(size_t n) {
    return poll_until([&] { return translations().size() >= n; });
  }

  // Waits until the microphone has been heard for about half a second.
  bool wait_for_capture() {
    const guint64 half_a_second = AUDIO_DEFAULT_BITRATE / 8 / 2;
    return poll_until([&] {
      Recorder *rec = session_->recorder;
      g_mutex_lock(&rec->lock);
      const guint64 bytes = rec->buffered_bytes;
      g_mutex_unlock(&rec->lock);
      return bytes >= half_a_second;
    });
  }

  // From the session button to an open session that records.
  void open_session() {
    ASSERT_NO_FATAL_FAILURE(press("session"));
    ASSERT_TRUE(poll_until([&] { return session_->recording; })) << "no session opened";
  }
  // From an open session to a reply being played.
  void record_and_play() {
    ASSERT_NO_FATAL_FAILURE(press("mic"));
    ASSERT_TRUE(poll_until([&] { return session_->playing; })) << "no reply played";
  }

  static void on_session_button(gpointer self) {
    auto *test = static_cast<SessionTest *>(self);
    session_start(test->session_);
    test->session_presses_++;
  }
  static void on_microphone_button(gpointer self) {
    auto *test = static_cast<SessionTest *>(self);
    session_toggle_recording(test->session_);
    test->microphone_presses_++;
  }

  testsupport::LogCapture log_;
  testsupport::PrivateSystemBus bus_;
  testsupport::DeviceServices services_{std::vector<std::string>{}};
  testsupport::PrivatePipeWire pipewire_;
  testsupport::TempDir dir_{"session"};
  std::optional<translator_test::CloudService> cloud_;
  std::string endpoint_;
  TranslatorConfig cfg_{};
  Network *network_ = nullptr;
  InputContext *input_ = nullptr;
  LumoState *lumo_ = nullptr;
  Session *session_ = nullptr;
  int session_presses_ = 0;
  int microphone_presses_ = 0;
};

// ---------------------------------------------------------------------------------------
// A whole round trip

TEST_F(SessionTest, RoundTripSendsTheSpeechAndShowsEveryStateInOrder) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_TRUE(wait_for_capture());
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_NO_FATAL_FAILURE(record_and_play());
  ASSERT_TRUE(wait_for_indicator("READY"));
  ASSERT_NO_FATAL_FAILURE(press("session"));
  ASSERT_TRUE(wait_for_indicator("DISCONNECTED"));

  EXPECT_THAT(indicator(),
              ElementsAre(shown("DISCONNECTED"), shown("CONNECTING"), "voice-suppress on",
                          shown("CAPTURING"), shown("PROCESSING"), shown("PROCESSING"),
                          shown("READY"), "voice-suppress off", shown("DISCONNECTED")));
  ASSERT_TRUE(poll_until([&] { return network_requests().back() == "disable"; }));
  EXPECT_THAT(network_requests(),
              ElementsAre("fetch-enabled", "fetch-address", "fetch-submode", "enable", "disable"));

  // The create request carries what was said before the press, the translation what was
  // said between the presses, both as ADTS.
  const auto made = creates();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_TRUE(made[0].adts) << made[0].body_length << " bytes";
  EXPECT_EQ(made[0].headers.at("x-primary-language"), "en-US");
  EXPECT_EQ(made[0].headers.at("authorization"), "Bearer " + kToken);
  const auto created = log_.messages(G_LOG_LEVEL_MESSAGE);
  const auto id_line = std::find_if(created.begin(), created.end(), [](const std::string &m) {
    return m.rfind("Session created: ", 0) == 0;
  });
  ASSERT_NE(id_line, created.end());
  const auto sent = translations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].path, "/sessions/" + id_line->substr(17) + "/translate");
  EXPECT_TRUE(sent[0].adts) << sent[0].body_length << " bytes";

  EXPECT_THAT(log_.messages(G_LOG_LEVEL_WARNING), IsEmpty());
  EXPECT_EQ(log_.find(kToken), "") << "the bearer token was logged";
  for (const char *line : {"Starting audio translation session", "Stopping active session",
                           "Finalizing audio translation session"})
    EXPECT_EQ(count(G_LOG_LEVEL_MESSAGE, line), 1u) << line;
  EXPECT_EQ(session_->session_id, nullptr);
  EXPECT_EQ(session_->start_cancellable, nullptr);
}

// ---------------------------------------------------------------------------------------
// The session button

TEST_F(SessionTest, SessionButtonWithoutNetworkModeShowsErrorAndStartsNothing) {
  ASSERT_NO_FATAL_FAILURE(start({}, {.has_address = true, .submode = 0}));
  ASSERT_NO_FATAL_FAILURE(press("session"));
  ASSERT_TRUE(wait_for_indicator("ERROR"));

  EXPECT_THAT(log_.messages(G_LOG_LEVEL_WARNING),
              ElementsAre("Cannot create session while network mode is NONE"));
  EXPECT_THAT(indicator(), ElementsAre(shown("DISCONNECTED"), shown("ERROR")));
  EXPECT_EQ(requests_made, 0);
  EXPECT_EQ(session_->start_cancellable, nullptr);
  EXPECT_EQ(session_->ip_timeout_id, 0u);
  EXPECT_THAT(network_requests(), ElementsAre("fetch-enabled", "fetch-address", "fetch-submode"));
}

struct AddressCase {
  const char *name;
  bool address_arrives;
};

class StartWithoutAddress : public SessionTest, public testing::WithParamInterface<AddressCase> {};

TEST_P(StartWithoutAddress, WaitsForTheAddressAndSendsAtOnceOrGivesUp) {
  const AddressCase &c = GetParam();
  if (!c.address_arrives)
    timer_scale_ms = kShortTimerScaleMs;
  ASSERT_NO_FATAL_FAILURE(start({}, {.has_address = false}));
  ASSERT_TRUE(wait_for_capture());
  ASSERT_NO_FATAL_FAILURE(press("session"));
  ASSERT_TRUE(wait_for_indicator("CONNECTING"));
  ASSERT_TRUE(poll_until([&] { return network_requests().back() == "enable"; }));
  // A second press while starting changes nothing.
  ASSERT_NO_FATAL_FAILURE(press("session"));
  EXPECT_EQ(count(G_LOG_LEVEL_DEBUG, "Session start already in progress, ignoring request"), 1u);
  EXPECT_EQ(requests_made, 0);

  const std::string abandoned = "No IP address obtained within 60 seconds, aborting session";
  if (c.address_arrives) {
    ASSERT_NO_FATAL_FAILURE(set_address(true));
    // Sent from the address's callback itself, and the wait for it is over.
    EXPECT_EQ(requests_made, 1);
    EXPECT_EQ(session_->ip_timeout_id, 0u);
    ASSERT_TRUE(wait_for_indicator("CAPTURING"));
    const auto made = creates();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].adts) << "the speech before the press: " << made[0].body_length << " bytes";
    EXPECT_EQ(count(G_LOG_LEVEL_WARNING, abandoned), 0u);
  } else {
    ASSERT_TRUE(wait_for(G_LOG_LEVEL_WARNING, abandoned));
    ASSERT_TRUE(wait_for_indicator("ERROR"));
    EXPECT_THAT(indicator(), ElementsAre(shown("DISCONNECTED"), shown("CONNECTING"),
                                         "voice-suppress off", shown("ERROR")));
    EXPECT_TRUE(poll_until([&] { return network_requests().back() == "disable"; }));
    EXPECT_EQ(requests_made, 0);
    EXPECT_EQ(session_->start_cancellable, nullptr);
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StartWithoutAddress,
                         testing::Values(AddressCase{"address_within_the_wait", true},
                                         AddressCase{"no_address_in_time", false}),
                         testsupport::CaseName());

TEST_F(SessionTest, CreateRequestWithNothingCapturedHasNoBody) {
  ASSERT_NO_FATAL_FAILURE(start());
  // The microphone is stopped and what it delivered dropped.
  gst_element_set_state(session_->recorder->pipeline, GST_STATE_PAUSED);
  gst_element_get_state(session_->recorder->pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
  recorder_discard_buffer(session_->recorder);
  ASSERT_NO_FATAL_FAILURE(press("session"));
  ASSERT_TRUE(wait_for_indicator("CAPTURING"));

  const auto made = creates();
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(made[0].body_length, 0);
  EXPECT_FALSE(made[0].has_header("content-type"));
}

// ---------------------------------------------------------------------------------------
// Create retries

struct RetryCase {
  const char *name;
  std::vector<std::string> cloud_options;
  int session_presses;               // each after the previous start has ended
  std::vector<std::string> retries;  // the retry lines, in order
  size_t give_ups;
  size_t failures;  // answered 503
  size_t creates;
  std::string final_state;
};

class CreateRetries : public SessionTest, public testing::WithParamInterface<RetryCase> {};

TEST_P(CreateRetries, RetriesThreeTimesThenGivesUp) {
  const RetryCase &c = GetParam();
  timer_scale_ms = kShortTimerScaleMs;
  ASSERT_NO_FATAL_FAILURE(start(c.cloud_options));
  const std::string give_up = "Session creation failed after 3 attempts, giving up";
  for (int i = 0; i < c.session_presses; ++i) {
    const size_t ended = count(G_LOG_LEVEL_WARNING, give_up);
    ASSERT_NO_FATAL_FAILURE(press("session"));
    ASSERT_TRUE(poll_until(
        [&] { return session_->recording || count(G_LOG_LEVEL_WARNING, give_up) > ended; }));
  }
  ASSERT_TRUE(wait_for_indicator(c.final_state));

  std::vector<std::string> retries;
  for (const std::string &line : log_.messages(G_LOG_LEVEL_DEBUG))
    if (line.rfind("Retrying session creation", 0) == 0)
      retries.push_back(line);
  EXPECT_THAT(retries, ElementsAreArray(c.retries));
  EXPECT_EQ(count(G_LOG_LEVEL_WARNING, give_up), c.give_ups);
  EXPECT_EQ(count(G_LOG_LEVEL_WARNING, "Session creation failed: HTTP 503"), c.failures);
  EXPECT_EQ(creates().size(), c.creates);
}

const std::string kAttempt = "Retrying session creation, attempt: ";

INSTANTIATE_TEST_SUITE_P(Cases, CreateRetries,
                         testing::Values(RetryCase{"four_failures_give_up",
                                                   {"--create-status", "503"},
                                                   1,
                                                   {kAttempt + "1", kAttempt + "2", kAttempt + "3"},
                                                   1,
                                                   4,
                                                   4,
                                                   "ERROR"},
                                         RetryCase{"failure_then_success_opens",
                                                   {"--create-failures", "1"},
                                                   1,
                                                   {kAttempt + "1"},
                                                   0,
                                                   1,
                                                   2,
                                                   "CAPTURING"},
                                         RetryCase{"next_start_retries_afresh",
                                                   {"--create-failures", "5"},
                                                   2,
                                                   {kAttempt + "1", kAttempt + "2", kAttempt + "3",
                                                    kAttempt + "1"},
                                                   1,
                                                   5,
                                                   6,
                                                   "CAPTURING"}),
                         testsupport::CaseName());

struct InFlightCase {
  const char *name;
  std::vector<std::string> cloud_options;
  guint timer_scale_ms;
  std::string window;  // the debug line that opens the window for the address change
};

class AddressChangeWhileCreating : public SessionTest,
                                   public testing::WithParamInterface<InFlightCase> {};

TEST_P(AddressChangeWhileCreating, SendsNothingMore) {
  const InFlightCase &c = GetParam();
  timer_scale_ms = c.timer_scale_ms;
  ASSERT_NO_FATAL_FAILURE(start(c.cloud_options));
  ASSERT_NO_FATAL_FAILURE(press("session"));
  // Network mode switched on calls back too; that change is over before the address moves.
  ASSERT_TRUE(wait_for(G_LOG_LEVEL_DEBUG, "Network enabled state changed: enabled=1"));
  ASSERT_TRUE(wait_for(G_LOG_LEVEL_DEBUG, c.window));

  const std::string skipped = "Session create already in-flight, skipping duplicate dispatch";
  const size_t skipped_before = count(G_LOG_LEVEL_DEBUG, skipped);
  const int made_before = requests_made;
  ASSERT_NO_FATAL_FAILURE(set_address(false));
  ASSERT_NO_FATAL_FAILURE(set_address(true));
  EXPECT_EQ(count(G_LOG_LEVEL_DEBUG, skipped), skipped_before + 1);
  EXPECT_EQ(requests_made, made_before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AddressChangeWhileCreating,
    testing::Values(InFlightCase{"request_outstanding",
                                 {"--silent-seconds", "30"},
                                 kDefaultTimerScaleMs,
                                 "Sending session create request"},
                    // Real seconds: the retry waits 2 s, time for the address to go and come back.
                    InFlightCase{"waiting_to_retry",
                                 {"--create-status", "503"},
                                 1000,
                                 "Retrying session creation, attempt: 1"}),
    testsupport::CaseName());

// ---------------------------------------------------------------------------------------
// The microphone button

// Where the controller is when the microphone button is pressed.
enum class Reached { idle, starting, recording, open, playing };

struct MicrophoneCase {
  const char *name;
  Reached reached;
  std::string debug;  // logged once more by the press
  std::string shown_after;
  size_t translations_after;
};

class MicrophoneButton : public SessionTest, public testing::WithParamInterface<MicrophoneCase> {
protected:
  void reach(Reached state) {
    switch (state) {
    case Reached::idle:
      return;
    case Reached::starting:
      ASSERT_NO_FATAL_FAILURE(press("session"));
      ASSERT_TRUE(wait_for_indicator("CONNECTING"));
      return;
    case Reached::recording:
      ASSERT_NO_FATAL_FAILURE(open_session());
      return;
    case Reached::open:
      ASSERT_NO_FATAL_FAILURE(open_session());
      ASSERT_NO_FATAL_FAILURE(record_and_play());
      ASSERT_TRUE(wait_for_indicator("READY"));
      return;
    case Reached::playing:
      ASSERT_NO_FATAL_FAILURE(open_session());
      ASSERT_NO_FATAL_FAILURE(record_and_play());
      return;
    }
  }
};

TEST_P(MicrophoneButton, ActsOnlyOnAnOpenSessionThatIsNotPlaying) {
  const MicrophoneCase &c = GetParam();
  // A long reply keeps playing, and keeps the indicator on PROCESSING, while the test looks.
  const bool long_reply = c.reached != Reached::open;
  ASSERT_NO_FATAL_FAILURE(start(long_reply ? std::vector<std::string>{"--reply-seconds", "5"}
                                           : std::vector<std::string>{},
                                {.has_address = c.reached != Reached::starting}));
  ASSERT_NO_FATAL_FAILURE(reach(c.reached));
  const size_t before = count(G_LOG_LEVEL_DEBUG, c.debug);

  ASSERT_NO_FATAL_FAILURE(press("mic"));
  EXPECT_EQ(count(G_LOG_LEVEL_DEBUG, c.debug), before + 1) << c.debug;
  ASSERT_TRUE(wait_for_translations(c.translations_after));
  EXPECT_TRUE(wait_for_indicator(c.shown_after)) << testing::PrintToString(indicator());
  EXPECT_EQ(translations().size(), c.translations_after);
  // Whatever the press did, the recording limit is armed exactly while recording.
  EXPECT_EQ(session_->recording_timeout_id != 0, bool(session_->recording));
}

INSTANTIATE_TEST_SUITE_P(
    States, MicrophoneButton,
    testing::Values(MicrophoneCase{"idle", Reached::idle,
                                   "No active session, ignoring recording toggle", "DISCONNECTED",
                                   0},
                    MicrophoneCase{"starting", Reached::starting,
                                   "No active session, ignoring recording toggle", "CONNECTING", 0},
                    MicrophoneCase{"recording_ends_and_is_sent", Reached::recording,
                                   "Sending translate request", "PROCESSING", 1},
                    MicrophoneCase{"open_starts_a_recording", Reached::open,
                                   "Starting audio recording", "CAPTURING", 1},
                    MicrophoneCase{"playing", Reached::playing,
                                   "Ignoring button press during playback", "PROCESSING", 1}),
    testsupport::CaseName());

TEST_F(SessionTest, SessionButtonDuringPlaybackClosesAndTheReplyPlaysToItsEnd) {
  ASSERT_NO_FATAL_FAILURE(start({"--reply-seconds", "2"}));
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_NO_FATAL_FAILURE(record_and_play());
  ASSERT_NO_FATAL_FAILURE(press("session"));
  EXPECT_TRUE(log_.has(G_LOG_LEVEL_MESSAGE, "Stopping active session"));
  EXPECT_EQ(session_->session_id, nullptr);
  EXPECT_NE(session_->player->pipeline, nullptr) << "the reply was stopped";

  ASSERT_TRUE(wait_for_indicator("READY"));
  EXPECT_THAT(indicator(),
              ElementsAre(shown("DISCONNECTED"), shown("CONNECTING"), "voice-suppress on",
                          shown("CAPTURING"), shown("PROCESSING"), shown("PROCESSING"),
                          "voice-suppress off", shown("DISCONNECTED"), shown("READY")));
  EXPECT_THAT(log_.messages(G_LOG_LEVEL_WARNING), IsEmpty());
}

// ---------------------------------------------------------------------------------------
// Recordings and their translations

TEST_F(SessionTest, RecordingLeftRunningEndsAtItsLimitAndIsSent) {
  timer_scale_ms = kShortTimerScaleMs;
  ASSERT_NO_FATAL_FAILURE(start({"--reply-seconds", "5"}));
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_TRUE(wait_for_translations(1));
  ASSERT_TRUE(wait_for_indicator("PROCESSING"));

  EXPECT_EQ(microphone_presses_, 0);
  const auto sent = translations();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].adts);
  // The limit is a minute, here three seconds of the microphone's 4000 bytes a second; a
  // recording ended much earlier would be far shorter.
  EXPECT_GT(sent[0].body_length, 4000 * 3 / 2);
}

TEST_F(SessionTest, MicrophoneButtonDuringATranslationAbandonsIt) {
  ASSERT_NO_FATAL_FAILURE(start({"--translate-silent-seconds", "30"}));
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_NO_FATAL_FAILURE(press("mic"));
  ASSERT_TRUE(wait_for_translations(1));
  EXPECT_EQ(session_->session_timeout_id, 0u);

  ASSERT_NO_FATAL_FAILURE(press("mic"));
  ASSERT_TRUE(wait_for(G_LOG_LEVEL_DEBUG, "Translation request cancelled, ignoring response"));
  // The abandoned request's completion keeps the open session alive for longer.
  EXPECT_NE(session_->session_timeout_id, 0u);
  EXPECT_TRUE(session_->recording);
  EXPECT_FALSE(session_->playing);
  EXPECT_EQ(session_->translate_request, nullptr);
  EXPECT_THAT(log_.messages(G_LOG_LEVEL_WARNING), IsEmpty());
  ASSERT_TRUE(wait_for_indicator("CAPTURING"));
  EXPECT_THAT(indicator(), ElementsAre(shown("DISCONNECTED"), shown("CONNECTING"),
                                       "voice-suppress on", shown("CAPTURING"), shown("PROCESSING"),
                                       "voice-suppress on", shown("CAPTURING")));
}

TEST_F(SessionTest, RecordingFinishedWithoutAddressIsSentWhenTheAddressReturns) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_NO_FATAL_FAILURE(set_address(false));
  ASSERT_NO_FATAL_FAILURE(press("mic"));
  ASSERT_TRUE(wait_for_indicator("PROCESSING"));
  EXPECT_TRUE(log_.has(G_LOG_LEVEL_DEBUG, "Queued translate request"));
  EXPECT_EQ(requests_made, 1) << "only the create request";

  ASSERT_NO_FATAL_FAILURE(set_address(true));
  EXPECT_EQ(requests_made, 2) << "sent from the address's callback";
  ASSERT_TRUE(wait_for_translations(1));
  EXPECT_TRUE(translations()[0].adts);
  ASSERT_TRUE(wait_for_indicator("READY"));
}

TEST_F(SessionTest, RecordingWithoutAudioFailsAndTheSessionStaysOpen) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_session());
  // The microphone stops delivering, and what it delivered since the start is dropped.
  gst_element_set_state(session_->recorder->pipeline, GST_STATE_PAUSED);
  gst_element_get_state(session_->recorder->pipeline, nullptr, nullptr, GST_CLOCK_TIME_NONE);
  recorder_discard_buffer(session_->recorder);
  ASSERT_NO_FATAL_FAILURE(press("mic"));

  EXPECT_THAT(log_.messages(G_LOG_LEVEL_WARNING), ElementsAre("No audio data captured"));
  ASSERT_TRUE(wait_for_indicator("FAILED"));
  EXPECT_NE(session_->session_id, nullptr);
  EXPECT_FALSE(session_->recording);
  EXPECT_EQ(session_->session_timeout_id, 0u) << "no inactivity limit from an empty recording";
  EXPECT_EQ(requests_made, 1) << "only the create request";
}

struct FailureCase {
  const char *name;
  std::vector<std::string> cloud_options;
  std::string reply_text;  // served as the reply when not empty
  std::string warning;     // its beginning
};

class FailedTranslation : public SessionTest, public testing::WithParamInterface<FailureCase> {};

TEST_P(FailedTranslation, ShowsFailedAndTheSessionStaysOpen) {
  const FailureCase &c = GetParam();
  std::vector<std::string> options = c.cloud_options;
  if (!c.reply_text.empty()) {
    testsupport::write_file(dir_.file("reply"), c.reply_text);
    options.insert(options.end(), {"--wav", dir_.file("reply").string()});
  }
  ASSERT_NO_FATAL_FAILURE(start(options));
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_NO_FATAL_FAILURE(press("mic"));
  ASSERT_TRUE(wait_for_indicator("FAILED"));

  const auto warnings = log_.messages(G_LOG_LEVEL_WARNING);
  ASSERT_FALSE(warnings.empty());
  EXPECT_EQ(warnings.back().rfind(c.warning, 0), 0u) << warnings.back();
  EXPECT_NE(session_->session_id, nullptr);
  EXPECT_NE(session_->session_timeout_id, 0u);
  // The session is still there for the next recording.
  ASSERT_NO_FATAL_FAILURE(press("mic"));
  EXPECT_TRUE(wait_for_indicator("CAPTURING"));
}

INSTANTIATE_TEST_SUITE_P(Cases, FailedTranslation,
                         testing::Values(FailureCase{"translation_refused",
                                                     {"--translate-status", "500"},
                                                     "",
                                                     "Translation failed: HTTP 500"},
                                         FailureCase{"reply_not_audio",
                                                     {},
                                                     "<html>Service unavailable</html>",
                                                     "Playback failed: "}),
                         testsupport::CaseName());

TEST_F(SessionTest, InactiveSessionClosesWithReadyAndNetworkModeOff) {
  // The recording ends at its limit and the session five minutes after the translation:
  // here 0.6 s and 3 s.
  timer_scale_ms = 10;
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_NO_FATAL_FAILURE(open_session());
  ASSERT_TRUE(wait_for(G_LOG_LEVEL_MESSAGE, "Session timed out due to inactivity"));
  ASSERT_TRUE(poll_until([&] { return network_requests().back() == "disable"; }));

  EXPECT_EQ(microphone_presses_, 0);
  EXPECT_EQ(translations().size(), 1u);
  EXPECT_EQ(session_->session_id, nullptr);
  ASSERT_TRUE(poll_until([&] { return indicator().size() >= 9; }));
  EXPECT_THAT(indicator(),
              ElementsAre(shown("DISCONNECTED"), shown("CONNECTING"), "voice-suppress on",
                          shown("CAPTURING"), shown("PROCESSING"), shown("PROCESSING"),
                          shown("READY"), "voice-suppress off", shown("READY")));
}

// ---------------------------------------------------------------------------------------
// Building the controller

TEST_F(SessionTest, NewFailsWithoutThePlayerTheCaptureOrItsArguments) {
  ASSERT_NO_FATAL_FAILURE(start_device({}, {}));
  testsupport::TempDir no_pipewire("no-pipewire");
  camera::ErrorPtr earlier(g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "earlier"));
  // Lent as a plain pointer: the call must leave it as it is.
  GError *earlier_raw = earlier.get();
  struct Case {
    const char *name;
    std::function<Session *(GError **)> make;
    std::string critical;  // the precondition that failed, or ""
    std::string error;     // the error returned, or ""
  } cases[] = {
      {"no_network", [&](GError **err) { return session_new(nullptr, lumo_, &cfg_, err); },
       "assertion 'network != NULL' failed", ""},
      {"no_indicator", [&](GError **err) { return session_new(network_, nullptr, &cfg_, err); },
       "assertion 'lumo_state != NULL' failed", ""},
      {"no_configuration", [&](GError **err) { return session_new(network_, lumo_, nullptr, err); },
       "assertion 'cfg != NULL' failed", ""},
      {"error_already_set",
       [&](GError **) { return session_new(network_, lumo_, &cfg_, &earlier_raw); },
       "assertion 'err == NULL || *err == NULL' failed", ""},
      {"no_player",
       [&](GError **err) {
         TranslatorConfig silent = cfg_;
         silent.audio.volume = 0.0;
         return session_new(network_, lumo_, &silent, err);
       },
       "assertion 'volume > 0.0' failed", "Failed to create audio player"},
      {"no_capture",
       [&](GError **err) {
         const std::string runtime = g_getenv("XDG_RUNTIME_DIR");
         g_setenv("XDG_RUNTIME_DIR", no_pipewire.path().c_str(), TRUE);
         Session *made = session_new(network_, lumo_, &cfg_, err);
         g_setenv("XDG_RUNTIME_DIR", runtime.c_str(), TRUE);
         return made;
       },
       "", "Failed to setup audio recorder: Failed to start audio pipeline"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::LogCapture log;
    camera::ErrorPtr error;
    Session *made = c.make(camera::out(error));
    EXPECT_EQ(made, nullptr);
    session_free(made);
    const auto criticals = log.messages(G_LOG_LEVEL_CRITICAL);
    if (c.critical.empty()) {
      EXPECT_THAT(criticals, IsEmpty());
    } else {
      ASSERT_EQ(criticals.size(), 1u);
      EXPECT_NE(criticals[0].find(c.critical), std::string::npos) << criticals[0];
    }
    if (c.error.empty()) {
      EXPECT_EQ(error, nullptr);
    } else {
      ASSERT_NE(error, nullptr);
      EXPECT_EQ(error->message, c.error);
    }
  }
  // Nothing was shown to the wearer.
  EXPECT_THAT(indicator(), IsEmpty());
}

}  // namespace
