// record-audio: runs the translator's always-on capture for a while and writes what its
// buffer holds at the end (ADTS AAC, at most about the last minute).
//
//   record-audio [--seconds N] [--samplerate HZ] [--bitrate BPS] [--source NODE] OUT.aac
//
// The audio settings default to the translator's. Exit status: 0 on success, 64 for the
// command line, 1 when the capture cannot start or the file cannot be written.
#include <gst/gst.h>
#include <sysexits.h>

#include <cstdlib>
#include <string>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>

#include "config.hpp"
#include "recorder.hpp"

namespace {

using BytesPtr = camera::Owned<GBytes, g_bytes_unref>;

}  // namespace

int main(int argc, char **argv) {
  gst_init(&argc, &argv);
  int seconds = 5;
  AudioConfig audio{AUDIO_DEFAULT_SAMPLERATE, AUDIO_DEFAULT_BITRATE, AUDIO_DEFAULT_VOLUME, nullptr,
                    nullptr};
  char *source_arg = nullptr;
  char **files_arg = nullptr;
  const GOptionEntry entries[] = {
      {"seconds", 's', 0, G_OPTION_ARG_INT, &seconds, "how long to capture (default 5)", "N"},
      {"samplerate", 'r', 0, G_OPTION_ARG_INT, &audio.samplerate, "encoded rate", "HZ"},
      {"bitrate", 'b', 0, G_OPTION_ARG_INT, &audio.bitrate, "encoder bitrate", "BPS"},
      {"source", 0, 0, G_OPTION_ARG_STRING, &source_arg, "PipeWire node to capture", "NODE"},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &files_arg, nullptr, "OUT.aac"},
      {},
  };
  camera::Owned<GOptionContext, g_option_context_free> context(g_option_context_new("OUT.aac"));
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  camera::ErrorPtr error;
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  camera::TextPtr source(source_arg);
  camera::StrvPtr files(files_arg);
  if (!parsed || !files || g_strv_length(files.get()) != 1 || seconds < 0 ||
      audio.samplerate <= 0 || audio.bitrate <= 0) {
    g_printerr("Usage: %s [--seconds N] [--samplerate HZ] [--bitrate BPS] [--source NODE] "
               "OUT.aac%s%s\n",
               g_get_prgname(), error ? "\n" : "", error ? error->message : "");
    return EX_USAGE;
  }
  std::string source_name = source ? source.get() : AUDIO_DEFAULT_SRC_TARGET_OBJECT;
  audio.src_target_object = source_name.data();

  Recorder *rec = recorder_start(&audio, camera::out(error));
  if (rec == nullptr) {
    g_printerr("Failed to setup audio recorder: %s\n", camera::error_message(error.get()));
    return EXIT_FAILURE;
  }
  camera::Owned<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  g_timeout_add_seconds(
      static_cast<guint>(seconds),
      [](gpointer data) {
        g_main_loop_quit(static_cast<GMainLoop *>(data));
        return G_SOURCE_REMOVE;
      },
      loop.get());
  g_main_loop_run(loop.get());

  BytesPtr recording(recorder_stop(rec));
  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(recording.get(), &size));
  if (!g_file_set_contents(files.get()[0], data ? data : "", static_cast<gssize>(size),
                           camera::out(error))) {
    g_printerr("Cannot write the recording: %s\n", error->message);
    return EXIT_FAILURE;
  }
  g_print("recording: %" G_GSIZE_FORMAT " bytes written to %s\n", size, files.get()[0]);
  return EXIT_SUCCESS;
}
