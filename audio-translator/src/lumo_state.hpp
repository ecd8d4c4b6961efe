// The translator's indicator: the state of the audio translation shown to the wearer, and
// voice suppression while a session records.
#pragma once

#include <glib.h>
#include <lumo.h>

// Unsigned, so that no value below 0 can pass as a state.
enum LumoStateKind : guint {
  LUMO_STATE_DISCONNECTED = 0,
  LUMO_STATE_CONNECTING = 1,
  LUMO_STATE_READY = 2,
  LUMO_STATE_CAPTURING = 3,
  LUMO_STATE_PROCESSING = 4,
  LUMO_STATE_FAILED = 5,
  LUMO_STATE_ERROR = 6,
  LUMO_STATE_LAST = 7,
};

// Atomically reference-counted; the last reference disconnects from the indicator library.
struct LumoState {
  LumoContext *lumo_lib_ctx;
};

// A new context with one reference, or null with the error set.
LumoState *lumo_state_init(GError **err);
LumoState *lumo_state_ref(LumoState *ctx);
// The last release switches voice suppression off (waiting for it) and disconnects.
void lumo_state_unref(LumoState *ctx);

// Shows state for the entity "AUDIO_TRANSLATION"; the outcome is not observed.
void lumo_state_set_async(LumoState *ctx, LumoStateKind state);
void lumo_state_set_voice_suppress(LumoState *ctx, gboolean on);
