// The translator's buttons: the device's virtual input events 2 (session button) and 3
// (microphone button), turned into two callbacks run on the main context.
#pragma once

#include <glib.h>
#include <tav-input.h>

typedef void (*InputCallback)(gpointer user_data);

struct InputContext {
  TavInput *handle;
  guint32 subscription;     // 0: none
  InputCallback on_start;   // event code 2
  InputCallback on_toggle;  // event code 3
  gpointer user_data;
};

// A new context subscribed to the virtual events, or null with the error set.
InputContext *input_init(InputCallback on_start, InputCallback on_toggle, gpointer user_data,
                         GError **err);
// Unsubscribes, releases the library and frees the context. Null is accepted.
void input_free(InputContext *ctx);
