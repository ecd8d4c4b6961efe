// device-links: a developer's view of the translator's links to the device. Connects to the
// indicator, input and network-manager services, prints every button press and network
// change on standard output, and answers them on the indicator and the network manager as
// a session would, roughly: the session button switches network mode on (indicator
// CONNECTING) or off (DISCONNECTED), the microphone button starts (CAPTURING, voice
// suppression on) or ends (READY, voice suppression off) a recording. Runs until SIGINT or
// SIGTERM; the release at the end switches voice suppression off.
//
// Exit status: 0 after a signal, 64 for the command line, 70 when a link cannot be made.
#include <glib-unix.h>
#include <sysexits.h>

#include <cstdio>
#include <cstdlib>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>
#include <camera/program.hpp>

#include "input.hpp"
#include "lumo_state.hpp"
#include "network.hpp"

namespace {

struct Links {
  Network *network = nullptr;
  InputContext *input = nullptr;
  LumoState *indicator = nullptr;
  bool session = false;
  bool recording = false;
};

void say(const char *text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void on_network_changed(gint32 enabled, gboolean has_address, gpointer user_data) {
  auto *links = static_cast<Links *>(user_data);
  std::printf("network: enabled=%d has_address=%s submode_configured=%s\n", enabled,
              has_address ? "true" : "false",
              network_net_submode_configured(links->network) ? "true" : "false");
  std::fflush(stdout);
}

void on_session_button(gpointer user_data) {
  auto *links = static_cast<Links *>(user_data);
  links->session = !links->session;
  say(links->session ? "session button: session on" : "session button: session off");
  if (links->session) {
    lumo_state_set_async(links->indicator, LUMO_STATE_CONNECTING);
    network_enable();
    return;
  }
  if (links->recording) {
    links->recording = false;
    lumo_state_set_voice_suppress(links->indicator, FALSE);
  }
  lumo_state_set_async(links->indicator, LUMO_STATE_DISCONNECTED);
  network_disable();
}

void on_microphone_button(gpointer user_data) {
  auto *links = static_cast<Links *>(user_data);
  if (!links->session) {
    say("microphone button: ignored, no session");
    return;
  }
  links->recording = !links->recording;
  say(links->recording ? "microphone button: recording" : "microphone button: stopped");
  lumo_state_set_voice_suppress(links->indicator, links->recording);
  lumo_state_set_async(links->indicator,
                       links->recording ? LUMO_STATE_CAPTURING : LUMO_STATE_READY);
}

gboolean on_signal(gpointer loop) {
  g_main_loop_quit(static_cast<GMainLoop *>(loop));
  return G_SOURCE_REMOVE;
}

int fail(const char *what, const GError *error) {
  g_printerr("device-links: %s: %s\n", what, camera::error_message(error));
  return EX_SOFTWARE;
}

}  // namespace

int main(int argc, char **argv) {
  camera::program_init("device-links");
  camera::ErrorPtr error;
  camera::Owned<GOptionContext, g_option_context_free> context(g_option_context_new(nullptr));
  if (!g_option_context_parse(context.get(), &argc, &argv, camera::out(error)) || argc > 1) {
    g_printerr("device-links: %s\n", error ? error->message : "no arguments are taken");
    return EX_USAGE;
  }

  Links links;
  camera::Owned<Network, network_unref> network(network_init(camera::out(error)));
  if (!network)
    return fail("network manager", error.get());
  links.network = network.get();
  network_set_callback(network.get(), on_network_changed, &links);
  camera::Owned<InputContext, input_free> input(
      input_init(on_session_button, on_microphone_button, &links, camera::out(error)));
  if (!input)
    return fail("buttons", error.get());
  camera::Owned<LumoState, lumo_state_unref> indicator(lumo_state_init(camera::out(error)));
  if (!indicator)
    return fail("indicator", error.get());
  links.indicator = indicator.get();

  camera::Owned<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  g_unix_signal_add(SIGINT, on_signal, loop.get());
  g_unix_signal_add(SIGTERM, on_signal, loop.get());
  lumo_state_set_async(indicator.get(), LUMO_STATE_DISCONNECTED);
  say("device-links: ready");
  g_main_loop_run(loop.get());
  say("device-links: stopped");
  return camera::program_output_written() ? EXIT_SUCCESS : EXIT_FAILURE;
}
