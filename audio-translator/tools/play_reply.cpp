// play-reply: plays a WAV file through the translator's player, as a reply from the cloud
// service would be played, and waits until it has been played.
//
//   play-reply [--volume GAIN] [--sink NODE] REPLY.wav
//
// The audio settings default to the translator's. Exit status: 0 when the reply was played,
// 64 for the command line, 1 when it cannot be read or played.
#include <gst/gst.h>

#include <cstdlib>
#include <string>

#include <camera/guards.hpp>

#include "config.hpp"
#include "player.hpp"

namespace {

constexpr int kExitUsage = 64;

struct Run {
  GMainLoop *loop;
  int status;
};

void on_played(gboolean success, gpointer user_data, const GError *error) {
  auto *run = static_cast<Run *>(user_data);
  if (success) {
    g_print("played\n");
    run->status = EXIT_SUCCESS;
  } else {
    g_printerr("Playback failed: %s\n", error ? error->message : "Unknown error");
  }
  g_main_loop_quit(run->loop);
}

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  double volume = AUDIO_DEFAULT_VOLUME;
  char *sink_arg = nullptr;
  char **files_arg = nullptr;
  const GOptionEntry entries[] = {
      {"volume", 'v', 0, G_OPTION_ARG_DOUBLE, &volume, "linear gain (default 2.0)", "GAIN"},
      {"sink", 0, 0, G_OPTION_ARG_STRING, &sink_arg, "PipeWire node to play on", "NODE"},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &files_arg, nullptr, "REPLY.wav"},
      {},
  };
  camera::Owned<GOptionContext, g_option_context_free> context(g_option_context_new("REPLY.wav"));
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  camera::ErrorPtr error;
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  camera::TextPtr sink(sink_arg);
  camera::StrvPtr files(files_arg);
  if (!parsed || !files || g_strv_length(files.get()) != 1 || volume <= 0.0) {
    g_printerr("Usage: %s [--volume GAIN] [--sink NODE] REPLY.wav%s%s\n", g_get_prgname(),
               error ? "\n" : "", error ? error->message : "");
    return kExitUsage;
  }

  char *data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(files.get()[0], &data, &size, camera::out(error))) {
    g_printerr("Cannot read the reply: %s\n", error->message);
    return EXIT_FAILURE;
  }
  camera::Owned<GBytes, g_bytes_unref> reply(g_bytes_new_take(data, size));
  camera::Owned<Player, player_free> player(
      player_new(sink ? sink.get() : AUDIO_DEFAULT_SINK_TARGET_OBJECT, volume));
  camera::Owned<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  Run run{loop.get(), EXIT_FAILURE};
  if (!player_play(player.get(), reply.get(), on_played, &run, camera::out(error))) {
    g_printerr("Playback failed: %s\n", error->message);
    return EXIT_FAILURE;
  }
  g_main_loop_run(loop.get());
  return run.status;
}
