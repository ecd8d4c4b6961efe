// The session controller: turns the two buttons into a conversation with the cloud service.
// The session button opens a translation session (and closes an open one); while one is
// open the microphone button starts and ends recordings, each of which is translated and
// the reply played on the speaker. Requests wait for an IP address, session creation is
// retried, recordings and idle sessions are limited in time, and the indicator follows.
// Everything runs on the main context.
#pragma once

#include <gio/gio.h>

#include "apiclient.hpp"
#include "config.hpp"
#include "lumo_state.hpp"
#include "network.hpp"
#include "player.hpp"
#include "recorder.hpp"

enum RequestKind : gint32 {
  REQUEST_SESSION_CREATE = 0,
  REQUEST_TRANSLATE = 1,
};

// A request waiting for an address, or outstanding: what to send and the audio to send.
struct Request {
  RequestKind kind;
  GBytes *audio;  // ADTS AAC, immutable; owned reference
};

struct Session {
  GCancellable *start_cancellable;      // a session is starting or open; cancels the create request
  GCancellable *translate_cancellable;  // belongs to the newest translate request
  const TranslatorConfig *cfg;          // borrowed: endpoint, token, wearer language
  Network *network;                     // owned reference
  LumoState *lumo_state;                // owned reference
  Recorder *recorder;                   // the always-on capture
  Player *player;
  ApiClient *client;
  gboolean recording;
  gboolean playing;
  char *session_id;            // the open session's id; null when none is open
  guint recording_timeout_id;  // timers: 0 when not armed
  guint session_timeout_id;
  guint retry_timeout_id;
  guint ip_timeout_id;
  guint32 retry_count;        // create retries made since the session button was pressed
  gboolean create_in_flight;  // a create request is outstanding or waiting for its retry
  Request *session_request;
  Request *translate_request;
};

// Seconds the controller waits: for an address after the session button, between create
// attempts, for the end of a recording, and for the next translation of an open session.
constexpr guint SESSION_IP_ADDR_TIMEOUT_SECONDS = 60;
constexpr guint SESSION_RETRY_DELAY_SECONDS = 2;
constexpr guint SESSION_RECORDING_LIMIT_SECONDS = 60;
constexpr guint SESSION_INACTIVITY_TIMEOUT_SECONDS = 300;
// Create retries after the first attempt of a start.
constexpr guint32 SESSION_CREATE_RETRIES = 3;

// Starts the capture and the player, shows DISCONNECTED and follows the network; null with
// the error set when the player or the capture cannot be made. cfg must outlive the session.
Session *session_new(Network *network, LumoState *lumo_state, const TranslatorConfig *cfg,
                     GError **err);
// Cancels what is outstanding, stops the capture and releases everything. The indicator
// and the network mode are left as they are. Null is accepted.
void session_free(Session *session);

// The session button: opens a session, or closes the open one.
void session_start(Session *session);
// The microphone button: starts a recording, or ends it and sends it for translation.
void session_toggle_recording(Session *session);

// The network tracker's state callback: sends what waited for an address.
void on_network_changed(gint32 enabled, gboolean has_address, gpointer user_data);
