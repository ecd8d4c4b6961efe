#include "apiclient.hpp"

#include <cstring>
#include <string>

#include <camera/guards.hpp>

#include "translator_error.hpp"

namespace {

using TaskPtr = camera::ObjectPtr<GTask>;
using MessagePtr = camera::ObjectPtr<SoupMessage>;
using BytesPtr = camera::Owned<GBytes, g_bytes_unref>;

// A session id becomes one segment of the translate request's path: it may neither be empty
// nor change what the path addresses (a separator, a query, a fragment, an escape) or how
// the request line reads.
bool is_path_segment(const char *session_id) {
  if (*session_id == '\0')
    return false;
  for (const char *c = session_id; *c != '\0'; ++c)
    if (strchr("/?#%", *c) != nullptr || g_ascii_isspace(*c) || g_ascii_iscntrl(*c))
      return false;
  return true;
}
using UriPtr = camera::Owned<GUri, g_uri_unref>;

// Makes the POST message for url with the bearer token, or returns null when the HTTP
// library does not accept the URL. A URL without a host is turned away here, before
// libsoup would complain about it with a critical.
SoupMessage *add_auth_headers(const char *url, const char *token) {
  UriPtr uri(g_uri_parse(url, static_cast<GUriFlags>(SOUP_HTTP_URI_FLAGS), nullptr));
  if (!uri || !g_uri_get_host(uri.get()) || !*g_uri_get_host(uri.get()))
    return nullptr;
  SoupMessage *msg = soup_message_new_from_uri("POST", uri.get());
  if (token) {
    camera::TextPtr authorization(g_strdup_printf("Bearer %s", token));
    soup_message_headers_replace(soup_message_get_request_headers(msg), "Authorization",
                                 authorization.get());
  }
  return msg;
}

// Sends msg (taken) for task (taken); the completion handler gets the task back as its
// user data.
void send_request(ApiClient *client, GTask *task, SoupMessage *msg, GAsyncReadyCallback done) {
  g_task_set_task_data(task, msg, g_object_unref);
  soup_session_send_and_read_async(client->session, msg, G_PRIORITY_DEFAULT,
                                   g_task_get_cancellable(task), done, task);
}

// The body of a failed request as it may be logged: a service that echoes the credentials
// back in its error text must not carry the token into the log.
std::string mask_token(SoupMessage *msg, const char *data, gsize size) {
  std::string body(data, size);
  const char *authorization =
      soup_message_headers_get_one(soup_message_get_request_headers(msg), "Authorization");
  if (!authorization || !g_str_has_prefix(authorization, "Bearer "))
    return body;
  const std::string token = authorization + strlen("Bearer ");
  if (token.empty())
    return body;
  const std::string mask = "********";
  for (size_t at = body.find(token); at != std::string::npos;
       at = body.find(token, at + mask.size()))
    body.replace(at, token.size(), mask);
  return body;
}

void fail_invalid_url(GTask *task) {
  g_task_return_new_error(task, TRANSLATOR_ERROR, TRANSLATOR_ERROR_PROTOCOL,
                          "Invalid endpoint URL");
}

// Finishes the exchange and completes the task: with the body for a 2xx status, with
// the transport error unchanged, or with an HTTP error after log_failure has written the
// body (token masked) to the debug log.
void complete_request(GObject *source, GAsyncResult *res, gpointer user_data,
                      void (*log_failure)(int length, const char *body)) {
  TaskPtr task(static_cast<GTask *>(user_data));
  camera::ErrorPtr error;
  BytesPtr body(soup_session_send_and_read_finish(SOUP_SESSION(source), res, camera::out(error)));
  if (!body) {
    g_task_return_error(task.get(), error.release());
    return;
  }

  auto *msg = SOUP_MESSAGE(g_task_get_task_data(task.get()));
  const guint status = soup_message_get_status(msg);
  if (SOUP_STATUS_IS_SUCCESSFUL(status)) {
    g_task_return_pointer(task.get(), body.release(),
                          reinterpret_cast<GDestroyNotify>(g_bytes_unref));
    return;
  }

  gsize size = 0;
  const auto *data = static_cast<const char *>(g_bytes_get_data(body.get(), &size));
  const std::string loggable = mask_token(msg, data ? data : "", data ? size : 0);
  log_failure(static_cast<int>(MIN(loggable.size(), static_cast<size_t>(G_MAXINT))),
              loggable.data());
  g_task_return_new_error(task.get(), TRANSLATOR_ERROR, TRANSLATOR_ERROR_HTTP, "HTTP %u", status);
}

void session_create_cb(GObject *source, GAsyncResult *res, gpointer user_data) {
  complete_request(source, res, user_data, [](int length, const char *body) {
    g_debug("HTTP request failed: %.*s", length, body);
  });
}

void translate_req_cb(GObject *source, GAsyncResult *res, gpointer user_data) {
  complete_request(source, res, user_data, [](int length, const char *body) {
    g_debug("HTTP request failed, response: %.*s", length, body);
  });
}

}  // namespace

ApiClient *apiclient_new(void) {
  auto *client = g_new0(ApiClient, 1);
  client->session = soup_session_new();
  soup_session_set_timeout(client->session, APICLIENT_IO_TIMEOUT_SECONDS);
  return client;
}

void apiclient_free(ApiClient *client) {
  if (!client)
    return;
  g_object_unref(client->session);
  g_free(client);
}

void apiclient_session_create(ApiClient *client, const char *endpoint, const char *wearer_language,
                              const char *token, GBytes *audio, GCancellable *cancellable,
                              GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(client != NULL);
  g_return_if_fail(endpoint != NULL);
  g_return_if_fail(wearer_language != NULL);
  g_return_if_fail(callback != NULL);

  TaskPtr task(g_task_new(client->session, cancellable, callback, user_data));
  // Plain concatenation: the endpoint is used exactly as configured.
  camera::TextPtr url(g_strconcat(endpoint, "/sessions", nullptr));
  MessagePtr msg(add_auth_headers(url.get(), token));
  if (!msg) {
    fail_invalid_url(task.get());
    return;
  }
  if (audio && g_bytes_get_size(audio) > 0)
    soup_message_set_request_body_from_bytes(msg.get(), "audio/aac", audio);
  soup_message_headers_replace(soup_message_get_request_headers(msg.get()), "x-primary-language",
                               wearer_language);
  send_request(client, task.release(), msg.release(), session_create_cb);
}

char *apiclient_session_create_finish(GAsyncResult *res, GError **err) {
  g_assert(G_IS_TASK(res));
  g_return_val_if_fail(err == NULL || *err == NULL, nullptr);

  GTask *task = G_TASK(res);
  BytesPtr body(static_cast<GBytes *>(g_task_propagate_pointer(task, err)));
  if (!body)
    return nullptr;
  auto *msg = SOUP_MESSAGE(g_task_get_task_data(task));
  const char *session_id =
      soup_message_headers_get_one(soup_message_get_response_headers(msg), "x-session-id");
  if (!session_id) {
    g_set_error_literal(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_PROTOCOL,
                        "No x-session-id header in response");
    return nullptr;
  }
  if (!is_path_segment(session_id)) {
    g_set_error_literal(err, TRANSLATOR_ERROR, TRANSLATOR_ERROR_PROTOCOL,
                        "Invalid x-session-id header in response: empty, or holding '/', '?', "
                        "'#', '%', white space or a control character");
    return nullptr;
  }
  return g_strdup(session_id);
}

void apiclient_translate(ApiClient *client, const char *endpoint, const char *token,
                         const char *session_id, GBytes *audio_data, GCancellable *cancellable,
                         GAsyncReadyCallback callback, gpointer user_data) {
  g_return_if_fail(client != NULL);
  g_return_if_fail(endpoint != NULL);
  g_return_if_fail(session_id != NULL);
  g_return_if_fail(audio_data != NULL);

  g_message("Sending translation request for session: '%s'", session_id);
  TaskPtr task(g_task_new(client->session, cancellable, callback, user_data));
  camera::TextPtr url(g_strdup_printf("%s/sessions/%s/translate", endpoint, session_id));
  MessagePtr msg(add_auth_headers(url.get(), token));
  if (!msg) {
    fail_invalid_url(task.get());
    return;
  }
  soup_message_set_request_body_from_bytes(msg.get(), "audio/aac", audio_data);
  send_request(client, task.release(), msg.release(), translate_req_cb);
}

GBytes *apiclient_translate_finish(GAsyncResult *res, GError **err) {
  g_assert(G_IS_TASK(res));
  g_return_val_if_fail(err == NULL || *err == NULL, nullptr);

  return static_cast<GBytes *>(g_task_propagate_pointer(G_TASK(res), err));
}
