// The translator's links to the device (indicator state, buttons, network mode tracker)
// against the device's services on a private system bus, driven as a person would with
// device-ctl, on the default main context.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <camera/guards.hpp>

#include "case_name.hpp"
#include "device_services.hpp"
#include "files.hpp"
#include "input.hpp"
#include "log_capture.hpp"
#include "lumo_state.hpp"
#include "main_context.hpp"
#include "network.hpp"
#include "private_bus.hpp"

namespace {

using testing::ElementsAre;
using testing::IsEmpty;
using testsupport::PrintTo;
using translator_test::iterate_until;

using NetworkPtr = camera::Owned<Network, network_unref>;
using InputPtr = camera::Owned<InputContext, input_free>;

// The log capture is declared before the bus, so it is built first and destroyed last and covers
// the bus's whole life. The service members of the derived fixtures come later still: they start
// on a running bus and stop before it goes.
class DeviceTest : public testing::Test {
protected:
  // Waits on the main context for a log message at exactly this level.
  bool wait_for_log(GLogLevelFlags level, const std::string &text) {
    // True as soon as one matching record exists, even one logged before the call. To wait for a
    // repeated message use count_debug() instead.
    return iterate_until([&] { return log_.has(level, text); });
  }
  long count_debug(const std::string &text) const {
    // Held in a local because begin and end must come from the same vector.
    const std::vector<std::string> debug = log_.messages(G_LOG_LEVEL_DEBUG);
    return std::count(debug.begin(), debug.end(), text);
  }

  testsupport::LogCapture log_;
  testsupport::PrivateSystemBus bus_;
};

// ---------------------------------------------------------------------------------------
// Indicator state

class IndicatorTest : public DeviceTest {
protected:
  testsupport::DeviceServices services_{{"indicator"}};
};

// Two references share one state, and voice suppression is switched on through the second.
// Dropping that one must leave suppression on; only the release of the first, which is then the
// last, may switch it off.
TEST_F(IndicatorTest, WearerSeesEveryStateAndTheLastReleaseResetsVoiceSuppression) {
  camera::ErrorPtr error;
  LumoState *state = lumo_state_init(camera::out(error));
  ASSERT_NE(state, nullptr) << error->message;

  lumo_state_set_async(state, LUMO_STATE_CONNECTING);
  LumoState *session_ref = lumo_state_ref(state);
  EXPECT_EQ(session_ref, state);
  lumo_state_set_voice_suppress(session_ref, TRUE);
  lumo_state_set_async(session_ref, LUMO_STATE_CAPTURING);
  lumo_state_set_async(session_ref, LUMO_STATE_PROCESSING);
  // Not the last reference: the expected history has no "voice-suppress off" at this point, only
  // after READY.
  lumo_state_unref(session_ref);
  // Sent without waiting, and the last reference goes right after: nothing may be lost.
  lumo_state_set_async(state, LUMO_STATE_READY);
  lumo_state_unref(state);

  // The test body does not run the main context between the release and this check, so the release
  // itself has to see the pending states through.
  EXPECT_THAT(services_.history("indicator"),
              ElementsAre("AUDIO_TRANSLATION CONNECTING", "voice-suppress on",
                          "AUDIO_TRANSLATION CAPTURING", "AUDIO_TRANSLATION PROCESSING",
                          "AUDIO_TRANSLATION READY", "voice-suppress off"));
  // Five messages against six requests above: the reset made by the last release adds no debug
  // message of its own.
  EXPECT_THAT(log_.messages(G_LOG_LEVEL_DEBUG),
              ElementsAre("Setting LUMO state: CONNECTING", "Setting voice suppress mode: ON",
                          "Setting LUMO state: CAPTURING", "Setting LUMO state: PROCESSING",
                          "Setting LUMO state: READY"));
}

TEST_F(IndicatorTest, EveryKindHasItsTextAndAnUnknownOneShowsDisconnected) {
  camera::ErrorPtr error;
  LumoState *state = lumo_state_init(camera::out(error));
  ASSERT_NE(state, nullptr) << error->message;
  // Walks the enumeration in numeric order, so the first seven entries expected below also fix the
  // order of its values.
  for (guint kind = LUMO_STATE_DISCONNECTED; kind <= LUMO_STATE_ERROR; ++kind)
    lumo_state_set_async(state, static_cast<LumoStateKind>(kind));
  // 9 lies outside the enumeration. The setter logs a critical but does not return: the request
  // still goes out, as DISCONNECTED.
  lumo_state_set_async(state, static_cast<LumoStateKind>(9));
  lumo_state_unref(state);

  // Seven known states, the fallback for 9, then the reset. The reset is sent although this test
  // never switched suppression on, so the last release does not depend on an earlier "on".
  EXPECT_THAT(services_.history("indicator"),
              ElementsAre("AUDIO_TRANSLATION DISCONNECTED", "AUDIO_TRANSLATION CONNECTING",
                          "AUDIO_TRANSLATION READY", "AUDIO_TRANSLATION CAPTURING",
                          "AUDIO_TRANSLATION PROCESSING", "AUDIO_TRANSLATION FAILED",
                          "AUDIO_TRANSLATION ERROR", "AUDIO_TRANSLATION DISCONNECTED",
                          "voice-suppress off"));
  std::vector<std::string> criticals = log_.messages(G_LOG_LEVEL_CRITICAL);
  ASSERT_EQ(criticals.size(), 1u);
  // A substring search, because the critical may have other text around the assertion.
  EXPECT_NE(criticals[0].find("assertion 'state < LUMO_STATE_LAST' failed"), std::string::npos)
      << criticals[0];
}

// The release takes no error argument, so a refused reset can show only in the log.
TEST_F(IndicatorTest, RefusedResetIsLoggedAndTheLibraryStillReleased) {
  camera::ErrorPtr error;
  LumoState *state = lumo_state_init(camera::out(error));
  ASSERT_NE(state, nullptr) << error->message;
  // Given after the init and before the release, so that the reset is the request that meets the
  // refusal.
  services_.ctl({"fail", "voice-suppress"});
  lumo_state_unref(state);

  EXPECT_THAT(services_.history("indicator"), ElementsAre("voice-suppress refused"));
  std::vector<std::string> warnings = log_.messages(G_LOG_LEVEL_WARNING);
  // Fatal on purpose: the lines below index the first element.
  ASSERT_EQ(warnings.size(), 1u);
  // rfind with position 0 can match only at the start, which makes this a "begins with" check; the
  // tests below use the same form.
  EXPECT_EQ(warnings[0].rfind("Failed to reset voice suppress mode: ", 0), 0u) << warnings[0];
  EXPECT_NE(warnings[0].find("voice-suppress refused"), std::string::npos) << warnings[0];
}

// ---------------------------------------------------------------------------------------
// Buttons

struct Presses {
  // Button callbacks in the order they ran. The static functions fit InputCallback and get this
  // object back as their user data.
  std::vector<std::string> seen;
  static void start(gpointer self) { static_cast<Presses *>(self)->seen.push_back("start"); }
  static void toggle(gpointer self) { static_cast<Presses *>(self)->seen.push_back("toggle"); }
};

class InputTest : public DeviceTest {
protected:
  // The address of presses goes to the library as user data, so the object must outlive the
  // returned subscription. The tests declare it first, and locals are destroyed in reverse order.
  InputPtr init(Presses &presses, InputCallback on_start, InputCallback on_toggle) {
    camera::ErrorPtr error;
    InputPtr input(input_init(on_start, on_toggle, &presses, camera::out(error)));
    // The message is evaluated only when the check fails, which is when the error is expected to
    // be set.
    EXPECT_NE(input, nullptr) << error->message;
    return input;
  }

  testsupport::DeviceServices services_{{"input"}};
};

TEST_F(InputTest, SessionAndMicrophoneButtonsReachTheirCallbacksInOrder) {
  Presses presses;
  InputPtr input = init(presses, Presses::start, Presses::toggle);
  // Six presses, four callbacks: "session" gives start, "mic" gives toggle, while 7 and 0 give
  // nothing. One unknown code comes first and the other sits between known ones, so the exact list
  // below would show a stray callback from either.
  for (const char *button : {"7", "session", "mic", "0", "mic", "session"})
    services_.ctl({"press", button});

  ASSERT_TRUE(iterate_until([&] { return presses.seen.size() == 4; }));
  EXPECT_THAT(presses.seen, ElementsAre("start", "toggle", "toggle", "start"));
  // The other codes are ignored without a word.
  EXPECT_THAT(log_.records(), IsEmpty());
}

// The subscription without a toggle callback also serves as the clock for the ended one: once it
// has seen its session press, both presses have been sent.
TEST_F(InputTest, MissingCallbackAndEndedSubscriptionCallNothing) {
  Presses without_toggle;
  Presses ended;
  InputPtr first = init(without_toggle, Presses::start, nullptr);
  InputPtr second = init(ended, Presses::start, Presses::toggle);
  // Ends the second subscription before any press, while its Presses object still exists to show a
  // late call.
  second.reset();

  services_.ctl({"press", "mic"});
  services_.ctl({"press", "session"});
  // Events arrive in order, so once the session press is seen the earlier one was handled.
  ASSERT_TRUE(iterate_until([&] { return !without_toggle.seen.empty(); }));
  EXPECT_THAT(without_toggle.seen, ElementsAre("start"));
  EXPECT_THAT(ended.seen, IsEmpty());
  // The service saw two subscriptions, then code 3 for the microphone and code 2 for the session,
  // in the order pressed. Ending the second subscription leaves no entry.
  EXPECT_THAT(services_.history("input"),
              ElementsAre("subscribe", "subscribe", "event 3", "event 2"));
}

// ---------------------------------------------------------------------------------------
// Network mode tracker

struct StateChanges {
  struct Change {
    gint32 enabled;
    gboolean has_address;
    // ElementsAre and EXPECT_EQ compare changes through this operator.
    bool operator==(const Change &) const = default;
  };
  std::vector<Change> seen;
  // Matches the tracker's callback signature; self is the StateChanges object given to
  // network_set_callback().
  static void record(gint32 enabled, gboolean has_address, gpointer self) {
    static_cast<StateChanges *>(self)->seen.push_back({enabled, has_address});
  }
};

// GoogleTest finds this through the argument's namespace, so it has to stay beside the type.
// Without it a failed comparison would print raw bytes.
void PrintTo(const StateChanges::Change &change, std::ostream *os) {
  *os << "(enabled=" << change.enabled << ", has_address=" << change.has_address << ")";
}

class NetworkTest : public DeviceTest {
protected:
  // The network manager's facts as it reads them when it starts.
  void set_network_state(const std::string &json) {
    // Write this before start_network(); a running manager is changed through ctl() instead.
    testsupport::write_file(services_->folder() / "network.state", json);
  }
  void start_network() { services_->ctl({"start", "network"}); }

  // Succeeds with no network manager on the bus as well: the tracker watches for the service and
  // fetches its state when it appears.
  NetworkPtr init() {
    camera::ErrorPtr error;
    NetworkPtr network(network_init(camera::out(error)));
    EXPECT_NE(network, nullptr) << error->message;
    return network;
  }

  // A folder for the services without starting any; the tests start the network manager
  // when they need it there.
  std::optional<testsupport::DeviceServices> services_{std::in_place, std::vector<std::string>{}};
  // User data of the tracker's callback. As a fixture member it outlives the tracker, which each
  // test holds as a local.
  StateChanges changes_;
};

TEST_F(NetworkTest, StateAtStartAndEveryChangeReachTheCallback) {
  set_network_state(R"({"enabled": 1, "has_address": true, "submode": 2})");
  start_network();
  NetworkPtr network = init();
  // Set before the test first runs the main context, so that the state fetched at start already
  // finds the callback.
  network_set_callback(network.get(), StateChanges::record, &changes_);

  ASSERT_TRUE(iterate_until([&] { return changes_.seen.size() == 1; }));
  EXPECT_TRUE(log_.has(G_LOG_LEVEL_MESSAGE, "Network state: enabled=1, has_address=true"));
  EXPECT_TRUE(network_has_ip_address(network.get()));
  // Submode 2 counts as configured, and so does 3 in the next test, while 0 does not.
  EXPECT_TRUE(network_net_submode_configured(network.get()));

  services_->ctl({"address", "off"});
  ASSERT_TRUE(iterate_until([&] { return changes_.seen.size() == 2; }));
  // Takes no tracker: it only sends the request. The tracker learns the result from the service's
  // own change report, like a change made by anybody else.
  network_disable();
  ASSERT_TRUE(iterate_until([&] { return changes_.seen.size() == 3; }));
  network_enable();
  services_->ctl({"address", "on"});
  // Enabling and the new address are two separate changes, so the count goes from 3 to 5.
  ASSERT_TRUE(iterate_until([&] { return changes_.seen.size() == 5; }));

  // Each report carries both values though only one of them changed: address off gives {1, FALSE},
  // disable {0, FALSE}, enable {1, FALSE}, address on {1, TRUE}.
  EXPECT_THAT(changes_.seen,
              ElementsAre(StateChanges::Change{1, TRUE}, StateChanges::Change{1, FALSE},
                          StateChanges::Change{0, FALSE}, StateChanges::Change{1, FALSE},
                          StateChanges::Change{1, TRUE}));
  EXPECT_TRUE(network_has_ip_address(network.get()));
  EXPECT_TRUE(log_.has(G_LOG_LEVEL_DEBUG, "Network address state changed: has_address=false"));
  EXPECT_TRUE(log_.has(G_LOG_LEVEL_DEBUG, "Network enabled state changed: enabled=0"));
  EXPECT_THAT(log_.messages(G_LOG_LEVEL_WARNING), IsEmpty());
  // The three fetches appear once, at the start: later changes are taken from the reports, without
  // asking the service again.
  EXPECT_THAT(services_->history("network"),
              ElementsAre("fetch-enabled", "fetch-address", "fetch-submode", "address off",
                          "disable", "enable", "address on"));
}

TEST_F(NetworkTest, AbsentAtStartReadsFalseAndARestartFetchesEverythingAgain) {
  NetworkPtr network = init();
  network_set_callback(network.get(), StateChanges::record, &changes_);
  // The watch reports the service missing at start: the tracker only logs it.
  ASSERT_TRUE(wait_for_log(G_LOG_LEVEL_DEBUG, "Network manager service vanished"));
  EXPECT_FALSE(network_has_ip_address(network.get()));
  EXPECT_FALSE(network_net_submode_configured(network.get()));
  EXPECT_THAT(changes_.seen, IsEmpty());

  set_network_state(R"({"enabled": 0, "has_address": true, "submode": 0})");
  start_network();
  // The callback runs once for the whole fetch, not once for each value.
  ASSERT_TRUE(iterate_until([&] { return changes_.seen.size() == 1; }));
  EXPECT_TRUE(network_has_ip_address(network.get()));
  EXPECT_FALSE(network_net_submode_configured(network.get()));

  // The submode is only read when the service shows up.
  services_->ctl({"submode", "3"});
  services_->ctl({"stop", "network"});
  // Counts to 2 because the absence at start already logged this message once; waiting for its
  // mere presence would return at once.
  ASSERT_TRUE(iterate_until([&] { return count_debug("Network manager service vanished") == 2; }));
  // The new submode 3 was set while the service ran, but the tracker still holds the 0 it fetched
  // when the service appeared.
  EXPECT_FALSE(network_net_submode_configured(network.get()));
  EXPECT_TRUE(network_has_ip_address(network.get())) << "a vanished service changes nothing";
  EXPECT_EQ(changes_.seen.size(), 1u);

  start_network();
  // The restarted service has the same enabled and address values as before, yet the callback runs
  // again: a completed fetch is reported whether or not anything differs.
  ASSERT_TRUE(iterate_until([&] { return changes_.seen.size() == 2; }));
  // Submode 3 outlived the restart of the service, and the second fetch picked it up.
  EXPECT_TRUE(network_net_submode_configured(network.get()));
  EXPECT_EQ(changes_.seen[1], (StateChanges::Change{0, TRUE}));
  EXPECT_EQ(count_debug("Network manager service appeared, updating network state"), 2);
}

struct FetchFailureCase {
  std::string name;
  // The request the service refuses, by the name it has in the history.
  std::string refused;
  // The complete history expected, ending with the refusal.
  std::vector<std::string> history;
};

// NetworkTest already derives from testing::Test, so the parameter comes through
// WithParamInterface; TestWithParam would bring in a second Test base.
class NetworkFetchFailure : public NetworkTest,
                            public testing::WithParamInterface<FetchFailureCase> {};

// The state is fetched as enabled, address, submode, one after the other, and stored only when all
// three have answered.
TEST_P(NetworkFetchFailure, StopsAtTheFirstFailureAndStoresNothing) {
  set_network_state(R"({"enabled": 1, "has_address": true, "submode": 2})");
  // Given before the service starts, because the fetch begins as soon as the tracker sees the
  // service.
  services_->ctl({"fail", GetParam().refused});
  start_network();
  NetworkPtr network = init();
  network_set_callback(network.get(), StateChanges::record, &changes_);

  ASSERT_TRUE(iterate_until([&] { return !log_.messages(G_LOG_LEVEL_WARNING).empty(); }));
  std::string warning = log_.messages(G_LOG_LEVEL_WARNING)[0];
  EXPECT_EQ(warning.rfind("Failed to update network state: ", 0), 0u) << warning;
  EXPECT_NE(warning.find(GetParam().refused + " refused"), std::string::npos) << warning;
  // An exact match, so neither a later fetch nor a retry may follow the refusal.
  EXPECT_THAT(services_->history("network"), testing::ElementsAreArray(GetParam().history));
  // The service holds enabled=1, and in the address and submode cases it has already answered with
  // it. A 0 here shows that the values fetched before the failure were dropped too.
  EXPECT_EQ(network->enabled, 0);
  EXPECT_FALSE(network_has_ip_address(network.get()));
  EXPECT_FALSE(network_net_submode_configured(network.get()));
  EXPECT_THAT(changes_.seen, IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Fetches, NetworkFetchFailure,
    testing::Values(FetchFailureCase{"enabled", "fetch-enabled", {"fetch-enabled refused"}},
                    FetchFailureCase{
                        "address", "fetch-address", {"fetch-enabled", "fetch-address refused"}},
                    FetchFailureCase{"submode",
                                     "fetch-submode",
                                     {"fetch-enabled", "fetch-address", "fetch-submode refused"}}),
    testsupport::CaseName());

TEST_F(NetworkTest, ChangeWithoutCallbackOnlyUpdatesTheStoredValue) {
  start_network();
  NetworkPtr network = init();
  // Waits for the first fetch, so that the address set next can reach the tracker only as a change
  // report. No state file was written, hence the two false values.
  ASSERT_TRUE(wait_for_log(G_LOG_LEVEL_MESSAGE, "Network state: enabled=0, has_address=false"));
  services_->ctl({"address", "on"});
  ASSERT_TRUE(iterate_until([&] { return network_has_ip_address(network.get()); }));
  EXPECT_TRUE(log_.has(G_LOG_LEVEL_DEBUG, "Network address state changed: has_address=true"));
}

// Enable and disable return nothing, so a refusal can be seen only as a warning, and each request
// has its own text.
TEST_F(NetworkTest, RefusedRequestsAreLoggedAndAReleaseDuringOneIsSafe) {
  start_network();
  NetworkPtr network = init();
  ASSERT_TRUE(wait_for_log(G_LOG_LEVEL_MESSAGE, "Network state: enabled=0, has_address=false"));
  services_->ctl({"fail", "enable"});
  services_->ctl({"fail", "disable"});
  network_enable();
  network_disable();
  ASSERT_TRUE(iterate_until([&] { return log_.messages(G_LOG_LEVEL_WARNING).size() == 2; }));
  std::vector<std::string> warnings = log_.messages(G_LOG_LEVEL_WARNING);
  EXPECT_EQ(warnings[0].rfind("Network enable request failed: ", 0), 0u) << warnings[0];
  EXPECT_EQ(warnings[1].rfind("Network disable request failed: ", 0), 0u) << warnings[1];

  // The last reference goes while a request is on its way: it still reaches the service,
  // and its completion, queued by the time the library is released, runs without the
  // tracker (as a success or as a failure of the closed connection, whichever came first).
  services_->ctl({"heal", "enable"});
  network_enable();
  network.reset();
  // Dispatches whatever is ready without blocking and stops when nothing is left, so a completion
  // that is already queued runs here, after the tracker is gone.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  warnings = log_.messages(G_LOG_LEVEL_WARNING);
  // Two warnings from the refused requests, and at most one more from the request that was cut
  // short.
  ASSERT_LE(warnings.size(), 3u);
  if (warnings.size() == 3) {
    EXPECT_EQ(warnings[2].rfind("Network enable request failed: ", 0), 0u) << warnings[2];
  }
  // Waits because the service may record the request later than the drain above. Refusals are
  // recorded with "refused" after the name, so a plain "enable" at the end can only be the request
  // sent after the heal.
  EXPECT_TRUE(iterate_until([&] { return services_->history("network").back() == "enable"; }));
}

// ---------------------------------------------------------------------------------------
// Start-up errors and preconditions

struct InitErrorCase {
  std::string name;
  std::vector<std::string> services;  // running at init
  std::string refused;                // a request the services refuse, or ""
  bool no_bus;                        // the system bus cannot be reached at all
  // Tries to create the library's object, releases it again if that worked, and tells whether it
  // did.
  std::function<bool(GError **)> init;
  std::string prefix;
  std::string library_message;
};

class InitError : public DeviceTest, public testing::WithParamInterface<InitErrorCase> {};

TEST_P(InitError, CarriesThePrefixAndTheLibrarysMessage) {
  const InitErrorCase &c = GetParam();
  testsupport::DeviceServices services(c.services);
  if (!c.refused.empty())
    services.ctl({"fail", c.refused});
  // The services are up by now, so the address that leads nowhere is met only by the library under
  // test.
  if (c.no_bus)
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket", TRUE);

  camera::ErrorPtr error;
  bool made = c.init(camera::out(error));
  // Put back before the assertions, since a failed ASSERT returns from the test and would leave
  // the wrong address in the environment of the whole process.
  if (c.no_bus)
    g_setenv("DBUS_SYSTEM_BUS_ADDRESS", bus_.address().c_str(), TRUE);

  ASSERT_FALSE(made);
  ASSERT_NE(error, nullptr);
  const std::string message = error->message;
  EXPECT_EQ(message.rfind(c.prefix, 0), 0u) << message;
  // The search starts behind the prefix, so the library's text has to follow it and cannot be
  // matched inside it.
  EXPECT_NE(message.find(c.library_message, c.prefix.size()), std::string::npos) << message;
}

// Releases a state that was made after all, so that an unexpected success fails the test without
// leaking.
bool lumo_made(GError **err) {
  LumoState *state = lumo_state_init(err);
  if (state != nullptr)
    lumo_state_unref(state);
  return state != nullptr;
}

bool input_made(GError **err) {
  // The temporary owner frees the object at the end of the statement. Null callbacks do no harm
  // here, as no event is awaited.
  return InputPtr(input_init(nullptr, nullptr, nullptr, err)) != nullptr;
}

bool network_made(GError **err) { return NetworkPtr(network_init(err)) != nullptr; }

// An absent service fails the indicator and the input but not the network tracker, which waits for
// its manager. Its only case here is therefore a bus that cannot be reached.
INSTANTIATE_TEST_SUITE_P(
    Libraries, InitError,
    testing::Values(InitErrorCase{"indicator_absent",
                                  {},
                                  "",
                                  false,
                                  lumo_made,
                                  "Failed to setup LUMO context: ",
                                  "The indicator service com.vesk.Lumo is not on the system bus"},
                    InitErrorCase{"input_absent",
                                  {},
                                  "",
                                  false,
                                  input_made,
                                  "failed to initialize input context: ",
                                  "The input service com.vesk.Input is not on the system bus"},
                    InitErrorCase{"input_subscription_refused",
                                  {"input"},
                                  "subscribe",
                                  false,
                                  input_made,
                                  "failed to subscribe to virtual input events: ",
                                  "subscribe refused"},
                    InitErrorCase{"network_bus_unreachable",
                                  {},
                                  "",
                                  true,
                                  network_made,
                                  "Failed to initialize network manager library: ",
                                  "Could not connect"}),
    testsupport::CaseName());

struct PreconditionCase {
  std::string name;
  std::function<void()> call;
  // The condition as GLib prints it, character for character.
  std::string expression;
};

class Precondition : public DeviceTest, public testing::WithParamInterface<PreconditionCase> {};

TEST_P(Precondition, LogsTheCriticalAndReturns) {
  GetParam().call();
  // The quotes belong to the text searched for, so a longer condition that only contains this one
  // does not match.
  EXPECT_NE(log_.find("assertion '" + GetParam().expression + "' failed"), "")
      << "expected a critical naming " << GetParam().expression;
}

// An error that is already set. Passing its address breaks GLib's rule that the error location
// must be empty, which the init functions check first. The caller owns the result.
GError *set_error() { return g_error_new_literal(G_IO_ERROR, G_IO_ERROR_FAILED, "earlier"); }

INSTANTIATE_TEST_SUITE_P(
    Calls, Precondition,
    testing::Values(
        PreconditionCase{"lumo_init",
                         [] {
                           camera::ErrorPtr err(set_error());
                           // The guard keeps ownership and the call gets a plain copy of the
                           // pointer. The refused call must leave the error alone, as the guard
                           // still frees it.
                           GError *raw = err.get();
                           EXPECT_EQ(lumo_state_init(&raw), nullptr);
                         },
                         "err == NULL || *err == NULL"},
        PreconditionCase{"lumo_ref", [] { EXPECT_EQ(lumo_state_ref(nullptr), nullptr); },
                         "ctx != NULL"},
        PreconditionCase{"lumo_unref", [] { lumo_state_unref(nullptr); }, "ctx != NULL"},
        PreconditionCase{"lumo_set", [] { lumo_state_set_async(nullptr, LUMO_STATE_READY); },
                         "ctx != NULL"},
        PreconditionCase{"lumo_voice", [] { lumo_state_set_voice_suppress(nullptr, TRUE); },
                         "ctx != NULL"},
        PreconditionCase{"network_init",
                         [] {
                           camera::ErrorPtr err(set_error());
                           GError *raw = err.get();
                           EXPECT_EQ(network_init(&raw), nullptr);
                         },
                         "err == NULL || *err == NULL"},
        PreconditionCase{"network_ref", [] { EXPECT_EQ(network_ref(nullptr), nullptr); },
                         "ctx != NULL"},
        PreconditionCase{"network_callback_ctx",
                         [] { network_set_callback(nullptr, StateChanges::record, nullptr); },
                         "ctx != NULL"},
        PreconditionCase{"network_callback_cb",
                         [] {
                           // A zeroed tracker on the stack is enough, because the null callback is
                           // refused before the tracker is used. Its callback field must still be
                           // null afterwards.
                           Network network{};
                           network_set_callback(&network, nullptr, nullptr);
                           EXPECT_EQ(network.state_cb, nullptr);
                         },
                         "state_cb != NULL"},
        PreconditionCase{"network_address", [] { EXPECT_FALSE(network_has_ip_address(nullptr)); },
                         "ctx != NULL"},
        PreconditionCase{"network_submode",
                         [] { EXPECT_FALSE(network_net_submode_configured(nullptr)); },
                         "ctx != NULL"},
        PreconditionCase{"input_init",
                         [] {
                           camera::ErrorPtr err(set_error());
                           GError *raw = err.get();
                           EXPECT_EQ(input_init(nullptr, nullptr, nullptr, &raw), nullptr);
                         },
                         "err == NULL || *err == NULL"}),
    testsupport::CaseName());

// A state without its library handle is treated as a programming error: the setters abort, where a
// null state only logs a critical and returns.
TEST(DeviceDeathTest, SetterWithoutLibraryHandleAborts) {
  // This style runs the test program afresh for the child instead of continuing from a plain fork,
  // which matters when other threads may already be running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Zeroed, so the handle is null. No fixture is needed, as the abort comes before any use of the
  // bus.
  LumoState detached{};
  // The second argument is a pattern looked for in the child's error output. Only the child dies,
  // so the next check still runs.
  EXPECT_DEATH(lumo_state_set_async(&detached, LUMO_STATE_READY), "ctx->lumo_lib_ctx");
  EXPECT_DEATH(lumo_state_set_voice_suppress(&detached, TRUE), "ctx->lumo_lib_ctx");
}

}  // namespace
