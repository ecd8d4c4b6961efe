// Client of the cloud translation service: creates a translation session and translates
// recordings within it, as asynchronous operations completed on the main context.
#pragma once

#include <gio/gio.h>
#include <libsoup/soup.h>

struct ApiClient {
  // The one HTTP session of the run; every request of every caller shares it.
  SoupSession *session;
};

// Seconds of socket inactivity after which a request fails with the HTTP library's
// time-out error.
constexpr guint APICLIENT_IO_TIMEOUT_SECONDS = 30;

ApiClient *apiclient_new(void);
void apiclient_free(ApiClient *client);

// Posts to endpoint + "/sessions" with the wearer's language and, when there is any, the
// recent audio (ADTS AAC). The token may be null; audio may be null or empty (no body).
void apiclient_session_create(ApiClient *client, const char *endpoint, const char *wearer_language,
                              const char *token, GBytes *audio, GCancellable *cancellable,
                              GAsyncReadyCallback callback, gpointer user_data);
// Returns the new session's id (free with g_free), or null with the error set.
char *apiclient_session_create_finish(GAsyncResult *res, GError **err);

// Posts a recording (ADTS AAC) to endpoint + "/sessions/<session_id>/translate".
void apiclient_translate(ApiClient *client, const char *endpoint, const char *token,
                         const char *session_id, GBytes *audio_data, GCancellable *cancellable,
                         GAsyncReadyCallback callback, gpointer user_data);
// Returns the translated speech (a WAV file; release with g_bytes_unref), or null with
// the error set.
GBytes *apiclient_translate_finish(GAsyncResult *res, GError **err);
