// tav-audio-translator: the speech-translation service. Joins the device's network manager,
// buttons and indicator, starts the always-on capture, and runs the session controller on
// the main loop until SIGTERM or SIGINT. systemd is told when the service is ready and
// when it stops.
#include <glib-unix.h>
#include <gst/gst.h>
#include <sysexits.h>
#include <systemd/sd-daemon.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include <camera/error_text.hpp>
#include <camera/program.hpp>

#include "config.hpp"
#include "input.hpp"
#include "lumo_state.hpp"
#include "network.hpp"
#include "session.hpp"

namespace {

constexpr const char *kDefaultConfigFile = "/etc/tav/audio-translator/config.json";
constexpr const char *kDefaultTokenFile = "/etc/tav/audio-translator/token.json";

struct AppContext {
  GMainLoop *loop;
  TranslatorConfig cfg;
  Network *network;
  InputContext *input;
  LumoState *lumo_state;
  Session *session;
  guint watchdog_id;  // the source that feeds systemd's watchdog, 0 when it watches not
  int exit_code;
};

// How long the teardown after the main loop may take before the process ends without it.
constexpr std::chrono::seconds kShutdownLimit{5};

// The version the build gives; an empty one leaves the build's date and time to tell builds
// apart.
const char *translator_version() {
  static constexpr const char kVersion[] = TAV_AUDIO_TRANSLATOR_VERSION;
  if (kVersion[0] != '\0')
    return kVersion;
  return "< build :: " __DATE__ " - " __TIME__ " >";
}

// The two file names, each its default when not given; on failure the error is set and
// nothing is returned.
gboolean parse_opts(int *argc, char ***argv, char **config_file, char **token_file, GError **err) {
  char *config_arg = nullptr;
  char *token_arg = nullptr;
  const GOptionEntry entries[] = {
      {"config", 'c', 0, G_OPTION_ARG_FILENAME, &config_arg, "config file", "FILE"},
      {"token", 't', 0, G_OPTION_ARG_FILENAME, &token_arg, "token file", "FILE"},
      {},
  };
  GOptionContext *context = g_option_context_new(nullptr);
  g_option_context_add_main_entries(context, entries, nullptr);
  const gboolean parsed = g_option_context_parse(context, argc, argv, err);
  g_option_context_free(context);
  if (!parsed) {
    g_free(config_arg);
    g_free(token_arg);
    return FALSE;
  }
  *config_file = config_arg != nullptr ? config_arg : g_strdup(kDefaultConfigFile);
  *token_file = token_arg != nullptr ? token_arg : g_strdup(kDefaultTokenFile);
  return TRUE;
}

void on_start_session(gpointer user_data) {
  session_start(static_cast<AppContext *>(user_data)->session);
}

void on_toggle_mic(gpointer user_data) {
  session_toggle_recording(static_cast<AppContext *>(user_data)->session);
}

gboolean handle_term_signals(gpointer user_data) {
  auto *app = static_cast<AppContext *>(user_data);
  g_message("Caught termination signal, shutting down");
  app->exit_code = EX_OK;
  g_main_loop_quit(app->loop);
  return G_SOURCE_REMOVE;
}

gboolean feed_watchdog(gpointer) {
  sd_notify(0, "WATCHDOG=1");
  return G_SOURCE_CONTINUE;
}

// When systemd watches the service, the main loop itself tells it that it still runs, at
// half the period systemd allows: a main loop that stops (blocked in a library call) is then
// noticed and the service restarted.
void watch_main_loop(AppContext *app) {
  uint64_t period_us = 0;
  if (sd_watchdog_enabled(0, &period_us) > 0)
    app->watchdog_id = g_timeout_add(MAX(guint(period_us / 2000), 1u), feed_watchdog, nullptr);
}

// The teardown releases pipelines, and a pipeline stuck in a library (a playback's PipeWire
// sink can deadlock) blocks its teardown for ever: past the limit the process ends at once,
// with the exit code it would have ended with.
void limit_shutdown(int exit_code) {
  std::thread([exit_code] {
    std::this_thread::sleep_for(kShutdownLimit);
    g_warning("Shutdown not done after %lld s; exiting without it",
              static_cast<long long>(kShutdownLimit.count()));
    _exit(exit_code);
  }).detach();
}

// Logs a start-up failure and sets the exit code that tells it.
void fail(AppContext *app, int exit_code, const char *what, const GError *error) {
  g_warning("%s: %s", what, camera::error_message(error));
  app->exit_code = exit_code;
}

// Runs the service up to the end of the main loop; false when a start-up step failed.
bool run(AppContext *app, int *argc, char ***argv, GError **error) {
  char *config_file = nullptr;
  char *token_file = nullptr;
  if (!parse_opts(argc, argv, &config_file, &token_file, error)) {
    fail(app, EX_USAGE, "Failed to parse options", *error);
    return false;
  }
  const gboolean parsed = config_parse(&app->cfg, token_file, config_file, error);
  g_free(token_file);
  g_free(config_file);
  if (!parsed) {
    fail(app, EX_CONFIG, "Failed to parse config", *error);
    return false;
  }
  if ((app->network = network_init(error)) == nullptr) {
    fail(app, EX_SOFTWARE, "Failed to initialize network context", *error);
    return false;
  }
  if ((app->input = input_init(on_start_session, on_toggle_mic, app, error)) == nullptr) {
    fail(app, EX_SOFTWARE, "Failed to initialize input context", *error);
    return false;
  }
  if ((app->lumo_state = lumo_state_init(error)) == nullptr) {
    fail(app, EX_SOFTWARE, "Failed to initialize state context", *error);
    return false;
  }
  if (!gst_init_check(nullptr, nullptr, error)) {
    fail(app, EX_SOFTWARE, "Failed to initialize GStreamer", *error);
    return false;
  }
  app->session = session_new(app->network, app->lumo_state, &app->cfg, error);
  if (app->session == nullptr) {
    fail(app, EX_SOFTWARE, "Failed to create session context", *error);
    return false;
  }

  app->loop = g_main_loop_new(nullptr, FALSE);
  g_unix_signal_add(SIGTERM, handle_term_signals, app);
  g_unix_signal_add(SIGINT, handle_term_signals, app);
  sd_notify(0, "READY=1");
  watch_main_loop(app);
  g_main_loop_run(app->loop);
  app->exit_code = EX_OK;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  camera::program_init("tav-audio-translator");
  g_info("TAV Audio Translator %s", translator_version());

  AppContext app{};
  GError *error = nullptr;
  if (!run(&app, &argc, &argv, &error))
    sd_notify(0, "READY=1");  // systemd hears of the failure only once the start is over
  sd_notify(0, "STOPPING=1");
  limit_shutdown(app.exit_code);
  g_clear_error(&error);
  if (app.watchdog_id != 0)
    g_source_remove(app.watchdog_id);

  // The session goes last: it holds the last references to the tracker and the indicator,
  // whose release disconnects from their libraries.
  network_unref(app.network);
  input_free(app.input);
  if (app.lumo_state != nullptr)
    lumo_state_unref(app.lumo_state);
  session_free(app.session);
  if (app.loop != nullptr)
    g_main_loop_unref(app.loop);
  config_clear(&app.cfg);
  return app.exit_code;
}
