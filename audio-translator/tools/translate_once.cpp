// translate-once: reads the translator's two configuration files, creates a session at the
// configured endpoint and translates one recording (ADTS AAC) into a WAV file.
//
//   translate-once --token FILE --config FILE [--prior FILE] RECORDING REPLY
//
// Exit status: 0 on success, 64 for the command line, 78 for the configuration, 1 when a
// file cannot be read or written or the service fails.
#include <sysexits.h>

#include <cstdlib>

#include <camera/error_text.hpp>
#include <camera/guards.hpp>
#include <camera/program.hpp>

#include "apiclient.hpp"
#include "config.hpp"

namespace {

using BytesPtr = camera::Owned<GBytes, g_bytes_unref>;

// Shared by both callbacks through their user_data. The pointers are borrowed: main owns what they
// point to and keeps it until the loop has ended. The status starts as failure, so a path that
// quits the loop early needs no assignment of its own.
struct Run {
  GMainLoop *loop = nullptr;
  TranslatorConfig *cfg = nullptr;
  ApiClient *client = nullptr;
  GBytes *recording = nullptr;
  const char *reply_path = nullptr;
  int status = EXIT_FAILURE;
};

// Last step of the chain: success or not, it quits the loop, without which main would never
// return. Only a reply that has been written to its file turns the status into success.
void on_translated(GObject *, GAsyncResult *res, gpointer user_data) {
  auto *run = static_cast<Run *>(user_data);
  camera::ErrorPtr error;
  BytesPtr reply(apiclient_translate_finish(res, camera::out(error)));
  if (!reply) {
    g_printerr("Translation failed: %s\n", camera::error_message(error.get()));
  } else {
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(reply.get(), &size));
    // For an empty reply g_bytes_get_data may return null, hence the substitute pointer; with a
    // size of 0 nothing is read from it and an empty file results.
    if (g_file_set_contents(run->reply_path, data ? data : "", static_cast<gssize>(size),
                            camera::out(error))) {
      g_print("reply: %" G_GSIZE_FORMAT " bytes written to %s\n", size, run->reply_path);
      run->status = EXIT_SUCCESS;
    } else {
      g_printerr("Cannot write the reply: %s\n", camera::error_message(error.get()));
    }
  }
  g_main_loop_quit(run->loop);
}

// First step of the chain: a session id leads on to the translation request, while a failure quits
// the loop here and leaves the status as it was.
void on_session_created(GObject *, GAsyncResult *res, gpointer user_data) {
  auto *run = static_cast<Run *>(user_data);
  camera::ErrorPtr error;
  camera::TextPtr session_id(apiclient_session_create_finish(res, camera::out(error)));
  if (!session_id) {
    g_printerr("Session creation failed: %s\n", camera::error_message(error.get()));
    g_main_loop_quit(run->loop);
    return;
  }
  g_print("session: %s\n", session_id.get());
  // The loop keeps running after this call; from here on it is on_translated that ends it.
  apiclient_translate(run->client, run->cfg->endpoint, run->cfg->token, session_id.get(),
                      run->recording, nullptr, on_translated, run);
}

// Returns a reference that the caller must release, or null with the error set. The buffer is
// handed over to the GBytes rather than copied, so it must not be freed here.
GBytes *read_bytes(const char *path, GError **error) {
  char *data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path, &data, &size, error))
    return nullptr;
  return g_bytes_new_take(data, size);
}

}  // namespace

int main(int argc, char **argv) {
  camera::program_init("translate-once");
  // The parser stores into these as it goes; what it stored is adopted right after it
  // returns, whether it succeeded or not.
  char *token_arg = nullptr;
  char *cfg_arg = nullptr;
  char *prior_arg = nullptr;
  char **files_arg = nullptr;
  const GOptionEntry entries[] = {
      {"token", 't', 0, G_OPTION_ARG_FILENAME, &token_arg, "token file", "FILE"},
      {"config", 'c', 0, G_OPTION_ARG_FILENAME, &cfg_arg, "config file", "FILE"},
      {"prior", 'p', 0, G_OPTION_ARG_FILENAME, &prior_arg, "audio sent with the session request",
       "FILE"},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &files_arg, nullptr,
       "RECORDING REPLY"},
      {},
  };
  camera::Owned<GOptionContext, g_option_context_free> context(
      g_option_context_new("RECORDING REPLY"));
  g_option_context_add_main_entries(context.get(), entries, nullptr);
  camera::ErrorPtr error;
  const bool parsed = g_option_context_parse(context.get(), &argc, &argv, camera::out(error));
  camera::TextPtr token_file(token_arg);
  camera::TextPtr cfg_file(cfg_arg);
  camera::TextPtr prior_file(prior_arg);
  camera::StrvPtr files(files_arg);
  // When the options parse but a file or a required option is missing, no error is set and the
  // usage line stands alone; a parser error is added on a line below it.
  if (!parsed || !token_file || !cfg_file || !files || g_strv_length(files.get()) != 2) {
    g_printerr("Usage: %s --token FILE --config FILE [--prior FILE] RECORDING REPLY%s%s\n",
               g_get_prgname(), error ? "\n" : "", error ? error->message : "");
    return EX_USAGE;
  }

  // Zeroed first and guarded before parsing, so that config_clear also runs when config_parse
  // fails and meets no uninitialised field. The guard covers each return below.
  TranslatorConfig cfg{};
  camera::Owned<TranslatorConfig, config_clear> cfg_guard(&cfg);
  if (!config_parse(&cfg, token_file.get(), cfg_file.get(), camera::out(error))) {
    g_printerr("Failed to parse config: %s\n", camera::error_message(error.get()));
    return EX_CONFIG;
  }
  g_print("endpoint: %s\nwearer language: %s\n", cfg.endpoint, cfg.wearer_language);
  g_print("audio: %d Hz, %d bit/s, volume %.2f, source %s, sink %s\n", cfg.audio.samplerate,
          cfg.audio.bitrate, cfg.audio.volume, cfg.audio.src_target_object,
          cfg.audio.sink_target_object);

  BytesPtr recording(read_bytes(files.get()[0], camera::out(error)));
  // The prior audio is read only once the recording has been: GLib wants an unset error for each
  // call, and the message printed below is then that of the first failure.
  BytesPtr prior(recording && prior_file ? read_bytes(prior_file.get(), camera::out(error))
                                         : nullptr);
  // A null prior is an error only if --prior was given; without the option, null is passed on to
  // the session request.
  if (!recording || (prior_file && !prior)) {
    g_printerr("Cannot read the audio: %s\n", camera::error_message(error.get()));
    return EXIT_FAILURE;
  }

  camera::Owned<ApiClient, apiclient_free> client(apiclient_new());
  camera::Owned<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  // The status is left out of the initialiser and so keeps its default, EXIT_FAILURE.
  Run run{loop.get(), &cfg, client.get(), recording.get(), files.get()[1]};
  // Only starts the request; its result reaches on_session_created while the loop below runs.
  apiclient_session_create(client.get(), cfg.endpoint, cfg.wearer_language, cfg.token, prior.get(),
                           nullptr, on_session_created, &run);
  g_main_loop_run(loop.get());
  // Even with the reply file written, the run fails if its standard output was lost, for example
  // on a full disk.
  return camera::program_output_written() ? run.status : EXIT_FAILURE;
}
