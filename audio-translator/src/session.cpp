/*
 * Runs a translation session from the main loop: button presses, address changes, timers and
 * finished requests each enter here, change the shared Session and return. Opening a session
 * queues a create request, whose success starts a recording; ending a recording queues a translate
 * request, whose reply goes to the player. A request stays in its slot until it is answered or
 * dropped, so it can be sent again after a retry delay or a new address. Cancellables mark
 * completions that have been overtaken, and session_clear leads back to having no session.
 */
#include "session.hpp"

#include <camera/error_text.hpp>
#include <camera/guards.hpp>

namespace {

using BytesPtr = camera::Owned<GBytes, g_bytes_unref>;

Request *request_new(RequestKind kind, GBytes *audio) {
  auto *request = g_new0(Request, 1);
  request->kind = kind;
  request->audio = g_bytes_ref(audio);
  return request;
}

void request_free(Request *request) {
  if (request == nullptr)
    return;
  g_bytes_unref(request->audio);
  g_free(request);
}

void drop_request(Request **request) {
  request_free(*request);
  *request = nullptr;
}

// The old request is freed first, so the caller must hold its own reference to audio and not rely
// on the one in the slot.
void replace_request(Request **slot, RequestKind kind, GBytes *audio) {
  request_free(*slot);
  *slot = request_new(kind, audio);
}

// The pointer is cleared as well as cancelled because session_start reads a non-null
// start_cancellable as a start under way. The request's task keeps its own reference.
void cancel_and_drop(GCancellable **cancellable) {
  if (*cancellable == nullptr)
    return;
  g_cancellable_cancel(*cancellable);
  g_clear_object(cancellable);
}

// Ids of 0 are skipped, so this works with any mix of timers armed. It relies on each timer
// callback zeroing its own id when it fires.
void remove_timers(Session *session) {
  g_clear_handle_id(&session->recording_timeout_id, g_source_remove);
  g_clear_handle_id(&session->session_timeout_id, g_source_remove);
  g_clear_handle_id(&session->retry_timeout_id, g_source_remove);
  g_clear_handle_id(&session->ip_timeout_id, g_source_remove);
}

void set_state(Session *session, LumoStateKind state) {
  lumo_state_set_async(session->lumo_state, state);
}

// Ends the session at whatever stage it has reached. The caller picks the state to show: READY
// after inactivity, DISCONNECTED for the button, ERROR when no address or no session could be had.
// Player and recorder stay for the next start.
void session_clear(Session *session, LumoStateKind final_state) {
  g_message("Finalizing audio translation session");
  lumo_state_set_voice_suppress(session->lumo_state, FALSE);
  // A completion that arrives after this takes its cancelled branch, so it neither retries nor
  // rearms a timer for the closed session.
  cancel_and_drop(&session->start_cancellable);
  cancel_and_drop(&session->translate_cancellable);
  session->recording = FALSE;
  session->playing = FALSE;
  session->create_in_flight = FALSE;
  remove_timers(session);
  g_clear_pointer(&session->session_id, g_free);
  drop_request(&session->session_request);
  drop_request(&session->translate_request);
  set_state(session, final_state);
  network_disable();
}

gboolean on_session_timeout(gpointer user_data) {
  auto *session = static_cast<Session *>(user_data);
  session->session_timeout_id = 0;
  g_message("Session timed out due to inactivity");
  session_clear(session, LUMO_STATE_READY);
  return G_SOURCE_REMOVE;
}

// An open session closes itself once this long has passed without a translation.
void rearm_inactivity_timer(Session *session) {
  g_clear_handle_id(&session->session_timeout_id, g_source_remove);
  session->session_timeout_id =
      g_timeout_add_seconds(SESSION_INACTIVITY_TIMEOUT_SECONDS, on_session_timeout, session);
}

void on_playback_res_cb(gboolean success, gpointer user_data, const GError *error) {
  auto *session = static_cast<Session *>(user_data);
  session->playing = FALSE;
  if (success) {
    set_state(session, LUMO_STATE_READY);
    return;
  }
  g_warning("Playback failed: %s", camera::error_message(error));
  set_state(session, LUMO_STATE_FAILED);
}

// Settles one translate request. Cancellation is tested before the reply, since a request can be
// cancelled after its answer has come in; that answer is then not played, and FAILED is not shown
// over the newer state.
void on_translate_res_cb(GObject *, GAsyncResult *res, gpointer user_data) {
  auto *session = static_cast<Session *>(user_data);
  g_assert(G_IS_TASK(res));
  // The task keeps its cancellable alive until this callback returns.
  GCancellable *cancellable = g_task_get_cancellable(G_TASK(res));
  camera::ErrorPtr error;
  BytesPtr reply(apiclient_translate_finish(res, camera::out(error)));

  if (cancellable != nullptr && g_cancellable_is_cancelled(cancellable)) {
    g_debug("Translation request cancelled, ignoring response");
    if (session->session_id != nullptr)
      rearm_inactivity_timer(session);
  } else if (reply) {
    if (session->session_id == nullptr) {
      g_message("Session already closed, ignoring translation");
    } else {
      // Set before the player is asked and taken back if it refuses; otherwise on_playback_res_cb
      // ends it.
      session->playing = TRUE;
      set_state(session, LUMO_STATE_PROCESSING);
      camera::ErrorPtr play_error;
      if (!player_play(session->player, reply.get(), on_playback_res_cb, session,
                       camera::out(play_error))) {
        g_warning("Playback failed: %s", camera::error_message(play_error.get()));
        session->playing = FALSE;
        set_state(session, LUMO_STATE_FAILED);
      }
    }
    if (session->session_id != nullptr)
      rearm_inactivity_timer(session);
  } else {
    g_warning("Translation failed: %s", camera::error_message(error.get()));
    set_state(session, LUMO_STATE_FAILED);
    if (session->session_id != nullptr)
      rearm_inactivity_timer(session);
  }

  // Only the newest request may empty the slots: once send_translate has replaced the cancellable,
  // an older completion finds another pointer here and leaves the outstanding request alone. The
  // task still holds this object, so a match cannot be a reused address.
  if (cancellable == session->translate_cancellable) {
    drop_request(&session->translate_request);
    g_clear_object(&session->translate_cancellable);
  }
}

// Needs an open session. The request stays in its slot while outstanding, so a further address
// event sends it again, and the cancel here makes the earlier sending's completion count for
// nothing.
void send_translate(Session *session) {
  g_return_if_fail(session->translate_request != NULL);
  cancel_and_drop(&session->translate_cancellable);
  session->translate_cancellable = g_cancellable_new();
  g_debug("Sending translate request");
  apiclient_translate(session->client, session->cfg->endpoint, session->cfg->token,
                      session->session_id, session->translate_request->audio,
                      session->translate_cancellable, on_translate_res_cb, session);
}

void queue_translate_req(Session *session, GBytes *audio) {
  // The older request's completion will read as cancelled; the object stays the current one
  // until the next send replaces it.
  if (session->translate_cancellable != nullptr)
    g_cancellable_cancel(session->translate_cancellable);
  replace_request(&session->translate_request, REQUEST_TRANSLATE, audio);
  g_debug("Queued translate request");
}

void translate_audio(Session *session) {
  g_return_if_fail(session->recorder != NULL);
  g_return_if_fail(session->session_id != NULL);
  session->recording = FALSE;
  BytesPtr audio(recorder_get_buffer(session->recorder));
  // Null and empty end alike: nothing is sent, and the session stays open for another recording.
  if (!audio || g_bytes_get_size(audio.get()) == 0) {
    g_warning("No audio data captured");
    set_state(session, LUMO_STATE_FAILED);
    return;
  }
  // Queued whether or not there is an address; without one, the request waits in its slot for
  // on_network_changed.
  queue_translate_req(session, audio.get());
  if (network_has_ip_address(session->network))
    send_translate(session);
  set_state(session, LUMO_STATE_PROCESSING);
}

gboolean on_recording_timeout(gpointer user_data) {
  auto *session = static_cast<Session *>(user_data);
  session->recording_timeout_id = 0;
  if (session->recording)
    translate_audio(session);
  return G_SOURCE_REMOVE;
}

// Runs when a session has just been created and at a later press that begins a recording. The
// 60-second limit matches the recorder's buffer of about a minute; a longer one would lose the
// beginning, as the buffer trims its oldest chunks.
void start_recording(Session *session) {
  g_return_if_fail(session->recorder != NULL);
  g_debug("Starting audio recording");
  // A translation still pending is abandoned: the wearer has moved on.
  cancel_and_drop(&session->translate_cancellable);
  // The request must go too, or the next address event would send the abandoned audio.
  drop_request(&session->translate_request);
  session->recording = TRUE;
  lumo_state_set_voice_suppress(session->lumo_state, TRUE);
  set_state(session, LUMO_STATE_CAPTURING);
  // The recording holds only what is said from now on.
  recorder_discard_buffer(session->recorder);
  session->recording_timeout_id =
      g_timeout_add_seconds(SESSION_RECORDING_LIMIT_SECONDS, on_recording_timeout, session);
}

void send_session_create(Session *session);

gboolean on_session_retry_timeout(gpointer user_data) {
  auto *session = static_cast<Session *>(user_data);
  session->retry_timeout_id = 0;
  // Lowered first, because send_session_create returns early while it is set.
  session->create_in_flight = FALSE;
  if (!g_cancellable_is_cancelled(session->start_cancellable))
    send_session_create(session);
  return G_SOURCE_REMOVE;
}

// Success opens the session and starts the first recording without another press. Before a retry
// the request is kept, so the same audio is sent again.
void on_session_create_res_cb(GObject *, GAsyncResult *res, gpointer user_data) {
  auto *session = static_cast<Session *>(user_data);
  camera::ErrorPtr error;
  session->session_id = apiclient_session_create_finish(res, camera::out(error));
  if (session->session_id != nullptr) {
    session->create_in_flight = FALSE;
    drop_request(&session->session_request);
    g_message("Session created: %s", session->session_id);
    start_recording(session);
    return;
  }

  g_warning("Session creation failed: %s", camera::error_message(error.get()));
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // Closed by the wearer or the service: nothing is left to retry.
  } else if (session->retry_count < SESSION_CREATE_RETRIES) {
    // With a limit of 3, the first three failures raise the count to 1, 2 and 3 and each wait 2
    // seconds; the fourth finds 3 < 3 false and closes the session. create_in_flight stays set
    // during the wait, so an address event cannot send a second request.
    session->retry_count++;
    g_debug("Retrying session creation, attempt: %d", static_cast<int>(session->retry_count));
    session->retry_timeout_id =
        g_timeout_add_seconds(SESSION_RETRY_DELAY_SECONDS, on_session_retry_timeout, session);
  } else {
    g_warning("Session creation failed after %u attempts, giving up", SESSION_CREATE_RETRIES);
    session_clear(session, LUMO_STATE_ERROR);
  }
}

void send_session_create(Session *session) {
  g_return_if_fail(session->session_request != NULL);
  // This timer limits only the wait for an address; from here on the client's timeout and the
  // retry count bound the start.
  g_clear_handle_id(&session->ip_timeout_id, g_source_remove);
  if (session->create_in_flight) {
    g_debug("Session create already in-flight, skipping duplicate dispatch");
    return;
  }
  session->create_in_flight = TRUE;
  g_debug("Sending session create request");
  apiclient_session_create(session->client, session->cfg->endpoint, session->cfg->wearer_language,
                           session->cfg->token, session->session_request->audio,
                           session->start_cancellable, on_session_create_res_cb, session);
}

// Queues the create request with the audio of about the last minute, so the cloud hears
// what was said before the press, and sends it at once if there is an address.
void session_create(Session *session) {
  session->retry_count = 0;
  BytesPtr audio(recorder_get_buffer(session->recorder));
  if (!audio)
    audio.reset(g_bytes_new(nullptr, 0));
  replace_request(&session->session_request, REQUEST_SESSION_CREATE, audio.get());
  g_debug("Queued session create request");
  if (network_has_ip_address(session->network))
    send_session_create(session);
}

gboolean on_ip_addr_timeout(gpointer user_data) {
  auto *session = static_cast<Session *>(user_data);
  session->ip_timeout_id = 0;
  g_warning("No IP address obtained within %d seconds, aborting session",
            static_cast<int>(SESSION_IP_ADDR_TIMEOUT_SECONDS));
  session_clear(session, LUMO_STATE_ERROR);
  return G_SOURCE_REMOVE;
}

}  // namespace

// The player and the recorder can fail, so both are made before the Session is allocated: an early
// return has at most the player to release, and its guard does that.
Session *session_new(Network *network, LumoState *lumo_state, const TranslatorConfig *cfg,
                     GError **err) {
  g_return_val_if_fail(network != NULL, nullptr);
  g_return_val_if_fail(lumo_state != NULL, nullptr);
  g_return_val_if_fail(cfg != NULL, nullptr);
  g_return_val_if_fail(err == NULL || *err == NULL, nullptr);

  camera::Owned<Player, player_free> player(
      player_new(cfg->audio.sink_target_object, cfg->audio.volume));
  if (!player) {
    // GIO's "failed": no code of the translator's domain is for a component not made.
    g_set_error_literal(err, G_IO_ERROR, G_IO_ERROR_FAILED, "Failed to create audio player");
    return nullptr;
  }
  camera::ErrorPtr local;
  Recorder *recorder = recorder_start(&cfg->audio, camera::out(local));
  if (recorder == nullptr) {
    g_propagate_prefixed_error(err, local.release(), "Failed to setup audio recorder: ");
    return nullptr;
  }
  auto *session = g_new0(Session, 1);
  session->player = player.release();
  session->recorder = recorder;
  session->cfg = cfg;
  session->network = network_ref(network);
  session->lumo_state = lumo_state_ref(lumo_state);
  session->client = apiclient_new();
  network_set_callback(network, on_network_changed, session);
  set_state(session, LUMO_STATE_DISCONNECTED);
  return session;
}

void session_free(Session *session) {
  if (session == nullptr)
    return;
  cancel_and_drop(&session->start_cancellable);
  cancel_and_drop(&session->translate_cancellable);
  remove_timers(session);
  // What the capture still held is not wanted.
  BytesPtr{recorder_stop(session->recorder)};
  player_free(session->player);
  apiclient_free(session->client);
  drop_request(&session->session_request);
  drop_request(&session->translate_request);
  g_free(session->session_id);
  network_unref(session->network);
  lumo_state_unref(session->lumo_state);
  g_free(session);
}

// The order of the checks matters: an open session still has its start_cancellable, so session_id
// is tested first, or a second press would pass for a start in progress and not close the session.
void session_start(Session *session) {
  g_return_if_fail(session != NULL);
  if (!network_net_submode_configured(session->network)) {
    g_warning("Cannot create session while network mode is NONE");
    set_state(session, LUMO_STATE_ERROR);
    return;
  }
  if (session->session_id != nullptr) {
    g_message("Stopping active session");
    session_clear(session, LUMO_STATE_DISCONNECTED);
    return;
  }
  if (session->start_cancellable != nullptr) {
    g_debug("Session start already in progress, ignoring request");
    return;
  }
  g_message("Starting audio translation session");
  session->start_cancellable = g_cancellable_new();
  set_state(session, LUMO_STATE_CONNECTING);
  network_enable();
  // Armed before session_create, which disarms it through send_session_create when there is an
  // address already. Armed afterwards, it would close a working session after 60 seconds.
  session->ip_timeout_id =
      g_timeout_add_seconds(SESSION_IP_ADDR_TIMEOUT_SECONDS, on_ip_addr_timeout, session);
  session_create(session);
}

void session_toggle_recording(Session *session) {
  g_return_if_fail(session != NULL);
  if (session->session_id == nullptr) {
    g_debug("No active session, ignoring recording toggle");
    return;
  }
  if (session->playing) {
    g_debug("Ignoring button press during playback");
    return;
  }
  if (!session->recording) {
    start_recording(session);
    return;
  }
  // Left armed, the old timer could cut short a recording begun later.
  g_clear_handle_id(&session->recording_timeout_id, g_source_remove);
  translate_audio(session);
}

// A waiting create request goes first, since there is no session id to translate with until it is
// answered. If it is already outstanding or waiting for its retry, send_session_create turns the
// repeat away.
void on_network_changed(gint32, gboolean has_address, gpointer user_data) {
  auto *session = static_cast<Session *>(user_data);
  if (!has_address)
    return;
  if (session->start_cancellable != nullptr &&
      g_cancellable_is_cancelled(session->start_cancellable))
    return;
  if (session->session_request != nullptr)
    send_session_create(session);
  else if (session->session_id != nullptr && session->translate_request != nullptr)
    send_translate(session);
}
