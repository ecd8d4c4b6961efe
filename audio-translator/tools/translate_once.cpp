// translate-once: reads the translator's two configuration files, creates a session at the
// configured endpoint and translates one recording (ADTS AAC) into a WAV file.
//
//   translate-once --token FILE --config FILE [--prior FILE] RECORDING REPLY
//
// Exit status: 0 on success, 64 for the command line, 78 for the configuration, 1 when a
// file cannot be read or written or the service fails.
#include <cstdlib>
#include <memory>

#include "apiclient.hpp"
#include "config.hpp"

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitConfig = 78;

struct Run {
  GMainLoop *loop = nullptr;
  TranslatorConfig *cfg = nullptr;
  ApiClient *client = nullptr;
  GBytes *recording = nullptr;
  const char *reply_path = nullptr;
  int status = EXIT_FAILURE;
};

const char *message_of(const GError *error) { return error ? error->message : "Unknown error"; }

void on_translated(GObject *, GAsyncResult *res, gpointer user_data) {
  auto *run = static_cast<Run *>(user_data);
  g_autoptr(GError) error = nullptr;
  g_autoptr(GBytes) reply = apiclient_translate_finish(res, &error);
  if (!reply) {
    g_printerr("Translation failed: %s\n", message_of(error));
  } else {
    gsize size = 0;
    const auto *data = static_cast<const char *>(g_bytes_get_data(reply, &size));
    if (g_file_set_contents(run->reply_path, data ? data : "", static_cast<gssize>(size), &error)) {
      g_print("reply: %" G_GSIZE_FORMAT " bytes written to %s\n", size, run->reply_path);
      run->status = EXIT_SUCCESS;
    } else {
      g_printerr("Cannot write the reply: %s\n", message_of(error));
    }
  }
  g_main_loop_quit(run->loop);
}

void on_session_created(GObject *, GAsyncResult *res, gpointer user_data) {
  auto *run = static_cast<Run *>(user_data);
  g_autoptr(GError) error = nullptr;
  g_autofree char *session_id = apiclient_session_create_finish(res, &error);
  if (!session_id) {
    g_printerr("Session creation failed: %s\n", message_of(error));
    g_main_loop_quit(run->loop);
    return;
  }
  g_print("session: %s\n", session_id);
  apiclient_translate(run->client, run->cfg->endpoint, run->cfg->token, session_id,
                      run->recording, nullptr, on_translated, run);
}

GBytes *read_bytes(const char *path, GError **error) {
  char *data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(path, &data, &size, error))
    return nullptr;
  return g_bytes_new_take(data, size);
}

}  // namespace

int main(int argc, char **argv) {
  g_autofree char *token_file = nullptr;
  g_autofree char *cfg_file = nullptr;
  g_autofree char *prior_file = nullptr;
  g_auto(GStrv) files = nullptr;
  const GOptionEntry entries[] = {
      {"token", 't', 0, G_OPTION_ARG_FILENAME, &token_file, "token file", "FILE"},
      {"config", 'c', 0, G_OPTION_ARG_FILENAME, &cfg_file, "config file", "FILE"},
      {"prior", 'p', 0, G_OPTION_ARG_FILENAME, &prior_file,
       "audio sent with the session request", "FILE"},
      {G_OPTION_REMAINING, 0, 0, G_OPTION_ARG_FILENAME_ARRAY, &files, nullptr,
       "RECORDING REPLY"},
      {},
  };
  g_autoptr(GOptionContext) context = g_option_context_new("RECORDING REPLY");
  g_option_context_add_main_entries(context, entries, nullptr);
  g_autoptr(GError) error = nullptr;
  if (!g_option_context_parse(context, &argc, &argv, &error) || !token_file || !cfg_file ||
      !files || g_strv_length(files) != 2) {
    g_printerr("Usage: %s --token FILE --config FILE [--prior FILE] RECORDING REPLY%s%s\n",
               g_get_prgname(), error ? "\n" : "", error ? error->message : "");
    return kExitUsage;
  }

  TranslatorConfig cfg{};
  std::unique_ptr<TranslatorConfig, void (*)(TranslatorConfig *)> cfg_guard(&cfg, config_clear);
  if (!config_parse(&cfg, token_file, cfg_file, &error)) {
    g_printerr("Failed to parse config: %s\n", message_of(error));
    return kExitConfig;
  }
  g_print("endpoint: %s\nwearer language: %s\n", cfg.endpoint, cfg.wearer_language);
  g_print("audio: %d Hz, %d bit/s, volume %.2f, source %s, sink %s\n", cfg.audio.samplerate,
          cfg.audio.bitrate, cfg.audio.volume, cfg.audio.src_target_object,
          cfg.audio.sink_target_object);

  g_autoptr(GBytes) recording = read_bytes(files[0], &error);
  g_autoptr(GBytes) prior = recording && prior_file ? read_bytes(prior_file, &error) : nullptr;
  if (!recording || (prior_file && !prior)) {
    g_printerr("Cannot read the audio: %s\n", message_of(error));
    return EXIT_FAILURE;
  }

  std::unique_ptr<ApiClient, void (*)(ApiClient *)> client(apiclient_new(), apiclient_free);
  g_autoptr(GMainLoop) loop = g_main_loop_new(nullptr, FALSE);
  Run run{loop, &cfg, client.get(), recording, files[1]};
  apiclient_session_create(client.get(), cfg.endpoint, cfg.wearer_language, cfg.token, prior,
                           nullptr, on_session_created, &run);
  g_main_loop_run(loop);
  return run.status;
}
