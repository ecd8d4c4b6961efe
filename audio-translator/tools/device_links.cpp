// device-links: a developer's view of the translator's links to the device. Connects to the
// indicator, input and network-manager services as the service does and prints every button
// press and network change on standard output. It answers nothing: the session controller
// of tav-audio-translator is the one that acts on them. Runs until SIGINT or SIGTERM.
//
// Exit status: 0 after a signal, 64 for the command line, 70 when a link cannot be made.
#include <glib-unix.h>
#include <lumo.h>
#include <sysexits.h>

#include <cstdio>
#include <cstdlib>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>
#include <camera/program.hpp>

#include "input.hpp"
#include "network.hpp"

namespace {

void say(const char *text) {
  std::printf("%s\n", text);
  std::fflush(stdout);
}

void on_network_changed(gint32 enabled, gboolean has_address, gpointer network) {
  std::printf("network: enabled=%d has_address=%s submode_configured=%s\n", enabled,
              has_address ? "true" : "false",
              network_net_submode_configured(static_cast<Network *>(network)) ? "true" : "false");
  std::fflush(stdout);
}

void on_session_button(gpointer) { say("session button: pressed"); }

void on_microphone_button(gpointer) { say("microphone button: pressed"); }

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

  camera::Owned<Network, network_unref> network(network_init(camera::out(error)));
  if (!network)
    return fail("network manager", error.get());
  network_set_callback(network.get(), on_network_changed, network.get());
  camera::Owned<InputContext, input_free> input(
      input_init(on_session_button, on_microphone_button, nullptr, camera::out(error)));
  if (!input)
    return fail("buttons", error.get());
  // The library's own context, not the service's indicator module: that one resets voice
  // suppression when it is released, and this tool changes nothing on the device.
  camera::Owned<LumoContext, lumo_release> indicator(lumo_init(camera::out(error)));
  if (!indicator)
    return fail("indicator", error.get());

  camera::Owned<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  g_unix_signal_add(SIGINT, on_signal, loop.get());
  g_unix_signal_add(SIGTERM, on_signal, loop.get());
  say("device-links: ready");
  g_main_loop_run(loop.get());
  say("device-links: stopped");
  return camera::program_output_written() ? EXIT_SUCCESS : EXIT_FAILURE;
}
