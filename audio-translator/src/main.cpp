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
#include <camera/guards.hpp>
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
  camera::Owned<GMainLoop, g_main_loop_unref> loop;
  TranslatorConfig cfg;
  camera::Owned<Network, network_unref> network;
  camera::Owned<InputContext, input_free> input;
  camera::Owned<LumoState, lumo_state_unref> lumo_state;
  camera::Owned<Session, session_free> session;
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
  // The parser stores what it reads through these; they are ours once it returns.
  char *config_arg = nullptr;
  char *token_arg = nullptr;
  const GOptionEntry entries[] = {
      {"config", 'c', 0, G_OPTION_ARG_FILENAME, &config_arg, "config file", "FILE"},
      {"token", 't', 0, G_OPTION_ARG_FILENAME, &token_arg, "token file", "FILE"},
      {},
  };
  camera::Owned<GOptionContext, g_option_context_free> context(g_option_context_new(nullptr));
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  const gboolean parsed = g_option_context_parse(context.get(), argc, argv, err);
  camera::TextPtr config(config_arg);
  camera::TextPtr token(token_arg);
  if (!parsed)
    return FALSE;
  *config_file = config ? config.release() : g_strdup(kDefaultConfigFile);
  *token_file = token ? token.release() : g_strdup(kDefaultTokenFile);
  return TRUE;
}

void on_start_session(gpointer user_data) {
  session_start(static_cast<AppContext *>(user_data)->session.get());
}

void on_toggle_mic(gpointer user_data) {
  session_toggle_recording(static_cast<AppContext *>(user_data)->session.get());
}

gboolean handle_term_signals(gpointer user_data) {
  auto *app = static_cast<AppContext *>(user_data);
  g_message("Caught termination signal, shutting down");
  app->exit_code = EX_OK;
  g_main_loop_quit(app->loop.get());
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

// Reads the command line and the two files it names into app->cfg; false when either fails.
bool load_config(AppContext *app, int *argc, char ***argv, GError **error) {
  camera::TextPtr config_file;
  camera::TextPtr token_file;
  if (!parse_opts(argc, argv, camera::out(config_file), camera::out(token_file), error)) {
    fail(app, EX_USAGE, "Failed to parse options", *error);
    return false;
  }
  if (!config_parse(&app->cfg, token_file.get(), config_file.get(), error)) {
    fail(app, EX_CONFIG, "Failed to parse config", *error);
    return false;
  }
  return true;
}

// Runs the service up to the end of the main loop; false when a start-up step failed.
bool run(AppContext *app, int *argc, char ***argv, GError **error) {
  if (!load_config(app, argc, argv, error))
    return false;
  app->network.reset(network_init(error));
  if (!app->network) {
    fail(app, EX_SOFTWARE, "Failed to initialize network context", *error);
    return false;
  }
  app->input.reset(input_init(on_start_session, on_toggle_mic, app, error));
  if (!app->input) {
    fail(app, EX_SOFTWARE, "Failed to initialize input context", *error);
    return false;
  }
  app->lumo_state.reset(lumo_state_init(error));
  if (!app->lumo_state) {
    fail(app, EX_SOFTWARE, "Failed to initialize state context", *error);
    return false;
  }
  if (!gst_init_check(nullptr, nullptr, error)) {
    fail(app, EX_SOFTWARE, "Failed to initialize GStreamer", *error);
    return false;
  }
  app->session.reset(session_new(app->network.get(), app->lumo_state.get(), &app->cfg, error));
  if (!app->session) {
    fail(app, EX_SOFTWARE, "Failed to create session context", *error);
    return false;
  }

  app->loop.reset(g_main_loop_new(nullptr, FALSE));
  g_unix_signal_add(SIGTERM, handle_term_signals, app);
  g_unix_signal_add(SIGINT, handle_term_signals, app);
  sd_notify(0, "READY=1");
  watch_main_loop(app);
  g_main_loop_run(app->loop.get());
  app->exit_code = EX_OK;
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  camera::program_init("tav-audio-translator");
  g_info("TAV Audio Translator %s", translator_version());

  AppContext app{};
  camera::ErrorPtr error;
  if (!run(&app, &argc, &argv, camera::out(error)))
    sd_notify(0, "READY=1");  // systemd hears of the failure only once the start is over
  sd_notify(0, "STOPPING=1");
  limit_shutdown(app.exit_code);
  if (app.watchdog_id != 0)
    g_source_remove(app.watchdog_id);

  // Released one by one, in this order, while the time limit runs. The session goes last:
  // it holds the last references to the tracker and the indicator, whose release
  // disconnects from their libraries.
  app.network.reset();
  app.input.reset();
  app.lumo_state.reset();
  app.session.reset();
  app.loop.reset();
  config_clear(&app.cfg);
  return app.exit_code;
}
