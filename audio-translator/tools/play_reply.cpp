// play-reply: plays a WAV file through the translator's player, as a reply from the cloud
// service would be played, and waits until it has been played; with --repeat, plays it that
// many times one after the other through the same player, as the service plays its replies,
// printing "played" after each.
//
//   play-reply [--volume GAIN] [--sink NODE] [--repeat N] REPLY.wav
//
// The audio settings default to the translator's. Exit status: 0 when every reply was
// played, 64 for the command line, 1 when the file cannot be read or a reply not played.
#include <gst/gst.h>
#include <sysexits.h>

#include <cstdlib>
#include <string>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>

#include "config.hpp"
#include "player.hpp"

namespace {

struct Run {
  Player *player;
  GBytes *reply;
  GMainLoop *loop;
  int left;  // replies still to play after the current one
  int status;
};

bool start_reply(Run *run);

gboolean play_next(gpointer user_data) {
  auto *run = static_cast<Run *>(user_data);
  if (!start_reply(run))
    g_main_loop_quit(run->loop);
  return G_SOURCE_REMOVE;
}

void on_played(gboolean success, gpointer user_data, const GError *error) {
  auto *run = static_cast<Run *>(user_data);
  if (!success) {
    g_printerr("Playback failed: %s\n", camera::error_message(error));
    run->status = EXIT_FAILURE;
    g_main_loop_quit(run->loop);
    return;
  }
  // Flushed at once, so that a watcher of this output sees each reply end as it ends.
  g_print("played\n");
  fflush(stdout);
  if (run->left == 0) {
    run->status = EXIT_SUCCESS;
    g_main_loop_quit(run->loop);
    return;
  }
  // The player tears its pipeline down after this callback returns; the next reply starts
  // from the main loop, as the service's next reply would.
  g_idle_add(play_next, run);
}

bool start_reply(Run *run) {
  run->left--;
  camera::ErrorPtr error;
  if (!player_play(run->player, run->reply, on_played, run, camera::out(error))) {
    g_printerr("Playback failed: %s\n", error->message);
    run->status = EXIT_FAILURE;
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  double volume = AUDIO_DEFAULT_VOLUME;
  char *sink_arg = nullptr;
  char **files_arg = nullptr;
  int repeat = 1;
  const GOptionEntry entries[] = {
      {"volume", 'v', 0, G_OPTION_ARG_DOUBLE, &volume, "linear gain (default 2.0)", "GAIN"},
      {"sink", 0, 0, G_OPTION_ARG_STRING, &sink_arg, "PipeWire node to play on", "NODE"},
      {"repeat", 0, 0, G_OPTION_ARG_INT, &repeat, "plays the reply N times (default 1)", "N"},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &files_arg, nullptr, "REPLY.wav"},
      {},
  };
  camera::Owned<GOptionContext, g_option_context_free> context(g_option_context_new("REPLY.wav"));
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  camera::ErrorPtr error;
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  camera::TextPtr sink(sink_arg);
  camera::StrvPtr files(files_arg);
  if (!parsed || !files || g_strv_length(files.get()) != 1 || volume <= 0.0 || repeat < 1) {
    g_printerr("Usage: %s [--volume GAIN] [--sink NODE] [--repeat N] REPLY.wav%s%s\n",
               g_get_prgname(), error ? "\n" : "", error ? error->message : "");
    return EX_USAGE;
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
  Run run{player.get(), reply.get(), loop.get(), repeat, EXIT_FAILURE};
  if (!start_reply(&run))
    return EXIT_FAILURE;
  g_main_loop_run(loop.get());
  return run.status;
}
